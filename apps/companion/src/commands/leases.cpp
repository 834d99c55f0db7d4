// Giving up the booking this PC holds on an airframe without returning a flight, and the list of
// an airframe's stored versions.
#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "logs.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/json.hpp"
#include "tdw/state/store.hpp"

namespace tdw::commands {
namespace {

// Both commands first settle on an AirframeKey, taken from what this PC already knows and
// otherwise from a lookup on the platform, and make their platform call with it. A release works
// inside start_airframe_work and stores the airframe's record whether or not the platform accepted
// it. The version list loads the local state itself and stores the record before it asks for the
// list. Errors travel up as text, and the command turns them into a failed answer.
std::expected<api::LeaseSummary, std::string> release_lease(app::AppState& state,
                                                            const std::string& hs_uuid) {
  auto work = start_airframe_work(state, hs_uuid);
  if (!work) return std::unexpected(std::move(work.error()));
  const registry::RegistryBlock* block = work->block();

  // Set inside the lambda and read after it. It stays empty only when the platform lookup fails,
  // and the uuid to store under then comes from record_uuid.
  std::optional<flow::AirframeKey> key;
  auto outcome = [&]() -> std::expected<api::LeaseSummary, std::string> {
    if (block != nullptr) {
      key = flow::airframe_key(*block);
    } else if (auto found = flow::platform_row(work->client, work->local, hs_uuid)) {
      key = *found;
    } else {
      return std::unexpected(flow::fmt_error(found.error()));
    }
    // The release needs the id and token of the lease recorded here; without one it ends before
    // the platform is called.
    auto lease = flow::lease_of(work->local, *key);
    if (!lease) return std::unexpected(flow::fmt_error(lease.error()));
    auto released = flow::classify_release_error(
        api::release_lease(work->client, lease->id, lease->token, std::nullopt), work->local, *key,
        true);
    if (!released) return std::unexpected(flow::fmt_error(released.error()));
    // Reached only once the release counts as done. The lease goes from the state in memory here,
    // and store_airframe below saves that.
    state::clear_lease(work->local, key->hs_uuid);
    return std::move(*released);
  }();

  // A record found on the platform is kept under the uuid the lookup recorded it by.
  const std::string uuid = key ? key->hs_uuid : record_uuid(work->local, block, hs_uuid);
  // Runs after a failed release too. A store error takes the place of the outcome, even of a
  // release the platform accepted.
  if (auto stored = state::store_airframe(work->local, state.home, uuid); !stored) {
    return std::unexpected(state::fmt_error(stored.error()));
  }
  return outcome;
}

}  // namespace

Answer release(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "release", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  app::AppState& state = app.state();
  auto outcome = release_lease(state, *hs_uuid);
  if (outcome) {
    logs::info(*state.log, fmt::format("released {}", *hs_uuid));
  } else {
    logs::warn(*state.log, fmt::format("release {}: {}", *hs_uuid, outcome.error()));
  }
  // Before the error check, so the tray is refreshed after a refused release as well.
  app.refresh_tray();
  if (!outcome) return failed(std::move(outcome.error()));
  return ok_json(json::write_compact(*outcome));
}

Answer versions(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "versions", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  app::AppState& state = app.state();
  auto client = app::signed_in_client(state);
  if (!client) return failed(client.error().message());
  auto local = app::load_local_state(state);
  if (!local) return failed(local.error().message());

  flow::AirframeKey key;
  const std::string uuid = record_uuid(*local, nullptr, *hs_uuid);
  // A record on this PC gives the key without a lookup; the platform is asked only when there is
  // none.
  if (const auto* record = state::airframe(*local, uuid)) {
    key = {uuid, record->reg};
  } else if (auto found = flow::platform_row(*client, *local, *hs_uuid)) {
    key = *found;
  } else {
    return failed(flow::fmt_error(found.error()));
  }
  auto platform_id = flow::platform_id(*client, *local, key);
  if (!platform_id) return failed(flow::fmt_error(platform_id.error()));
  // Saved before the list is fetched, so a platform id found just now is kept even if the listing
  // fails.
  if (auto stored = state::store_airframe(*local, state.home, key.hs_uuid); !stored) {
    return failed(state::fmt_error(stored.error()));
  }
  auto list = api::list_versions(*client, *platform_id, 50);
  if (!list) return failed(api::format_error(list.error()));
  return ok_json(json::write_compact(list->items));
}

}  // namespace tdw::commands
