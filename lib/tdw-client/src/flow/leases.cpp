/*
 * Requests leases and renews them by heartbeat, copying what the platform answers into the local
 * airframe record. Both paths store through merge_lease. A failed heartbeat goes through the
 * shared error classification, which may clear the stored lease.
 */
#include "tdw/flow/leases.hpp"

#include "tdw/flow/identity.hpp"
#include "tdw/state/store.hpp"

namespace tdw::flow {

FlowResult<std::pair<std::string, api::LeaseSummary>> post_lease(const api::ApiClient& client,
                                                                 state::LocalState& state,
                                                                 const AirframeKey& key) {
  auto id = platform_id(client, state, key);
  if (!id) return std::unexpected(std::move(id.error()));
  auto lease = api::request_lease(client, *id);
  if (!lease) {
    // Checked first so that a lease held by someone else reaches the caller with its holder and
    // end time instead of as a plain client error.
    if (auto held = api::leased_by_other(lease.error())) {
      return std::unexpected(FlowError::HeldByOther{key.reg, held->holder, held->until});
    }
    return std::unexpected(FlowError(std::move(lease.error())));
  }
  // Must come before the return below, which moves the lease away.
  merge_lease(state, key.hs_uuid, *lease);
  return std::pair{std::move(*id), std::move(*lease)};
}

FlowResult<api::LeaseSummary> acquire_lease(const api::ApiClient& client, state::LocalState& state,
                                            const registry::RegistryBlock& block) {
  auto booked = post_lease(client, state, airframe_key(block));
  if (!booked) return std::unexpected(std::move(booked.error()));
  return std::move(booked->second);
}

FlowResult<api::LeaseSummary> send_heartbeat(const api::ApiClient& client, state::LocalState& state,
                                             const registry::RegistryBlock& block) {
  auto held = session_lease(state, block);
  if (!held) return std::unexpected(std::move(held.error()));
  // Passing true makes a 404 count as a lost lease, so the stored one is cleared and the caller
  // gets NoLongerYours.
  auto answer = classify_release_error(
      api::lease_heartbeat(client, held->id, api::LeaseTokenRequest{held->token, std::nullopt}),
      state, airframe_key(block), true);
  if (!answer) return answer;
  merge_lease(state, block.uuid, *answer);
  return answer;
}

void merge_lease(state::LocalState& state, std::string_view hs_uuid,
                 const api::LeaseSummary& lease) {
  auto* record = state::airframe(state, hs_uuid);
  // An answer without a token changes nothing, so the earlier lease, its expiry and the condition
  // all stay.
  if (!record || !lease.token) return;
  record->lease = state::LeaseState{lease.id,         *lease.token,    lease.acquired_at,
                                    lease.expires_at, lease.max_until, lease.base_version_id};
  // A missing condition keeps the recorded one, whereas the lease above is replaced whole.
  if (lease.condition) record->condition = *lease.condition;
}

FlowResult<api::LeaseSummary> classify_release_error(api::ApiResult<api::LeaseSummary> result,
                                                     state::LocalState& state,
                                                     const AirframeKey& key,
                                                     bool missing_means_lost) {
  // Success passes straight through; the state is touched only on failure.
  if (result) return std::move(*result);
  return std::unexpected(
      classify_airframe_error(std::move(result.error()), state, key, missing_means_lost));
}

}  // namespace tdw::flow
