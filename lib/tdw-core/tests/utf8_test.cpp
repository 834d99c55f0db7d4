/*
 * Table tests for checking, repairing and encoding UTF-8. The first test runs each byte string
 * through the validity checks and the lossy conversion; the second encodes single code points at
 * the limits of each sequence length.
 */
#include "tdw/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string fffd = "\xef\xbf\xbd";

// The valid prefix counts bytes, not characters: 2 + 3 + 4 = 9 for the third case. A truncated but
// so far well-formed sequence becomes one replacement, while e0 80 af gives three, because 80 may
// not follow e0. Literals are split where a following letter would be read as part of the hex
// escape.
TEST(Utf8, ValidationAndLossyConversion) {
  struct Case {
    std::string bytes;
    std::size_t valid_prefix;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"plain ascii", 11, "plain ascii"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xf4\x8f\xbf\xbf", 4, "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
      {"a\xff"
       "b",
       1, "a" + fffd + "b"},
      {"\x80", 0, fffd},
      {"\xc0\xaf", 0, fffd + fffd},                        // overlong
      {"\xe0\x80\xaf", 0, fffd + fffd + fffd},             // overlong, three bytes
      {"\xed\xa0\x80", 0, fffd + fffd + fffd},             // encoded surrogate
      {"\xf4\x90\x80\x80", 0, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xf5\x80", 0, fffd + fffd},
      {"x\xf0\x9f\x98", 1, "x" + fffd},  // cut at the end: one replacement
      {"\xf1\x80\x80"
       "b",
       0, fffd + "b"},  // cut before an ASCII byte
      {"\xe2\x82"
       "\xe2\x82\xac",
       0, fffd + "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tdw::utf8::valid_prefix(c.bytes), c.valid_prefix) << c.lossy;
    EXPECT_EQ(tdw::utf8::is_valid(c.bytes), c.valid_prefix == c.bytes.size());
    EXPECT_EQ(tdw::utf8::to_lossy(c.bytes), c.lossy);
    // Repaired text must itself be valid, whatever went in.
    EXPECT_TRUE(tdw::utf8::is_valid(tdw::utf8::to_lossy(c.bytes)));
  }
}

// Surrogates and values above U+10FFFF have no encoding, so the replacement character is appended
// instead.
TEST(Utf8, AppendsCodePoints) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, fffd},
      {0xDFFF, fffd},
      {0x110000, fffd},
  };
  for (const auto& c : cases) {
    std::string out;
    tdw::utf8::append(out, c.cp);
    EXPECT_EQ(out, c.bytes) << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace
