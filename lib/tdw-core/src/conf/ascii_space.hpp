// ASCII white space as the configuration files read it: the space and \t \n \v \f \r, around keys,
// values and lines. Shared by the reader of conf files and the reader of the install list.
#pragma once

#include <string_view>

namespace tdw::conf::detail {

constexpr bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tdw::conf::detail
