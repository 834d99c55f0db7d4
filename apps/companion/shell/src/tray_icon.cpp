// The tray: the indicator from the tray library (loaded at run time), its icons and its menu, and
// the tray icon that stands in for it on a desktop without a StatusNotifier watcher.
#include <dlfcn.h>
#include <fmt/format.h>
// Only for the layout of the indicator's class, whose stand-in this file provides.
#include <libayatana-appindicator3-0.1/libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <mutex>

#include "shell_state.hpp"
#include "tdw/fs.hpp"

namespace tdw::shell {

namespace fs = std::filesystem;

namespace {
// The icon and title last handed to the indicator (any thread).
struct TrayShown {
  std::mutex mutex;
  bool known = false;
  std::string icon;
  std::string title;
};
TrayShown g_tray_shown;

// A desktop that has no StatusNotifier watcher (a panel with only the older XEmbed tray) gets a
// tray icon instead. The library's own one renames its icon right after creating it, and the
// rename takes the icon out of the tray and docks a new window: GTK then counts the tray's map of
// the window once more than it held the window's updates, and says so on stderr at every start
// ("gdk_window_thaw_toplevel_updates: assertion ... failed"). This one is created with its image
// and is never renamed, hidden or shown again; the indicator's icon changes reach it through
// set_tray. Its clicks: a left click, once the button is released, runs the activate item (the
// window comes forward), a right click pops the menu up; the second click of a double click and
// the middle button do nothing.
void pop_up_menu(GtkStatusIcon*, gpointer) {
  if (g_shell->tray.menu != nullptr)
    gtk_menu_popup_at_pointer(GTK_MENU(g_shell->tray.menu), nullptr);
}

void run_activate_item() {
  if (g_shell->tray.activate_item != nullptr)
    gtk_menu_item_activate(GTK_MENU_ITEM(g_shell->tray.activate_item));
}

// Whether the left button's press was the second (or third) of a double click.
bool g_left_press_repeated = false;

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void show_on_status_icon(GtkStatusIcon* icon, const Tray& t) {
  const std::string file = (t.icon_dir / (t.icon + ".png")).string();
  gtk_status_icon_set_from_file(icon, file.c_str());
  gtk_status_icon_set_tooltip_text(icon, t.title.c_str());
  gtk_status_icon_set_title(icon, t.title.c_str());
}

GtkStatusIcon* make_status_icon(AppIndicator*) {
  Tray& t = g_shell->tray;
  const std::string file = (t.icon_dir / (t.icon + ".png")).string();
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(file.c_str());
  show_on_status_icon(icon, t);
  // GTK's own handling of a left press is "activate" at once; the press is taken here, and the
  // release decides. "activate" is then left to the keyboard, which runs the same item.
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) {
                     run_activate_item();
                   }),
                   nullptr);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* i, guint, guint, gpointer) {
                     pop_up_menu(i, nullptr);
                   }),
                   nullptr);
  g_signal_connect(icon, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button == 2) return TRUE;
                     if (e->button != 1) return FALSE;  // the right button's menu is GTK's
                     g_left_press_repeated = e->type != GDK_BUTTON_PRESS;
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(icon, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button != 1) return e->button == 2;
                     if (!g_left_press_repeated) run_activate_item();
                     g_left_press_repeated = false;
                     return TRUE;
                   }),
                   nullptr);
  t.status_icon = icon;
  return icon;
}

// A watcher came (back): the indicator is shown by it, and the stand-in goes.
void drop_status_icon(AppIndicator*, GtkStatusIcon* icon) {
  if (g_shell->tray.status_icon == icon) g_shell->tray.status_icon = nullptr;
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The indicator's type with this file's stand-in in place of the library's.
GType indicator_type(GType library_type) {
  static GType type = 0;
  if (type != 0) return type;
  GTypeQuery query;
  g_type_query(library_type, &query);
  if (query.type == 0 || query.class_size < sizeof(AppIndicatorClass)) return 0;
  type = g_type_register_static_simple(
      library_type, "TdwTrayIndicator", query.class_size,
      +[](gpointer klass, gpointer) {
        auto* c = static_cast<AppIndicatorClass*>(klass);
        c->fallback = make_status_icon;
        c->unfallback = drop_status_icon;
      },
      query.instance_size, nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

Result<void> create_tray(TraySpec spec) {
  Tray& t = g_shell->tray;
  void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) lib = dlopen("libappindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    return fail(
        fmt::format("cannot load the tray library libayatana-appindicator3: {}", dlerror()));
  }
  using TypeOf = GType (*)();
  using SetInt = void (*)(void*, int);
  using SetPtr = void (*)(void*, void*);
  using SetStr = void (*)(void*, const char*);
  auto type_of = reinterpret_cast<TypeOf>(dlsym(lib, "app_indicator_get_type"));
  auto set_status = reinterpret_cast<SetInt>(dlsym(lib, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<SetPtr>(dlsym(lib, "app_indicator_set_menu"));
  auto set_theme_path = reinterpret_cast<SetStr>(dlsym(lib, "app_indicator_set_icon_theme_path"));
  auto set_secondary =
      reinterpret_cast<SetPtr>(dlsym(lib, "app_indicator_set_secondary_activate_target"));
  t.set_icon_full = reinterpret_cast<void (*)(void*, const char*, const char*)>(
      dlsym(lib, "app_indicator_set_icon_full"));
  t.set_title = reinterpret_cast<SetStr>(dlsym(lib, "app_indicator_set_title"));
  if (!type_of || !set_status || !set_menu || !set_theme_path || !set_secondary ||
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
  fs::permissions(dir, fs::perms::owner_all, ec);
  for (const auto& [name, png] : spec.icons) {
    if (auto r = tdw::fs::write_atomic(dir / (name + ".png"), png); !r) return r;
  }

  t.on_menu = std::move(spec.on_menu);
  t.menu = gtk_menu_new();
  GtkWidget* activate = nullptr;
  for (const auto& item : spec.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(w), "tdw-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer) {
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tdw-id"));
                       if (g_shell->tray.on_menu && id != nullptr) g_shell->tray.on_menu(id);
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), w);
    if (item.id == spec.activate_item) activate = w;
  }
  gtk_widget_show_all(t.menu);
  t.activate_item = activate;
  t.icon_dir = dir;
  t.icon = spec.icon;
  t.title = spec.title;

  const GType type = indicator_type(type_of());
  if (type == 0) return fail("the tray library's indicator is not of the expected kind");
  t.indicator = g_object_new(type, "id", spec.id.c_str(), "category", "ApplicationStatus",
                             "icon-name", spec.icon.c_str(), nullptr);
  if (t.indicator == nullptr) return fail("the tray indicator could not be created");
  set_theme_path(t.indicator, dir.c_str());
  t.set_icon_full(t.indicator, spec.icon.c_str(), spec.title.c_str());
  t.set_title(t.indicator, spec.title.c_str());
  {
    std::lock_guard lock(g_tray_shown.mutex);
    g_tray_shown.known = true;
    g_tray_shown.icon = spec.icon;
    g_tray_shown.title = spec.title;
  }
  set_menu(t.indicator, t.menu);
  if (activate != nullptr) set_secondary(t.indicator, activate);
  set_status(t.indicator, 1 /* active */);
  return {};
}

void set_tray(std::string icon, std::string title) {
  // The status is refreshed after most commands, every few seconds while the pages poll, and it
  // rarely changes: only a change reaches the main loop. Handed over under the lock, so the
  // changes reach the indicator in the order they were recorded.
  std::lock_guard lock(g_tray_shown.mutex);
  if (g_tray_shown.known && g_tray_shown.icon == icon && g_tray_shown.title == title) return;
  g_tray_shown.known = true;
  g_tray_shown.icon = icon;
  g_tray_shown.title = title;
  dispatch_to_main([icon = std::move(icon), title = std::move(title)] {
    Tray& t = g_shell->tray;
    if (t.indicator == nullptr) return;
    t.icon = icon;
    t.title = title;
    t.set_icon_full(t.indicator, icon.c_str(), title.c_str());
    t.set_title(t.indicator, title.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (t.status_icon != nullptr) show_on_status_icon(t.status_icon, t);
    G_GNUC_END_IGNORE_DEPRECATIONS
  });
}

}  // namespace tdw::shell
