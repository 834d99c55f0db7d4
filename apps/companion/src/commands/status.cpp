// The status rows: every airframe of this PC's airframe.db, then the member's airframes on the
// platform that are not here, each joined with the local state and the returns waiting for it.
#include <fmt/format.h>

#include <map>

#include "commands/bodies.hpp"
#include "commands/status.hpp"
#include "forms.hpp"
#include "logs.hpp"
#include "tdw/api/account.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/state/store.hpp"

namespace tdw::commands {
namespace {

// Drops the lease that the platform no longer shows from the state file, read and written under
// its lock: only that lease goes, so a version or a return stored by a flow since `local` was read
// stays, and a newer booking of the airframe is kept. `local`'s record becomes the file's.
std::expected<void, std::string> forget_lease(const std::filesystem::path& home,
                                              state::LocalState& local, const std::string& hs_uuid,
                                              const state::LeaseState& lost) {
  auto stored = state::update(home, [&](state::LocalState& file) {
    auto* record = state::airframe(file, hs_uuid);
    if (record && record->lease && record->lease->id == lost.id) record->lease.reset();
  });
  if (!stored) return std::unexpected(state::fmt_error(stored.error()));
  if (const auto* record = state::airframe(*stored, hs_uuid)) {
    local.airframes.insert_or_assign(hs_uuid, *record);
  } else {
    local.airframes.erase(hs_uuid);
  }
  return {};
}

}  // namespace

std::expected<std::vector<forms::StatusAnswerRow>, std::string> compute_status(app::Handle& app) {
  app::AppState& state = app.state();
  auto airframes = app::airframes_dir(state);
  if (!airframes) return std::unexpected(airframes.error().message());
  auto registry = registry::read_airframe_db(*airframes / "airframe.db");
  if (!registry) return std::unexpected(registry::fmt_read_error(registry.error()));

  bool signed_in = true;
  auto client = app::build_client(state);
  if (!client) {
    logs::warn(*state.log, fmt::format("{}; showing the public view", client.error().message()));
    signed_in = false;
    auto anonymous = api::new_client(app::api_url(state), std::nullopt);
    if (!anonymous) return std::unexpected(api::format_error(anonymous.error()));
    client = std::move(*anonymous);
  } else {
    signed_in = app::has_credential(state);
  }

  auto local = app::load_local_state(state);
  if (!local) return std::unexpected(local.error().message());

  std::vector<local::StatusRow> rows;
  api::ApiResult<flow::ScopeLists> lists = flow::ScopeLists{};
  if (signed_in) lists = flow::list_airframes_all_scopes(*client);
  if (!lists) {
    const std::string error = api::format_error(lists.error());
    logs::warn(*state.log,
               fmt::format("the platform could not be read; the rows are this PC's alone: {}",
                           error));
    rows = local::status_rows(*airframes, registry->blocks, *local,
                              fmt::format("Corvane could not be reached: {}", error));
  } else {
    if (!local->user && signed_in) {
      if (auto me = api::get_me(*client)) {
        local->user = me->user;
        // Only the user is written: whatever another task stored meanwhile stays.
        auto saved = state::update(state.home, [&](state::LocalState& file) {
          file.user = me->user;
        });
        if (saved) {
          logs::info(*state.log,
                     fmt::format("signed in as {}: remembered", me->user.handle));
        } else {
          logs::warn(*state.log, fmt::format("cannot remember who is signed in: {}",
                                             state::fmt_error(saved.error())));
        }
      } else {
        logs::warn(*state.log, fmt::format("who is signed in could not be read: {}",
                                           api::format_error(me.error())));
      }
    }
    std::map<std::string, state::LeaseState> leases_read;
    for (const auto& [uuid, record] : local->airframes) {
      if (record.lease) leases_read.emplace(uuid, *record.lease);
    }
    for (const auto& hs_uuid : local::state_airframes(*local, *lists)) {
      logs::info(*state.log,
                 fmt::format("{} is no longer yours on the platform: forgotten here", hs_uuid));
      if (auto r = forget_lease(state.home, *local, hs_uuid, leases_read.at(hs_uuid)); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    rows = local::collect_rows(*airframes, registry->blocks, *lists, *local);
  }

  auto pending = local::pending_returns(state.home);
  if (!pending) return std::unexpected(pending.error().message());
  auto held = local::held_conflicts(state.home);
  if (!held) return std::unexpected(held.error().message());

  std::vector<forms::StatusAnswerRow> answer;
  answer.reserve(rows.size());
  for (auto& row : rows) {
    forms::StatusAnswerRow r{std::move(row), 0, 0};
    for (const auto& [folder, entry] : *pending) r.pending_outbox += entry.hs_uuid == r.row.uuid;
    for (const auto& [folder, entry] : *held) r.local_conflicts += entry.hs_uuid == r.row.uuid;
    answer.push_back(std::move(r));
  }
  app.refresh_tray();
  return answer;
}

Answer status(app::Handle& app, const std::string&) {
  auto rows = compute_status(app);
  if (!rows) return failed(std::move(rows.error()));
  return ok_json(forms::status_rows(*rows));
}

}  // namespace tdw::commands
