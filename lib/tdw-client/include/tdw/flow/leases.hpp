// Leases: booking an airframe, keeping the booking alive with heartbeats, merging the platform's
// lease answers into the airframe's record, and classifying the errors of lease calls.
#pragma once

#include <string>
#include <utility>

#include "tdw/api/client.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/registry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// The booking: the platform id (flow::platform_id) and the lease; HeldByOther names who holds
// the airframe and until when ("another pilot", "later" when the refusal does not say).
[[nodiscard]] FlowResult<std::pair<std::string, api::LeaseSummary>> post_lease(
    const api::ApiClient& client, state::LocalState& state, const AirframeKey& key);
[[nodiscard]] FlowResult<api::LeaseSummary> acquire_lease(const api::ApiClient& client,
                                                          state::LocalState& state,
                                                          const registry::RegistryBlock& block);

// A heartbeat of the lease held on this PC (NotBooked without one, nothing sent); a lost
// booking drops the local lease (NoLongerYours), any other failure keeps it.
[[nodiscard]] FlowResult<api::LeaseSummary> send_heartbeat(const api::ApiClient& client,
                                                           state::LocalState& state,
                                                           const registry::RegistryBlock& block);

// Puts a lease answer that carries a token into the record of `hs_uuid` (with its condition,
// when it carries one); creates no record.
void merge_lease(state::LocalState& state, std::string_view hs_uuid,
                 const api::LeaseSummary& lease);

// A lease call's answer unchanged, or its error by the lost-booking rule.
[[nodiscard]] FlowResult<api::LeaseSummary> classify_release_error(
    api::ApiResult<api::LeaseSummary> result, state::LocalState& state, const AirframeKey& key,
    bool missing_means_lost);

}  // namespace tdw::flow
