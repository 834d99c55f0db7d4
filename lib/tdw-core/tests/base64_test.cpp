/*
 * Tests base64 in two forms: the standard alphabet with padding, and the URL alphabet without it.
 * Fixed vectors check both directions, a table of malformed texts checks the exact error messages,
 * and pseudo-random bytes check that decoding undoes encoding.
 */
#include "tdw/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url;
  };
  // The bytes FB FF split into the six-bit values 62, 63 and 60. The first two are where the
  // alphabets differ, giving "+/8=" and "-_8".
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tdw::base64::encode(c.bytes), c.standard);
    EXPECT_EQ(tdw::base64::encode_url(c.bytes), c.url);
    EXPECT_EQ(tdw::base64::decode(c.standard).value(), c.bytes) << c.standard;
    EXPECT_EQ(tdw::base64::decode_url(c.url).value(), c.bytes) << c.url;
  }
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  struct Case {
    std::string text;
    bool url;
    std::string message;
  };
  // In "Zh==" the "h" is 33 (100001); one byte needs only its top two bits, so the low four must
  // be zero, as in "Zg==". Length comes before content: "Zm9v\n" is refused for its five
  // characters, not for the line break.
  const std::vector<Case> cases = {
      {"Zg=", false, "invalid base64: the length is not a multiple of 4"},
      {"Zg", false, "invalid base64: the length is not a multiple of 4"},
      {"Zh==", false, "invalid base64: non-zero trailing bits"},
      {"Zm9=", false, "invalid base64: non-zero trailing bits"},
      {"Zg=a", false, "invalid base64: bad character at offset 2"},
      {"====", false, "invalid base64: bad character at offset 0"},
      {"Z===", false, "invalid base64: bad character at offset 1"},
      {"Zm9v====", false, "invalid base64: bad character at offset 4"},
      {"Zm 9", false, "invalid base64: bad character at offset 2"},
      {"Zm9v\n", false, "invalid base64: the length is not a multiple of 4"},
      {"-_8=", false, "invalid base64: bad character at offset 0"},
      {"Zg==", true, "invalid base64: bad character at offset 2"},
      {"Z", true, "invalid base64: bad length"},
      {"Zm9vY", true, "invalid base64: bad length"},
      {"Zh", true, "invalid base64: non-zero trailing bits"},
      {"+/8", true, "invalid base64: bad character at offset 0"},
  };
  for (const auto& c : cases) {
    auto r = c.url ? tdw::base64::decode_url(c.text) : tdw::base64::decode(c.text);
    // ASSERT leaves the test here, so error() is not called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(Base64, RoundTripsAnyBytes) {
  // The fixed seed repeats the same bytes on each run. Lengths 0 to 69 cover each remainder modulo
  // 3, and so each form of padding.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 70; ++len) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
    EXPECT_EQ(tdw::base64::decode(tdw::base64::encode(bytes)).value(), bytes);
    EXPECT_EQ(tdw::base64::decode_url(tdw::base64::encode_url(bytes)).value(), bytes);
  }
}

}  // namespace
