// Small text helpers shared by the platform client's sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tdw::api {

// Byte length of the White_Space character starting at `pos` (0 when there is none).
[[nodiscard]] std::size_t white_space_length_at(std::string_view text, std::size_t pos);
// Byte length of the White_Space character ending just before `end` (0 when there is none).
[[nodiscard]] std::size_t white_space_length_before(std::string_view text, std::size_t end);

// The first `n` Unicode scalar values of valid UTF-8 text (all of it when shorter).
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tdw::api
