/*
 * Pins down that lowering, comparison and prefix tests fold only the letters A to Z. Other bytes,
 * including those of UTF-8 letters and embedded NULs, must come through unchanged and count as
 * different when they differ.
 */
#include "tdw/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ascii = tdw::ascii;

TEST(Ascii, OnlyTheLettersAToZChangeCase) {
  std::string every;
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string lowered = ascii::lower(every);
  ASSERT_EQ(lowered.size(), every.size());
  for (std::size_t i = 0; i < every.size(); ++i) {
    const char c = every[i];
    const char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    // The string starts at byte 1, so i + 1 in the message is the value of the failing byte.
    EXPECT_EQ(lowered[i], want) << "byte " << i + 1;
    EXPECT_EQ(ascii::lower(c), want) << "byte " << i + 1;
  }
  EXPECT_EQ(ascii::lower("N650TW \xC3\x84\xC3\xA4 \xC4\xB0"), "n650tw \xC3\x84\xC3\xA4 \xC4\xB0");
  // The explicit length keeps the NUL and what follows it; a plain literal would end there.
  EXPECT_EQ(ascii::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Ascii, ComparesWithoutRegardToAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Several pairs differ only in bit 0x20, as "@" (40) and "`" (60) do, which would fool a
  // comparison that just masks that bit.
  const std::vector<Case> cases = {
      {"Content-Length", "content-length", true},
      {"ABCDEF0123", "abcdef0123", true},
      {"", "", true},
      {"content-length", "content-lengt", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII letters
      {"\xC0", "\xE0", false},          // À and à in Latin-1
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit only
      {"@", "`", false},
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0b", 3), "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Swapped arguments must give the same answer.
    EXPECT_EQ(ascii::iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(ascii::istarts_with("Bearer xyz", "bearer"));
  EXPECT_TRUE(ascii::istarts_with("NaN", "nan"));
  EXPECT_TRUE(ascii::istarts_with("x", ""));
  // A prefix longer than the text must fail, even though the text matches as far as it goes.
  EXPECT_FALSE(ascii::istarts_with("Bear", "bearer"));
  EXPECT_FALSE(ascii::istarts_with("\xC3\x84x", "\xC3\xA4"));
}

}  // namespace
