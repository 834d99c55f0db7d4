/*
 * Parses URLs into scheme, credentials, host, port, path, query and fragment, writes them back as
 * text, and encodes and decodes path segments and form pairs. parse_url takes the input apart and
 * hands a non-empty host to parse_host, which chooses between IPv6, IPv4 and domain handling.
 * Pieces are encoded before they are stored, so href only joins strings and adds separators. A
 * nullopt result means the input was refused. split and trim_white_space return views into the
 * caller's text, which must outlive them; Url owns its strings.
 */
#include "tdw/api/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "api/text.hpp"
#include "tdw/ascii.hpp"
#include "tdw/utf8.hpp"

namespace tdw::api {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked the character with is_hex; anything else falls through to the
// upper-case branch and gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, as predicates on a byte.
bool c0_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
// The sets from here on build on smaller ones, so a byte added to query_set also reaches the path
// and userinfo sets. None of them holds "%", which is why escapes already present in a URL pass
// through instead of turning into "%25".
bool fragment_set(unsigned char b) {
  return c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool query_set(unsigned char b) {
  return c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool special_query_set(unsigned char b) { return query_set(b) || b == '\''; }
bool path_set(unsigned char b) {
  return query_set(b) || b == '?' || b == '`' || b == '{' || b == '}';
}
bool userinfo_set(unsigned char b) {
  return path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}

// Works byte by byte and appends to `out`. With a set that holds non-ASCII bytes, one character
// becomes several escapes: U+00E9 is the bytes C3 A9 and gives "%C3%A9".
template <class Set>
void percent_encode_into(std::string& out, std::string_view in, Set in_set) {
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
}

// A "%" without two hex digits after it is copied as it stands, so "100%" comes back unchanged.
// The result is raw bytes that may not be UTF-8: parse_host checks for that and form_decode
// repairs it.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char b) {
  switch (b) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
// Applied after percent-decoding, so a "%" still present here was malformed or came from "%25".
bool forbidden_domain(unsigned char b) {
  return forbidden_host(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// ---- IPv4 -------------------------------------------------------------------------------------

// Reads one part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here and counts as zero. A lone "0" is too short for the octal branch
  // and is read as decimal.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap keeps `v` from wrapping on long input. Even times 16 it fits in 64 bits, and it
    // stays above the largest limit in parse_ipv4, 2^32, so the address is still refused.
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate: already too big
  }
  return v;
}

// Returns at least one part, an empty one for empty input, so callers may use back() without a
// check. "a..b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Judges by the last label alone, ignoring one trailing dot. "a.0x1" therefore counts as numeric,
// and parse_ipv4 then refuses it, so it does not pass as a domain name.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t f = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) f *= 256;
    ipv4 += numbers[i] * f;
  }
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> addr{};
  // `piece` is the next slot to fill; `compress` is the slot where the part after "::" begins, or
  // -1 while none was seen.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end yields NUL, which matches no digit, dot or colon, so the lookaheads need
  // no bounds checks of their own.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the size of both gaps undecided. The one allowed uses up a slot,
      // so it stands for at least one zero piece.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = n;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" is not accepted as a byte.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + n;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        addr[piece] = static_cast<std::uint16_t>(addr[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Refuses a single trailing colon, as in "1:2:". In "1::" the second colon is still ahead
      // and is handled at the top of the loop.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    addr[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after "::" to the end, last one first, which leaves zeros in the gap. For
  // "::1", addr[1] holds 1, `compress` is 1 and `piece` is 2, so a single swap exchanges addr[7]
  // and addr[1].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[piece], addr[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return addr;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Away from the start one colon is enough, because the piece before has already written its
      // own: "1:", ":" and "1" make "1::1".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    int n = 0;
    unsigned v = a[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      // Leading zero digits are dropped, but the last digit is written regardless, so that a zero
      // piece prints as "0".
      if (d || started || shift == 0) {
        buf[n++] = "0123456789abcdef"[d];
        started = true;
      }
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (i != 7) out += ':';
  }
  return out;
}

// ---- hosts ------------------------------------------------------------------------------------

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII names need only lower-casing. Names with an "xn--" label go through ICU even when
  // they are ASCII, so that their Punycode is validated.
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered;
  if (ascii) {
    lowered = tdw::ascii::lower(domain);
    bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
    if (!punycode) return lowered;
  }
  UErrorCode err = U_ZERO_ERROR;
  // The handle is opened on first use and shared by later calls, so `err` has to be reset before
  // the conversion.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
  if (!idna) return std::nullopt;
  err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // If the name does not fit this buffer, ICU reports an overflow error and the host is refused.
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by browsers.
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~ignored) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

// Turns host text into its stored form. The domain branch decodes first and looks for forbidden
// bytes last, in the ASCII result, so "a%2Fb" is refused for the slash it decodes to. The IPv4
// test runs on that result too, and so recognises digits that were written as escapes.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return "[" + serialize_ipv6(*v6) + "]";
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    percent_encode_into(out, input, c0_set);
    return out;
  }
  std::string decoded = percent_decode(input);
  if (!utf8::is_valid(decoded)) return std::nullopt;
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escapes in a path are not decoded, so the escaped spellings of a dot have to be recognised here:
// ".%2E" goes up one level just as ".." does.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  const std::string l = ascii::lower(s);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

// Accepts absolute URLs only: text that does not start with a scheme and ":" is refused, not
// resolved against a base.
std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t p = 0;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.')) {
    url.scheme += ascii::lower(input[p]);
    ++p;
  }
  if (p >= input.size() || input[p] != ':') return std::nullopt;
  ++p;
  const bool special = special_scheme(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // `rest` is a view into `input` and shrinks as parts are taken off, so `input` must not change
  // from here on.
  std::string_view rest(input);
  rest.remove_prefix(p);

  // Fragment and query are cut off first; what remains is authority and path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string frag;
    percent_encode_into(frag, rest.substr(hash + 1), fragment_set);
    url.fragment = std::move(frag);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> raw_query;
  bool opaque = false;

  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (special) {  // file
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      has_authority = true;
    }
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  } else if (!rest.starts_with("/")) {
    // A path such as that of "mailto:a@b" is kept whole: it is not split into segments and its
    // dots are not resolved.
    opaque = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" ends the credentials and the first ":" splits them, so "u@x:p@h" has the user
    // "u%40x", the password "p" and the host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto colon = userinfo.find(':');
      percent_encode_into(url.username, userinfo.substr(0, colon), userinfo_set);
      if (colon != std::string_view::npos) {
        percent_encode_into(url.password, userinfo.substr(colon + 1), userinfo_set);
      }
      if (authority.empty()) return std::nullopt;
    }
    // The port begins at the last ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // The scan stops at the first colon outside brackets. "a:1:2" thus has the port text "1:2",
    // which the digit check below refuses.
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    if (host_text.empty()) {
      if (special && url.scheme != "file") return std::nullopt;
      if (port_text) return std::nullopt;
      url.host = std::string();
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::nullopt;
      if (url.scheme == "file" && *host == "localhost") host->clear();
      url.host = std::move(*host);
    }
    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit also keeps `port` from overflowing on a long run of digits.
        if (port > 65535) return std::nullopt;
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  } else if (special) {  // file without authority
    url.host = std::string();
  }

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (opaque) {
    percent_encode_into(url.path, rest, c0_set);
  } else if (!rest.empty() || special) {
    // Segments, with "." and ".." resolved.
    std::vector<std::string> segments;
    std::string_view path = rest;
    if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
      std::size_t i = start;
      while (i < path.size() && !is_slash(path[i])) ++i;
      std::string_view seg = path.substr(start, i - start);
      bool last = i >= path.size();
      if (double_dot(seg)) {
        if (!segments.empty()) segments.pop_back();
        // A final ".." or "." leaves an empty segment behind for the trailing slash: "/a/b/.."
        // becomes "/a/".
        if (last) segments.emplace_back();
      } else if (single_dot(seg)) {
        if (last) segments.emplace_back();
      } else {
        std::string s;
        percent_encode_into(s, seg, path_set);
        segments.push_back(std::move(s));
      }
      if (last) break;
      start = i + 1;
    }
    for (const auto& s : segments) url.path += "/" + s;
  }

  if (raw_query) {
    std::string q;
    percent_encode_into(q, *raw_query, special ? special_query_set : query_set);
    url.query = std::move(q);
  }
  return url;
}

// Steps over whole characters, using the byte lengths the helpers report. The second loop stops at
// `begin`, so text made of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto n = white_space_length_at(text, begin);
    if (!n) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto n = white_space_length_before(text, end);
    if (!n) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// Empty text counts as white space.
bool is_white_space(std::string_view text) { return trim_white_space(text).empty(); }

// Unlike path_set this also escapes "/" and "%", so an id containing a slash stays one segment,
// and one containing the text "%2F" is written as "%252F".
std::string encode_path_segment(std::string_view id) {
  std::string out;
  percent_encode_into(out, id, [](unsigned char b) {
    return !(is_alpha(static_cast<char>(b)) || is_digit(static_cast<char>(b)) || b == '-' ||
             b == '.' || b == '_' || b == '~');
  });
  return out;
}

// Differs from encode_path_segment in three characters: a space becomes "+", "*" stays as it is
// and "~" is escaped.
std::string form_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (ch == ' ') {
      out += '+';
    } else if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Each pair writes at least "=", so `out` is empty only before the first one.
    if (!out.empty()) out += '&';
    out += form_encode(k);
    out += '=';
    out += form_encode(v);
  }
  return out;
}

// Keeps order and duplicates, skips empty pieces and gives a key without "=" an empty value:
// "a&&b=1" yields ("a", "") and ("b", "1").
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // Plus signs become spaces before the escapes are decoded. In the other order an escaped plus,
    // "%2B", would end up as a space too.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return utf8::to_lossy(percent_decode(plus));
  };
  for (auto piece : split(query, '&')) {
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(decode(piece), std::string());
    } else {
      out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
  }
  return out;
}

}  // namespace tdw::api
