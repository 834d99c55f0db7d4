/*
 * Trims a UTF-8 text by decoding one character at a time at each end and testing it against a
 * fixed set of code points, and hands the ASCII comparison on to a shared helper. Trimming stops
 * at the first bytes that do not decode, so malformed input is kept rather than reported.
 */
#include "simwatch/text.hpp"

#include <cstdint>

#include "tdw/ascii.hpp"

namespace tdw::simwatch::text {

namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length, for well-formed input; 0 length otherwise.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xE3 >> 4 is 14, so three bytes. A continuation
  // byte such as 0x80 matches no case and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) noexcept {
  for (;;) {
    char32_t cp = 0;
    if (s.empty()) return s;
    std::size_t len = decode_at(s, 0, cp);
    if (len == 0 || !is_white(cp)) break;
    s.remove_prefix(len);
  }
  for (;;) {
    if (s.empty()) return s;
    // Find the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4) {
      --start;
    }
    char32_t cp = 0;
    std::size_t len = decode_at(s, start, cp);
    // The character must end exactly at the end of the text: a space followed by a stray 0x80
    // decodes with length 1, one byte short, and stays.
    if (len == 0 || start + len != s.size() || !is_white(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept { return ascii::iequals(a, b); }

}  // namespace tdw::simwatch::text
