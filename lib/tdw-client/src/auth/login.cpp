/*
 * Signs the user in through the browser with a one-time code bound to a secret verifier (PKCE).
 * start_login creates the verifier, keeps it in PendingLogin and opens an address that carries
 * only its hash. complete_login takes the pasted link or code, exchanges it together with the
 * verifier for a token, and stores that token. It needs a verifier left by an earlier start_login,
 * and a newer start_login replaces the older verifier.
 */
#include "tdw/auth/login.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "tdw/api/account.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/url.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/base64.hpp"
#include "tdw/sha256.hpp"

namespace tdw::auth {

// getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on until the whole span is filled.
Result<void> os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// 32 random bytes become 43 base64url characters, not counting any padding.
Result<std::string> new_verifier(const RandomSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto r = random(bytes); !r) return fail(r.error().within("the OS random generator failed"));
  std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string verifier = base64::encode_url(raw);
  raw.assign(raw.size(), '\0');
  return verifier;
}

// Hashes the verifier's text, not the random bytes behind it, because the text is what
// complete_login sends for comparison.
std::string challenge_for(std::string_view verifier) {
  sha256::Hasher h;
  h.update(verifier);
  auto digest = h.finish();
  return base64::encode_url(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string start_address(std::string_view base_url, std::string_view challenge) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string out(base_url);
  out += "/api/v1/auth/discord/start?client=companion&code_challenge=";
  // Needs no escaping: base64url uses only letters, digits, "-" and "_".
  out += challenge;
  return out;
}

bool is_login_code(std::string_view text) {
  if (text.size() < 16 || text.size() > 256) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// Accepts a full link, a link that lost its scheme ("auth?code=...") or the bare code. parse_url
// lower-cases the scheme, so the comparison below also matches links written in capitals.
std::optional<std::string> parse_login_input(std::string_view raw) {
  std::string_view text = api::trim_white_space(raw);
  if (text.empty()) return std::nullopt;
  std::string link;
  if (text.find("://") != std::string_view::npos) {
    link = std::string(text);
  } else if (text.starts_with("auth?") || text.starts_with("/auth?")) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    link = "tandemwing://" + std::string(text);
  } else {
    if (is_login_code(text)) return std::string(text);
    return std::nullopt;
  }
  auto url = api::parse_url(link);
  if (!url || url->scheme != "tandemwing") return std::nullopt;
  // The host and the path are not looked at: the verifier kept for this sign-in is what binds a
  // code to it, whatever link carried the code.
  if (!url->query) return std::nullopt;
  for (auto& [key, value] : api::form_decode(*url->query)) {
    // The first "code" pair decides. If its value is malformed the input is refused, even if a
    // later pair would fit.
    if (key != "code") continue;
    if (is_login_code(value)) return std::move(value);
    return std::nullopt;
  }
  return std::nullopt;
}

void PendingLogin::replace(std::string verifier) {
  std::lock_guard lock(mu_);
  verifier_ = std::move(verifier);
}

std::optional<std::string> PendingLogin::copy() const {
  std::lock_guard lock(mu_);
  return verifier_;
}

// Clears only the verifier the caller worked with. If another sign-in began in the meantime, its
// verifier differs and stays pending.
bool PendingLogin::clear_if(std::string_view verifier) {
  std::lock_guard lock(mu_);
  if (!verifier_ || *verifier_ != verifier) return false;
  verifier_.reset();
  return true;
}

Result<std::string> start_login(PendingLogin& pending, std::string_view base_url,
                                const LoginHooks& hooks) {
  auto verifier = new_verifier(hooks.random ? hooks.random : RandomSource(os_random));
  if (!verifier) return fail(verifier.error());
  std::string address = start_address(base_url, challenge_for(*verifier));
  // Stored before the browser opens, so that the verifier is in place however soon the code comes
  // back.
  pending.replace(std::move(*verifier));
  if (hooks.log_info) hooks.log_info("login started in the browser");
  if (!hooks.open_url) return fail("cannot open the browser: no opener");
  if (auto opened = hooks.open_url(address); !opened) {
    return fail(opened.error().within("cannot open the browser"));
  }
  return address;
}

Result<condition::UserRef> complete_login(
    PendingLogin& pending, const std::filesystem::path& home, std::string_view base_url,
    std::string_view input,
    const std::function<Result<void>(const condition::UserRef&)>& record_user,
    const LoginHooks& hooks) {
  auto code = parse_login_input(input);
  if (!code) return fail(std::string(refused_input_text));
  // Works on a copy, so the lock is not held during the network calls and the verifier stays
  // pending if one of them fails.
  auto verifier = pending.copy();
  if (!verifier) return fail(std::string(nothing_pending_text));

  auto anonymous = api::new_client(base_url, std::nullopt);
  if (!anonymous) return fail(anonymous.error().to_error());
  auto exchanged = api::exchange_code(*anonymous, api::TokenRequest{*code, *verifier});
  if (!exchanged) return fail(exchanged.error().to_error());

  // The first client has no token, as none exists before the exchange; asking for the user takes a
  // second client that carries it.
  auto signed_in = api::new_client(base_url, exchanged->token);
  if (!signed_in) return fail(signed_in.error().to_error());
  auto me = api::get_me(*signed_in);
  if (!me) return fail(me.error().to_error());

  // The token is stored only after get_me has succeeded with it.
  auto store = choose_token_store(home, base_url);
  if (auto stored = set_token(store, exchanged->token); !stored) {
    return fail(stored.error().to_error());
  }
  if (record_user) {
    if (auto recorded = record_user(me->user); !recorded) return fail(recorded.error());
  }
  // Comes last, so a failure in any earlier step leaves the verifier in place.
  pending.clear_if(*verifier);
  if (hooks.log_info) hooks.log_info("signed in as @" + me->user.handle);
  return std::move(me->user);
}

}  // namespace tdw::auth
