/*
 * Turns bytes into base64 text and back, in a padded standard form and an unpadded URL form. Each
 * form has its own alphabet and a reverse table built from it at compile time, and the public
 * functions just pick the pair and the padding rule for two shared routines. Decoding is strict:
 * wrong length, foreign characters and stray low bits each give an error instead of partial
 * output.
 */
#include "tdw/base64.hpp"

#include <array>
#include <cstdint>

namespace tdw::base64 {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> table_of(std::string_view alphabet) {
  std::array<std::int8_t, 256> t{};
  // Entries left at -1 mark characters outside the alphabet; `decode_with` tests for a negative
  // value, so 0 has to stay free for 'A'.
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}

constexpr auto standard_table = table_of(standard_alphabet);
constexpr auto url_table = table_of(url_alphabet);

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    // Going through an unsigned byte first prevents sign extension, which would turn 0xFF into
    // 0xFFFFFFFF and spoil the neighbouring bits.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> decode_with(std::string_view text, const std::array<std::int8_t, 256>& table,
                                bool padded) {
  std::size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return fail("invalid base64: the length is not a multiple of 4");
    // At most two padding signs come off the end; in "Q===" the third stays in the data and is
    // refused as a bad character at offset 1.
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    if (data_len > 0 && text[data_len - 1] == '=' && text.size() - data_len == 1) --data_len;
  } else if (text.size() % 4 == 1) {
    return fail("invalid base64: bad length");
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    std::int8_t v = table[static_cast<std::uint8_t>(text[i])];
    if (v < 0) {
      return fail("invalid base64: bad character at offset " + std::to_string(i));
    }
    // Old bits may fall off the top of `acc`, since at most 12 of its low bits are still wanted.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  std::size_t tail = data_len % 4;
  if (tail == 1) return fail("invalid base64: bad padding");
  // The unused low bits of the last character must be zero, so each text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // "QQ==" decodes to "A", but "QR==" ends here because R is 17 and leaves 0001 in the four
    // spare bits.
    return fail("invalid base64: non-zero trailing bits");
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, standard_alphabet, true); }
std::string encode_url(std::string_view bytes) { return encode_with(bytes, url_alphabet, false); }

Result<std::string> decode(std::string_view text) {
  return decode_with(text, standard_table, true);
}

Result<std::string> decode_url(std::string_view text) {
  return decode_with(text, url_table, false);
}

}  // namespace tdw::base64
