// Session control: at most one session runs, a fly session (the pilot flies an airframe booked
// on this PC and the session returns it afterwards) or a watch (another pilot's flight followed
// from here). It is kept in the `session` slot; this module starts it, hands stop requests and
// maintenance jobs to it, turns the flow's progress into log lines and "session" messages, and
// ends it with a final message, a notification and a refresh of the tray. The work itself is the
// session's task, which runs the booking flows on a thread of its own through `Flows`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_state.hpp"
#include "handle.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/flow/fly_session.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/registry.hpp"

namespace tdw::session {

// ---- what the flows answer ----

struct ReturnOutcome {
  std::int64_t entry = 0;
  std::uint64_t flights_added = 0;
  std::uint64_t flights_attributed = 0;
  std::uint64_t recordings_read = 0;
  std::uint64_t files = 0;
  bool still_yours = false;
  friend bool operator==(const ReturnOutcome&, const ReturnOutcome&) = default;
};

struct FilesUploaded {
  std::uint64_t count = 0;
};
struct FilesUnchanged {
  std::uint64_t count = 0;
  std::int64_t same_as_entry = 0;
};
struct NumbersOnly {};

// A returned aircraft.
struct FlyReturn {
  std::int64_t entry = 0;
  std::uint64_t flights_added = 0;
  std::uint64_t flights_attributed = 0;
  std::uint64_t recordings_read = 0;
  std::string lease_status;  // after the return
  std::variant<FilesUploaded, FilesUnchanged, NumbersOnly> files;
};

enum class WatchEnd : std::uint8_t {
  stopped_by_you,
  flight_ended,
  not_visible,
  not_member,
  signed_out,
};
[[nodiscard]] std::string_view watch_end_text(WatchEnd end);

struct WatchResult {
  std::string holder;
  std::uint64_t live_updates = 0;
  WatchEnd end = WatchEnd::flight_ended;
};

// "Returned {reg}: tech log entry {}, {} new flights ({} yours){recordings}, the aircraft
// {still yours|available again}{files}"
[[nodiscard]] std::string return_summary(std::string_view reg, const FlyReturn& r);
[[nodiscard]] ReturnOutcome return_outcome(const FlyReturn& r);

// ---- what a session ends with ----

struct Success {
  std::string summary;
  std::optional<ReturnOutcome> outcome;
};
struct Failure {
  std::string error;
  bool held = false;  // the return's files were kept on this PC
};
using SessionResult = std::variant<Success, Failure>;

// ---- the reporters ----

// The progress of a fly session and its return.
class SessionReporter : public flow::Reporter {
 public:
  SessionReporter(app::Handle& app, app::Flag returning, std::string reg, std::string hs_uuid)
      : app_(app),
        returning_(std::move(returning)),
        reg_(std::move(reg)),
        hs_uuid_(std::move(hs_uuid)) {}
  void session_event(const flow::SessionEvent& event) override;
  [[nodiscard]] api::TransferProgress transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                               flow::TransferDirection direction) override;

 private:
  app::Handle& app_;
  app::Flag returning_;
  std::string reg_;
  std::string hs_uuid_;
};

// The progress of a watch. Holds the watch's airframe lock until the holder's files are in.
class WatchReporter : public flow::Reporter {
 public:
  WatchReporter(app::Handle& app, app::Flag installing, app::LockGuard& guard, std::string reg,
                std::string hs_uuid)
      : app_(app),
        installing_(std::move(installing)),
        guard_(guard),
        reg_(std::move(reg)),
        hs_uuid_(std::move(hs_uuid)) {}
  void watch_event(const flow::WatchEvent& event) override;
  // 0 not linked, 1 linked, 2 cannot tell: a change is reported as the event `plugin`.
  void report_plugin_link(std::uint8_t& last, std::uint8_t value);
  [[nodiscard]] api::TransferProgress transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                               flow::TransferDirection direction) override;

 private:
  app::Handle& app_;
  app::Flag installing_;
  app::LockGuard& guard_;
  std::string reg_;
  std::string hs_uuid_;
};

// A progress reporter for one transfer: "transfer" messages when the percentage changes and at
// the end.
[[nodiscard]] api::TransferProgress transfer_reporter(app::Handle& app, std::string hs_uuid,
                                                      flow::TransferWhat what,
                                                      flow::TransferDirection direction);

// ---- the flows a session runs ----

struct FlyRequest {
  std::filesystem::path home;
  std::string hs_uuid;
  std::string reg;
  std::filesystem::path airframes;
  registry::RegistryBlock block;
  api::ApiClient client;
  state::LocalState local;
  std::optional<std::string> plugin_min;
  std::optional<std::string> plugin_latest;
  bool read_only = false;
  std::shared_ptr<flow::StopSignal> stop;
  std::shared_ptr<flow::MaintenanceQueue> maintenance;  // the flow takes its jobs from it
  api::TransferProgress upload_progress;
};

struct WatchRequest {
  std::filesystem::path home;
  std::string hs_uuid;
  std::string reg;
  std::filesystem::path airframes;
  api::ApiClient client;
  state::LocalState local;
  std::optional<std::filesystem::path> aircraft_dir;
  std::optional<std::string> plugin_min;
  std::optional<std::string> plugin_latest;
  bool skip_liveries = false;
  std::shared_ptr<flow::StopSignal> stop;
  api::TransferProgress livery_progress;
};

class Flows {
 public:
  virtual ~Flows() = default;
  // The REST client with the stored credential ("not signed in" without one).
  [[nodiscard]] virtual Result<api::ApiClient> signed_in_client(const app::AppState& state);
  // The simulator probe of the environment.
  [[nodiscard]] virtual Result<std::unique_ptr<simwatch::SimProbe>> probe();
  [[nodiscard]] virtual std::expected<FlyReturn, flow::FlowError> fly_session(
      FlyRequest& request, simwatch::SimProbe& probe, SessionReporter& reporter) = 0;
  // `local` is the watch's copy of the local state; its record of the airframe is written back
  // by the task afterwards.
  [[nodiscard]] virtual std::expected<WatchResult, flow::FlowError> watch(
      WatchRequest& request, simwatch::SimProbe& probe, WatchReporter& reporter) = 0;
  // After a failed fly session: tells the plug-in that no lease is held (state 3 when the
  // airframe is no longer this PC's, else 0).
  virtual void release_plugin(simwatch::SimProbe& probe, std::string_view hs_uuid,
                              std::uint8_t lease_state);
};

// The booking flows of the library. They wait on `clock` through the sleeper that `sleepers`
// makes for the session's stop request: by default the system clock and a real wait, which the
// stop request ends at once.
class LibraryFlows : public Flows {
 public:
  using SleeperFactory = std::function<std::unique_ptr<flow::Sleeper>(flow::StopSignal&)>;
  LibraryFlows();
  LibraryFlows(Clock& clock, SleeperFactory sleepers);

  // The probe of the environment, its budgets measured on the flows' clock.
  [[nodiscard]] Result<std::unique_ptr<simwatch::SimProbe>> probe() override;
  [[nodiscard]] std::expected<FlyReturn, flow::FlowError> fly_session(
      FlyRequest& request, simwatch::SimProbe& probe, SessionReporter& reporter) override;
  [[nodiscard]] std::expected<WatchResult, flow::FlowError> watch(WatchRequest& request,
                                                                  simwatch::SimProbe& probe,
                                                                  WatchReporter& reporter) override;

 private:
  Clock& clock_;
  SleeperFactory sleepers_;
};

// The flows of this build.
[[nodiscard]] Flows& default_flows();

// ---- control ----

// "a session on {} is already running; stop it first", or the credential's error.
[[nodiscard]] Result<void> start_fly(app::Handle& app, const std::filesystem::path& airframes,
                                     const registry::RegistryBlock& block, bool read_only,
                                     Flows& flows = default_flows());
[[nodiscard]] Result<void> start_watch(app::Handle& app, const std::filesystem::path& airframes,
                                       const std::string& hs_uuid, const std::string& reg,
                                       Flows& flows = default_flows());

// None when nothing runs, else the running session's reg; an error during a return.
[[nodiscard]] Result<std::optional<std::string>> request_stop(app::Handle& app);

// A stop request that was taken: the session's reg and the signal of its end.
struct Stopping {
  std::string reg;
  std::shared_ptr<app::EndSignal> ended;
};
// `request_stop`, with the running session's end signal.
[[nodiscard]] Result<std::optional<Stopping>> stop_session(app::Handle& app);
// Calls `then` once: at the session's end, or on the runtime's timer once `limit` has passed,
// whichever comes first. No thread waits in between.
void when_ended(app::Handle& app, const Stopping& stopping, Clock::Duration limit,
                std::function<void()> then);

enum class QueueAnswer { queued = 0, refused = 1, no_session = 2 };
[[nodiscard]] QueueAnswer queue_maintenance(app::AppState& state, std::string_view hs_uuid,
                                            app::MaintenanceJob job);

// The reg of a running watch that has not finished installing its files.
[[nodiscard]] std::optional<std::string> active_session_reg(const app::AppState& state);

void finish(app::Handle& app, const std::string& hs_uuid, SessionResult result,
            const std::string& title);
void finish_quietly(app::Handle& app, const std::string& hs_uuid, const std::string& text);

// The session tasks (each on a thread of its own; each ends with exactly one finish call).
void fly_task(app::Handle& app, FlyRequest request, app::Flag returning, Flows& flows);
void watch_task(app::Handle& app, WatchRequest request, app::Flag installing, Flows& flows);
// After every session: the compatibility check and the release notice once more.
void refresh_task(app::Handle& app);

}  // namespace tdw::session
