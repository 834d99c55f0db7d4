// An address as the log may carry it, without the parts where codes and tokens travel.
#include <algorithm>
#include <cctype>

#include "shell/shell.hpp"

namespace tdw::shell {

// Copies the scheme, the host and the first path segment into the result and puts "…" for what
// follows; text without a valid scheme becomes "…" as a whole, and an empty one stays empty.
std::string address_for_log(std::string_view url) {
  const auto colon = url.find(':');
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  if (colon == std::string_view::npos || colon == 0 ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
    return url.empty() ? "" : "…";
  }
  std::string out(url.substr(0, colon + 1));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return rest.empty() ? out : out + "…";  // mailto:, tel:, about:
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  out += "//";
  // The last `@` ends the user part, so a password holding an `@` goes too: `u:p@q@host` gives
  // `…@host`.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out += "…@";
    authority.remove_prefix(at + 1);
  }
  out += authority;
  if (authority_end == std::string_view::npos) return out;
  rest.remove_prefix(authority_end);
  if (rest.front() == '/') {
    const auto segment_end = rest.find_first_of("/?#", 1);
    out += rest.substr(0, segment_end);
    if (segment_end == std::string_view::npos) return out;
    rest.remove_prefix(segment_end);
    if (rest == "/") return out + "/";
  }
  // The separator stays to show what was cut: `/a?code=1` gives `/a?…`.
  out += rest.front();
  return out + "…";
}

}  // namespace tdw::shell
