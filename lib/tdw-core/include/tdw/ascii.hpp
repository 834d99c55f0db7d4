// ASCII letter case, the one helper for it: the letters A-Z map to a-z and every other byte stays
// as it is (UTF-8 sequences included), whatever the C locale says (GTK sets it to the user's).
// For the names and texts that compare without regard to ASCII case: header names, hexadecimal
// digests, uuids, file names of the simulator and the add-on.
//
//   if (tdw::ascii::iequals(name, "content-length")) ...
//   const std::string key = tdw::ascii::lower(uuid);
#pragma once

#include <string>
#include <string_view>

namespace tdw::ascii {

[[nodiscard]] constexpr char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z mapped to a-z.
[[nodiscard]] std::string lower(std::string_view text);

// Equal lengths and equal bytes once A-Z are mapped to a-z.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;

// Whether `text` begins with `prefix`, A-Z and a-z taken as equal.
[[nodiscard]] bool istarts_with(std::string_view text, std::string_view prefix) noexcept;

}  // namespace tdw::ascii
