// UTF-8 checks and the lossy conversion used wherever outside bytes become text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tdw::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// Length of the longest well-formed prefix of `bytes` (bytes.size() when all of it is valid).
[[nodiscard]] std::size_t valid_prefix(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the usual "lossy" reading). Valid input comes back unchanged.
[[nodiscard]] std::string to_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append(std::string& out, char32_t code_point);

}  // namespace tdw::utf8
