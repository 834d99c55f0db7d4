/*
 * Reads version text into numbers and identifier lists, and puts two parsed versions in order.
 * parse_semver cuts the text from the right, build part first, then pre-release, then the three
 * numbers, and the first part that breaks a rule ends the reading with an error that quotes the
 * whole text. compare relies on that parsing: the lists hold no empty identifiers, and an empty
 * list means the part was absent.
 */
#include "update/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tdw::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// from_chars reports a value past 64 bits, so 18446744073709551615 is the largest number taken and
// 18446744073709551616 is an error instead of a wrapped value.
Result<std::uint64_t> number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return fail(fmt::format("the {} part is not a number", what));
  if (s.size() > 1 && s.front() == '0') {
    return fail(fmt::format("the {} part has a leading zero", what));
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return fail(fmt::format("the {} part is too large", what));
  }
  return n;
}

Result<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule,
                                             std::string_view what) {
  std::vector<std::string> out;
  // An empty identifier fails identifier_chars, so an empty part, "rc..1" and "rc." are all
  // malformed: after a trailing dot s is empty and the next round rejects it.
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (!identifier_chars(id)) return fail(fmt::format("the {} part is malformed", what));
    // With the rule on, "01" is refused while "0" and "01a" pass. The build part is read with it
    // off, so "+01" is kept.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') {
      return fail(fmt::format("the {} part has a leading zero", what));
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Numeric identifiers compare as numbers and sort before alphanumeric ones, which compare as
// ASCII; a shorter list that is a prefix of a longer one sorts first.
std::strong_ordering compare_ids(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    if (an && bn) {
      // The digits are compared as text, so an identifier of any length cannot overflow. With the
      // zeros stripped, the longer one is the larger number: "9" sorts before "10" because 1 digit
      // is less than 2. "007" and "7" both strip to "7", and the last test then puts the shorter
      // text first, so only identical identifiers tie.
      const auto a_trim = a[i].find_first_not_of('0');
      const auto b_trim = b[i].find_first_not_of('0');
      const std::string_view x =
          a_trim == std::string::npos ? "" : std::string_view(a[i]).substr(a_trim);
      const std::string_view y =
          b_trim == std::string::npos ? "" : std::string_view(b[i]).substr(b_trim);
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&](const Error& e) {
    return fail(Error::because(fmt::format("{} is not a semantic version", text), e.message()));
  };
  SemVer v;
  std::string_view rest = text;
  // The build is cut off first because it may hold a "-" itself: in "1.0.0+a-b", looking for the
  // dash first would take "b" for a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), false, "build");
    if (!build) return bad(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), true, "pre-release");
    if (!pre) return bad(pre.error());
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  constexpr std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return bad(Error("it needs three numbers joined by dots"));
    }
    auto n = number(rest.substr(0, dot), names[i]);
    if (!n) return bad(n.error());
    *parts[i] = *n;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Having no pre-release ranks higher, the reverse of compare_ids, where the empty list sorts
  // first, so this case must be settled before the lists are compared.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_ids(a.pre, b.pre); c != 0) return c;
  return compare_ids(a.build, b.build);
}

}  // namespace tdw::update
