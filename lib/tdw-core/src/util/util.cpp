/*
 * Converts between day or second counts and calendar dates, parses and compares versions, and
 * trims and quotes text. Both date functions count years from March and share floor_div, so dates
 * before the epoch work too. The text functions share one strict UTF-8 decoder, and version
 * parsing trims its input with the same trimming that callers can use.
 */
#include "tdw/util.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <tuple>

namespace tdw::util {
namespace {

// C++ division rounds toward zero, which would put negative values in the wrong era: -1 / 400 is
// 0, while the floor is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// One UTF-8 sequence at `i`: its code point and length, or nullopt for a byte that does not start
// a well-formed sequence.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return Decoded{b, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // The minimum per length refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two
  // bytes must reach.
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

// The start of the last code point of `s` (s not empty).
std::optional<Decoded> decode_last(std::string_view s, std::size_t& start) {
  std::size_t i = s.size() - 1;
  std::size_t steps = 0;
  // A sequence has at most three continuation bytes, so the walk back stops after three steps.
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  auto d = decode_at(s, i);
  // The sequence found must end exactly at the end of `s`. For 'a' followed by a stray 80, the
  // walk reaches 'a', whose length 1 does not cover both bytes. `start` is set only on success.
  if (!d || i + d->len != s.size()) return std::nullopt;
  start = i;
  return d;
}

// An unsigned 32-bit decimal number: one or more digits, optionally after a single "+".
std::optional<std::uint32_t> parse_u32_piece(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports values above 4294967295 as out of range, so they are refused rather than
  // wrapped.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string format_utc(std::int64_t seconds) {
  // Floor division without forming days * 86400, which overflows for the smallest counts.
  std::int64_t days = seconds / 86400;
  std::int64_t sod = seconds % 86400;
  // The remainder takes the sign of `seconds`. For -1 it is -1, which becomes 86399 on day -1:
  // 1969-12-31T23:59:59Z.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  // Shifts day 0 to March 1 of year 0. With years starting in March the leap day comes last, and
  // each era of 400 years has 146097 days. For 1970-01-01, z = 719468, era = 4, doe = 135080, yoe
  // = 369, doy = 306 and mp = 10, which gives day 1, month 1.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1: 1600 + 369 + 1
  // = 1970.
  const std::int64_t y = era * 400 + yoe + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, sod / 3600, (sod % 3600) / 60,
                     sod % 60);
}

// The inverse of the date part of format_utc: 1970-01-01 gives 0. Month and day are not checked,
// and a day past the end of the month runs on, so January 32 counts as February 1.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t y = month < 3 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Accepts exactly three numbers, with optional leading "v"s and an optional numeric build after
// the first dash: "v1.2.3-45". "1.2", "1..3" and "1.2.3-rc1" give nullopt.
std::optional<Version> parse_version(std::string_view text) {
  std::string_view t = trim_unicode(text);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  Version v;
  std::string_view release = t;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    release = t.substr(0, dash);
    auto build = parse_u32_piece(t.substr(dash + 1));
    if (!build) return std::nullopt;
    v.build = *build;
  }
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t n = 0;
  std::size_t pos = 0;
  while (true) {
    auto dot = release.find('.', pos);
    auto piece = release.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // Checked before the write below, so a fourth piece cannot run past the end of `parts`.
    if (n == 3) return std::nullopt;
    auto value = parse_u32_piece(piece);
    if (!value) return std::nullopt;
    *parts[n++] = *value;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (n != 3) return std::nullopt;
  return v;
}

// An unreadable `want` demands nothing and is tested first, so it gives true even if `have` is
// unreadable too.
bool version_at_least(std::string_view have, std::string_view want) {
  auto w = parse_version(want);
  if (!w) return true;
  auto h = parse_version(have);
  if (!h) return false;
  if (auto c = std::tie(h->major, h->minor, h->patch) <=> std::tie(w->major, w->minor, w->patch); c != 0)
    return c > 0;
  // With equal releases, a version without a build ranks above one with a build: "1.2.3" satisfies
  // "1.2.3-7", but not the other way round.
  if (!h->build) return true;
  if (!w->build) return false;
  return *h->build >= *w->build;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result points into `text` and is valid only as long as its storage. An ill-formed byte at
// either end stops the trimming there.
std::string_view trim_unicode(std::string_view text) noexcept {
  while (!text.empty()) {
    auto d = decode_at(text, 0);
    if (!d || !is_unicode_space(d->cp)) break;
    text.remove_prefix(d->len);
  }
  while (!text.empty()) {
    std::size_t start = 0;
    auto d = decode_last(text, start);
    if (!d || !is_unicode_space(d->cp)) break;
    text = text.substr(0, start);
  }
  return text;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = decode_at(text, i);
    if (!d) {  // not UTF-8: kept as it is
      out += text[i++];
      continue;
    }
    const char32_t c = d->cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(i, d->len));
    }
    i += d->len;
  }
  out += '"';
  return out;
}

}  // namespace tdw::util
