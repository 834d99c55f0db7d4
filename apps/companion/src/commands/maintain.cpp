// A maintenance job asked for on the pages: handed to the fly session of the airframe when one
// runs, else asked of the platform directly, with the aircraft's state read from X-Plane while it
// runs the aircraft.
#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "logs.hpp"
#include "session.hpp"
#include "tdw/api/condition.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/maintenance.hpp"
#include "tdw/flow/session_steps.hpp"
#include "tdw/json.hpp"

namespace tdw::commands {

// A request first goes to session::queue_maintenance, and only when no session runs does
// request_maintenance ask the platform itself. The answer has one shape for both ways: a queued
// job has `queued` set and no condition, a direct one carries the condition the platform returned.
// The direct way opens the airframe work, reads the simulator through a probe, posts the job and
// writes the record back before it returns.
struct MaintainOutcome {
  bool queued = false;
  std::optional<condition::ConditionSummary> condition;
};

constexpr auto json_record(json::tag_t<MaintainOutcome>) {
  using json::field;
  using M = MaintainOutcome;
  return json::record<M>("MaintainOutcome", field("queued", &M::queued),
                         field("condition", &M::condition));
}

namespace {

// The direct request, under the airframe lock; the airframe's record is written back from the
// registry lookup on, whatever the outcome.
std::expected<condition::ConditionSummary, std::string> request_maintenance(
    app::Handle& app, const std::string& hs_uuid, app::MaintenanceJob job) {
  app::AppState& state = app.state();
  auto work = start_airframe_work(state, hs_uuid);
  if (!work) return std::unexpected(std::move(work.error()));
  const registry::RegistryBlock* block = work->block();

  auto outcome = [&]() -> std::expected<condition::ConditionSummary, std::string> {
    // Returns from the lambda only, so the write-back below still runs, with a null block.
    if (block == nullptr) {
      return std::unexpected(fmt::format("{} is not on this PC; book the aircraft first", hs_uuid));
    }
    // The factory is kept as well as the probe made from it: this call polls one probe, and the
    // environment below takes the factory.
    auto probes = flow::probe_from_env_factory(*state.clock);
    if (!probes) return std::unexpected(probes.error().message());
    auto probe = (*probes)();
    app::warn_sim_probe(state, *probe);
    // The job type of the app and the action type of the flow meet in the text key: the job is
    // turned into its key and the key into an action. A key the flow does not know ends here,
    // before anything is posted.
    const auto action = flow::action_of_key(app::job_key(job));
    if (!action) return std::unexpected("action must be one of the maintenance jobs");
    // The order of declaration matters: locals are destroyed in reverse, so the signal outlives
    // the sleeper built on it, and both outlive the environment.
    flow::StopSignal stop;
    flow::RealSleeper sleeper(stop);
    flow::Env env{SystemClock::instance(), sleeper, stop, work->client, *probes,
                  flow::quiet_reporter()};
    auto done = flow::post_maintenance(env, work->local, *block, *probe, *action);
    if (!done) return std::unexpected(flow::fmt_error(done.error()));
    return std::move(*done);
  }();

  // Comes before the outcome is looked at, so changes to the local state are kept after a failed
  // request too. If the write is refused, that error is returned even when the platform took the
  // job.
  if (auto refused = write_back(state, work->local, block, hs_uuid))
    return std::unexpected(*refused);
  return outcome;
}

}  // namespace

Answer maintain(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "maintain", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  auto action = arg<std::string>(args, "maintain", "action");
  if (!action) return failed(action.error());
  // Checked before the session is asked, so an unknown key reaches neither the queue nor the
  // platform.
  const auto job = app::job_from_key(*action);
  if (!job) return failed("action must be one of the maintenance jobs");
  app::AppState& state = app.state();
  const std::string_view name = app::job_display_name(*job);

  // Only no_session goes on to the direct request. A refusal ends the command, so the job is not
  // sent past a session that is busy returning the aircraft.
  switch (session::queue_maintenance(state, *hs_uuid, *job)) {
    case session::QueueAnswer::queued:
      logs::info(*state.log,
                 fmt::format("{} asked for on {}: the session starts it", name, *hs_uuid));
      return ok_json(json::write_compact(MaintainOutcome{true, std::nullopt}));
    case session::QueueAnswer::refused:
      return failed("the session is returning the aircraft; ask for the job once it is done");
    case session::QueueAnswer::no_session:
      break;
  }

  auto condition = request_maintenance(app, *hs_uuid, *job);
  if (!condition) {
    logs::warn(*state.log, fmt::format("{} on {}: {}", name, *hs_uuid, condition.error()));
  } else if (condition->in_progress) {
    logs::info(*state.log, fmt::format("{} on {}: started, done at {}", name, *hs_uuid,
                                       condition->in_progress->completes_at));
  } else {
    logs::info(*state.log, fmt::format("{} on {}: done", name, *hs_uuid));
  }
  app.refresh_tray();
  // After the log line, which still reads the error that is moved out here.
  if (!condition) return failed(std::move(condition.error()));
  return ok_json(json::write_compact(MaintainOutcome{false, std::move(*condition)}));
}

}  // namespace tdw::commands
