/*
 * Compares and folds text byte by byte through the single-character `lower`, with sizes tested
 * first so that `iequals` and `istarts_with` do not read past the shorter text.
 */
#include "tdw/ascii.hpp"

#include <algorithm>

namespace tdw::ascii {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace tdw::ascii
