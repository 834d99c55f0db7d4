// The one application state of a run: the companion home, the open log, the program's version,
// the settings and the separately locked slots shared by commands, tasks and sessions. Callers
// get copies, never references into a slot; no operation holds two slot locks at once.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "logs.hpp"
#include "tdw/app/settings.hpp"
#include "tdw/error.hpp"

namespace tdw::app {

// A value behind a named lock.
template <class T>
class Slot {
 public:
  explicit Slot(const char* name, T value = T()) : name_(name), value_(std::move(value)) {}
  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  [[nodiscard]] const char* name() const { return name_; }

 private:
  const char* name_;
  mutable std::mutex mutex_;
  T value_;
};

// The running fly session or watch.
struct SessionHandle {
  std::string hs_uuid;
  std::string reg;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> returning = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);
  bool watch = false;
};

struct AppState {
  AppState(std::filesystem::path home, std::unique_ptr<logs::LogFile> log, std::string version,
           Settings settings)
      : home(std::move(home)),
        settings("settings", std::move(settings)),
        log(std::move(log)),
        version(std::move(version)) {}

  const std::filesystem::path home;
  Slot<Settings> settings;
  const std::unique_ptr<logs::LogFile> log;
  Slot<std::optional<SessionHandle>> session{"session"};
  const std::string version;
  Slot<std::optional<bool>> xplane_open{"xplane_open"};
};

// Builds the state; loads the settings from the home (defaults when missing or damaged).
[[nodiscard]] std::unique_ptr<AppState> new_state(std::filesystem::path home,
                                                  std::unique_ptr<logs::LogFile> log,
                                                  std::string version);

[[nodiscard]] Settings settings_snapshot(const AppState& state);

// The built-in platform origin of this build, replaced by TDW_API_URL when that is not empty.
[[nodiscard]] std::string builtin_api_url();

// The platform's base URL: the setting when one is held, else the built-in origin.
[[nodiscard]] std::string api_url(const AppState& state);

// A folder named by the user must hold airframe.db as a regular file.
[[nodiscard]] Result<std::filesystem::path> check_airframes_dir(const std::filesystem::path& dir);

// The CL650 airframes folder: the setting, else TDW_AIRFRAMES_DIR (when not empty), else the
// X-Plane installations.
[[nodiscard]] Result<std::filesystem::path> resolve_airframes_dir(const Settings& settings);
[[nodiscard]] Result<std::filesystem::path> airframes_dir(const AppState& state);

// The running session's (hs_uuid, reg), if one runs.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> running_session(
    const AppState& state);
[[nodiscard]] bool session_is_watch(const AppState& state);

}  // namespace tdw::app
