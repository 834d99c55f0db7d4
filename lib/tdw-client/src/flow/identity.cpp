/*
 * Ties an airframe's local uuid and registration to its platform id, and decides whether a failed
 * platform call means that the lease is lost. Lookups try the local state first and fetch the
 * three scope lists only on a miss. A row found that way is written back through learn. Callers
 * own the LocalState passed in, and a lookup or an error classification may change it.
 */
#include "tdw/flow/identity.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "tdw/state/store.hpp"

namespace tdw::flow {
namespace {

void learn(state::LocalState& state, std::string_view hs_uuid, const api::AirframeSummary& row,
           std::string_view reg) {
  auto& record = state::airframe_entry(state, hs_uuid, row.id, reg);
  record.platform_name = row.name;
}

}  // namespace

// Scopes are searched in the order mine, member, public_, so a uuid present in several yields its
// earliest row. The list output becomes 1, 2 or 3 to match, and stays untouched when nothing is
// found. The pointer refers into this object's vectors and must not outlive them.
const api::AirframeSummary* ScopeLists::find(std::string_view hs_uuid, int* list) const {
  int n = 0;
  for (const auto* rows : {&mine, &member, &public_}) {
    ++n;
    for (const auto& row : *rows) {
      if (row.hs_uuid == hs_uuid) {
        if (list) *list = n;
        return &row;
      }
    }
  }
  return nullptr;
}

// Without a token the answer is three empty lists, not an error, so platform_id then reports
// NotShared and platform_row UnknownAirframe.
api::ApiResult<ScopeLists> list_airframes_all_scopes(const api::ApiClient& client) {
  if (!client.token) return ScopeLists{};
  // The three scopes run at once, each paging through its list by itself: the first on the
  // calling thread, over the connection it keeps to the platform, the other two on threads of
  // their own (each opens a connection; one more thread and connection cost more than the
  // request). The first one to fail, in the order they finish, decides the answer.
  struct Shared {
    std::mutex mutex;
    std::array<std::optional<api::ApiResult<std::vector<api::AirframeSummary>>>, 3> results;
    std::optional<api::ApiClientError> first_error;
  } shared;
  constexpr std::array<std::string_view, 3> scopes = {"mine", "member", "public"};
  auto list = [&](std::size_t i) {
    auto rows = api::list_airframes(client, scopes[i], std::nullopt);
    std::lock_guard lock(shared.mutex);
    // The error is copied before rows is moved on the next line; swapping the two would read a
    // moved-from result.
    if (!rows && !shared.first_error) shared.first_error = rows.error();
    shared.results[i] = std::move(rows);
  };
  std::array<std::thread, 2> threads;
  for (std::size_t i = 0; i < threads.size(); ++i) threads[i] = std::thread(list, i + 1);
  list(0);
  // Both threads write to shared, which lives on this stack frame, so they must be joined before
  // it is read without the lock or goes out of scope.
  for (auto& t : threads) t.join();
  if (shared.first_error) return std::unexpected(std::move(*shared.first_error));
  // The double dereference is sound only past the error check: by then each slot is filled and
  // holds rows.
  return ScopeLists{std::move(**shared.results[0]), std::move(**shared.results[1]),
                    std::move(**shared.results[2])};
}

FlowResult<std::string> platform_id(const api::ApiClient& client, state::LocalState& state,
                                    const AirframeKey& key) {
  if (const auto* record = state::airframe(state, key.hs_uuid)) return record->platform_id;
  auto lists = list_airframes_all_scopes(client);
  if (!lists) return std::unexpected(FlowError(std::move(lists.error())));
  const auto* row = lists->find(key.hs_uuid);
  if (!row) return std::unexpected(FlowError::NotShared{key.reg});
  learn(state, key.hs_uuid, *row, key.reg);
  return row->id;
}

FlowResult<std::string> platform_id_for(const api::ApiClient& client, state::LocalState& state,
                                        const registry::RegistryBlock& block) {
  return platform_id(client, state, airframe_key(block));
}

// The query may be an exact uuid or a registration in any ASCII case; uuid matches are tried
// first, locally and then in the lists.
FlowResult<AirframeKey> platform_row(const api::ApiClient& client, state::LocalState& state,
                                     std::string_view query) {
  if (const auto* record = state::airframe(state, query)) {
    return AirframeKey{std::string(query), record->reg};
  }
  auto lists = list_airframes_all_scopes(client);
  if (!lists) return std::unexpected(FlowError(std::move(lists.error())));
  const api::AirframeSummary* row = lists->find(query);
  if (!row) {
    std::vector<const api::AirframeSummary*> by_reg;
    for (const auto* rows : {&lists->mine, &lists->member, &lists->public_}) {
      for (const auto& r : *rows) {
        if (equal_ignoring_ascii_case(r.reg, query)) by_reg.push_back(&r);
      }
    }
    // One row per uuid, in byte order of the uuids; the first row of each uuid is kept.
    std::stable_sort(by_reg.begin(), by_reg.end(),
                     [](const auto* a, const auto* b) { return a->hs_uuid < b->hs_uuid; });
    // Unique drops only adjacent duplicates, hence the sort. An airframe listed under both mine
    // and public gives two rows with one uuid; the stable sort keeps the mine row in front, one
    // row remains, and the registration is not ambiguous.
    by_reg.erase(std::unique(by_reg.begin(), by_reg.end(),
                             [](const auto* a, const auto* b) { return a->hs_uuid == b->hs_uuid; }),
                 by_reg.end());
    if (by_reg.empty()) return std::unexpected(FlowError::UnknownAirframe{std::string(query)});
    if (by_reg.size() > 1) {
      std::vector<std::string> uuids;
      for (const auto* r : by_reg) uuids.push_back(r->hs_uuid);
      return std::unexpected(
          FlowError::AmbiguousRegistration{std::string(query), std::move(uuids)});
    }
    row = by_reg.front();
  }
  learn(state, row->hs_uuid, *row, row->reg);
  return AirframeKey{row->hs_uuid, row->reg};
}

// A lost lease is cleared from the state and becomes NoLongerYours; other errors pass through
// unchanged. With missing_means_lost false, a 404 is an ordinary error even if its code is
// not_found, while a stale_lease refusal with another status still counts as lost.
FlowError classify_airframe_error(api::ApiClientError error, state::LocalState& state,
                                  const AirframeKey& key, bool missing_means_lost) {
  using E = api::ApiClientError;
  const auto* refusal = error.get<E::Api>();
  const auto* unexpected = error.get<E::UnexpectedAnswer>();
  // Stays empty for errors that carry no status; an empty optional equals no number, so those
  // match neither 404 nor 412.
  std::optional<std::uint16_t> status;
  if (refusal) status = refusal->status;
  if (unexpected) status = unexpected->status;

  bool lost = false;
  std::string reason;
  if (!missing_means_lost && status == 404) {
    lost = false;
  } else if (refusal && (refusal->code == "not_found" || refusal->code == "lease_closed" ||
                         refusal->code == "stale_lease")) {
    lost = true;
    // Copied because refusal points into error, which is moved from if it is passed on.
    reason = refusal->code;
  } else if (status == 404 || status == 412) {
    lost = true;
    reason = refusal ? refusal->code : std::string("gone");
  }
  if (!lost) return FlowError(std::move(error));
  state::clear_lease(state, key.hs_uuid);
  return FlowError::NoLongerYours{key.reg, std::move(reason)};
}

// An absent id and an id with no match both give nullopt; a hit is returned as a copy.
std::optional<api::VersionSummary> find_version(const std::vector<api::VersionSummary>& versions,
                                                const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const auto& v : versions) {
    if (v.id == *id) return v;
  }
  return std::nullopt;
}

}  // namespace tdw::flow
