// The flows a session runs: the booking flows of the library behind `Flows`, given the session's
// probe, clock and stop request, and their answers turned into what the session ends with.
#include "session.hpp"

#include "tdw/flow/fly_session.hpp"
#include "tdw/flow/plugin_sync.hpp"
#include "tdw/flow/watch.hpp"
#include "tdw/simwatch/spool.hpp"

namespace tdw::session {

Result<api::ApiClient> Flows::signed_in_client(const app::AppState& state) {
  return app::signed_in_client(state);
}

Result<std::unique_ptr<simwatch::SimProbe>> Flows::probe() {
  return simwatch::webapi::probe_from_env();
}

// Only 3 counts as a lost lease, and any other value is reset as none. fly_task passes 3 when the
// flow failed with NoLongerYours and 0 for its other errors. The answer of the reset is dropped,
// because the session is already ending with the flow's own error.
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

// The flow wants a factory that hands it a probe to own, while the session keeps its probe and
// still needs it afterwards, for example in release_plugin. So each call makes a new forwarding
// wrapper, and destroying that wrapper leaves the real probe alone. The probe is captured by
// reference and must outlive the factory and its wrappers.
flow::ProbeFactory lend(simwatch::SimProbe& probe) {
  return
      [&probe] { return std::unique_ptr<simwatch::SimProbe>(std::make_unique<LentProbe>(probe)); };
}

// Negative counts become 0. A bare cast would wrap, so that -1 would be reported as
// 18446744073709551615 flights.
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
  // Reached only by a value outside the enumerators above, since each of them returns. The switch
  // has no default, which lets a compiler warn when an enumerator is added without a case.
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
  // Stands in when the request carries no stop signal. It is declared before the sleeper and the
  // environment that use it, so it is destroyed after them.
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
  // The error is passed on unchanged, because fly_task picks the ending by its kind: a quiet one
  // for Stopped, a failure for the others.
  if (!done) return std::unexpected(std::move(done.error()));
  FlyReturn out;
  out.entry = done->commit.version.seq;
  out.flights_added = count(done->commit.flights_added);
  out.flights_attributed = count(done->commit.flights_attributed);
  out.recordings_read = count(done->commit.recordings_read);
  out.lease_status = done->commit.lease_state;
  // No package means only numbers were returned. With a package of 12 files, same_as holding 40
  // gives FilesUnchanged{12, 40}, and an empty same_as gives FilesUploaded{12}.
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
  // The local state in the request is not saved here. watch_task stores it after this call,
  // whether the watch succeeded or failed.
  auto done =
      flow::watch(env, r.local, r.home, r.airframes, flow::AirframeKey{r.hs_uuid, r.reg}, options);
  if (!done) return std::unexpected(std::move(done.error()));
  return WatchResult{std::move(done->holder), done->live_updates, end_of(done->end)};
}

Flows& default_flows() {
  // Built on the first call and shared by all later ones; the language makes this initialization
  // happen once even when threads race.
  static LibraryFlows flows;
  return flows;
}

}  // namespace tdw::session
