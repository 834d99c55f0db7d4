/*
 * Carries out the steps of a booked session between the simulator's plugin and the platform:
 * maintenance, live updates, cockpit sharing, crew seats and the release of the lease. Most steps
 * take the lease from the local state, read the plugin or its files, and then call the platform.
 * The tracker and the two memories belong to the caller and must be kept from call to call. Their
 * marks of what the platform has taken move only after a call succeeds, so a failed step is tried
 * again the next time.
 */
#include "tdw/flow/session_steps.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tdw/api/condition.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/live.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/plugin_sync.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/simwatch/datarefs.hpp"
#include "tdw/simwatch/tracks.hpp"
#include "tdw/state/store.hpp"

namespace tdw::flow {

namespace webapi = simwatch::webapi;

namespace {

// A longer backlog of events is spread over several updates, 200 in each.
constexpr std::size_t kEventsPerUpdate = 200;
constexpr std::size_t kTrailPoints = 120;
constexpr std::int64_t kRecentSeconds = 120;

// Points into the state's map, so the result is valid only while that entry stays there. Null when
// the airframe has no record.
const state::AirframeState* record_of(const state::LocalState& state,
                                      const registry::RegistryBlock& airframe) {
  auto it = state.airframes.find(airframe.uuid);
  return it == state.airframes.end() ? nullptr : &it->second;
}

double ratio(float value) { return std::clamp(static_cast<double>(value), 0.0, 1.0); }

// An empty file gives an empty text, not none: inserting nothing sets the fail bit on `text`,
// while only `in` is tested.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

// The lease and the platform id are settled before anything is sent, so an airframe that is not
// booked fails without a maintenance request.
FlowResult<condition::ConditionSummary> post_maintenance(const Env& env, state::LocalState& state,
                                                         const registry::RegistryBlock& airframe,
                                                         simwatch::SimProbe& probe,
                                                         MaintenanceAction action) {
  auto lease = session_lease(state, airframe);
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto platform_id = platform_id_for(env.client, state, airframe);
  if (!platform_id) return std::unexpected(std::move(platform_id.error()));

  api::MaintenanceRequest request;
  request.lease_token = lease->token;
  request.action = std::string(action_key(action));
  if (probe.poll().running()) {
    const auto* api = probe.webapi();
    auto live = api != nullptr ? webapi::read_live_condition(*api)
                               : webapi::WebResult<std::optional<condition::LiveCondition>>();
    // While the simulator runs, the request must carry its live condition. No web API, a failed
    // read and an empty answer all stop here, before the platform is asked. With the simulator
    // closed, `sim` stays unset.
    if (api == nullptr || !live || !*live) {
      return std::unexpected(FlowError(FlowError::PluginStateUnreadable{airframe.reg}));
    }
    request.sim = **live;
  }
  auto answer = classify_airframe_result(api::start_maintenance(env.client, *platform_id, request),
                                         state, airframe, false);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An airframe without a record still gets the maintenance: the answer is pushed and returned,
  // just not stored.
  if (auto it = state.airframes.find(airframe.uuid); it != state.airframes.end()) {
    it->second.condition = *answer;
  }
  push_condition(probe, *answer, env.clock);
  return *answer;
}

// A failure here is silent and leaves the stored condition as it was, so callers cannot tell a
// refresh from none.
void refresh_condition(const Env& env, state::LocalState& state,
                       const registry::RegistryBlock& airframe) {
  auto platform_id = platform_id_for(env.client, state, airframe);
  if (!platform_id) return;
  auto detail = api::get_airframe(env.client, *platform_id);
  if (!detail) return;
  if (auto it = state.airframes.find(airframe.uuid); it != state.airframes.end()) {
    it->second.condition = detail->ledger.condition;
  }
}

// Sends one update per call. Without a lease or a web API it returns silently; a failed read of
// the plugin and a missing dirt value are reported through the tracker.
void publish_live(const Env& env, const state::LocalState& state,
                  const registry::RegistryBlock& airframe, const simwatch::SimProbe& probe,
                  const std::optional<std::filesystem::path>& spool_folder, LiveTracker& tracker) {
  const auto* record = record_of(state, airframe);
  if (record == nullptr || !record->lease) return;
  const auto* api = probe.webapi();
  if (api == nullptr) return;
  auto dirt = webapi::read_dirt(*api);
  if (!dirt) {
    report_live_result(tracker, "the plugin could not be read: " + dirt.error().message(),
                       env.reporter);
    return;
  }
  if (!*dirt) {
    report_live_result(tracker,
                       std::string("the plugin answers no dirt: no flight loaded in X-Plane yet"),
                       env.reporter);
    return;
  }

  api::LiveUpdate update;
  update.lease_token = record->lease->token;
  auto events = collect_spool_events(state, airframe, spool_folder, env.clock);
  // With 250 events sent and 600 in the list, this skips 250 and takes 200, leaving 150 for the
  // next call. If the list is shorter than the count, `skip` stops at its end and `take` is 0,
  // which keeps the subtraction from wrapping.
  const std::size_t skip = std::min<std::size_t>(tracker.events_sent, events.size());
  const std::size_t take = std::min(kEventsPerUpdate, events.size() - skip);
  update.events.assign(
      std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(skip)),
      std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(skip + take)));
  update.events_before = static_cast<std::int64_t>(tracker.events_sent);
  update.windshield_bugs = ratio((*dirt)->windshield);
  update.exterior_dirt = ratio((*dirt)->exterior);
  update.cabin_dirt = ratio((*dirt)->cabin);
  if (spool_folder) {
    const std::int64_t recent = env.clock.wall_seconds() - kRecentSeconds;
    // The trail goes on from the last point sent, or starts two minutes back if none was. At time
    // 1000 with the last point at 700, the tracks are read from 700 for the trail, but the
    // position must be from 880 or later. With the last point at 990, reading still starts at 880
    // for the position.
    const std::int64_t path_since = tracker.last_path_t.value_or(recent);
    tracker.tracks.read(tracks_folder(*spool_folder), std::min(recent, path_since), env.clock);
    update.position = tracker.tracks.latest_position(recent);
    update.path = tracker.tracks.latest_trail(path_since, kTrailPoints);
  }

  auto answer = api::publish_live(env.client, record->platform_id, update);
  if (!answer) {
    report_live_result(tracker, api::format_error(answer.error()), env.reporter);
    return;
  }
  report_live_result(tracker, answer->seq, env.reporter);
  // The platform's own count decides where the next update starts, not `skip + take`. After a
  // failed call the old count stands, and the same events go out again.
  tracker.events_sent = static_cast<std::uint64_t>(std::max<std::int64_t>(answer->events_count, 0));
  // An empty trail keeps the old mark, so the next one still joins on to the last point sent.
  if (!update.path.empty()) tracker.last_path_t = update.path.back().t;
  (void)raise_plugin_dirt(*api, **dirt, *answer);
}

// Reports changes only, as the same result can come back on every update. The first success is
// announced once; a refusal is announced when its text differs from the last one. A success clears
// that text, so the same refusal is announced again afterwards.
void report_live_result(LiveTracker& tracker, const LiveResult& result, Reporter& reporter) {
  if (const auto* seq = std::get_if<std::int64_t>(&result)) {
    tracker.last_refusal.reset();
    if (!tracker.published) {
      tracker.published = true;
      reporter.session_event(SessionEvent{SessionEvent::LivePublished{*seq}});
    }
    return;
  }
  const auto& text = std::get<std::string>(result);
  if (tracker.last_refusal == text) return;
  tracker.last_refusal = text;
  reporter.session_event(SessionEvent{SessionEvent::LiveRefused{text}});
}

void share_cockpit(const Env& env, const state::LocalState& state,
                   const registry::RegistryBlock& airframe,
                   const std::optional<std::filesystem::path>& spool_folder,
                   CockpitMemory& memory) {
  if (!spool_folder) return;
  auto path = user_cfg_path(*spool_folder);
  if (!path) return;
  auto text = read_text_file(*path);
  if (!text) return;
  auto settings = read_netlink_settings(*text);
  // A secret already shared is not sent again; a changed one is.
  if (!settings || !settings->enabled || memory.key == settings->secret) return;
  const auto* record = record_of(state, airframe);
  if (record == nullptr || !record->lease) return;
  api::CockpitShare share{settings->secret, api::cockpit_note(settings->user_name.value_or(""))};
  // A failed share leaves memory.key alone, so the next call tries again.
  if (!api::share_cockpit(env.client, record->platform_id, share)) return;
  memory.key = settings->secret;
  env.reporter.session_event(SessionEvent{SessionEvent::CockpitShared{settings->user_name}});
}

// Returns the seat only when this call has just joined it. None covers all the rest: no shared
// cockpit, an unchanged seat, or a failed join.
std::optional<SharedCockpit> sync_crew(const api::ApiClient& client, std::string_view platform_id,
                                       const simwatch::SimProbe& probe, CrewMemory& memory) {
  const auto* api = probe.webapi();
  auto seat = api != nullptr ? read_shared_cockpit(*api) : std::nullopt;
  if (!seat) {
    // The seat is forgotten only once the platform has accepted the leave; until then each call
    // without a seat asks again.
    if (memory.seat && api::leave_crew(client, platform_id)) memory.seat.reset();
    return std::nullopt;
  }
  if (memory.seat == seat) return std::nullopt;
  api::CrewJoinRequest place{seat->guest, seat->role, seat->pilot_seat, seat->zone};
  // A changed seat is joined directly, without leaving the old one first.
  if (!api::join_crew(client, platform_id, place)) return std::nullopt;
  memory.seat = seat;
  return seat;
}

// True means that the lease is no longer held, either released now or already lost. False covers a
// missing lease and any other failure.
bool release_session_lease(const Env& env, state::LocalState& state,
                           const registry::RegistryBlock& airframe) {
  auto lease = lease_of(state, airframe_key(airframe));
  if (!lease) return false;
  auto outcome =
      classify_release_error(api::release_lease(env.client, lease->id, lease->token, std::nullopt),
                             state, airframe_key(airframe), true);
  if (outcome) {
    state::clear_lease(state, airframe.uuid);
    return true;
  }
  // A lease that the platform says is no longer ours needs no release, so this counts as success.
  return outcome.error().is<FlowError::NoLongerYours>();
}

}  // namespace tdw::flow
