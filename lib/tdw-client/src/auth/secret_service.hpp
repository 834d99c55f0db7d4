// A small client of the freedesktop Secret Service over libdbus-1 (no GLib). Entries are items
// with the attributes "service" and "username" (plus the generic schema name, as the desktop's
// own tools write them), in the default collection (the login collection when no default is set,
// a new default collection when there is neither), the secret carried in a "plain" session.
//
// Each operation uses a connection of its own while it runs, taken from a few kept open, so that
// one waiting for the person to answer the keyring's prompt holds up no other.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // A connection to the session bus with its open session.
  struct Conn {
    DBusConnection* bus = nullptr;
    std::string session;  // the session's object path
    ~Conn();
  };
  class Lease;

  // Connects to the session bus and opens a session; the reason when either fails.
  [[nodiscard]] static Result<std::unique_ptr<Conn>> connect_session();

  // A connection for one operation. The first use opens the store (others wait for the outcome,
  // which later calls keep); then an idle connection, or a new one.
  [[nodiscard]] Result<std::unique_ptr<Conn>> acquire();
  void give_back(std::unique_ptr<Conn> conn);

  std::mutex mu_;  // guards what follows; never held while talking to the service
  bool tried_ = false;
  bool opened_ = false;
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace tdw::auth
