// The fly session's small platform steps, one function each: a maintenance job, the airframe's
// condition refreshed, the live update, the cockpit share, the crew seat, and the release at the
// session limit. Each sends at most what its occasion needs and remembers what it sent; the loop
// decides when each runs and what its answer does to the session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "tdw/api/client.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/flow/cockpit.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/maintenance.hpp"
#include "tdw/registry.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/simwatch/tracks.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// What the live updates of one session remember.
struct LiveTracker {
  std::optional<std::string> last_refusal;  // the text last reported as live_refused
  bool published = false;                   // live_published was reported
  std::uint64_t events_sent = 0;            // the session's spool events the platform has taken
  std::optional<std::int64_t> last_path_t;  // the newest trail point sent
  // The tracks folder as read so far: each update reads only what the plug-in appended since.
  simwatch::events::TrackTail tracks;
};

// The key last shared with the platform. A credential: never logged or shown.
struct CockpitMemory {
  std::optional<std::string> key;
};

// The seat last sent to the platform.
struct CrewMemory {
  std::optional<SharedCockpit> seat;
};

// Posts one maintenance job with the aircraft's state (read from X-Plane while it runs); the
// answer's condition replaces the record's (in memory) and goes into the plug-in.
[[nodiscard]] FlowResult<condition::ConditionSummary> post_maintenance(
    const Env& env, state::LocalState& state, const registry::RegistryBlock& airframe,
    simwatch::SimProbe& probe, MaintenanceAction action);

// The airframe's condition on the platform replaces the record's (in memory); failures dropped.
void refresh_condition(const Env& env, state::LocalState& state,
                       const registry::RegistryBlock& airframe);

// The next page of the session's spool events (200 at most), the plug-in's dirt, the latest
// position and trail; reports live_published once and live_refused once per distinct text.
void publish_live(const Env& env, const state::LocalState& state,
                  const registry::RegistryBlock& airframe, const simwatch::SimProbe& probe,
                  const std::optional<std::filesystem::path>& spool_folder, LiveTracker& tracker);

// The result of one live update: the accepted `seq`, or the failure's text.
using LiveResult = std::variant<std::int64_t, std::string>;
void report_live_result(LiveTracker& tracker, const LiveResult& result, Reporter& reporter);

// Shares the netlink key of user.cfg when it is switched on and changed; failures dropped.
void share_cockpit(const Env& env, const state::LocalState& state,
                   const registry::RegistryBlock& airframe,
                   const std::optional<std::filesystem::path>& spool_folder, CockpitMemory& memory);

// Joins, moves or leaves the crew as the shared-cockpit seat changes; answers the seat just
// joined (to be reported as `crew`), none otherwise. Failures are dropped and tried next time.
[[nodiscard]] std::optional<SharedCockpit> sync_crew(const api::ApiClient& client,
                                                     std::string_view platform_id,
                                                     const simwatch::SimProbe& probe,
                                                     CrewMemory& memory);

// The release at the session limit when X-Plane never ran: without a reason; an accepted release
// removes the lease from the record, a lost booking has removed it already, any other failure
// keeps it. Answers whether the record lost its lease.
bool release_session_lease(const Env& env, state::LocalState& state,
                           const registry::RegistryBlock& airframe);

}  // namespace tdw::flow
