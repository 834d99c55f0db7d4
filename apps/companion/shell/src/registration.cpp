#include "registration.hpp"

#include <string>

#include <fmt/format.h>

namespace tdw::shell {
namespace {

// The run that owned the name went away while this start was talking to it.
bool owner_left(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Each retry follows the bus's answer that the owner left, so the name is already free; a few
// are enough even when another start takes it in between (this one then hands over to it).
constexpr int kAttempts = 4;

}  // namespace

bool register_application(GApplication* app,
                          const std::function<void(std::string_view, std::string_view)>& log) {
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) return true;
    const std::string text =
        error != nullptr && error->message != nullptr ? error->message : "unknown error";
    const bool retry = owner_left(error) && attempt < kAttempts;
    g_clear_error(&error);
    if (!retry) {
      if (log) log("ERROR", fmt::format("cannot register on the session bus: {}", text));
      fmt::print(stderr, "Failed to register: {}\n", text);
      return false;
    }
    if (log) {
      log("WARN", fmt::format("the run before this one left the session bus while this start "
                              "asked it to take over ({}); registering again",
                              text));
    }
  }
}

}  // namespace tdw::shell
