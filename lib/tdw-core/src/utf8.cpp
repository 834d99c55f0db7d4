/*
 * Validates, repairs and builds UTF-8. The judgement of a single sequence sits in step;
 * valid_prefix repeats it until the first ill-formed place, and both the validity check and the
 * lossy conversion rest on that. Encoding a code point in append is independent of them.
 */
#include "tdw/utf8.hpp"

#include <cstdint>

namespace tdw::utf8 {
namespace {

struct Step {
  std::size_t length;  // bytes taken: the sequence, or the maximal ill-formed subpart
  bool valid;
};

// One sequence at the start of `s` (which is not empty), by the well-formedness table of
// Unicode: lead bytes C2..F4, with the narrowed second-byte ranges after E0, ED, F0 and F4.
Step step(std::string_view s) noexcept {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = b(0);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  // On failure `k` is the count of bytes accepted so far, and the offending byte is left for the
  // next call. E2 82 41 gives length 2, and 41 is then read as a letter of its own.
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) return {k, false};
    std::uint8_t c = b(k);
    // Only the second byte has a narrowed range: it rules out overlong forms such as E0 80 and
    // surrogates such as ED A0.
    std::uint8_t min = k == 1 ? lo : 0x80;
    std::uint8_t max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return {k, false};
  }
  return {need + 1, true};
}

}  // namespace

std::size_t valid_prefix(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Step s = step(bytes.substr(i));
    if (!s.valid) return i;
    i += s.length;
  }
  return i;
}

bool is_valid(std::string_view bytes) noexcept { return valid_prefix(bytes) == bytes.size(); }

void append(std::string& out, char32_t cp) {
  // Surrogates and values above 10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t good = valid_prefix(bytes.substr(i));
    out.append(bytes.substr(i, good));
    i += good;
    if (i >= bytes.size()) break;
    // valid_prefix stopped here, so this step is ill-formed. Its length is at least 1, which keeps
    // the loop moving, and the whole piece becomes one U+FFFD.
    Step s = step(bytes.substr(i));
    out += "\xEF\xBF\xBD";
    i += s.length;
  }
  return out;
}

}  // namespace tdw::utf8
