// Checks and small readers that several route files of the stand-in platform share: fields of a
// request body, path segments, and who the caller is on an airframe.
#pragma once

#include <string>
#include <utility>

#include "impl.hpp"

namespace tdw::standin::routes {

// A request field that is missing or of the wrong kind: 422 naming the field.
[[noreturn]] inline void bad_field(const std::string& key, const std::string& what) {
  throw Refusal{422, "invalid_request", key + " must be " + what, Json{{"field", key}}};
}

inline bool present(const Json& o, const std::string& key) {
  return o.contains(key) && !o[key].is_null();
}

inline std::string text_or(const Json& o, const std::string& key, const std::string& fallback = "") {
  return present(o, key) && o[key].is_string() ? o[key].get<std::string>() : fallback;
}

inline std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// "{id}:{verb}" as one path segment (already percent-decoded, so "%3A" reads as ":").
inline std::pair<std::string, std::string> colon_verb(const std::string& segment) {
  auto at = segment.rfind(':');
  if (at == std::string::npos || at == 0 || at + 1 == segment.size())
    throw Refusal{404, "not_found", "no such endpoint"};
  return {segment.substr(0, at), segment.substr(at + 1)};
}

// The member's role on the airframe, empty when they are not a member.
inline std::string role_of(const Json& af, const std::string& member) {
  return af["members"].contains(member) ? af["members"][member].get<std::string>() : std::string();
}

inline bool is_admin(const Platform::Impl& p, const std::string& member) {
  return p.st["members"].contains(member) && p.st["members"][member].value("admin", false);
}

inline void require_member(const Json& af, const std::string& member) {
  if (role_of(af, member).empty())
    throw Refusal{403, "not_member", "only the airframe's members may do this; join it first"};
}

inline void require_owner(const Json& af, const std::string& member) {
  if (af["owner"] != member)
    throw Refusal{403, "not_owner", "only the airframe's owner may do this"};
}

}  // namespace tdw::standin::routes
