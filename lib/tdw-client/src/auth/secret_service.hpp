// A small client of the freedesktop Secret Service over libdbus-1 (no GLib). Entries are items
// with the attributes "service" and "username" (plus the generic schema name, as the desktop's
// own tools write them), in the default collection, the secret carried in a "plain" session.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/error.hpp"

struct DBusConnection;

namespace tdw::auth {

// What every operation says once opening the store has failed; the store is not tried again in
// the same run.
inline constexpr std::string_view no_default_store =
    "No default store has been set, so cannot search or create entries";

class SecretService {
 public:
  SecretService() = default;
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // The one store of the program, opened at its first use.
  static SecretService& shared();

  // Errors carry the store's own message (without "credential store: ").
  [[nodiscard]] Result<std::optional<std::string>> get(std::string_view service,
                                                       std::string_view account);
  [[nodiscard]] Result<void> set(std::string_view service, std::string_view account,
                                 std::string_view secret);
  [[nodiscard]] Result<void> remove(std::string_view service, std::string_view account);

 private:
  // Connects to the session bus and opens the session, once; later calls give the same outcome.
  [[nodiscard]] Result<void> open_locked();

  std::mutex mu_;
  bool tried_ = false;
  bool opened_ = false;
  DBusConnection* conn_ = nullptr;
  std::string session_;  // the session's object path
};

}  // namespace tdw::auth
