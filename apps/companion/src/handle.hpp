// The application handle: what commands, tasks and handlers reach of the running program.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "runtime.hpp"
#include "tdw/error.hpp"

namespace tdw::app {

class Handle {
 public:
  virtual ~Handle() = default;
  [[nodiscard]] virtual AppState& state() = 0;
  [[nodiscard]] virtual runtime::Scheduler& runtime() = 0;
  // Shows the window `main`, un-minimises it and gives it the focus; failures are ignored.
  virtual void show_main_window() = 0;
  // Sends an event (JSON payload) to the pages; any thread.
  virtual void emit(std::string_view channel, std::string payload_json) = 0;
  // Opens an address with the desktop's handler.
  [[nodiscard]] virtual Result<void> open_url(std::string_view url) = 0;
  // A desktop notification; one that cannot be shown is logged, never an outcome.
  virtual void notify(std::string title, std::string body) = 0;
  // The same, with the outcome handed to `done` (on any thread) once the desktop has answered.
  virtual void notify_then(std::string title, std::string body,
                           std::function<void(Result<void>)> done) {
    notify(std::move(title), std::move(body));
    if (done) done({});
  }
  // Recomputes the tray's status and shows it; any thread.
  virtual void refresh_tray() {}
  // Ends the event loop with `status`.
  virtual void exit(int status) = 0;
};

// app::show_main_window of the handle.
inline void show_main_window(Handle& app) { app.show_main_window(); }

}  // namespace tdw::app
