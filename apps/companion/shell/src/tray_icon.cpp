// The tray: the indicator from the tray library (loaded at run time), its icons and its menu.
#include <dlfcn.h>
#include <fmt/format.h>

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
}  // namespace

Result<void> create_tray(TraySpec spec) {
  Tray& t = g_shell->tray;
  void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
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

  t.indicator = indicator_new(spec.id.c_str(), spec.icon.c_str(), 0 /* application status */);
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
    t.set_icon_full(t.indicator, icon.c_str(), title.c_str());
    t.set_title(t.indicator, title.c_str());
  });
}

}  // namespace tdw::shell
