/*
 * Finds white space and cuts UTF-8 text by code point, tolerating bad bytes. The public functions
 * all rest on decode_at, whose length 0 marks ill-formed bytes or the end of the text.
 */
#include "api/text.hpp"

#include <array>

namespace tdw::api {
namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `pos`; length 0 when the bytes there are ill-formed.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
};

Decoded decode_at(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (pos >= s.size()) return {};
  unsigned char c = b(pos);
  if (c < 0x80) return {c, 1};
  std::size_t need;
  char32_t cp;
  // Bounds for the next continuation byte; the narrowed first ranges shut out overlong forms (E0
  // 80), surrogates (ED A0) and values above U+10FFFF (F4 90).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) return {0, 0};
    unsigned char t = b(i);
    if (t < lo || t > hi) return {0, 0};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, need + 1};
}

}  // namespace

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  auto d = decode_at(text, pos);
  return (d.len && white_space(d.cp)) ? d.len : 0;
}

std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  // The sequence must stop exactly at end: for E3 80 80, lengths 1 and 2 start on a continuation
  // byte and fail, then length 3 decodes U+3000.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    auto d = decode_at(text, end - len);
    if (d.len == len) return white_space(d.cp) ? len : 0;
  }
  return 0;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    auto d = decode_at(text, i);
    // An ill-formed byte counts as one character, so the loop still advances.
    i += d.len ? d.len : 1;
  }
  return text.substr(0, i);
}

}  // namespace tdw::api
