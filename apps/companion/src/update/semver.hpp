// Semantic versions (major.minor.patch, an optional pre-release after "-" and build after "+"),
// read strictly and ordered so that an update is only ever a newer release: the pre-release part
// counts (1.0.0-2 < 1.0.0), and the build part decides between otherwise equal versions
// (1.0.0 < 1.0.0+1).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers; empty for a release
  std::vector<std::string> build;  // dot-separated identifiers; empty when none
};

// "1.2.3", "1.2.3-rc.1+linux.5": no leading zeros in numbers, no white space, no "v".
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

[[nodiscard]] std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tdw::update
