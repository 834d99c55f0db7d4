// The airframe list: one scope's rows fetched whole, page after page, and the records of a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/api/live.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

// A booking slot as a row shows it.
struct SlotGlance {
  std::string id;
  condition::UserRef pilot;
  std::string starts_at;
  std::string ends_at;
  std::string state;
  std::int64_t extended_min = 0;
  bool yours = false;
};
constexpr auto json_record(json::tag_t<SlotGlance>) {
  using json::field;
  using S = SlotGlance;
  return json::record<S>(
      "SlotGlance", field("id", &S::id), field("pilot", &S::pilot),
      field("starts_at", &S::starts_at), field("ends_at", &S::ends_at), field("state", &S::state),
      field("extended_min", &S::extended_min).defaulted(), field("yours", &S::yours).defaulted());
}

// The lease as a row shows it.
struct LeaseGlance {
  condition::UserRef holder;
  std::string acquired_at;
  std::string expires_at;
  bool flying = false;
  std::optional<LivePosition> position;
};
constexpr auto json_record(json::tag_t<LeaseGlance>) {
  using json::field;
  using L = LeaseGlance;
  return json::record<L>("LeaseGlance", field("holder", &L::holder),
                         field("acquired_at", &L::acquired_at), field("expires_at", &L::expires_at),
                         field("flying", &L::flying).defaulted(),
                         field("position", &L::position).defaulted().omit_when_none());
}

// One airframe of the list.
struct AirframeSummary {
  std::string id;
  std::string hs_uuid;
  std::string reg;
  std::int64_t msn = 0;
  std::string livery;
  std::string cl650_version;
  std::string name;
  std::string visibility;
  std::string join_policy;
  condition::UserRef owner;
  std::optional<std::string> your_role;
  std::int64_t members = 0;
  std::string updated_at;
  std::optional<std::int64_t> latest_seq;
  std::optional<LeaseGlance> lease;
  std::optional<SlotGlance> slot;
  std::optional<std::string> unlisted_at;
};
constexpr auto json_record(json::tag_t<AirframeSummary>) {
  using json::field;
  using A = AirframeSummary;
  return json::record<A>(
      "AirframeSummary", field("id", &A::id), field("hs_uuid", &A::hs_uuid), field("reg", &A::reg),
      field("msn", &A::msn), field("livery", &A::livery).defaulted(),
      field("cl650_version", &A::cl650_version).defaulted(), field("name", &A::name).defaulted(),
      field("visibility", &A::visibility), field("join_policy", &A::join_policy),
      field("owner", &A::owner), field("your_role", &A::your_role).defaulted().omit_when_none(),
      field("members", &A::members).defaulted(), field("updated_at", &A::updated_at),
      field("latest_seq", &A::latest_seq).defaulted().omit_when_none(),
      field("lease", &A::lease).defaulted().omit_when_none(),
      field("slot", &A::slot).defaulted().omit_when_none(),
      field("unlisted_at", &A::unlisted_at).defaulted().omit_when_none());
}

// One page of the list.
struct AirframeList {
  std::vector<AirframeSummary> items;
  std::int64_t total = 0;
};
constexpr auto json_record(json::tag_t<AirframeList>) {
  using json::field;
  return json::record<AirframeList>("AirframeList", field("items", &AirframeList::items),
                                    field("total", &AirframeList::total));
}

inline constexpr std::int64_t airframe_page_size = 100;
// A platform that keeps answering pages below its total is not followed further.
inline constexpr int airframe_max_pages = 1000;

// GET /api/v1/airframes?scope=..&limit=100&offset=..[&q=..], page after page, until a page is
// empty or the rows reach the page's total. The rows in the order received; a failure on any page
// fails the whole call, and so does a list still short of its total after 1000 pages
// (UnexpectedAnswer: "the list of airframes does not end: ...").
[[nodiscard]] ApiResult<std::vector<AirframeSummary>> list_airframes(
    const ApiClient& client, std::string_view scope, std::optional<std::string_view> q);

}  // namespace tdw::api
