// An airframe of this PC on the platform: its platform id (from state.json first, then from the
// platform's lists), the lists of every scope the member sees, a user's query resolved to one
// airframe, and the rule that turns a platform error about an airframe into a FlowError, with the
// answers that mean that the member's booking is gone.
//
// Nothing here writes state.json: what is learned stays in the caller's LocalState, which the
// caller stores with state::store_airframe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/airframes.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/registry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// The platform's lists of the three scopes, always in this order.
struct ScopeLists {
  std::vector<api::AirframeSummary> mine;
  std::vector<api::AirframeSummary> member;
  std::vector<api::AirframeSummary> public_;

  // The first row of `hs_uuid` in mine, member, public (compared byte for byte), and which list
  // it came from (1 mine, 2 member, 3 public).
  [[nodiscard]] const api::AirframeSummary* find(std::string_view hs_uuid,
                                                 int* list = nullptr) const;
};

// The lists of "mine", "member" and "public", fetched at the same time. Without a bearer token
// (nobody signed in) three empty lists, and no request. The first request to fail decides the
// error.
[[nodiscard]] api::ApiResult<ScopeLists> list_airframes_all_scopes(const api::ApiClient& client);

// The platform id of an airframe: a record in the state answers as stored (even empty), without
// a request; otherwise the lists are searched and the record is created with the platform id,
// the key's reg and the row's name. NotShared when no list holds it.
[[nodiscard]] FlowResult<std::string> platform_id(const api::ApiClient& client,
                                                  state::LocalState& state, const AirframeKey& key);
[[nodiscard]] FlowResult<std::string> platform_id_for(const api::ApiClient& client,
                                                      state::LocalState& state,
                                                      const registry::RegistryBlock& block);

// The one airframe that a user's query (a uuid or a registration) names: a record of that uuid in
// the state, else a row of that uuid, else the rows of that registration (letter case aside).
// UnknownAirframe, or AmbiguousRegistration with the uuids in byte order.
[[nodiscard]] FlowResult<AirframeKey> platform_row(const api::ApiClient& client,
                                                   state::LocalState& state,
                                                   std::string_view query);

// The lost-booking rule for one platform call's error: the codes "not_found", "lease_closed",
// "stale_lease", or the status 404 or 412 (a 404 only when `missing_means_lost`), drop the local
// lease and answer NoLongerYours with the code (or "gone"); every other error becomes Api.
[[nodiscard]] FlowError classify_airframe_error(api::ApiClientError error, state::LocalState& state,
                                                const AirframeKey& key, bool missing_means_lost);

template <class T>
[[nodiscard]] FlowResult<T> classify_airframe_result(api::ApiResult<T> result,
                                                     state::LocalState& state,
                                                     const registry::RegistryBlock& block,
                                                     bool missing_means_lost) {
  if (result) return std::move(*result);
  return std::unexpected(classify_airframe_error(std::move(result.error()), state,
                                                 airframe_key(block), missing_means_lost));
}

// The first version of the list with that id; none without an id or a match.
[[nodiscard]] std::optional<api::VersionSummary> find_version(
    const std::vector<api::VersionSummary>& versions, const std::optional<std::string>& id);

}  // namespace tdw::flow
