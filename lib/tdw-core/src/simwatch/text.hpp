// Small text helpers shared by the simulator-link sources.
#pragma once

#include <string_view>

namespace tdw::simwatch::text {

// Trims Unicode white space (the characters with the White_Space property) from both ends of a
// UTF-8 text.
[[nodiscard]] std::string_view trim_unicode(std::string_view s) noexcept;

// ASCII letters folded to lower case, other bytes unchanged.
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

}  // namespace tdw::simwatch::text
