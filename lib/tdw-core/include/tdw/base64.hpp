// base64 in its two forms: the standard alphabet with padding, and the URL-safe alphabet without
// padding. Decoding is strict: wrong characters, a wrong length, wrong padding and non-zero
// unused bits in the last character are all refused.
#pragma once

#include <string>
#include <string_view>

#include "tdw/error.hpp"

namespace tdw::base64 {

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
[[nodiscard]] std::string encode(std::string_view bytes);
[[nodiscard]] Result<std::string> decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _) without padding; decode_url refuses "=".
[[nodiscard]] std::string encode_url(std::string_view bytes);
[[nodiscard]] Result<std::string> decode_url(std::string_view text);

}  // namespace tdw::base64
