// Small shared helpers: the one UTC time-stamp text, civil dates as epoch days, version texts and
// their order, Unicode white-space trimming and the quoting used in error messages.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tdw::util {

// Seconds since 1970-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian calendar; the
// year is at least four characters wide, sign included, and never cut).
[[nodiscard]] std::string format_utc(std::int64_t seconds);

// Days since 1970-01-01 of a civil date (negative before it). The date is not checked.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::optional<std::uint32_t> build;
  friend bool operator==(const Version&, const Version&) = default;
};

// "1.2.3" or "1.2.3-45", surrounding white space and leading lower-case "v"s allowed.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// Whether the version in hand is at least the version asked for. A version asked for that does not
// parse is always met; a version in hand that does not parse meets nothing else.
[[nodiscard]] bool version_at_least(std::string_view have, std::string_view want);

// Whether a code point has the Unicode White_Space property.
[[nodiscard]] bool is_unicode_space(char32_t c) noexcept;

// The text without Unicode White_Space at either end (the text is taken as UTF-8; bytes that do
// not decode are kept).
[[nodiscard]] std::string_view trim_unicode(std::string_view text) noexcept;

// The text between double quotes, with a backslash before a quote or backslash, TAB, CR, LF and
// NUL as \t, \r, \n and \0, and other control characters as \u{hex}.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace tdw::util
