// The window's theme: light, dark, or the desktop's colour scheme as the portal's settings tell.
#include "shell_state.hpp"

namespace tdw::shell {

// Records the chosen theme and sets GTK's dark preference from it. "dark" and "light" apply at
// once; any other value asks the desktop portal over the session bus, and the answer arrives later
// on the main loop. Without a bus or a usable answer the preference stays as it was.
void set_theme(std::string_view theme) {
  g_shell->theme = std::string(theme);
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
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
          // The theme may have changed while the call was pending: after set_theme("dark") it is
          // no longer empty, and the late answer is dropped.
          if (v == nullptr || g_shell == nullptr || !g_shell->theme.empty()) {
            if (v != nullptr) g_variant_unref(v);
            return;
          }
          GVariant* inner = nullptr;
          g_variant_get(v, "(v)", &inner);
          // The value can sit in nested variants. Each turn takes a reference to the inner one
          // before releasing the outer.
          while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
            GVariant* next = g_variant_get_variant(inner);
            g_variant_unref(inner);
            inner = next;
          }
          if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
            // 1 gives dark; 0 or 2 turns the dark preference off.
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                         g_variant_get_uint32(inner) == 1, nullptr);
          }
          if (inner != nullptr) g_variant_unref(inner);
          g_variant_unref(v);
        },
        nullptr);
  });
}

}  // namespace tdw::shell
