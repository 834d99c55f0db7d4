// Program start: resolve the home, open the log, build the context on a start-up thread with a
// large stack, write the start line, build the application state, register the shell's
// facilities, then run the event loop. Also the handlers installed on the shell.
#pragma once

#include <string>
#include <vector>

#include "handle.hpp"
#include "shell/shell.hpp"

namespace tdw::lib {

// The process entry; answers the exit status.
[[nodiscard]] int run(int argc, char** argv);

// Once the event loop runs: tray, scheme registration, the window unless --tray, autostart
// refresh, deep-link listener.
[[nodiscard]] Result<void> setup(app::Handle& app, const std::vector<std::string>& args);
void on_window_event(app::Handle& app, shell::WindowEvent& event);
void on_second_instance(app::Handle& app, const std::vector<std::string>& args,
                        const std::string& cwd);
// "deep-link://new-url": `tandemwing://open` shows the window; every other link starts
// link_login_task on the blocking pool.
void on_deep_link(app::Handle& app, const std::string& payload);
// Completes the sign-in with a link's text: "login" with the member on success, else a WARN line
// and "login-error" with the sentence; then shows the window.
void link_login_task(app::Handle& app, const std::string& link);
// SIGTERM or SIGINT: logged, then the run ends as the tray's Quit ends it.
void on_signal(app::Handle& app, std::string_view signal);

// Whether the arguments after the program's name hold exactly "--tray".
[[nodiscard]] bool tray_only(const std::vector<std::string>& args);

}  // namespace tdw::lib
