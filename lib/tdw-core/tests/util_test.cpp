/*
 * Table tests for the date, version and text helpers. The date tests check formatting and day
 * counting separately and then against each other; the version tests cover parsing first and then
 * the ordering built on the same text forms.
 */
#include "tdw/util.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tdw::util {
namespace {

TEST(FormatUtc, Table) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Negative seconds must round down to the earlier day: -1 is the last second of 1969. Years are
  // padded to four characters with the sign included, hence -001, and grow beyond that when
  // needed. The two int64 limits show that the calculation must not overflow.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86401, "1969-12-30T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-001-12-31T23:59:59Z"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(c.seconds), c.text) << c.seconds;
}

TEST(DaysFromCivil, TableAndInverseOfFormat) {
  struct Case {
    std::int64_t y;
    std::uint32_t m, d;
    std::int64_t days;
  };
  // Day 0 is 1970-01-01. 2000-03-01 is 11017, one more than 951782400 / 86400 = 11016, the leap
  // day in the table above.
  const Case cases[] = {{1970, 1, 1, 0},       {1969, 12, 31, -1},     {2000, 3, 1, 11017},
                        {2024, 2, 29, 19782},  {9999, 12, 31, 2932896}, {0, 1, 1, -719528}};
  for (const auto& c : cases) EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m;
  // Every day of a leap cycle round-trips through the time-stamp text.
  for (std::int64_t day = -800; day < 800; ++day) {
    // The fixed offsets rely on four-digit years, which hold here: the range runs from late 1967
    // to early 1972 and takes in two leap days.
    const std::string text = format_utc(day * 86400);
    const auto y = std::stoll(text.substr(0, 4));
    const auto m = static_cast<std::uint32_t>(std::stoul(text.substr(5, 2)));
    const auto d = static_cast<std::uint32_t>(std::stoul(text.substr(8, 2)));
    ASSERT_EQ(days_from_civil(y, m, d), day) << text;
  }
}

TEST(ParseVersion, Table) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  };
  // Surrounding white space, Unicode blanks included, and lower-case v prefixes are dropped, but
  // blanks inside are refused. Exactly three numbers are needed, with an optional fourth after a
  // dash. Each must fit 32 bits, so 4294967295 passes and 4294967296 does not; one plus sign and
  // leading zeros are accepted.
  const Case cases[] = {
      {"0.2.0", Version{0, 2, 0, {}}},
      {"v0.2.0", Version{0, 2, 0, {}}},
      {"vv0.2.0", Version{0, 2, 0, {}}},
      {"  0.2.0\n", Version{0, 2, 0, {}}},
      {"\u00a00.2.0\u2003", Version{0, 2, 0, {}}},
      {"V0.2.0", std::nullopt},
      {"0.2.0-89", Version{0, 2, 0, 89}},
      {"0.2.0-+89", Version{0, 2, 0, 89}},
      {"0.2.0-", std::nullopt},
      {"0.2.0-rc1", std::nullopt},
      {"0.2.0--1", std::nullopt},
      {"0.2.0-1-2", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"01.002.3", Version{1, 2, 3, {}}},
      {"+1.2.3", Version{1, 2, 3, {}}},
      {"++1.2.3", std::nullopt},
      {"4294967295.0.0", Version{4294967295u, 0, 0, {}}},
      {"4294967296.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << '"' << c.text << '"';
}

TEST(VersionAtLeast, Table) {
  struct Case {
    const char* have;
    const char* want;
    bool result;
  };
  // Numbers compare by value, so 0.10.0 is above 0.9.9. With equal main numbers, a version without
  // a suffix ranks above one with it. An unreadable wanted version is met by anything, while an
  // unreadable present one fails against a readable demand.
  const Case cases[] = {
      {"0.2.0", "0.2.0-89", true},   {"0.2.0-89", "0.2.0", false}, {"0.2.0-90", "0.2.0-89", true},
      {"0.2.0-89", "0.2.0-89", true}, {"0.2.0-88", "0.2.0-89", false}, {"0.10.0", "0.9.9", true},
      {"0.9.9", "0.10.0", false},    {"1.2.3", "v1.2.3", true},    {"v1.2.3", "1.2.3", true},
      {"junk", "nonsense", true},    {"1.0.0", "x", true},         {"junk", "0.1.0", false},
      {"2.0.0", "1.99.99", true},    {"1.2.4-1", "1.2.3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_at_least(c.have, c.want), c.result) << c.have << " vs " << c.want;
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("plain"), "\"plain\"");
  EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The explicit length keeps the NUL in the view; a plain literal would end before it.
  EXPECT_EQ(quoted(std::string_view("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  EXPECT_EQ(quoted("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  // c2 85 encodes the control character U+0085 and is escaped, while the printable c3 a9 passes
  // unchanged.
  EXPECT_EQ(quoted("\xc2\x85 \xc3\xa9"), "\"\\u{85} \xc3\xa9\"");
}

TEST(TrimUnicode, RemovesOnlyWhiteSpace) {
  EXPECT_EQ(trim_unicode(" \t\u3000x y\u00a0\r\n"), "x y");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");  // zero width space is not White_Space
  EXPECT_EQ(trim_unicode("   "), "");
  // A byte that is not valid UTF-8 is kept, and the space after it still goes.
  EXPECT_EQ(trim_unicode("\xff "), "\xff");
}

}  // namespace
}  // namespace tdw::util
