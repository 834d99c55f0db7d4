// An airframe's full record on the platform (owner, visibility, lease, livery, logbook summary),
// reading it by platform id, and publishing an airframe of this PC for the first time.
//
//   tdw::api::AirframeCreateRequest body{tdw::api::identity_from_block(block, metadata), metadata};
//   body.name = "Club jet";
//   auto created = tdw::api::create_airframe(client, body);   // its id is the new platform_id
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/client.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/liveries.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"
#include "tdw/metadata.hpp"
#include "tdw/registry.hpp"

namespace tdw::api {

// The airframe as the CL650 knows it.
struct Identity {
  std::string hs_uuid;
  std::string reg;
  std::int64_t msn = 0;
  std::string selcal;                 // empty when the airframe has none
  std::string livery;                 // empty: the default livery
  std::optional<std::string> isi_sn;  // left out when none
  std::string cl650_version;
};
constexpr auto json_record(json::tag_t<Identity>) {
  using json::field;
  using I = Identity;
  return json::record<I>("Identity", field("hs_uuid", &I::hs_uuid), field("reg", &I::reg),
                         field("msn", &I::msn), field("selcal", &I::selcal).defaulted(),
                         field("livery", &I::livery).defaulted(),
                         field("isi_sn", &I::isi_sn).defaulted().omit_when_none(),
                         field("cl650_version", &I::cl650_version));
}

// The identity sent when an airframe is published: the block's uuid (as stored), registration,
// serial number, SELCAL and livery, the metadata's ISI serial number and CL650 version.
[[nodiscard]] Identity identity_from_block(const registry::RegistryBlock& block,
                                           const metadata::AirframeMetadata& metadata);

// The logbook summary of an airframe; every field may be absent.
struct LedgerSummary {
  double total_hours = 0;
  std::int64_t cycles = 0;
  std::int64_t hard_landings = 0;
  std::int64_t door_cycles = 0;
  std::int64_t events = 0;
  std::int64_t distinct_pilots = 0;
  std::int64_t versions = 0;
  std::string cl650_version;
  std::optional<std::int64_t> latest_seq;  // none while no version is stored
  std::optional<std::string> last_commit_at;
  std::optional<condition::ConditionSummary> condition;
};
constexpr auto json_record(json::tag_t<LedgerSummary>) {
  using json::field;
  using L = LedgerSummary;
  return json::record<L>("LedgerSummary", field("total_hours", &L::total_hours).defaulted(),
                         field("cycles", &L::cycles).defaulted(),
                         field("hard_landings", &L::hard_landings).defaulted(),
                         field("door_cycles", &L::door_cycles).defaulted(),
                         field("events", &L::events).defaulted(),
                         field("distinct_pilots", &L::distinct_pilots).defaulted(),
                         field("versions", &L::versions).defaulted(),
                         field("cl650_version", &L::cl650_version).defaulted(),
                         field("latest_seq", &L::latest_seq).defaulted().omit_when_none(),
                         field("last_commit_at", &L::last_commit_at).defaulted().omit_when_none(),
                         field("condition", &L::condition).defaulted().omit_when_none());
}

// The platform's full record of one airframe: the answer of reading and of publishing it.
struct AirframeDetail {
  std::string id;
  Identity identity;
  std::string name;  // empty when it has none
  std::string visibility;
  std::string join_policy;
  condition::UserRef owner;
  std::optional<std::string> your_role;  // none when the member is none of its members
  std::optional<LeaseSummary> lease;     // none when nobody holds the airframe
  LedgerSummary ledger;
  std::optional<LiverySummary> livery;  // none when no livery is shared
  std::string updated_at;
};
constexpr auto json_record(json::tag_t<AirframeDetail>) {
  using json::field;
  using A = AirframeDetail;
  return json::record<A>("AirframeDetail", field("id", &A::id), field("identity", &A::identity),
                         field("name", &A::name).defaulted(), field("visibility", &A::visibility),
                         field("join_policy", &A::join_policy), field("owner", &A::owner),
                         field("your_role", &A::your_role).defaulted().omit_when_none(),
                         field("lease", &A::lease).defaulted().omit_when_none(),
                         field("ledger", &A::ledger),
                         field("livery", &A::livery).defaulted().omit_when_none(),
                         field("updated_at", &A::updated_at));
}

// The body of publishing (written only). The owner's choices are sent as given and left out when
// none; their values are the platform's to judge.
struct AirframeCreateRequest {
  Identity identity;
  metadata::AirframeMetadata metadata;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> visibility;
  std::optional<std::string> join_policy;
};
constexpr auto json_record(json::tag_t<AirframeCreateRequest>) {
  using json::field;
  using A = AirframeCreateRequest;
  return json::record<A>("AirframeCreateRequest", field("identity", &A::identity),
                         field("metadata", &A::metadata),
                         field("name", &A::name).defaulted().omit_when_none(),
                         field("description", &A::description).defaulted().omit_when_none(),
                         field("visibility", &A::visibility).defaulted().omit_when_none(),
                         field("join_policy", &A::join_policy).defaulted().omit_when_none());
}

// GET /api/v1/airframes/{platform_id}
[[nodiscard]] ApiResult<AirframeDetail> get_airframe(const ApiClient& client,
                                                     std::string_view platform_id);
// POST /api/v1/airframes
[[nodiscard]] ApiResult<AirframeDetail> create_airframe(const ApiClient& client,
                                                        const AirframeCreateRequest& request);

}  // namespace tdw::api
