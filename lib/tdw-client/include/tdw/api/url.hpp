// URLs as browsers read them, for the few things the platform client does with them: checking the
// configured base URL, forming request URLs, naming the credential of a platform, and reading the
// sign-in links that come back from the browser. The parser follows the browsers' URL reading rules
// for absolute URLs (no base URL), including host normalisation (lower case, IDNA for non-ASCII
// names, IPv4 and IPv6 forms) and dot segments in paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdw::api {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: lower case, punycode, "[v6]"; none for no host
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised path ("/a/b", or the opaque path)
  std::optional<std::string> query;   // without the "?"
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp, file.
  [[nodiscard]] bool special() const;
  // The whole URL, serialised.
  [[nodiscard]] std::string href() const;
  // The URL without its fragment: what goes on the wire.
  [[nodiscard]] std::string href_without_fragment() const;
};

// Parses an absolute URL. None when the text is not one.
[[nodiscard]] std::optional<Url> parse_url(std::string_view input);

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// True when the text is empty or only Unicode white space.
[[nodiscard]] bool is_white_space(std::string_view text);

// One path segment: every byte other than A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
[[nodiscard]] std::string encode_path_segment(std::string_view id);

// application/x-www-form-urlencoded: space as "+", bytes other than A-Z a-z 0-9 * - . _ as "%XX".
[[nodiscard]] std::string form_encode(std::string_view text);

// Pairs joined as "k=v&k=v", each side form-encoded.
[[nodiscard]] std::string form_encode_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Reads application/x-www-form-urlencoded text: "+" is a space, percent escapes are decoded, byte
// sequences that are not UTF-8 become U+FFFD. Empty pieces are skipped; a piece without "=" has an
// empty value.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace tdw::api
