#include "session.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>
#include <vector>

#include "compat.hpp"
#include "crash_points.hpp"
#include "tdw/flow/fly_session.hpp"
#include "tdw/flow/plugin_sync.hpp"
#include "tdw/flow/watch.hpp"
#include "tdw/json.hpp"
#include "tdw/simwatch/spool.hpp"

namespace tdw::session {
namespace {

// {"kind": kind, "hs_uuid": ..., then the fields written by `rest`}
template <class F>
std::string message(std::string_view kind, std::string_view hs_uuid, F&& rest) {
  json::Writer w;
  w.begin_object();
  w.key("kind");
  w.write_string(kind);
  w.key("hs_uuid");
  w.write_string(hs_uuid);
  rest(w);
  w.end_object();
  return w.take();
}

std::string started_message(std::string_view kind, std::string_view hs_uuid, std::string_view reg) {
  return message(kind, hs_uuid, [&](json::Writer& w) {
    w.key("reg");
    w.write_string(reg);
  });
}

void write_outcome(json::Writer& w, const ReturnOutcome& o) {
  w.begin_object();
  w.key("entry");
  w.write_i64(o.entry);
  w.key("flights_added");
  w.write_u64(o.flights_added);
  w.key("flights_attributed");
  w.write_u64(o.flights_attributed);
  w.key("recordings_read");
  w.write_u64(o.recordings_read);
  w.key("files");
  w.write_u64(o.files);
  w.key("still_yours");
  w.write_bool(o.still_yours);
  w.end_object();
}

std::string transfer_message(std::string_view hs_uuid, std::string_view what,
                             std::string_view direction, std::uint64_t done, std::uint64_t total) {
  json::Writer w;
  w.begin_object();
  w.key("hs_uuid");
  w.write_string(hs_uuid);
  w.key("what");
  w.write_string(what);
  w.key("direction");
  w.write_string(direction);
  w.key("done");
  w.write_u64(done);
  w.key("total");
  w.write_u64(total);
  w.end_object();
  return w.take();
}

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

// Takes the running session's slot from `start_*` on: the same checks run before and after the
// credential is read, which happens outside the session lock.
Result<void> refuse_if_running(app::AppState& state) {
  return state.session.with([](std::optional<app::SessionHandle>& slot) -> Result<void> {
    if (slot)
      return fail(fmt::format("a session on {} is already running; stop it first", slot->reg));
    return {};
  });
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

std::string_view watch_end_text(WatchEnd end) {
  switch (end) {
    case WatchEnd::stopped_by_you:
      return "stopped by you";
    case WatchEnd::flight_ended:
      return "the pilot's flight ended";
    case WatchEnd::not_visible:
      return "the airframe is no longer visible to you";
    case WatchEnd::not_member:
      return "you are no longer a member of this airframe";
    case WatchEnd::signed_out:
      return "this machine is signed out; sign in again";
  }
  return "";
}

std::string return_summary(std::string_view reg, const FlyReturn& r) {
  std::string recordings;
  if (r.recordings_read == 1) {
    recordings = ", 1 recording of the aircraft read";
  } else if (r.recordings_read > 1) {
    recordings = fmt::format(", {} recordings of the aircraft read", r.recordings_read);
  }
  std::string files;
  if (const auto* up = std::get_if<FilesUploaded>(&r.files)) {
    files = fmt::format(", {} files uploaded", up->count);
  } else if (const auto* same = std::get_if<FilesUnchanged>(&r.files)) {
    files = fmt::format(
        ", {} files uploaded, the same bytes as entry {}: the aircraft saved "
        "nothing in this session",
        same->count, same->same_as_entry);
  } else {
    files = ", numbers only, no files";
  }
  return fmt::format(
      "Returned {}: tech log entry {}, {} new flights ({} yours){}, the aircraft {}{}", reg,
      r.entry, r.flights_added, r.flights_attributed, recordings,
      r.lease_status == "active" ? "still yours" : "available again", files);
}

ReturnOutcome return_outcome(const FlyReturn& r) {
  std::uint64_t files = 0;
  if (const auto* up = std::get_if<FilesUploaded>(&r.files)) files = up->count;
  if (const auto* same = std::get_if<FilesUnchanged>(&r.files)) files = same->count;
  return {r.entry,           r.flights_added, r.flights_attributed,
          r.recordings_read, files,           r.lease_status == "active"};
}

// ---- reporters ----

api::TransferProgress transfer_reporter(app::Handle& app, std::string hs_uuid,
                                        flow::TransferWhat what,
                                        flow::TransferDirection direction) {
  struct Last {
    std::mutex m;
    std::optional<std::uint64_t> percent;
  };
  auto last = std::make_shared<Last>();
  return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
      [&app, hs_uuid = std::move(hs_uuid), what, direction, last](std::uint64_t done,
                                                                  std::uint64_t total) {
        const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
        // Decided and handed on under one lock: two threads reporting the same transfer cannot
        // hand their messages on in the other order than they were decided in, which could leave
        // an earlier percentage after the last one.
        std::lock_guard l(last->m);
        if (last->percent == percent && done < total) return;
        last->percent = percent;
        app.emit("transfer",
                 transfer_message(hs_uuid, flow::transfer_what_text(what),
                                  flow::transfer_direction_text(direction), done, total));
      });
}

void SessionReporter::session_event(const flow::SessionEvent& event) {
  if (const auto* checkin = event.get<flow::SessionEvent::Checkin>()) {
    crash_points::reached(checkin->event.record_name());
  }
  if (event.get<flow::SessionEvent::CheckingIn>()) returning_->store(true);
  if (const auto* b = event.get<flow::SessionEvent::PluginBehind>()) {
    app::set_plugin_behind(app_.state(), app::PluginBehind{b->found, b->latest});
  }
  logs::info(*app_.state().log, fmt::format("{}: {}", reg_, event.text()));
  app_.emit("session", message("event", hs_uuid_, [&](json::Writer& w) {
              w.key("event");
              flow::json_write(w, event);
            }));
}

api::TransferProgress SessionReporter::transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                                flow::TransferDirection direction) {
  return transfer_reporter(app_, std::string(hs_uuid), what, direction);
}

void WatchReporter::watch_event(const flow::WatchEvent& event) {
  if (event.get<flow::WatchEvent::Install>()) {
    installing_->store(false);
    guard_.release();  // airframe work waiting for the lock may go on now
  }
  if (const auto* b = event.get<flow::WatchEvent::PluginBehind>()) {
    app::set_plugin_behind(app_.state(), app::PluginBehind{b->found, b->latest});
  }
  logs::info(*app_.state().log, fmt::format("{} (watch): {}", reg_, event.text()));
  app_.emit("session", message("watch", hs_uuid_, [&](json::Writer& w) {
              w.key("event");
              flow::json_write(w, event);
            }));
}

void WatchReporter::report_plugin_link(std::uint8_t& last, std::uint8_t value) {
  if (value == 2 || value == last) return;
  last = value;
  watch_event(flow::WatchEvent{flow::WatchEvent::Plugin{value == 1}});
}

api::TransferProgress WatchReporter::transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                              flow::TransferDirection direction) {
  return transfer_reporter(app_, std::string(hs_uuid), what, direction);
}

// ---- the flows ----

Result<api::ApiClient> Flows::signed_in_client(const app::AppState& state) {
  return app::signed_in_client(state);
}

Result<std::unique_ptr<simwatch::SimProbe>> Flows::probe() {
  return simwatch::webapi::probe_from_env();
}

void Flows::release_plugin(simwatch::SimProbe& probe, std::string_view hs_uuid,
                           std::uint8_t lease_state) {
  const auto code = lease_state == 3 ? flow::LeaseCode::lost : flow::LeaseCode::none;
  (void)flow::reset_plugin(probe, hs_uuid, code, SystemClock::instance());
}

namespace {

// The session's probe, lent to the flow for the length of its call.
class LentProbe final : public simwatch::SimProbe {
 public:
  explicit LentProbe(simwatch::SimProbe& probe) : probe_(probe) {}
  bool is_running() override { return probe_.is_running(); }
  simwatch::SimState poll() override { return probe_.poll(); }
  std::string describe() const override { return probe_.describe(); }
  const simwatch::XPlaneWebApi* webapi() const override { return probe_.webapi(); }

 private:
  simwatch::SimProbe& probe_;
};

flow::ProbeFactory lend(simwatch::SimProbe& probe) {
  return
      [&probe] { return std::unique_ptr<simwatch::SimProbe>(std::make_unique<LentProbe>(probe)); };
}

std::uint64_t count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

WatchEnd end_of(flow::WatchEnd end) {
  switch (end) {
    case flow::WatchEnd::StoppedByYou:
      return WatchEnd::stopped_by_you;
    case flow::WatchEnd::FlightEnded:
      return WatchEnd::flight_ended;
    case flow::WatchEnd::NoLongerVisible:
      return WatchEnd::not_visible;
    case flow::WatchEnd::NoLongerMember:
      return WatchEnd::not_member;
    case flow::WatchEnd::SignedOut:
      return WatchEnd::signed_out;
  }
  return WatchEnd::flight_ended;
}

}  // namespace

LibraryFlows::LibraryFlows()
    : LibraryFlows(SystemClock::instance(), [](flow::StopSignal& stop) {
        return std::unique_ptr<flow::Sleeper>(std::make_unique<flow::RealSleeper>(stop));
      }) {}

LibraryFlows::LibraryFlows(Clock& clock, SleeperFactory sleepers)
    : clock_(clock), sleepers_(std::move(sleepers)) {}

Result<std::unique_ptr<simwatch::SimProbe>> LibraryFlows::probe() {
  return simwatch::webapi::probe_from_env(clock_);
}

std::expected<FlyReturn, flow::FlowError> LibraryFlows::fly_session(FlyRequest& r,
                                                                    simwatch::SimProbe& probe,
                                                                    SessionReporter& reporter) {
  flow::StopSignal no_stop;
  flow::StopSignal& stop = r.stop ? *r.stop : no_stop;
  auto sleeper = sleepers_(stop);
  flow::Env env{clock_, *sleeper, stop, r.client, lend(probe), reporter};
  auto options = flow::session_options();
  options.spool_folder = simwatch::events::locate_spool_folder(r.airframes);
  options.plugin_minimum = r.plugin_min;
  options.plugin_latest = r.plugin_latest;
  options.maintenance_queue = r.maintenance;
  options.transfer_reporter = r.upload_progress;
  options.read_only = r.read_only;
  auto done = flow::fly_session(env, r.local, r.home, r.airframes, r.block, options);
  if (!done) return std::unexpected(std::move(done.error()));
  FlyReturn out;
  out.entry = done->commit.version.seq;
  out.flights_added = count(done->commit.flights_added);
  out.flights_attributed = count(done->commit.flights_attributed);
  out.recordings_read = count(done->commit.recordings_read);
  out.lease_status = done->commit.lease_state;
  if (!done->package) {
    out.files = NumbersOnly{};
  } else if (done->package->same_as) {
    out.files = FilesUnchanged{done->package->files, *done->package->same_as};
  } else {
    out.files = FilesUploaded{done->package->files};
  }
  return out;
}

std::expected<WatchResult, flow::FlowError> LibraryFlows::watch(WatchRequest& r,
                                                                simwatch::SimProbe& probe,
                                                                WatchReporter& reporter) {
  flow::StopSignal no_stop;
  flow::StopSignal& stop = r.stop ? *r.stop : no_stop;
  auto sleeper = sleepers_(stop);
  flow::Env env{clock_, *sleeper, stop, r.client, lend(probe), reporter};
  flow::WatchOptions options;
  options.aircraft_folder = r.aircraft_dir;
  options.plugin_minimum = r.plugin_min;
  options.plugin_latest = r.plugin_latest;
  options.livery_progress = r.livery_progress;
  options.skip_liveries = r.skip_liveries;
  auto done =
      flow::watch(env, r.local, r.home, r.airframes, flow::AirframeKey{r.hs_uuid, r.reg}, options);
  if (!done) return std::unexpected(std::move(done.error()));
  return WatchResult{std::move(done->holder), done->live_updates, end_of(done->end)};
}

Flows& default_flows() {
  static LibraryFlows flows;
  return flows;
}

// ---- control ----

Result<void> start_fly(app::Handle& app, const std::filesystem::path& airframes,
                       const registry::RegistryBlock& block, bool read_only, Flows& flows) {
  app::AppState& state = app.state();
  if (auto r = refuse_if_running(state); !r) return r;
  // The credential store may take a while (the desktop's keyring): never under the session lock.
  auto client = flows.signed_in_client(state);
  if (!client) return fail(client.error());
  app::SessionHandle handle;
  handle.hs_uuid = block.uuid;
  handle.reg = block.reg;
  auto started = state.session.with([&](std::optional<app::SessionHandle>& slot) -> Result<void> {
    if (slot)
      return fail(fmt::format("a session on {} is already running; stop it first", slot->reg));
    logs::info(*state.log, fmt::format("session started on {} ({})", handle.reg, handle.hs_uuid));
    app.emit("session", started_message("started", handle.hs_uuid, handle.reg));
    slot = handle;
    return {};
  });
  if (!started) return started;
  app.refresh_tray();
  FlyRequest request;
  request.home = state.home;
  request.hs_uuid = handle.hs_uuid;
  request.reg = handle.reg;
  request.airframes = airframes;
  request.block = block;
  request.client = std::move(*client);
  request.read_only = read_only;
  request.stop = handle.stop;
  request.maintenance = handle.maintenance;
  // The session lives for hours: a thread of its own, never one the commands wait for.
  app.runtime().long_lived(
      [&app, &flows, request = std::move(request), returning = handle.returning]() mutable {
        fly_task(app, std::move(request), std::move(returning), flows);
      });
  return {};
}

Result<void> start_watch(app::Handle& app, const std::filesystem::path& airframes,
                         const std::string& hs_uuid, const std::string& reg, Flows& flows) {
  app::AppState& state = app.state();
  if (auto r = refuse_if_running(state); !r) return r;
  auto client = flows.signed_in_client(state);
  if (!client) return fail(client.error());
  app::SessionHandle handle;
  handle.hs_uuid = hs_uuid;
  handle.reg = reg;
  handle.installing->store(true);
  handle.watch = true;
  auto started = state.session.with([&](std::optional<app::SessionHandle>& slot) -> Result<void> {
    if (slot)
      return fail(fmt::format("a session on {} is already running; stop it first", slot->reg));
    logs::info(*state.log, fmt::format("watch started on {} ({})", reg, hs_uuid));
    app.emit("session", started_message("watch_started", hs_uuid, reg));
    slot = handle;
    return {};
  });
  if (!started) return started;
  app.refresh_tray();
  WatchRequest request;
  request.home = state.home;
  request.hs_uuid = hs_uuid;
  request.reg = reg;
  request.airframes = airframes;
  request.client = std::move(*client);
  request.stop = handle.stop;
  app.runtime().long_lived(
      [&app, &flows, request = std::move(request), installing = handle.installing]() mutable {
        watch_task(app, std::move(request), std::move(installing), flows);
      });
  return {};
}

Result<std::optional<Stopping>> stop_session(app::Handle& app) {
  return app.state().session.with(
      [](std::optional<app::SessionHandle>& slot) -> Result<std::optional<Stopping>> {
        if (!slot) return std::optional<Stopping>();
        if (slot->returning->load()) {
          return fail(
              fmt::format("the return of {} is in progress; it finishes in a moment", slot->reg));
        }
        slot->stop->request();
        return std::optional<Stopping>(Stopping{slot->reg, slot->ended});
      });
}

Result<std::optional<std::string>> request_stop(app::Handle& app) {
  auto stopping = stop_session(app);
  if (!stopping) return std::unexpected(std::move(stopping.error()));
  if (!*stopping) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*stopping)->reg));
}

void when_ended(app::Handle& app, const Stopping& stopping, Clock::Duration limit,
                std::function<void()> then) {
  struct Once {
    std::atomic<bool> called{false};
    std::function<void()> then;
    void operator()() {
      if (!called.exchange(true)) std::exchange(then, nullptr)();
    }
  };
  auto once = std::make_shared<Once>();
  once->then = std::move(then);
  if (!stopping.ended) return (*once)();
  stopping.ended->then([once] { (*once)(); });
  if (once->called.load()) return;
  app.runtime().after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                      [once] { (*once)(); });
}

QueueAnswer queue_maintenance(app::AppState& state, std::string_view hs_uuid,
                              app::MaintenanceJob job) {
  return state.session.with([&](std::optional<app::SessionHandle>& slot) {
    if (!slot || slot->watch || slot->hs_uuid != hs_uuid) return QueueAnswer::no_session;
    if (slot->returning->load()) return QueueAnswer::refused;
    std::lock_guard jobs(slot->maintenance->mutex);  // "maintenance" inside "session" only
    slot->maintenance->actions.push_back(std::to_underlying(job));
    return QueueAnswer::queued;
  });
}

std::optional<std::string> active_session_reg(const app::AppState& state) {
  auto slot = state.session.get();
  if (slot && slot->installing->load()) return slot->reg;
  return std::nullopt;
}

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

// ---- the tasks ----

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
