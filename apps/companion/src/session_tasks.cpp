// The session tasks and their endings: the fly task and the watch task run their flow on a thread
// of their own, and each ends with one final "session" message, a notification (or none, when the
// pilot stopped it), a refresh of the tray and the compatibility check once more.
#include <fmt/format.h>

#include <mutex>
#include <utility>
#include <vector>

#include "compat.hpp"
#include "crash_points.hpp"
#include "session_parts.hpp"

namespace tdw::session {
namespace {

constexpr std::string_view kNeedsYou = "Corvane: the session needs you";

Failure failure_of(const flow::FlowError& e) {
  const bool held = e.get<flow::FlowError::ReturnKept>() || e.get<flow::FlowError::StateHeld>() ||
                    e.get<flow::FlowError::UploadHeld>();
  return Failure{flow::fmt_error(e), held};
}

// The local state, or the failure that ends a session before its flow.
std::expected<state::LocalState, std::string> read_local(const std::filesystem::path& home) {
  auto local = state::read(home);
  if (!local) return std::unexpected(local.error().message());
  return std::move(*local);
}

// Empties the session slot and tells whoever waits for the session's end.
void leave_slot(app::AppState& state) {
  std::shared_ptr<app::EndSignal> ended;
  state.session.with([&](std::optional<app::SessionHandle>& slot) {
    if (slot) ended = slot->ended;
    slot.reset();
  });
  if (ended) ended->signal();
}

}  // namespace

void finish(app::Handle& app, const std::string& hs_uuid, SessionResult result,
            const std::string& title) {
  app::AppState& state = app.state();
  app.emit("transfer", transfer_message(hs_uuid, "package", "download", 1, 1));
  std::string msg, body, shown_title;
  if (auto* ok = std::get_if<Success>(&result)) {
    logs::info(*state.log, ok->summary);
    msg = message("done", hs_uuid, [&](json::Writer& w) {
      w.key("summary");
      w.write_string(ok->summary);
      // Left out, not null, when the session ended without a return (a watch).
      if (ok->outcome) {
        w.key("outcome");
        write_outcome(w, *ok->outcome);
      }
    });
    body = ok->summary;
    shown_title = title;
  } else {
    const auto& bad = std::get<Failure>(result);
    logs::error(*state.log, fmt::format("session ended: {}", bad.error));
    msg = message("failed", hs_uuid, [&](json::Writer& w) {
      w.key("error");
      w.write_string(bad.error);
      w.key("held");
      w.write_bool(bad.held);
    });
    body = bad.error;
    shown_title = kNeedsYou;
  }
  leave_slot(state);
  app.refresh_tray();
  app.emit("session", std::move(msg));
  app.notify(shown_title, body);
  app.runtime().long_lived([&app] { refresh_task(app); });
}

void finish_quietly(app::Handle& app, const std::string& hs_uuid, const std::string& text) {
  app::AppState& state = app.state();
  logs::info(*state.log, text);
  leave_slot(state);
  app.refresh_tray();
  app.emit("session", message("stopped", hs_uuid, [](json::Writer&) {}));
  app.runtime().long_lived([&app] { refresh_task(app); });
}

void refresh_task(app::Handle& app) {
  app::check_compat(app.state());
  app::announce_new_release(app);
}

namespace {

constexpr std::string_view kReturned = "Corvane: aircraft returned";

// What both tasks do before their flow: the local state, the probe and the platform's minimum.
// A failure ends the session (and answers no probe).
std::unique_ptr<simwatch::SimProbe> prepare(app::Handle& app, Flows& flows,
                                            const std::string& hs_uuid,
                                            const std::filesystem::path& home,
                                            state::LocalState& local) {
  app::AppState& state = app.state();
  auto end = [&](std::string error) {
    finish(app, hs_uuid, Failure{std::move(error), false}, std::string(kReturned));
    return nullptr;
  };
  auto read = read_local(home);
  if (!read) return end(read.error());
  local = std::move(*read);
  auto probe = flows.probe();
  if (!probe) return end(probe.error().message());
  app::warn_sim_probe(state, **probe);
  app::cached_compat(state);
  if (auto refused = app::refuse_outdated(state, **probe)) return end(*refused);
  return std::move(*probe);
}

}  // namespace

void fly_task(app::Handle& app, FlyRequest request, app::Flag returning, Flows& flows) {
  app::AppState& state = app.state();
  const std::string hs_uuid = request.hs_uuid;
  const std::string reg = request.reg;
  auto probe = prepare(app, flows, hs_uuid, request.home, request.local);
  if (!probe) return;
  request.upload_progress = crash_points::around_upload(transfer_reporter(
      app, hs_uuid, flow::TransferWhat::package, flow::TransferDirection::upload));
  request.plugin_min = app::compat_plugin_min(state);
  request.plugin_latest = app::compat_plugin_latest(state);
  SessionReporter reporter(app, returning, reg, hs_uuid);
  app::set_plugin_behind(state, std::nullopt);
  auto maintenance = request.maintenance;
  auto result = flows.fly_session(request, *probe, reporter);
  if (!result) {
    flows.release_plugin(*probe, hs_uuid,
                         result.error().get<flow::FlowError::NoLongerYours>() ? 3 : 0);
  }
  // Under the session lock, as `queue_maintenance` reads it: a job is either queued before this
  // and refused below, or refused by `queue_maintenance` itself.
  state.session.with([&](std::optional<app::SessionHandle>&) { returning->store(true); });
  std::vector<flow::MaintenanceAction> left;
  if (maintenance) {
    std::lock_guard l(maintenance->mutex);
    left.swap(maintenance->actions);
  }
  for (flow::MaintenanceAction job : left) {
    logs::info(*state.log, fmt::format("{}: {} refused: the session ended before it was started",
                                       reg, flow::action_label(job)));
    reporter.session_event(flow::SessionEvent{flow::SessionEvent::MaintenanceRefused{
        std::string(flow::action_key(job)),
        "the session ended before the job was started; ask again"}});
  }
  if (!result) {
    const flow::FlowError& e = result.error();
    if (e.get<flow::FlowError::Stopped>()) {
      return finish_quietly(
          app, hs_uuid,
          fmt::format("session on {} stopped by the pilot; the aircraft stays theirs", reg));
    }
    // Every other end is a failure with the flow's sentence: a flight lost with the simulator
    // included, since the booking ended without the pilot's word and a "stopped" would say the
    // pilot stopped it.
    return finish(app, hs_uuid, failure_of(e), std::string(kReturned));
  }
  // The return wrote its upload record as soon as it knew the platform held it.
  crash_points::reached("returned");
  finish(app, hs_uuid, Success{return_summary(reg, *result), return_outcome(*result)},
         std::string(kReturned));
}

void watch_task(app::Handle& app, WatchRequest request, app::Flag installing, Flows& flows) {
  app::AppState& state = app.state();
  const std::string hs_uuid = request.hs_uuid;
  const std::string reg = request.reg;
  auto probe = prepare(app, flows, hs_uuid, request.home, request.local);
  if (!probe) return;
  request.aircraft_dir = app::aircraft_dir(state);
  request.skip_liveries = app::settings_snapshot(state).skip_liveries;
  request.livery_progress = transfer_reporter(app, hs_uuid, flow::TransferWhat::livery,
                                              flow::TransferDirection::download);
  request.plugin_min = app::compat_plugin_min(state);
  request.plugin_latest = app::compat_plugin_latest(state);
  // This runs on the watch's own thread, so waiting here for other airframe work holds no worker.
  app::LockGuard guard = state.airframe_lock.acquire_blocking();
  app::set_plugin_behind(state, std::nullopt);
  WatchReporter reporter(app, installing, guard, reg, hs_uuid);
  auto result = flows.watch(request, *probe, reporter);
  guard.release();
  if (auto r = state::store_airframe(request.local, request.home, hs_uuid); !r) {
    logs::warn(*state.log,
               fmt::format("cannot save the state after the watch: {}", r.error().message()));
  }
  if (!result)
    return finish(app, hs_uuid, Failure{flow::fmt_error(result.error()), false},
                  std::string(kReturned));
  if (result->end == WatchEnd::stopped_by_you) {
    return finish_quietly(app, hs_uuid,
                          fmt::format("watch on {} stopped by the pilot after {} live updates", reg,
                                      result->live_updates));
  }
  finish(app, hs_uuid,
         Success{fmt::format("Watched {} with {}: {} live updates, {}", reg, result->holder,
                             result->live_updates, watch_end_text(result->end)),
                 std::nullopt},
         "Corvane: the watch ended");
}

}  // namespace tdw::session
