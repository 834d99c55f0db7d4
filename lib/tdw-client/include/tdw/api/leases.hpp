// Leases: taking one on an airframe, keeping it alive and giving it back, with what the callers
// read from a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/airframes.hpp"
#include "tdw/api/client.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

struct LeaseSummary {
  std::string id;
  std::string airframe_id;
  condition::UserRef holder;
  std::string state;
  std::optional<std::int64_t> token;
  std::string acquired_at;
  std::string expires_at;
  std::string max_until;
  std::string last_heartbeat;
  std::int64_t heartbeat_seconds = 0;
  std::optional<std::string> base_version_id;
  std::optional<std::string> ended_at;
  std::optional<condition::ConditionSummary> condition;
  std::optional<SlotGlance> slot;
};
constexpr auto json_record(json::tag_t<LeaseSummary>) {
  using json::field;
  using L = LeaseSummary;
  return json::record<L>(
      "LeaseSummary", field("id", &L::id), field("airframe_id", &L::airframe_id),
      field("holder", &L::holder), field("state", &L::state),
      field("token", &L::token).defaulted().omit_when_none(),
      field("acquired_at", &L::acquired_at), field("expires_at", &L::expires_at),
      field("max_until", &L::max_until), field("last_heartbeat", &L::last_heartbeat),
      field("heartbeat_seconds", &L::heartbeat_seconds),
      field("base_version_id", &L::base_version_id).defaulted().omit_when_none(),
      field("ended_at", &L::ended_at).defaulted().omit_when_none(),
      field("condition", &L::condition).defaulted().omit_when_none(),
      field("slot", &L::slot).defaulted().omit_when_none());
}

// The body of the heartbeat and release requests (written only).
struct LeaseTokenRequest {
  std::optional<std::int64_t> token;
  std::optional<std::string> reason;
};
constexpr auto json_record(json::tag_t<LeaseTokenRequest>) {
  using json::field;
  using L = LeaseTokenRequest;
  return json::record<L>("LeaseTokenRequest", field("token", &L::token).defaulted().omit_when_none(),
                         field("reason", &L::reason).defaulted().omit_when_none());
}

// POST /api/v1/airframes/{platform_id}/lease without a body.
[[nodiscard]] ApiResult<LeaseSummary> request_lease(const ApiClient& client,
                                                    std::string_view platform_id);
// POST /api/v1/leases/{lease_id}/heartbeat.
[[nodiscard]] ApiResult<LeaseSummary> lease_heartbeat(const ApiClient& client,
                                                      std::string_view lease_id,
                                                      const LeaseTokenRequest& request);
// POST /api/v1/leases/{lease_id}/release.
[[nodiscard]] ApiResult<LeaseSummary> release_lease(const ApiClient& client,
                                                    std::string_view lease_id,
                                                    std::optional<std::int64_t> token,
                                                    std::optional<std::string> reason);

// Who holds an airframe that could not be leased, and until when.
struct LeasedByOther {
  std::string holder;  // the holder's name, else handle, else "another pilot"
  std::string until;   // the lease's end, else "later"
};
// The facts of a "leased_by_other" refusal; none for any other failure.
[[nodiscard]] std::optional<LeasedByOther> leased_by_other(const ApiClientError& error);

// A heartbeat or release refused because the lease no longer exists: the codes "not_found",
// "lease_closed", "stale_lease", or the status 404 or 412.
[[nodiscard]] bool lease_gone(const ApiClientError& error);

}  // namespace tdw::api
