// The program's one window: the web view over the pages' own scheme with the bridge's script, its
// size, icon and keys, the pages loaded again when their web process ends, and showing, hiding and
// closing it from any thread.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bridge_script.hpp"
#include "loop_probe.hpp"
#include "shell_state.hpp"
#include "window_parts.hpp"

namespace tdw::shell {
namespace {

namespace fs = std::filesystem;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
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

// The window's web process ended (it crashed, ran out of memory, or was ended): the view stays
// empty until it loads again. The first end loads the pages again at once; ends that follow
// within a minute of the one before wait 1, 2, 4 ... up to 30 s first, so that pages that end
// their process each time do not load in a tight loop.
struct Revival {
  std::int64_t last_end_us = 0;
  int quick_ends = 0;  // ends in a row, each within a minute of the one before
  guint timer = 0;
};
Revival g_revival;

constexpr std::int64_t kCalmUs = 60'000'000;
constexpr int kLongestWaitS = 30;

const char* ending_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "for an unknown reason";
}

void load_pages_again() {
  g_revival.timer = 0;
  if (g_shell == nullptr || g_shell->view == nullptr) return;
  const char* uri = webkit_web_view_get_uri(g_shell->view);
  // The page the pilot was on, when it is one of the program's own; else the first page.
  const std::string again =
      own_page(uri) ? std::string(uri) : g_shell->config.window.page;
  log_line("INFO", "loading the pages again: " + address_for_log(again));
  webkit_web_view_load_uri(g_shell->view, again.c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  const std::int64_t now = g_get_monotonic_time();
  const bool calm = g_revival.last_end_us == 0 || now - g_revival.last_end_us > kCalmUs;
  g_revival.quick_ends = calm ? 0 : g_revival.quick_ends + 1;
  g_revival.last_end_us = now;
  if (g_revival.timer != 0) return;  // a load is already due
  if (g_revival.quick_ends == 0) {
    log_line("WARN", fmt::format("the window's web process ended ({}); loading the pages again",
                                 ending_text(reason)));
    load_pages_again();
    return;
  }
  const int wait_s = std::min(kLongestWaitS, 1 << std::min(g_revival.quick_ends - 1, 5));
  log_line("WARN", fmt::format("the window's web process ended ({}) again; loading the pages "
                               "again in {} s",
                               ending_text(reason), wait_s));
  g_revival.timer = g_timeout_add_seconds(
      static_cast<guint>(wait_s),
      +[](gpointer) -> gboolean {
        load_pages_again();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

#ifdef TDW_TEST_BUILD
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

void set_window_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader != nullptr &&
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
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
  if (g_draw_began != 0) note_work("window frame " + g_draw_area, g_draw_began);
  g_draw_began = 0;
  return FALSE;
}
#endif

// The smallest size, and, once the window has a place of its own, that the place is the user's:
// a window manager keeps such a place (and may choose another for a place a program asks).
void set_size_hints(GtkWindow* window, bool user_place) {
  GdkGeometry hints{};
  hints.min_width = g_shell->config.window.min_width;
  hints.min_height = g_shell->config.window.min_height;
  gtk_window_set_geometry_hints(
      window, nullptr, &hints,
      user_place ? GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_USER_POS) : GDK_HINT_MIN_SIZE);
}

// Where the window stood when it was hidden. A hidden window's place is the window manager's to
// choose again when it is shown (some put it in a corner of the screen): it is asked back.
struct Place {
  bool known = false;
  int x = 0;
  int y = 0;
};
Place g_place;

void note_place(GtkWindow* window) {
  gtk_window_get_position(window, &g_place.x, &g_place.y);
  g_place.known = true;
}

// Back where it was, unless no monitor shows that place any more (one was unplugged meanwhile):
// the window manager then places it.
void return_to_place(GtkWindow* window) {
  if (!g_place.known) return;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const GdkRectangle at{g_place.x, g_place.y, std::max(width, 1), std::max(height, 1)};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &screen);
    if (gdk_rectangle_intersect(&at, &screen, nullptr)) {
      set_size_hints(window, true);
      gtk_window_move(window, g_place.x, g_place.y);
      return;
    }
  }
}

}  // namespace

void build_window() {
  Shell& s = *g_shell;
  const fs::path data = data_home() / s.config.app_id / "webkit";
  const fs::path cache = fs::path(g_get_user_cache_dir()) / s.config.app_id / "webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(s.context, s.config.scheme.c_str(), on_scheme_request,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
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
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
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
  s.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", ucm, "settings",
      settings, "is-controlled-by-automation", automated() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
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
  set_size_hints(GTK_WINDOW(s.window), false);
  set_window_icon(GTK_WINDOW(s.window), s.config.window.icon_png);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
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
  g_object_unref(accel);

  set_theme("");
  webkit_web_view_load_uri(s.view, s.config.window.page.c_str());
}

void show_window(std::string_view label) {
  if (g_shell == nullptr || label != g_shell->config.window.label) return;
  dispatch_to_main([] {
    if (g_shell->window == nullptr) return;
    if (!gtk_widget_get_visible(g_shell->window)) return_to_place(GTK_WINDOW(g_shell->window));
    gtk_widget_show(g_shell->window);
    gtk_window_deiconify(GTK_WINDOW(g_shell->window));
    gtk_window_present(GTK_WINDOW(g_shell->window));
  });
}

void hide_window(std::string_view label) {
  if (g_shell == nullptr || label != g_shell->config.window.label) return;
  dispatch_to_main([] {
    if (g_shell->context_menu != nullptr) gtk_menu_popdown(GTK_MENU(g_shell->context_menu));
    if (g_shell->window != nullptr && gtk_widget_get_visible(g_shell->window)) {
      note_place(GTK_WINDOW(g_shell->window));
      gtk_widget_hide(g_shell->window);
    }
  });
}

void close_window(std::string_view label) {
  if (g_shell == nullptr || label != g_shell->config.window.label) return;
  dispatch_to_main([] {
    if (g_shell->context_menu != nullptr) gtk_menu_popdown(GTK_MENU(g_shell->context_menu));
    if (g_shell->window != nullptr) gtk_window_close(GTK_WINDOW(g_shell->window));
  });
}

bool window_visible(std::string_view label) {
  return g_shell != nullptr && label == g_shell->config.window.label && g_shell->window != nullptr &&
         gtk_widget_get_visible(g_shell->window);
}

#ifdef TDW_TEST_BUILD
std::string window_pixel(std::string_view label, int x, int y) {
  if (!window_visible(label) || g_shell->view == nullptr) return "";
  GtkWidget* view = GTK_WIDGET(g_shell->view);
  GdkWindow* drawn = gtk_widget_get_window(view);
  if (drawn == nullptr || x < 0 || y < 0 || x >= gtk_widget_get_allocated_width(view) ||
      y >= gtk_widget_get_allocated_height(view))
    return "";
  int wx = x, wy = y;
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

}  // namespace tdw::shell
