// The browser sign-in: a PKCE exchange (S256). Starting makes a verifier, keeps it pending and
// opens the platform's start page with its challenge; completing reads the code handed back (a
// tandemwing link or the bare code), exchanges it with the verifier for a token, checks the token
// with GET /api/v1/me, stores it, and clears the pending verifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tdw/condition/user_ref.hpp"
#include "tdw/error.hpp"

namespace tdw::auth {

// Fills the bytes from a random source; the operating system's generator by default.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;
[[nodiscard]] Result<void> os_random(std::span<std::uint8_t> out);

// 32 random bytes as base64url without padding: 43 characters. A failing source is an error
// ("the OS random generator failed: ..."), never a weaker verifier.
[[nodiscard]] Result<std::string> new_verifier(const RandomSource& random = os_random);

// base64url (no padding) of the SHA-256 of the verifier's characters: 43 characters.
[[nodiscard]] std::string challenge_for(std::string_view verifier);

// "{base}/api/v1/auth/discord/start?client=companion&code_challenge={challenge}", with every "/"
// at the end of the base URL removed.
[[nodiscard]] std::string start_address(std::string_view base_url, std::string_view challenge);

// 16 to 256 bytes of A-Z a-z 0-9 - . _ ~.
[[nodiscard]] bool is_login_code(std::string_view text);

// The sign-in code in what the user pasted or the link that reached the program, or none.
[[nodiscard]] std::optional<std::string> parse_login_input(std::string_view text);

// The verifier kept between the start and the completion of a sign-in; at most one.
class PendingLogin {
 public:
  void replace(std::string verifier);
  [[nodiscard]] std::optional<std::string> copy() const;
  // Clears the verifier only when it is still `verifier` (a newer start wins); true if cleared.
  bool clear_if(std::string_view verifier);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> verifier_;
};

inline constexpr std::string_view refused_input_text =
    "that is not a tandemwing://auth link or a code";
inline constexpr std::string_view nothing_pending_text =
    "no login in progress here (the companion was restarted?); press Sign in again";

struct LoginHooks {
  // Opens a URL with the desktop's handler.
  std::function<Result<void>(const std::string&)> open_url;
  // Writes an INFO line to the log. Never given the verifier, the code or the token.
  std::function<void(std::string_view)> log_info;
  RandomSource random = os_random;
};

// Starts a sign-in: a new verifier replaces the pending one, "login started in the browser" is
// logged and the start address opened. Gives the start address; "cannot open the browser: {}"
// when the opener fails (the verifier stays pending, so a pasted code can still complete).
[[nodiscard]] Result<std::string> start_login(PendingLogin& pending, std::string_view base_url,
                                              const LoginHooks& hooks);

// Completes a sign-in with what was handed back. `record_user` records the member as the signed-in
// user of the local state once the token is stored; its failure ends the completion. Gives the
// member; on every failure the pending verifier stays.
[[nodiscard]] Result<condition::UserRef> complete_login(
    PendingLogin& pending, const std::filesystem::path& home, std::string_view base_url,
    std::string_view input,
    const std::function<Result<void>(const condition::UserRef&)>& record_user,
    const LoginHooks& hooks);

}  // namespace tdw::auth
