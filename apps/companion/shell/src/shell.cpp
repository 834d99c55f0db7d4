/*
 * Runs a GTK application around a single WebKit window, whose pages come from a custom URI scheme
 * and talk to the program over a script bridge. run() fills one static Shell, which the callbacks
 * reach through g_shell, and the first command line builds the window and calls the setup hook.
 * Page messages enter through on_script_message and are answered at once or later through a Reply,
 * while emit() queues events that travel to the page one at a time. GTK and WebKit belong to the
 * main thread, so work from other threads comes back through dispatch_to_main, and jobs that wait
 * on files or D-Bus go out through off_main. Tray, notifications, theme, deep links and start at
 * login sit on the same state and need run() to have set it.
 */
#include "shell/shell.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <linux/sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "bridge_script.hpp"
#include "loop_probe.hpp"
#include "registration.hpp"
#include "shell/desktop_entry.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"

namespace tdw::shell {
namespace {

namespace fs = std::filesystem;

// An event waiting for the page. The payload is JSON text and goes to the page's deliver function
// as a string argument, so it is not spliced into script source.
struct Event {
  std::string channel;
  std::string payload;
};

// The tray library is opened at run time, so its object is an untyped pointer and its functions
// are looked up by name. create_tray fills this in; set_tray later calls the two function
// pointers, and does nothing while indicator is null.
struct Tray {
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;
  void (*set_icon_full)(void*, const char*, const char*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
  std::function<void(const std::string&)> on_menu;
};

// The state of the one running shell. It lives in a static inside run(), so callbacks that fire
// late still find it. Widgets, the event queue and the listeners have no lock and belong to the
// main thread; the atomics are there because quit() may be called from other threads.
struct Shell {
  Config config;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // Set by the first command line; a later one comes from another start of the program and goes to
  // second_instance instead of building a second window.
  bool started = false;
  // Counts only once quit_requested is set; until then run() returns the status of
  // g_application_run.
  std::atomic<int> exit_status{0};
  std::atomic<bool> quit_requested{false};
  // Handed to the bridge script and expected back in each message, which ties a message to the
  // script this run injected.
  std::string token;
  std::deque<Event> events;  // main thread
  // True from the call into the page until event_done. It keeps deliveries in order, because the
  // next event waits for the previous one to finish.
  bool event_in_flight = false;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners;
  Tray tray;
  std::string theme;  // "", "light", "dark"
  GtkWidget* context_menu = nullptr;  // the page's open context menu
};

// Null until run() sets it, and not reset afterwards. Functions that test it are harmless before
// run(); those that use it directly, such as create_tray, set_theme and register_deep_links, must
// come after.
Shell* g_shell = nullptr;

// Lines are dropped while there is no shell or no log callback. Jobs on pool threads log here too,
// so the callback must accept calls from outside the main thread.
void log_line(std::string_view level, std::string_view message) {
  if (g_shell != nullptr && g_shell->config.log) g_shell->config.log(level, message);
}

// Copies the message and leaves the error with the caller, who must still free it, and do so after
// this call. A null error gives "unknown error".
std::string error_text(GError* error) {
  std::string s = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  return s;
}

// 32 hex digits of 4 bits each make 128 random bits. Taking the remainder by 16 favours no digit,
// since 16 divides the generator's range evenly.
std::string random_token() {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 32; ++i) s += "0123456789abcdef"[rd() % 16];
  return s;
}

std::string json_string(std::string_view s) {
  json::Writer w;
  w.write_string(s);
  return w.take();
}

fs::path data_home() { return fs::path(g_get_user_data_dir()); }
fs::path config_home() { return fs::path(g_get_user_config_dir()); }

// The AppImage when the program runs from one, else this executable.
std::string executable_path() { return launch_path(); }

// An Exec= argument, quoted as desktop entries want it.
std::string exec_quote(std::string_view arg) { return exec_arg(arg); }

// Whether WebDriver drives the window: only builds with tests know --automation.
bool automated() {
#ifdef TDW_TEST_BUILD
  return g_shell != nullptr && g_shell->config.automation;
#else
  return false;
#endif
}

// The slash added to the origin ends the host name: with a host "app", an address on "app2" does
// not match. An address that stops right after the origin, without the slash, does not match
// either.
bool own_page(const char* uri) {
  if (g_shell == nullptr || uri == nullptr) return false;
  const std::string prefix = g_shell->config.origin + "/";
  return std::string_view(uri).starts_with(prefix);
}

// The kinds of address that a click may hand to the desktop. Others, file: among them, are not
// passed on.
bool external_scheme(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

// Runs `job` on a thread of GIO's pool: the main thread hands over what waits on a file or D-Bus.
void off_main(std::function<void()> job) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  // The task owns the heap copy of the job and deletes it when the task is finalized. Jobs get no
  // result channel: they report through Reply, emit or the log. The pool can run several at once,
  // so their order is not fixed.
  g_task_set_task_data(task, new std::function<void()>(std::move(job)),
                       +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_task_run_in_thread(task, +[](GTask*, gpointer, gpointer data, GCancellable*) {
    (*static_cast<std::function<void()>*>(data))();
  });
  // The running task keeps a reference of its own, so dropping ours here does not end the job.
  g_object_unref(task);
}

// ---- replies ----

}  // namespace

// Shared by the copies of a Reply. The mutex guards answered, so that two threads answering at
// once settle on one answer. The two pointers are filled before the Reply is handed out and
// afterwards used on the main thread.
struct Reply::State {
  std::mutex mutex;
  bool answered = false;
  WebKitScriptMessageReply* reply = nullptr;  // owned reference, released on the main thread
  // Owned like reply. The answer's string value has to be created in the page's own script
  // context, which must therefore outlive the message handler.
  JSCContext* context = nullptr;
};

namespace {

// The first answer wins and later ones are dropped: a command that resolves and is then rejected
// as unknown still reaches the page as resolved. The lock ends before the dispatch, because
// dispatch_to_main may run its function right here.
void deliver_reply(const std::shared_ptr<Reply::State>& state, std::string text) {
  {
    std::lock_guard lock(state->mutex);
    if (state->answered) return;
    state->answered = true;
  }
  dispatch_to_main([state, text = std::move(text)] {
    TDW_NOTE_WORK(work, fmt::format("reply of {} bytes", text.size()));
    // A state that was never given a reply object has nothing to answer or release.
    if (state->reply == nullptr) return;
    JSCValue* value = jsc_value_new_string(state->context, text.c_str());
    webkit_script_message_reply_return_value(state->reply, value);
    g_object_unref(value);
    // Gives back the references taken in on_script_message. This is where they are released, so a
    // command that never answers keeps them.
    webkit_script_message_reply_unref(state->reply);
    g_object_unref(state->context);
    state->reply = nullptr;
    state->context = nullptr;
  });
}

}  // namespace

// The text is inserted as it stands, so it must be valid JSON: "null" becomes [true,null]. A
// rejection carries a plain sentence instead, which is quoted first and becomes [false,"..."].
void Reply::resolve(std::string json) const { deliver_reply(state_, "[true," + json + "]"); }
void Reply::reject(std::string sentence) const {
  deliver_reply(state_, "[false," + json_string(sentence) + "]");
}

namespace {

// ---- events to the pages ----

void drain_events();

// Finishes one delivery, whether it worked or failed, and starts the next. The flag must be
// cleared before drain_events, whose loop does not start while it is set; skipping that on an
// error would stop the queue for good.
void event_done(GObject* source, GAsyncResult* result, gpointer) {
  TDW_NOTE_WORK(work, "event delivered");
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // no page listening: the event is dropped
  if (g_shell == nullptr) return;
  g_shell->event_in_flight = false;
  drain_events();
}

// Sends at most one event and returns; event_done calls it again for the rest. The loop goes round
// more than once only to discard events, which happens while the view is missing or shows a page
// that is not the program's own. Such events are lost, not kept for the next page.
void drain_events() {
  Shell& s = *g_shell;
  while (!s.event_in_flight && !s.events.empty()) {
    Event e = std::move(s.events.front());
    s.events.pop_front();
    if (s.view == nullptr || !own_page(webkit_web_view_get_uri(s.view))) continue;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "channel", "s", e.channel.c_str());
    g_variant_dict_insert(&dict, "payload", "s", e.payload.c_str());
    // Set before the call so that an emit arriving before event_done only adds to the queue.
    s.event_in_flight = true;
    TDW_NOTE_WORK(work, fmt::format("event {} of {} bytes", e.channel, e.payload.size()));
    webkit_web_view_call_async_javascript_function(
        s.view, "window.__corvane_deliver__(channel, payload);", -1, g_variant_dict_end(&dict),
        nullptr, nullptr, nullptr, event_done, nullptr);
  }
}

// ---- the bridge ----

std::string js_string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  // A missing property or one of another type gives an empty string. For the token this means a
  // refusal, since the real one has 32 characters.
  if (v != nullptr && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// For answers given on the main thread while the message handler is still running. It takes no
// references, so a later answer must go through deliver_reply instead.
void answer_now(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* value = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// On success the result is JSON text, on failure a plain sentence with ok set to false; the caller
// wraps it accordingly. The autostart operations neither read args nor touch GTK, so they may run
// on a pool thread with a null args. The others need the main thread.
std::string shell_operation(const std::string& op, JSCValue* args, bool& ok) {
  ok = true;
  if (op == "autostart.is_enabled") {
    auto r = autostart_is_enabled();
    // The comma expression sets ok first and then returns the message.
    if (!r) return ok = false, r.error().message();
    return *r ? "true" : "false";
  }
  if (op == "autostart.enable" || op == "autostart.disable") {
    auto r = op == "autostart.enable" ? autostart_enable() : autostart_disable();
    if (!r) return ok = false, r.error().message();
    return "null";
  }
  if (op == "menu.popup") {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Refresh");
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    // Only displays Ctrl+R beside the label. The key itself is handled by the accelerator group in
    // build_window.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_r, GDK_CONTROL_MASK);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                       if (g_shell != nullptr && g_shell->view != nullptr) {
                         webkit_web_view_reload(g_shell->view);
                       }
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), g_shell->window, nullptr);
    g_shell->context_menu = menu;
    // The menu is still emitting its own signal here, and GTK activates the chosen item after
    // closing the menu. Destroying it is therefore put off to an idle callback, which leaves the
    // "Refresh" handler time to run.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       if (g_shell->context_menu == GTK_WIDGET(m)) g_shell->context_menu = nullptr;
                       g_idle_add_full(G_PRIORITY_DEFAULT_IDLE,
                                       +[](gpointer w) -> gboolean {
                                         gtk_widget_destroy(GTK_WIDGET(w));
                                         return G_SOURCE_REMOVE;
                                       },
                                       m, nullptr);
                     }),
                     nullptr);
    // Called from a page script there is no triggering event: open at the pointer's place.
    GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(g_shell->view));
    if (win == nullptr) {
      gtk_widget_destroy(menu);
      return ok = false, std::string("the window is not shown");
    }
    // A rectangle of one pixel at the pointer's place within the view. Without a seat or pointer
    // it stays at 0,0 and the menu opens at the view's top left corner.
    GdkRectangle at{0, 0, 1, 1};
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(win));
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
      gdk_window_get_device_position(win, pointer, &at.x, &at.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), win, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return "null";
  }
  if (op == "window.set_theme") {
    std::string theme = js_string_property(args, "theme");
    // The empty string is valid and means following the desktop.
    if (!theme.empty() && theme != "light" && theme != "dark") {
      return ok = false, fmt::format("unknown theme {}", theme);
    }
    set_theme(theme);
    return "null";
  }
  // Every other shell operation is closed to the pages.
  return ok = false, fmt::format("{} not allowed", op);
}

// Checks the sender, then routes by kind: shell operations are handled here, "invoke" goes to the
// program's command handler, anything else is refused. It returns TRUE on every path, which tells
// WebKit that the reply is taken care of, now or later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
  Shell& s = *g_shell;
  JSCContext* ctx = jsc_value_get_context(message);
  const auto refuse = [&](std::string_view why) {
    answer_now(reply, ctx, "[false," + json_string(why) + "]");
    return TRUE;
  };
  // The object test comes first because the token is read as a property. Both the page's address
  // and the token must fit; a page of the right origin without the token is refused as well.
  if (!jsc_value_is_object(message) || s.view == nullptr ||
      !own_page(webkit_web_view_get_uri(s.view)) || js_string_property(message, "t") != s.token) {
    log_line("WARN", "refused a bridge message from a page that is not the program's own");
    return refuse("not allowed");
  }
  const std::string kind = js_string_property(message, "k");
  const std::string name = js_string_property(message, "c");
  TDW_NOTE_WORK(work, fmt::format("bridge {}", name));
  JSCValue* args = jsc_value_object_get_property(message, "a");
  // This test must come before the general shell branch, which would run the same operations on
  // the main thread.
  if (kind == "shell" && name.starts_with("autostart.")) {
    // Start at login is a file in the autostart folder: read and written off the main thread.
    g_object_unref(args);
    auto state = std::make_shared<Reply::State>();
    // WebKit lends the reply and the context for the length of this call. The answer comes later,
    // so both need a reference that deliver_reply gives back.
    state->reply = webkit_script_message_reply_ref(reply);
    state->context = JSC_CONTEXT(g_object_ref(ctx));
    off_main([answer = Reply(state), name] {
      bool ok = true;
      std::string out = shell_operation(name, nullptr, ok);
      if (ok) {
        answer.resolve(std::move(out));
      } else {
        answer.reject(std::move(out));
      }
    });
    return TRUE;
  }
  if (kind == "shell") {
    bool ok = true;
    std::string out = shell_operation(name, args, ok);
    g_object_unref(args);
    answer_now(reply, ctx, ok ? "[true," + out + "]" : "[false," + json_string(out) + "]");
    return TRUE;
  }
  if (kind != "invoke") {
    g_object_unref(args);
    return refuse("not allowed");
  }
  // A value with no JSON form, such as a missing argument, gives a null pointer, and the command
  // then receives the text "null".
  char* args_json = jsc_value_to_json(args, 0);
  std::string args_text = args_json != nullptr ? args_json : "null";
  g_free(args_json);
  g_object_unref(args);

  auto state = std::make_shared<Reply::State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(ctx));
  Reply answer(state);
  // Returning true means the handler has taken the command and will answer through its copy of
  // Reply, at once or later, from whichever thread. Returning false must mean the name is unknown,
  // because the page is then told so.
  const bool known = s.config.invoke && s.config.invoke(name, args_text, answer);
  if (!known) answer.reject(fmt::format("Command {} not found", name));
  return TRUE;
}

// ---- the custom scheme ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  TDW_NOTE_WORK(work, "page request");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Without a serve callback the page gets a status 500 answer rather than a request left hanging.
  AssetAnswer a = g_shell->config.serve ? g_shell->config.serve(uri) : AssetAnswer{500, "text/plain", "no pages", {}};
  // The body moves to the heap because WebKit reads the stream after this function has returned.
  // The GBytes points into the string without copying it and deletes it when the last reference
  // goes.
  auto* body = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The stream holds its own reference to the bytes. The size had to be read before this line.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- navigation ----

// The opener asks the session bus whether the portal runs: never on the main thread.
void open_url_off_main(std::string uri) {
  off_main([uri = std::move(uri)] {
    if (auto r = open_url(uri); !r) log_line("WARN", r.error().message());
  });
}

// Decides where a navigation goes. FALSE leaves the decision to WebKit, which goes ahead; TRUE
// after an ignore stops it. A plain click on an https link that would replace the page is dropped,
// the same click with Ctrl or Shift opens it outside, and so does a link that asks for a new
// window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Responses are left to WebKit, and the cast below would not fit a decision of that type.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const bool link = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool meta_alt = (mods & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  const bool ctrl_shift = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // No second window is ever created from here. The button may be 0 as well as 1, so a link
  // followed without the mouse counts like a left click, while a middle click opens nothing.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (external_scheme(uri) && link && button <= 1 && !meta_alt) open_url_off_main(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (link && button == 1 && ctrl_shift && external_scheme(uri)) {
    open_url_off_main(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!own_page(uri.c_str()) && uri != "about:blank") {
    // The window shows the program's own pages only.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// ---- window ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // The handler may set prevent_close. TRUE then stops GTK from destroying the window, and FALSE
  // lets the close go through.
  WindowEvent e{g_shell->config.window.label, WindowEventKind::close_requested};
  if (g_shell->config.window_event) g_shell->config.window_event(e);
  return e.prevent_close ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer) {
  // The page (or WebDriver) closed the view: under automation that ends the run, otherwise the
  // window is hidden like a close request.
  if (automated()) {
    quit(0);
  } else {
    hide_window(g_shell->config.window.label);
  }
}

#ifdef TDW_TEST_BUILD
// Gives the WebDriver session the existing view instead of a new one, so that the tests drive the
// window the program built.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  return g_shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corvane-companion");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

// An empty image is skipped silently; one that cannot be decoded or has another size is logged and
// leaves the icon unset. A valid PNG of 64 by 64 pixels, for example, is turned down with the size
// warning.
void set_window_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader != nullptr &&
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    // The loader owns this image, and the window takes its own reference. The loader must
    // therefore be released after the icon is set.
    GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon != nullptr && gdk_pixbuf_get_width(icon) == 32 && gdk_pixbuf_get_height(icon) == 32) {
      gtk_window_set_icon(window, icon);
    } else {
      log_line("WARN", "the window icon is not an image of 32 by 32 pixels");
    }
  } else {
    log_line("WARN", "the window icon cannot be read: " + error_text(error));
  }
  g_clear_error(&error);
  if (loader != nullptr) g_object_unref(loader);
}

#ifdef TDW_TEST_BUILD
// The load bench's trace of the window's draws, with the part of the page drawn (the clip's
// extents: width x height + left + top).
std::int64_t g_draw_began = 0;
std::string g_draw_area;

// Connected ahead of the view's own drawing, with trace_draw_end after it, so the two clock
// readings enclose the draw. Returning FALSE lets the drawing continue.
gboolean trace_draw_begin(GtkWidget*, cairo_t* cr, gpointer) {
  g_draw_began = work_clock();
  if (tracing()) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // The clip may be several boxes (changes far apart drawn in one frame): their own area.
    double area = (x2 - x1) * (y2 - y1);
    int boxes = 1;
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    if (list->status == CAIRO_STATUS_SUCCESS) {
      // Adds up the boxes instead of their common outline: boxes of 10x10 and 20x5 count as 200
      // pixels however far apart they lie. If cairo cannot express the clip as rectangles, the
      // outline's area stays in use.
      area = 0;
      boxes = list->num_rectangles;
      for (int i = 0; i < list->num_rectangles; ++i)
        area += list->rectangles[i].width * list->rectangles[i].height;
    }
    cairo_rectangle_list_destroy(list);
    g_draw_area = fmt::format("{:.0f}x{:.0f}+{:.0f}+{:.0f}", x2 - x1, y2 - y1, x1, y1);
    if (boxes > 1) g_draw_area += fmt::format(" in {} boxes", boxes);
    note_frame(area, g_draw_area);
  }
  return FALSE;
}

gboolean trace_draw_end(GtkWidget*, cairo_t*, gpointer) {
  // Zero means that no draw has been started, so there is nothing to measure.
  if (g_draw_began != 0) note_work("window frame " + g_draw_area, g_draw_began);
  g_draw_began = 0;
  return FALSE;
}
#endif

// Builds from the inside out: context and scheme, bridge script and message handler, view, window.
// The page is loaded last, when everything it may call on is in place. The window itself is not
// shown here; show_window does that.
void build_window() {
  Shell& s = *g_shell;
  const fs::path data = data_home() / s.config.app_id / "webkit";
  const fs::path cache = fs::path(g_get_user_cache_dir()) / s.config.app_id / "webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme must be known to the context before the first page is loaded, since the page's
  // address uses it.
  webkit_web_context_register_uri_scheme(s.context, s.config.scheme.c_str(), on_scheme_request,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  // Lets WebKit treat the pages as a secure origin, and the next call lets them be the target of
  // cross-origin requests. A custom scheme has neither property by default.
  webkit_security_manager_register_uri_scheme_as_secure(security, s.config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.config.scheme.c_str());
#ifdef TDW_TEST_BUILD
  if (s.config.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string allow = s.config.origin + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string script = bridge_script(s.config.origin, s.token);
  // The script is added at document start, before the page's own scripts run, so they find the
  // bridge ready. It goes to the top frame only and to addresses below the program's origin, which
  // keeps the token out of embedded frames and other pages.
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(ucm, "script-message-with-reply-received::corvane",
                   G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "corvane", nullptr);

  // The pages are documents (lists, forms, a map) drawn beside a running simulator. Composited,
  // the view hands the window a whole new frame for every change however small (the work bar's
  // clock each second): the main thread then redraws and sends all of the window to the display
  // server and waits on it, through GL that is software when no GPU serves the display. Drawn
  // without compositing, the page hands over only the part that changed, and leaves the GPU to
  // the simulator.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", s.config.devtools ? TRUE : FALSE, "enable-write-console-messages-to-stdout",
      FALSE, "javascript-can-open-windows-automatically", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, hence g_object_new with properties.
  s.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", ucm, "settings",
      settings, "is-controlled-by-automation", automated() ? TRUE : FALSE, nullptr));
  // The view holds its own references to the settings and the content manager.
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // TRUE suppresses WebKit's built-in context menu. A page opens the program's own menu with the
  // menu.popup operation.
  g_signal_connect(s.view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(s.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) {
                       const char* uri = webkit_web_view_get_uri(v);
                       log_line("INFO",
                                "page loaded: " + address_for_log(uri != nullptr ? uri : ""));
                     }
                   }),
                   nullptr);

  s.window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(s.window), s.config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), s.config.window.width, s.config.window.height);
  // Only the minimum size is filled in, and the flag passed below makes GTK look at nothing else
  // in the structure.
  GdkGeometry hints{};
  hints.min_width = s.config.window.min_width;
  hints.min_height = s.config.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(GTK_WINDOW(s.window), s.config.window.icon_png);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // show_window shows only the window itself, not its children, so the view has to be made visible
  // here.
  gtk_widget_show(GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), nullptr);
#ifdef TDW_TEST_BUILD
  // The load bench's trace: each time the window draws the page.
  g_signal_connect(s.view, "draw", G_CALLBACK(trace_draw_begin), nullptr);
  g_signal_connect_after(s.view, "draw", G_CALLBACK(trace_draw_end), nullptr);
#endif

  GtkAccelGroup* accel = gtk_accel_group_new();
  GClosure* reload = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                                   gpointer) -> gboolean {
                                      webkit_web_view_reload(g_shell->view);
                                      return TRUE;
                                    }),
                                    nullptr, nullptr);
  gtk_accel_group_connect(accel, GDK_KEY_r, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, reload);
  gtk_window_add_accel_group(GTK_WINDOW(s.window), accel);
  // The window keeps the group alive through its own reference.
  g_object_unref(accel);

  // Starts out following the desktop until a page or the program picks a theme.
  set_theme("");
  webkit_web_view_load_uri(s.view, s.config.window.page.c_str());
}

// ---- application ----

// The main loop answers the window: on a busy machine its wake-ups must not wait behind other
// programs' long runs on a core. Asks the scheduler for a short slice for this thread only (a
// kernel that schedules by virtual deadlines picks a thread with a short slice sooner after it
// wakes; its share of the CPU stays the same). Threads and processes started later keep the
// ordinary slice. A kernel without slice requests ignores the request.
void ask_for_a_short_slice() {
  // Laid out as the kernel reads it: 48 bytes without padding. The order and widths of the fields
  // must not change, and size tells the kernel how much to read.
  struct Attr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;  // the slice, for the ordinary policy
    std::uint64_t deadline;
    std::uint64_t period;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = 0;  // SCHED_OTHER
  attr.flags = SCHED_FLAG_RESET_ON_FORK;
  // The call sets the nice value along with the slice, so the current one is passed back; leaving
  // it at zero would undo a nice value given at start.
  attr.nice = static_cast<std::int32_t>(getpriority(PRIO_PROCESS, 0));
  // 500,000 ns is half a millisecond. The result of the call is not used, as the program works the
  // same without it.
  attr.runtime = 500'000;  // ns
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

// The program's name stays at index 0, so a single argument gives a list of two.
std::vector<std::string> arguments_of(GApplicationCommandLine* cmd) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// GLib calls this from the main loop, not from inside the signal handler, so ordinary code is
// allowed. The source stays installed: a second Ctrl-C during shutdown is caught and ignored
// instead of killing the process. When on_signal is set, ending the run is up to that callback.
gboolean on_stop_signal(gpointer data) {
  if (g_shell == nullptr || g_shell->quit_requested) return G_SOURCE_CONTINUE;
  const std::string_view name = GPOINTER_TO_INT(data) == SIGTERM ? "SIGTERM" : "SIGINT";
  if (g_shell->config.on_signal) {
    g_shell->config.on_signal(name);
  } else {
    quit(0);
  }
  return G_SOURCE_CONTINUE;
}

// The running instance receives its own command line first and after that those of later starts.
// The first builds the window and runs setup; the later ones are passed on with their arguments
// and working directory.
int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer) {
  Shell& s = *g_shell;
  auto args = arguments_of(cmd);
  if (!s.started) {
    s.started = true;
    // Keeps the application alive without depending on a window, so it can go on running in the
    // tray until quit().
    g_application_hold(G_APPLICATION(s.app));
    // Before setup, so that the setup callback can already use the window.
    build_window();
    if (s.config.setup) {
      if (auto r = s.config.setup(args); !r) {
        log_line("ERROR", fmt::format("setup failed: {}", r.error().message()));
        fmt::print(stderr, "error while running the Corvane companion: {}\n", r.error().message());
        // The failure ends the run with status 101 through quit(), because the value returned here
        // is not what run() reports after a quit.
        quit(101);
      }
    }
    start_loop_probe(log_line);
    return 0;
  }
  const char* cwd = g_application_command_line_get_cwd(cmd);
  if (s.config.second_instance) s.config.second_instance(args, cwd != nullptr ? cwd : "");
  return 0;
}

}  // namespace

// The pointer is set and the configuration moved in before anything that may log, and the token
// exists before the window's script is built from it. Blocks until the application ends.
int run(Config config, int argc, char** argv) {
  static Shell shell;
  g_shell = &shell;
  ask_for_a_short_slice();
  shell.config = std::move(config);
  shell.token = random_token();

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  GError* error = nullptr;
  // Only tests whether there is a session bus. Without one a single instance cannot be enforced,
  // so the application is marked as not unique and each start runs on its own.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    log_line("WARN", fmt::format("no session bus ({}); this start runs alone", error_text(error)));
    g_clear_error(&error);
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  } else {
    g_object_unref(bus);
  }
  shell.app = gtk_application_new(shell.config.app_id.c_str(), flags);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // A log-out sends SIGTERM, a terminal's Ctrl-C SIGINT: both end the run as the tray's Quit does.
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal, on_stop_signal, GINT_TO_POINTER(signal));
  }
  // Registered here rather than by g_application_run, which ends a start whose predecessor has
  // just left the bus.
  if (!register_application(G_APPLICATION(shell.app), shell.config.log)) {
    // No main loop has run at this point, so nothing else has to be taken down.
    g_clear_object(&shell.app);
    return 1;
  }
  const int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
  // After quit(101) the caller gets 101, whatever g_application_run returned.
  return shell.quit_requested ? shell.exit_status.load() : status;
}

// Shortens an address for the log: user data, query, fragment and the path beyond its first
// segment are replaced by an ellipsis. "mailto:name" becomes "mailto:…", and after the scheme
// "me@host/a/b?q" becomes "…@host/a/…".
std::string address_for_log(std::string_view url) {
  const auto colon = url.find(':');
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  // Without a well-formed scheme the text may be anything, so none of it is shown. A sentence with
  // a colon fails too, because a space is not a scheme character.
  if (colon == std::string_view::npos || colon == 0 ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
    return url.empty() ? "" : "…";
  }
  std::string out(url.substr(0, colon + 1));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return rest.empty() ? out : out + "…";  // mailto:, tel:, about:
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  out += "//";
  // Searches from the end, so that an @ inside the user part is hidden as well: "a@b@host" becomes
  // "…@host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out += "…@";
    authority.remove_prefix(at + 1);
  }
  out += authority;
  if (authority_end == std::string_view::npos) return out;
  rest.remove_prefix(authority_end);
  if (rest.front() == '/') {
    const auto segment_end = rest.find_first_of("/?#", 1);
    out += rest.substr(0, segment_end);
    if (segment_end == std::string_view::npos) return out;
    rest.remove_prefix(segment_end);
    // A lone closing slash hides nothing, so "/a/" is shown in full.
    if (rest == "/") return out + "/";
  }
  // Keeps the character that starts the hidden part, so the log still tells a longer path from a
  // query: "/a?q" becomes "/a?…".
  out += rest.front();
  return out + "…";
}

// Runs at once when the calling thread owns the main context, and is otherwise queued. A caller on
// the main thread must therefore expect fn to have finished on return, and must not hold a lock
// that fn takes. Queued calls share one priority and run in the order they were handed over.
void dispatch_to_main(std::function<void()> fn, std::source_location where) {
#ifdef TDW_TEST_BUILD
  // While tracing, the function is wrapped so that its running time is noted under the file and
  // line of the caller.
  if (tracing()) fn = [fn = std::move(fn), where] {
    TDW_NOTE_WORK(work, fmt::format("{}:{}", fs::path(where.file_name()).filename().string(),
                                    where.line()));
    fn();
  };
#else
  (void)where;
#endif
  // The destroy callback below frees the copy, even if the source is removed without having run.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// May be called from other threads. The status is stored before the flag, so whoever sees the flag
// also sees a status. A second call replaces the status.
void quit(int status) {
  if (g_shell == nullptr) return;
  g_shell->exit_status = status;
  g_shell->quit_requested = true;
  dispatch_to_main([] { g_application_quit(G_APPLICATION(g_shell->app)); });
}

// A label other than the configured one is ignored, here and in the functions below.
void show_window(std::string_view label) {
  if (g_shell == nullptr || label != g_shell->config.window.label) return;
  dispatch_to_main([] {
    // Tested inside the dispatched function because the call may come before the window has been
    // built.
    if (g_shell->window == nullptr) return;
    gtk_widget_show(g_shell->window);
    gtk_window_deiconify(GTK_WINDOW(g_shell->window));
    gtk_window_present(GTK_WINDOW(g_shell->window));
  });
}

void hide_window(std::string_view label) {
  if (g_shell == nullptr || label != g_shell->config.window.label) return;
  dispatch_to_main([] {
    // An open menu is a window of its own and would stay on the screen when the main window goes.
    if (g_shell->context_menu != nullptr) gtk_menu_popdown(GTK_MENU(g_shell->context_menu));
    if (g_shell->window != nullptr) gtk_widget_hide(g_shell->window);
  });
}

void close_window(std::string_view label) {
  if (g_shell == nullptr || label != g_shell->config.window.label) return;
  dispatch_to_main([] {
    if (g_shell->context_menu != nullptr) gtk_menu_popdown(GTK_MENU(g_shell->context_menu));
    // Asks for a close instead of forcing it: GTK raises delete-event, so on_delete may still keep
    // the window.
    if (g_shell->window != nullptr) gtk_window_close(GTK_WINDOW(g_shell->window));
  });
}

// Reads the widget directly instead of going through dispatch_to_main, so it must be called on the
// main thread.
bool window_visible(std::string_view label) {
  return g_shell != nullptr && label == g_shell->config.window.label && g_shell->window != nullptr &&
         gtk_widget_get_visible(g_shell->window);
}

#ifdef TDW_TEST_BUILD
// The colour of one pixel of the page as #rrggbb, so 255, 0, 16 gives "#ff0010". A hidden window
// or a point outside the view gives an empty string.
std::string window_pixel(std::string_view label, int x, int y) {
  if (!window_visible(label) || g_shell->view == nullptr) return "";
  GtkWidget* view = GTK_WIDGET(g_shell->view);
  GdkWindow* drawn = gtk_widget_get_window(view);
  if (drawn == nullptr || x < 0 || y < 0 || x >= gtk_widget_get_allocated_width(view) ||
      y >= gtk_widget_get_allocated_height(view))
    return "";
  int wx = x, wy = y;
  // A view without a GdkWindow of its own draws into its parent's, so the point is moved by the
  // view's position: 5,5 in a view placed at 0,30 is read at 5,35.
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation at{};
    gtk_widget_get_allocation(view, &at);
    wx += at.x;
    wy += at.y;
  }
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(drawn, wx, wy, 1, 1);
  if (pixel == nullptr) return "";
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  std::string out = fmt::format("#{:02x}{:02x}{:02x}", p[0], p[1], p[2]);
  g_object_unref(pixel);
  return out;
}
#endif

// Serves the program's own listeners first and then queues the event for the page, as the last
// step moves the strings away. If a listener emits in turn, that call runs inline and its event is
// queued ahead of the outer one.
void emit(std::string channel, std::string payload_json) {
  dispatch_to_main([channel = std::move(channel), payload = std::move(payload_json)]() mutable {
    TDW_NOTE_WORK(work, fmt::format("emit {}", channel));
    if (g_shell == nullptr) return;
    if (auto it = g_shell->listeners.find(channel); it != g_shell->listeners.end()) {
      // The list is being walked here, so a listener must not add another one to the same channel.
      for (const auto& fn : it->second) fn(payload);
    }
    g_shell->events.push_back({std::move(channel), std::move(payload)});
    drain_events();
  });
}

// Writes to the map without a lock, while emit reads it on the main thread; listeners are
// therefore to be added on that thread. Before run() the call has no effect.
void listen(std::string channel, std::function<void(const std::string&)> fn) {
  if (g_shell != nullptr) g_shell->listeners[std::move(channel)].push_back(std::move(fn));
}

// ---- deep links ----

Result<void> register_deep_links() {
  const Config& c = g_shell->config;
  const fs::path dir = data_home() / "applications";
  const std::string id = c.app_id + ".desktop";
  const fs::path file = dir / id;
  // The desktop puts the clicked address in place of %u, so it arrives as the single argument that
  // handle_deep_link_args looks for. NoDisplay keeps this entry out of the application menus.
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Corvane Companion\nExec={} %u\nTerminal=false\n"
      "NoDisplay=true\nMimeType=x-scheme-handler/{};\n",
      exec_quote(executable_path()), c.deep_link_scheme);
  if (auto r = tdw::fs::create_folders(dir); !r) return r;
  if (auto r = tdw::fs::write_atomic(file, entry); !r) return r;
  // Reads the entry back from disk, so the file has to be written first. GIO then records it as
  // the default handler for the scheme.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return fail(fmt::format("{} is not a valid desktop entry", file.string()));
  GError* error = nullptr;
  const std::string type = "x-scheme-handler/" + c.deep_link_scheme;
  const gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!ok) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// Accepts exactly the program's name and one address of the configured scheme; other command lines
// are ignored without an error. The event's payload is a JSON array holding that one address.
void handle_deep_link_args(const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  const std::string prefix = g_shell->config.deep_link_scheme + ":";
  if (!args[1].starts_with(prefix)) return;
  emit("deep-link://new-url", "[" + json_string(args[1]) + "]");
}

// ---- start at login ----

namespace {
// The one place that forms this path, so that checking, enabling and disabling agree on the file.
fs::path autostart_file() { return config_home() / "autostart" / (g_shell->config.app_id + ".desktop"); }
}  // namespace

Result<bool> autostart_is_enabled() {
  std::error_code ec;
  const bool exists = fs::is_regular_file(autostart_file(), ec);
  // A missing file simply means that start at login is off, even if the check also reports it
  // through ec. Other errors, such as a denied folder, are passed on rather than taken for "off".
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return exists;
}

Result<void> autostart_enable() {
  std::string exec = exec_quote(executable_path());
  // Each argument is quoted separately, so one that contains a space stays a single argument.
  for (const auto& a : g_shell->config.autostart_args) exec += " " + exec_quote(a);
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvane Companion\n"
      "Comment=Corvane companion in the tray\nExec={}\nStartupNotify=false\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
  // A new user profile may not have the autostart folder yet. The entry is written anew on each
  // call, so enabling again also brings a changed program path up to date.
  if (auto r = tdw::fs::create_folders(autostart_file().parent_path()); !r) return r;
  return tdw::fs::write_atomic(autostart_file(), entry);
}

Result<void> autostart_disable() {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  fs::remove(autostart_file(), ec);
  if (ec) return fail(Error::because("cannot remove " + autostart_file().string(), ec.message()));
  return {};
}

// ---- notifications ----

namespace {

// Hands the session bus to `then` (or the error why there is none) on the main loop. The first
// call connects to the bus; the loop goes on meanwhile.
void with_session_bus(std::function<void(GDBusConnection*, GError*)> then) {
  // The callback arrives on the main context of the calling thread. The bus and the error belong
  // to this function and are released once `then` returns, so `then` must not free them, and must
  // take a reference to keep the bus longer.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* res, gpointer p) {
              std::unique_ptr<std::function<void(GDBusConnection*, GError*)>> then(
                  static_cast<std::function<void(GDBusConnection*, GError*)>*>(p));
              GError* error = nullptr;
              GDBusConnection* bus = g_bus_get_finish(res, &error);
              (*then)(bus, error);
              if (bus != nullptr) g_object_unref(bus);
              g_clear_error(&error);
            },
            new std::function<void(GDBusConnection*, GError*)>(std::move(then)));
}

}  // namespace

// The call moves to the main thread first, so that the bus callbacks and `done` run there too.
// `done` may be empty; otherwise it is called with a failure when there is no bus, or with the
// outcome of the call.
void notify(std::string title, std::string body, std::function<void(Result<void>)> done) {
  dispatch_to_main([title = std::move(title), body = std::move(body), done = std::move(done)]() {
    with_session_bus([title, body, done](GDBusConnection* bus, GError* error) {
      if (bus == nullptr) {
        std::string text = "cannot show the notification: " + error_text(error);
        log_line("WARN", text);
        if (done) done(fail(text));
        return;
      }
      // The callback must survive until the reply arrives, so it goes to the heap; the reply
      // handler takes it back into a unique_ptr, which frees it on success and failure alike.
      auto* cb = new std::function<void(Result<void>)>(done);
      // In the arguments, 0 replaces no earlier notification and -1 leaves the display time to the
      // server. The call gives up waiting for an answer after 10,000 ms.
      g_dbus_connection_call(
          bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          "org.freedesktop.Notifications", "Notify",
          g_variant_new("(susssasa{sv}i)", "Corvane Companion", 0u, "", title.c_str(),
                        body.c_str(), nullptr, nullptr, -1),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
          +[](GObject* source, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::function<void(Result<void>)>> cb(
                static_cast<std::function<void(Result<void>)>*>(p));
            GError* err = nullptr;
            GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
            Result<void> outcome;
            if (v != nullptr) {
              g_variant_unref(v);
            } else {
              outcome = fail("cannot show the notification: " + error_text(err));
              log_line("WARN", outcome.error().message());
              g_clear_error(&err);
            }
            if (*cb) (*cb)(outcome);
          },
          cb);
    });
  });
}

// ---- opener ----

Result<void> open_url(std::string_view url) {
  // Blocks on the bus for the connection and for up to one second on the question below, which is
  // why clicks reach it through off_main. Uses the desktop portal when it is running and GIO's
  // default application otherwise.
  const std::string uri(url);
  GError* error = nullptr;
  // No error is collected, because a missing bus only means taking the second way.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner != nullptr) {
      g_variant_get(owner, "(b)", &has);
      g_variant_unref(owner);
    }
    if (has) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      // Sent without waiting: success is returned as soon as the request is on its way, and a
      // refusal by the portal appears only in the log. The pending call keeps the connection alive
      // after the unref below.
      g_dbus_connection_call(
          bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.OpenURI", "OpenURI",
          g_variant_new("(ssa{sv})", "", uri.c_str(), &options), G_VARIANT_TYPE("(o)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          +[](GObject* source, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
            if (v != nullptr) g_variant_unref(v);
            if (err != nullptr) {
              log_line("WARN", "the desktop portal did not open the address: " + error_text(err));
              g_error_free(err);
            }
          },
          nullptr);
      g_object_unref(bus);
      return {};
    }
    g_object_unref(bus);
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = fmt::format("cannot open {}: {}", address_for_log(uri), error_text(error));
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// ---- theme ----

void set_theme(std::string_view theme) {
  // Stored before anything is asked of the portal, because the answer below compares against it.
  // Touches GTK's settings, so it must run on the main thread.
  g_shell->theme = std::string(theme);
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // A fixed choice takes effect at once; the rest of the function is for following the desktop.
  if (theme == "dark" || theme == "light") {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == "dark", nullptr);
    return;
  }
  // Follow the desktop: the portal's color-scheme (1 = prefers dark).
  with_session_bus([](GDBusConnection* bus, GError*) {
    if (bus == nullptr) return;
    g_dbus_connection_call(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer) {
          GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          // The portal answers later, and a page may have picked "dark" in the meantime. A theme
          // that is no longer empty therefore makes this answer void.
          if (v == nullptr || g_shell == nullptr || !g_shell->theme.empty()) {
            if (v != nullptr) g_variant_unref(v);
            return;
          }
          GVariant* inner = nullptr;
          g_variant_get(v, "(v)", &inner);
          // The value can arrive wrapped in more than one variant, so layers are removed until a
          // plain value is left. Each step takes the inner value before it releases the outer one.
          while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
            GVariant* next = g_variant_get_variant(inner);
            g_variant_unref(inner);
            inner = next;
          }
          // An answer of another type leaves the setting as it is. The value 1 turns the dark
          // variant on, and other numbers turn it off.
          if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                         g_variant_get_uint32(inner) == 1, nullptr);
          }
          if (inner != nullptr) g_variant_unref(inner);
          g_variant_unref(v);
        },
        nullptr);
  });
}

// ---- tray ----

namespace {
// The icon and title last handed to the indicator (any thread).
struct TrayShown {
  std::mutex mutex;
  // Without this flag, a first update with an empty icon and title would look unchanged and be
  // skipped.
  bool known = false;
  std::string icon;
  std::string title;
};
TrayShown g_tray_shown;
}  // namespace

// Must run on the main thread after run() has set up the shell. Failing to find a library or a
// function returns an error before any widget is made. The library is not closed again, since the
// indicator and the stored function pointers depend on it.
Result<void> create_tray(TraySpec spec) {
  Tray& t = g_shell->tray;
  void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  // The second name is tried only if the first cannot be loaded; both are expected to offer the
  // same functions.
  if (lib == nullptr) lib = dlopen("libappindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    return fail(fmt::format("cannot load the tray library libayatana-appindicator3: {}", dlerror()));
  }
  using New = void* (*)(const char*, const char*, int);
  using SetInt = void (*)(void*, int);
  using SetPtr = void (*)(void*, void*);
  using SetStr = void (*)(void*, const char*);
  auto indicator_new = reinterpret_cast<New>(dlsym(lib, "app_indicator_new"));
  auto set_status = reinterpret_cast<SetInt>(dlsym(lib, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<SetPtr>(dlsym(lib, "app_indicator_set_menu"));
  auto set_theme_path = reinterpret_cast<SetStr>(dlsym(lib, "app_indicator_set_icon_theme_path"));
  auto set_secondary =
      reinterpret_cast<SetPtr>(dlsym(lib, "app_indicator_set_secondary_activate_target"));
  t.set_icon_full = reinterpret_cast<void (*)(void*, const char*, const char*)>(
      dlsym(lib, "app_indicator_set_icon_full"));
  t.set_title = reinterpret_cast<SetStr>(dlsym(lib, "app_indicator_set_title"));
  // All the functions are checked together here, so the calls further down need no test of their
  // own.
  if (!indicator_new || !set_status || !set_menu || !set_theme_path || !set_secondary ||
      !t.set_icon_full || !t.set_title) {
    return fail("the tray library lacks the functions this program needs");
  }

  // The icons go to a private folder: the indicator names them by icon name and theme path.
  const char* runtime = g_get_user_runtime_dir();
  const fs::path dir = fs::path(runtime != nullptr ? runtime : g_get_user_cache_dir()) /
                       (g_shell->config.app_id + "-tray");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::because("cannot create " + dir.string(), ec.message()));
  // Replaces the folder's permissions, so one left over from an earlier start is narrowed to its
  // owner too.
  fs::permissions(dir, fs::perms::owner_all, ec);
  for (const auto& [name, png] : spec.icons) {
    // The file name without ".png" is the icon name that set_tray passes later, so an icon called
    // "idle" is stored as idle.png.
    if (auto r = tdw::fs::write_atomic(dir / (name + ".png"), png); !r) return r;
  }

  t.on_menu = std::move(spec.on_menu);
  t.menu = gtk_menu_new();
  GtkWidget* activate = nullptr;
  for (const auto& item : spec.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    // The spec is gone when the item is clicked, so the widget carries its own copy of the id and
    // frees it when it is finalized.
    g_object_set_data_full(G_OBJECT(w), "tdw-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer) {
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tdw-id"));
                       if (g_shell->tray.on_menu && id != nullptr) g_shell->tray.on_menu(id);
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), w);
    // Remembers the entry that a secondary click on the tray icon, usually the middle button, is
    // to trigger.
    if (item.id == spec.activate_item) activate = w;
  }
  gtk_widget_show_all(t.menu);

  t.indicator = indicator_new(spec.id.c_str(), spec.icon.c_str(), 0 /* application status */);
  if (t.indicator == nullptr) return fail("the tray indicator could not be created");
  // The folder is named before the icon, so that the icon's name can be found in it.
  set_theme_path(t.indicator, dir.c_str());
  t.set_icon_full(t.indicator, spec.icon.c_str(), spec.title.c_str());
  t.set_title(t.indicator, spec.title.c_str());
  {
    // Records what is shown from the start, so that a first set_tray with the same icon and title
    // does nothing.
    std::lock_guard lock(g_tray_shown.mutex);
    g_tray_shown.known = true;
    g_tray_shown.icon = spec.icon;
    g_tray_shown.title = spec.title;
  }
  set_menu(t.indicator, t.menu);
  if (activate != nullptr) set_secondary(t.indicator, activate);
  // Comes last: the indicator appears once its icon, title and menu are in place.
  set_status(t.indicator, 1 /* active */);
  return {};
}

// May be called from other threads. The values are compared and recorded under the lock, and the
// indicator itself is touched on the main thread.
void set_tray(std::string icon, std::string title) {
  // The status is refreshed after most commands, every few seconds while the pages poll, and it
  // rarely changes: only a change reaches the main loop. Handed over under the lock, so the
  // changes reach the indicator in the order they were recorded.
  std::lock_guard lock(g_tray_shown.mutex);
  if (g_tray_shown.known && g_tray_shown.icon == icon && g_tray_shown.title == title) return;
  g_tray_shown.known = true;
  g_tray_shown.icon = icon;
  g_tray_shown.title = title;
  // On the main thread this function runs at once, with the lock still held, so it must not take
  // that mutex itself.
  dispatch_to_main([icon = std::move(icon), title = std::move(title)] {
    Tray& t = g_shell->tray;
    // Without a tray the change is recorded but shown nowhere; create_tray later starts from its
    // own icon and title.
    if (t.indicator == nullptr) return;
    t.set_icon_full(t.indicator, icon.c_str(), title.c_str());
    t.set_title(t.indicator, title.c_str());
  });
}

}  // namespace tdw::shell
