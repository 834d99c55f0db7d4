// Opens an address with the desktop's handler: the desktop portal's OpenURI when the portal runs,
// else GIO's default handler of the address. Through the portal the answer is the portal's
// response to the request (a refusal or a cancel is the caller's error), not only that the
// request was taken. Runs off the main thread: it waits on the session bus and on the portal.
#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <string>

#include "shell_state.hpp"

namespace tdw::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

bool portal_runs(GDBusConnection* bus) {
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  gboolean has = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  return has != FALSE;
}

// The request object the portal makes for a call with `token` as its handle token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

std::string handle_token() {
  std::random_device rd;
  return fmt::format("corvane_{:08x}{:08x}", rd(), rd());
}

// What one portal request waits for: its response, or the portal leaving the bus.
struct PortalWait {
  GMainContext* context = nullptr;
  bool answered = false;
  guint32 response = 2;
  bool portal_left = false;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &wait->response, nullptr);
  wait->answered = true;
  g_main_context_wakeup(wait->context);
}

// Asks the portal to open `uri` and waits for its response, on a main context of this thread's
// own (the signals of the request are delivered there, not on the program's main loop).
Result<void> open_with_portal(GDBusConnection* bus, const std::string& uri) {
  PortalWait wait;
  wait.context = g_main_context_new();
  g_main_context_push_thread_default(wait.context);
  const std::string token = handle_token();
  std::string path = request_path(bus, token);
  const auto subscribe = [&](const std::string& on) {
    return g_dbus_connection_signal_subscribe(bus, kPortal, "org.freedesktop.portal.Request",
                                              "Response", on.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE,
                                              on_response, &wait, nullptr);
  };
  // Subscribed before the call, so that a response sent at once is not missed.
  guint response_id = subscribe(path);
  const guint watch_id = g_bus_watch_name_on_connection(
      bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* w = static_cast<PortalWait*>(data);
        w->portal_left = true;
        g_main_context_wakeup(w->context);
      },
      &wait, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortal, kPortalPath, "org.freedesktop.portal.OpenURI", "OpenURI",
      g_variant_new("(ssa{sv})", "", uri.c_str(), &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  Result<void> outcome;
  if (reply == nullptr) {
    outcome = fail(fmt::format("cannot open {}: the desktop portal: {}", address_for_log(uri),
                               error_text(error)));
    g_clear_error(&error);
  } else {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (handle != nullptr && path != handle && !wait.answered) {
      // A portal that names its requests otherwise: wait on the request it made.
      path = handle;
      g_dbus_connection_signal_unsubscribe(bus, response_id);
      response_id = subscribe(path);
    }
    g_variant_unref(reply);
    while (!wait.answered && !wait.portal_left) g_main_context_iteration(wait.context, TRUE);
    if (!wait.answered) {
      outcome = fail(fmt::format("cannot open {}: the desktop portal ended before it answered",
                                 address_for_log(uri)));
    } else if (wait.response == 1) {
      outcome = fail(fmt::format("cannot open {}: it was cancelled", address_for_log(uri)));
    } else if (wait.response != 0) {
      outcome = fail(fmt::format("cannot open {}: the desktop portal refused it",
                                 address_for_log(uri)));
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, response_id);
  g_bus_unwatch_name(watch_id);
  // What the unsubscriptions leave queued runs here, before the context goes.
  while (g_main_context_iteration(wait.context, FALSE)) {
  }
  g_main_context_pop_thread_default(wait.context);
  g_main_context_unref(wait.context);
  return outcome;
}

// What a pilot reads when the desktop has no program for the address: what is missing, and what
// to do instead. A local file or folder is named by its path, for the pilot to open it by hand.
std::string without_handler(const std::string& uri) {
  GFile* file = g_file_new_for_uri(uri.c_str());
  char* local = g_file_is_native(file) ? g_file_get_path(file) : nullptr;
  const bool folder =
      local != nullptr && g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) ==
                              G_FILE_TYPE_DIRECTORY;
  g_object_unref(file);
  std::string text;
  if (local != nullptr) {
    text = folder ? fmt::format("cannot open the folder {}: this desktop has no file manager set "
                                "up to show folders; open it in one by hand",
                                local)
                  : fmt::format("cannot open {}: this desktop has no program set up for this "
                                "kind of file; open it by hand from a file manager",
                                local);
    g_free(local);
    return text;
  }
  const std::string shown = address_for_log(uri);
  if (uri.starts_with("http://") || uri.starts_with("https://")) {
    return fmt::format("cannot open {}: this desktop has no web browser set up as its default; "
                       "copy the address into a browser",
                       shown);
  }
  if (uri.starts_with("mailto:")) {
    return fmt::format("cannot open {}: this desktop has no mail program set up; write from "
                       "your mail by hand",
                       shown);
  }
  return fmt::format("cannot open {}: this desktop has no program set up for such addresses",
                     shown);
}

}  // namespace

Result<void> open_url(std::string_view url) {
  const std::string uri(url);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const bool portal = portal_runs(bus);
    Result<void> outcome = portal ? open_with_portal(bus, uri) : Result<void>{};
    g_object_unref(bus);
    if (portal) return outcome;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // GIO's words for a desktop without a program for the address are its own developers'
    // ("No application is registered as handling this file", "Operation not supported").
    std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                           ? without_handler(uri)
                           : fmt::format("cannot open {}: {}", address_for_log(uri),
                                         error_text(error));
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace tdw::shell
