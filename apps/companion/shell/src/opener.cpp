// Opens an address with the desktop's handler: the desktop portal's OpenURI when it runs, else GIO.
#include <fmt/format.h>

#include <string>

#include "shell_state.hpp"

namespace tdw::shell {

Result<void> open_url(std::string_view url) {
  const std::string uri(url);
  GError* error = nullptr;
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

}  // namespace tdw::shell
