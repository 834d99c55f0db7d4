// What the files of the desktop layer share: the one running shell (its configuration, the
// application, the window and its view, the tray, the events waiting for the pages) and the small
// helpers they all use. Internal to shell/src; the program sees shell/shell.hpp only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace tdw::shell {

struct Event {
  std::string channel;
  std::string payload;
};

struct Tray {
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* activate_item = nullptr;  // run by a left click (the indicator's: a middle click)
  std::filesystem::path icon_dir;      // the icons as files, named by icon name
  std::string icon;                    // the icon and title last handed to the indicator
  std::string title;
  GtkStatusIcon* status_icon = nullptr;  // the stand-in icon on a desktop without a watcher
  void (*set_icon_full)(void*, const char*, const char*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
  std::function<void(const std::string&)> on_menu;
};

struct Shell {
  Config config;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool started = false;
  std::atomic<int> exit_status{0};
  std::atomic<bool> quit_requested{false};
  std::string token;
  std::deque<Event> events;  // main thread
  bool event_in_flight = false;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners;
  Tray tray;
  std::string theme;                  // "", "light", "dark"
  GtkWidget* context_menu = nullptr;  // the page's open context menu
};

// The running shell, set by run() before the main loop starts.
extern Shell* g_shell;

struct Reply::State {
  std::mutex mutex;
  bool answered = false;
  WebKitScriptMessageReply* reply = nullptr;  // owned reference, released on the main thread
  JSCContext* context = nullptr;
};

// Any thread: one line of the shell's own log.
void log_line(std::string_view level, std::string_view message);
// A GError's text ("unknown error" without one).
std::string error_text(GError* error);
// `s` as a JSON string.
std::string json_string(std::string_view s);

std::filesystem::path data_home();
std::filesystem::path config_home();

// Whether WebDriver drives the window: only builds with tests know --automation.
bool automated();
// Whether `uri` is one of the program's own pages.
bool own_page(const char* uri);

// Any thread: runs `job` on a thread of GIO's pool. The main thread hands over in this way what
// waits on a file, the network or D-Bus (dispatch_to_main is the way back).
void off_main(std::function<void()> job);

// Main thread: hands the session bus to `then` (or the error why there is none) on the main loop.
// The first call connects to the bus; the loop goes on meanwhile.
void with_session_bus(std::function<void(GDBusConnection*, GError*)> then);

// Main thread: the pages' events (bridge.cpp) and the window (window.cpp).
void drain_events();
void build_window();

}  // namespace tdw::shell
