// The desktop layer of the program: one GTK application with one web-view window, the bridge
// between the pages and the program, the tray, single-instance handling, deep links, start at
// login, notifications, the opener and the window's theme. This header carries no GTK, GLib or
// WebKit type; everything behind it lives in shell/src.
//
// Threads: run() owns the main thread. Functions marked "any thread" hand their work to the main
// loop (dispatch_to_main); the others must be called on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::shell {

struct WindowSpec {
  std::string label = "main";
  std::string title;
  std::string page;  // absolute address of the first page, on the program's own origin
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string icon_png;  // the window's icon, a PNG of 32 by 32 pixels; none when empty
};

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The one-shot answer to a page's call. Any thread; answered once (later calls do nothing).
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // The call resolves with this JSON text (parsed on the page).
  void resolve(std::string json) const;
  // The call rejects with this sentence as a plain string.
  void reject(std::string sentence) const;

 private:
  std::shared_ptr<State> state_;
};

enum class WindowEventKind { close_requested, shown, hidden, focused };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  bool prevent_close = false;  // set by the handler to keep a close request from closing
};

struct MenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;                                       // "main"
  std::map<std::string, std::string> icons;             // icon name → PNG bytes
  std::string icon;                                     // one of the names
  std::string title;                                    // the text a tray host shows for it
  std::vector<MenuItem> menu;
  // The item a left click on the icon runs; the indicator, whose left click is its host's and
  // pops the menu up, runs it on a middle click.
  std::string activate_item;
  std::function<void(const std::string& item)> on_menu;  // main thread
};

struct Config {
  std::string app_id;   // "app.corvane.companion"
  std::string scheme;   // the pages' own scheme, "corvane-app"
  std::string origin;   // "corvane-app://localhost"
  WindowSpec window;
  std::string deep_link_scheme;             // "tandemwing"
  std::vector<std::string> autostart_args;  // {"--tray"}
  bool devtools = false;
  bool automation = false;  // let WebKitWebDriver drive the window (builds with tests only)

  // Answers a request of the window for `scheme`. Called on the main thread.
  std::function<AssetAnswer(std::string_view uri)> serve;
  // A page's command. Answers whether the name is known; an unknown one is rejected by the shell.
  std::function<bool(const std::string& name, const std::string& args_json, Reply reply)> invoke;
  // Once, when the event loop runs, with the program's arguments. An error ends the run with 101.
  std::function<Result<void>(const std::vector<std::string>& args)> setup;
  // A later start of the program: its arguments and working folder.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)>
      second_instance;
  std::function<void(WindowEvent& event)> window_event;
  // The shell's own log lines ("INFO", "WARN", "ERROR").
  std::function<void(std::string_view level, std::string_view message)> log;
  // SIGTERM or SIGINT reached the program ("SIGTERM", "SIGINT"), once; main thread. Without a
  // handler the event loop ends with status 0.
  std::function<void(std::string_view signal)> on_signal;
};

// Runs the application; answers the exit status. A second start hands its arguments to the first
// and answers 0.
[[nodiscard]] int run(Config config, int argc, char** argv);

// An address as the log may carry it: scheme, host and the first path segment; the rest of the
// path, the query and the fragment (where codes and tokens travel) and any user name or password
// become "…". "corvane-app://localhost/invites/…", "mailto:…".
[[nodiscard]] std::string address_for_log(std::string_view url);

// Any thread: runs `fn` on the main loop (the only way other threads touch the window system).
// (Builds with tests note where the work came from, for the load bench's trace.)
void dispatch_to_main(std::function<void()> fn,
                      std::source_location where = std::source_location::current());

// Any thread: ends the event loop; run() answers `status`.
void quit(int status);

// Any thread. Shows the window, un-minimises it and gives it the focus; or hides it.
void show_window(std::string_view label);
void hide_window(std::string_view label);
[[nodiscard]] bool window_visible(std::string_view label);  // main thread
// Main thread, a build with tests only (a release has no definition): the colour the display
// shows at a point of the window's page, "#rrggbb" (read back from the display server); empty when
// the window is not shown or the point lies outside it.
[[nodiscard]] std::string window_pixel(std::string_view label, int x, int y);
// Main thread, a build with tests only (a release has no definition): the run token that the
// bridge puts into every message of the program's own pages.
[[nodiscard]] std::string bridge_token();
// Any thread: asks the window to close, as its title bar's close button does.
void close_window(std::string_view label);

// Any thread: sends one event to the pages' listeners of `channel`, in emission order, and to the
// program's own listeners. The payload is JSON text, passed to the page as data.
void emit(std::string channel, std::string payload_json);
// Main thread: the program's own listener of a channel (called on the main thread).
void listen(std::string channel, std::function<void(const std::string& payload_json)> fn);

// Deep links. register_deep_links writes a desktop entry for the scheme and makes it the default
// handler; handle_deep_link_args emits "deep-link://new-url" when the arguments after the program
// name are exactly one address of the scheme.
[[nodiscard]] Result<void> register_deep_links();
void handle_deep_link_args(const std::vector<std::string>& args);

// Start at login: an XDG autostart entry launching the program with the configured arguments.
[[nodiscard]] Result<bool> autostart_is_enabled();
[[nodiscard]] Result<void> autostart_enable();
[[nodiscard]] Result<void> autostart_disable();

// Any thread: a desktop notification; `done` (optional) gets the outcome on the main thread.
void notify(std::string title, std::string body,
            std::function<void(Result<void>)> done = nullptr);

// Opens an address with the desktop's handler: the desktop portal's OpenURI when the portal runs
// (its refusal, or a cancel, is the error), else GIO's default handler. Waits on the session bus
// and the portal's answer: never on the main thread. The error names the address as the log may
// carry it (address_for_log), a local file or folder by its path; when the desktop has no program
// for the address, it says so and what to do instead.
[[nodiscard]] Result<void> open_url(std::string_view url);
// The file:// address of a local path (what the opener takes for a file or a folder).
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

// The window's theme: "light", "dark", or "" to follow the desktop.
void set_theme(std::string_view theme);

// The tray: built once; set_tray may be called from any thread.
[[nodiscard]] Result<void> create_tray(TraySpec spec);
void set_tray(std::string icon, std::string title);

}  // namespace tdw::shell
