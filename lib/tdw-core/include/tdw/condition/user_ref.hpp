// A member of the platform as the platform names it: the signed-in member in the local state file,
// the holder of a lease, the author of a maintenance job and the member named in many answers.
#pragma once

#include <optional>
#include <string>

#include "tdw/json.hpp"

namespace tdw::condition {

struct UserRef {
  std::string id;                         // required
  std::string handle;                     // required
  std::string name;                       // empty when missing
  std::string display_name;               // empty when missing
  std::optional<std::string> avatar_url;  // missing or null: none; left out when none

  friend bool operator==(const UserRef&, const UserRef&) = default;
};

constexpr auto json_record(json::tag_t<UserRef>) {
  using json::field;
  return json::record<UserRef>(
      "UserRef", field("id", &UserRef::id), field("handle", &UserRef::handle),
      field("name", &UserRef::name).defaulted(),
      field("display_name", &UserRef::display_name).defaulted(),
      field("avatar_url", &UserRef::avatar_url).defaulted().omit_when_none());
}

}  // namespace tdw::condition
