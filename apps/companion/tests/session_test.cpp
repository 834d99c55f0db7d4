#include "session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/return_world.hpp"
#include "support/session_world.hpp"
#include "support/temp_dir.hpp"
#include "commands/bodies.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/live.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/conf.hpp"
#include "tdw/json.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

namespace tdw {
namespace {

using flow::SessionEvent;
using flow::WatchEvent;

// A flow double: each session runs the script the test gives it.
class FakeFlows final : public session::Flows {
 public:
  explicit FakeFlows(test::FakeApp& app) : app_(app) {}

  // The flag only ever goes from false to true, so a test that looks once after several calls
  // still learns of an earlier call made with the lock held.
  Result<api::ApiClient> signed_in_client(const app::AppState& state) override {
    // The credential is read while nobody holds the session lock.
    session_lock_busy = session_lock_busy || state.session.busy();
    // The start of a session passes this message on to its caller unchanged, and EndsBeforeTheFlow
    // compares it word for word.
    if (!signed_in) return fail("not signed in");
    auto c = api::new_client("http://127.0.0.1:9", "tok");
    return std::move(*c);
  }
  Result<std::unique_ptr<simwatch::SimProbe>> probe() override {
    // The scripts never look at the probe; it only has to exist for the session to have one to
    // hand over.
    return std::make_unique<simwatch::FixedProbe>(simwatch::FixedProbe::Form::Closed);
  }
  std::expected<session::FlyReturn, flow::FlowError> fly_session(
      session::FlyRequest& r, simwatch::SimProbe&, session::SessionReporter& reporter) override {
    // Recorded before the script runs, so an empty list proves that the session ended without
    // reaching the flow.
    fly_requests.push_back(r.hs_uuid);
    return fly(r, reporter);
  }
  std::expected<session::WatchResult, flow::FlowError> watch(
      session::WatchRequest& r, simwatch::SimProbe&, session::WatchReporter& reporter) override {
    return watch_script(r, reporter);
  }
  void release_plugin(simwatch::SimProbe&, std::string_view, std::uint8_t lease_state) override {
    // Keeps each lease state in call order, so a test can check both how often the plugin was
    // released and with what.
    released.push_back(lease_state);
  }

  // When false, the client is refused and start_fly fails before any task is queued.
  bool signed_in = true;
  bool session_lock_busy = false;
  std::vector<std::string> fly_requests;
  std::vector<std::uint8_t> released;
  // Has to be set before the scheduler runs a fly session: calling an empty std::function throws
  // std::bad_function_call. A test may leave it empty when it expects the session to end before
  // the flow.
  std::function<std::expected<session::FlyReturn, flow::FlowError>(session::FlyRequest&,
                                                                   session::SessionReporter&)>
      fly;
  // The same rule as for the fly script: set it before the scheduler runs a watch.
  std::function<std::expected<session::WatchResult, flow::FlowError>(session::WatchRequest&,
                                                                     session::WatchReporter&)>
      watch_script;

 private:
  test::FakeApp& app_;
};

// Fills in only the identity that the session code reports; the other fields keep their defaults,
// which is enough because the scripted flows read no airframe files.
registry::RegistryBlock block(std::string uuid, std::string reg) {
  registry::RegistryBlock b;
  b.uuid = std::move(uuid);
  b.reg = std::move(reg);
  return b;
}

// The return that several tests spell out in their expected text: entry 12, 3 flights of which 2
// are the pilot's, a lease still active and 40 files. Changing a number here means changing those
// sentences too.
session::FlyReturn returned(std::uint64_t recordings = 0) {
  session::FlyReturn r;
  r.entry = 12;
  r.flights_added = 3;
  r.flights_attributed = 2;
  r.recordings_read = recordings;
  r.lease_status = "active";
  r.files = session::FilesUploaded{40};
  return r;
}

// Boils the messages of one channel down to short names in the order they were sent. A payload
// with kind "event" and an inner event of type "checkin" becomes "event:checkin"; one without an
// inner event, such as "started", keeps its kind alone.
std::vector<std::string> kinds(const test::FakeApp& app, std::string_view channel = "session") {
  std::vector<std::string> out;
  for (const auto& e : app.emitted()) {
    if (e.channel != channel) continue;
    auto v = json::parse(e.payload);
    const json::Value* kind = v ? v->find("kind") : nullptr;
    // A message whose kind is absent or not a string shows up as "?", so it fails the comparison
    // of lists instead of vanishing from it.
    std::string k = kind && kind->as_string() ? *kind->as_string() : "?";
    if (const json::Value* ev = v->find("event")) k += ":" + *ev->find("type")->as_string();
    out.push_back(k);
  }
  return out;
}

// Members are built in the order they are declared: the double takes a reference to the app and
// must stay below it, and the environment comes first so that it is restored only after both are
// gone.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TDW_API_URL", "http://127.0.0.1:9");  // the refresh after a session finds nobody
  }
  test::Env env_;
  test::FakeApp app_;
  FakeFlows flows_{app_};
};

TEST_F(SessionFixture, AFlySessionReportsItsEventsInOrderAndEndsWithTheSummary) {
  flows_.fly =
      [](session::FlyRequest&,
         session::SessionReporter& rep) -> std::expected<session::FlyReturn, flow::FlowError> {
    // The token is a number that occurs nowhere else in the session, so that searching the whole
    // log for it further down is conclusive.
    rep.session_event(SessionEvent{SessionEvent::LeaseAcquired{8812345, "2026-01-01T02:00:00Z"}});
    rep.session_event(SessionEvent{SessionEvent::SimRunning{}});
    rep.session_event(SessionEvent{SessionEvent::PluginBehind{"1.4.0", "1.5.0"}});
    rep.session_event(SessionEvent{SessionEvent::CheckingIn{}});
    rep.session_event(SessionEvent{
        SessionEvent::Checkin{flow::CheckinEvent{flow::CheckinEvent::Packed{3, 2048}}}});
    return returned(2);
  };
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  // The client has already been asked for by now, since start_fly itself fails when there is none;
  // the flag therefore says something before the task has run.
  EXPECT_FALSE(flows_.session_lock_busy);
  EXPECT_EQ(app::running_session(app_.state()),
            std::make_pair(std::string("u1"), std::string("N650TW")));
  // One session at a time, whatever the airframe.
  EXPECT_EQ(session::start_fly(app_, "/af", block("u2", "C-GTWX"), false, flows_).error().message(),
            "a session on N650TW is already running; stop it first");
  // Fly sessions and watches share the one slot, so a watch is refused with the same sentence.
  EXPECT_EQ(session::start_watch(app_, "/af", "u3", "D-ABCD", flows_).error().message(),
            "a session on N650TW is already running; stop it first");
  // Until this call only the start has happened; the script, its events, the summary and the
  // refresh all run in here.
  app_.scheduler().run_ready();

  EXPECT_EQ(kinds(app_), (std::vector<std::string>{"started", "event:lease_acquired",
                                                   "event:sim_running", "event:plugin_behind",
                                                   "event:checking_in", "event:checkin", "done"}));
  // The script calls no transfer reporter itself, so this one message is the session's own doing
  // in answer to what the script reported.
  EXPECT_EQ(kinds(app_, "transfer").size(), 1u);
  EXPECT_NE(app_.emitted().back().payload.find("\"outcome\":{\"entry\":12"), std::string::npos);
  // Each part comes from a field of the scripted return: 3 flights added, 2 attributed, 2
  // recordings passed to returned(), the status "active" and 40 uploaded files. The notification
  // and the log line must carry the very same sentence.
  const std::string summary =
      "Returned N650TW: tech log entry 12, 3 new flights (2 yours), 2 recordings of the aircraft "
      "read, the aircraft still yours, 40 files uploaded";
  EXPECT_EQ(app_.notifications(),
            (std::vector<test::Notification>{{"Corvane: aircraft returned", summary}}));
  // The versions outlive the session in the app's state, although the event that brought them was
  // sent only once.
  EXPECT_EQ(app_.state().plugin_behind.get(), (app::PluginBehind{"1.4.0", "1.5.0"}));
  EXPECT_FALSE(app::running_session(app_.state()));
  const std::string log = app_.log_text();
  EXPECT_NE(log.find("INFO  session started on N650TW (u1)"), std::string::npos);
  EXPECT_NE(log.find("INFO  N650TW: Checkin(Packed { files: 3, bytes: 2048 })"), std::string::npos);
  EXPECT_EQ(log.find("8812345"), std::string::npos);  // the lease token never reaches the log
  EXPECT_NE(log.find("INFO  " + summary), std::string::npos);
  EXPECT_NE(log.find("WARN  compat: the platform did not answer"),
            std::string::npos);  // the refresh ran
  const auto done = json::parse(app_.emitted().back().payload);
  ASSERT_TRUE(done);
  // The pages get the number of files and the ownership as values of their own, so they need not
  // pick them out of the sentence.
  EXPECT_EQ(*done->find("outcome")->find("files")->as_u64(), 40u);
  EXPECT_EQ(*done->find("outcome")->find("still_yours")->as_bool(), true);
}

// The rows vary one thing at a time within the sentence: no recordings drops that part altogether,
// 1 is written in the singular and 2 in the plural. The status is compared exactly, so "Active"
// with a capital does not count as still yours. In the last row 7 is the number of files and 11
// the entry whose bytes they match.
TEST(SessionSummary, PartsFollowTheReturn) {
  struct Case {
    std::uint64_t recordings;
    const char* status;
    std::variant<session::FilesUploaded, session::FilesUnchanged, session::NumbersOnly> files;
    const char* want;
  } cases[] = {
      {0, "active", session::FilesUploaded{5},
       "Returned N1: tech log entry 12, 3 new flights (2 yours), the aircraft still yours, 5 files "
       "uploaded"},
      {1, "Active", session::NumbersOnly{},
       "Returned N1: tech log entry 12, 3 new flights (2 yours), 1 recording of the aircraft read, "
       "the aircraft available again, numbers only, no files"},
      {2, "available", session::FilesUnchanged{7, 11},
       "Returned N1: tech log entry 12, 3 new flights (2 yours), 2 recordings of the aircraft "
       "read, "
       "the aircraft available again, 7 files uploaded, the same bytes as entry 11: the aircraft "
       "saved nothing in this session"},
  };
  for (const auto& c : cases) {
    auto r = returned(c.recordings);
    r.lease_status = c.status;
    r.files = c.files;
    EXPECT_EQ(session::return_summary("N1", r), c.want);
    // The string_view makes this a comparison of characters; two const char pointers would be
    // compared by address.
    EXPECT_EQ(session::return_outcome(r).still_yours, std::string_view(c.status) == "active");
  }
  EXPECT_EQ(session::return_outcome(returned()).files, 40u);
}

// The "transfer" messages a reporter sends: (done, total) of each, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> transfers(const test::FakeApp& app) {
  // Reads the progress back out of the JSON the pages would get, so the tests cover what is sent
  // and not just that the reporter was called.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& e : app.emitted()) {
    if (e.channel != "transfer") continue;
    auto v = json::parse(e.payload);
    out.emplace_back(*v->find("done")->as_u64(), *v->find("total")->as_u64());
  }
  return out;
}

// With a total of 1000, one percent is 10 units: 10 is sent as 1%, while a second 10 and then 11
// are still 1% and stay silent. 995 and 999 are both 99%, so only the first goes out, but 1000 is
// the end and goes out each time. After an end the count starts afresh: 0 is sent again, 5 is
// still 0% and is not.
TEST(TransferReporter, SendsEachWholePercentOnceAndEveryEnd) {
  struct Case {
    const char* what;
    std::uint64_t total;
    std::vector<std::uint64_t> calls;
    std::vector<std::uint64_t> sent;
  } cases[] = {
      {"nothing to move: every call is the end", 0, {0, 0, 0}, {0, 0, 0}},
      {"each whole percent once", 1000, {0, 10, 10, 11}, {0, 10}},
      {"the end, even when the percentage stays", 1000, {995, 999, 1000, 1000}, {995, 1000, 1000}},
      {"a transfer sent again after its end starts over",
       1000,
       {1000, 0, 5, 1000},
       {1000, 0, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each row, because the messages pile up in the app and would otherwise run from
    // one row into the next.
    test::FakeApp app;
    auto report = session::transfer_reporter(app, "u1", flow::TransferWhat::package,
                                             flow::TransferDirection::upload);
    for (auto done : c.calls) (*report)(done, c.total);
    std::vector<std::uint64_t> sent;
    for (const auto& [done, total] : transfers(app)) {
      EXPECT_EQ(total, c.total);
      sent.push_back(done);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

// Threads reporting the same transfer: the messages go out in the order the reporter took them
// in, so no message repeats the percentage of the one before it (which is what an earlier
// percentage overtaken by a later one looks like), and the end is the last message.
TEST(TransferReporter, ThreadsReportingOneTransferSendInTheOrderTheyWereTaken) {
  test::FakeApp app;
  auto report = session::transfer_reporter(app, "u1", flow::TransferWhat::package,
                                           flow::TransferDirection::download);
  // With a total of 100 the amount done is its own percentage, so two equal amounts in a row would
  // mean a repeated percentage.
  constexpr std::uint64_t total = 100;
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t alternates between t and t + 1: thread 0 reports 0 and 1, thread 1 reports 2 and
      // 1, up to thread 3 with 4 and 3. Neighbouring threads thus share a value and compete over
      // it, and none comes near 100, so no end is reported while they run.
      for (int i = 0; i < 20000; ++i) (*report)((t + static_cast<std::uint64_t>(i)) % 2 + t, total);
    });
  }
  // All threads must be finished before the end is reported, or a late percentage could rightly
  // follow it and the last check would mean nothing.
  for (auto& t : threads) t.join();
  (*report)(total, total);
  const auto sent = transfers(app);
  // With fewer than two messages the loop below would compare nothing and pass.
  ASSERT_GT(sent.size(), 1u);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    // ASSERT and not EXPECT: the first repeat ends the test, where thousands of messages could
    // otherwise each print a failure.
    ASSERT_NE(sent[i].first, sent[i - 1].first) << "message " << i;
  }
  EXPECT_EQ(sent.back(), std::make_pair(total, total));
}

TEST_F(SessionFixture, StopsAndMaintenanceJobsFollowTheReturn) {
  // With no session running a stop is no error; it succeeds and names no aircraft.
  EXPECT_EQ(session::request_stop(app_).value(), std::nullopt);
  std::vector<std::string> seen;
  flows_.fly =
      [&](session::FlyRequest& r,
          session::SessionReporter& rep) -> std::expected<session::FlyReturn, flow::FlowError> {
    // Jobs are taken while the session runs and the return has not begun. The script starts
    // neither of the two, so both are still queued when the session ends.
    EXPECT_EQ(session::queue_maintenance(app_.state(), "u1", app::MaintenanceJob::wash_exterior),
              session::QueueAnswer::queued);
    EXPECT_EQ(session::queue_maintenance(app_.state(), "u1", app::MaintenanceJob::change_tyres),
              session::QueueAnswer::queued);
    // The uuid must be that of the running session; a job for another airframe is turned away even
    // though a session is running.
    EXPECT_EQ(session::queue_maintenance(app_.state(), "other", app::MaintenanceJob::clean_cabin),
              session::QueueAnswer::no_session);
    // One script serves both sessions below. The first is started without a stop and goes on to
    // the return; the second is asked to stop before its task runs and leaves here.
    if (r.stop->requested())
      return std::unexpected(flow::FlowError(flow::FlowError::Stopped{"N650TW"}));
    // This event is the turning point: from here on a stop is an error and a new job is refused,
    // since the return can no longer be called off.
    rep.session_event(SessionEvent{SessionEvent::CheckingIn{}});
    EXPECT_EQ(session::request_stop(app_).error().message(),
              "the return of N650TW is in progress; it finishes in a moment");
    EXPECT_EQ(session::queue_maintenance(app_.state(), "u1", app::MaintenanceJob::clean_cabin),
              session::QueueAnswer::refused);
    return std::unexpected(
        flow::FlowError(flow::FlowError::ReturnKept{"N650TW", "/home/o", "timeout"}));
  };
  // A failure that keeps the return here: held, and the title asks for the pilot.
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  app_.scheduler().run_ready();
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Corvane: the session needs you");
  EXPECT_NE(app_.emitted().back().payload.find("\"held\":true"), std::string::npos);
  // The plugin was released exactly once, with lease state 0, although the return itself did not
  // get through.
  EXPECT_EQ(flows_.released, std::vector<std::uint8_t>{0});
  // The two jobs never started are refused in the order they were queued.
  const std::string log = app_.log_text();
  const auto first =
      log.find("INFO  N650TW: exterior wash refused: the session ended before it was started");
  const auto second =
      log.find("INFO  N650TW: tyre change refused: the session ended before it was started");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  const auto sent = kinds(app_);
  // Two and not three: the cabin job was refused in the answer to the caller and never entered the
  // queue, so it has no event at the end.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "event:maintenance_refused"), 2);

  // A stop before the return ends quietly.
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  // Asked for between the start and the task's run, so the script sees the stop as already
  // requested when it begins.
  EXPECT_EQ(session::request_stop(app_).value(), "N650TW");
  app_.scheduler().run_ready();
  // Still the one notification from the first session; the stopped session added none.
  EXPECT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(kinds(app_).back(), "stopped");
  EXPECT_NE(app_.log_text().find(
                "INFO  session on N650TW stopped by the pilot; the aircraft stays theirs"),
            std::string::npos);
}

// A flight lost with the simulator closed the booking: the pages hear "failed" with the flow's
// sentence, never "stopped" (which they show as the pilot's own stop), and the pilot is told.
TEST_F(SessionFixture, AFlightLostWithTheSimulatorEndsAsAFailure) {
  const flow::FlowError lost(flow::FlowError::SimLost{"N650TW", 15});
  flows_.fly = [&](session::FlyRequest&, session::SessionReporter&)
      -> std::expected<session::FlyReturn, flow::FlowError> { return std::unexpected(lost); };
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  app_.scheduler().run_ready();
  ASSERT_EQ(kinds(app_).back(), "failed");
  auto sent = json::parse(app_.emitted().back().payload);
  ASSERT_TRUE(sent);
  ASSERT_NE(sent->find("error"), nullptr);
  EXPECT_EQ(*sent->find("error")->as_string(), flow::fmt_error(lost));
  // Unlike the kept return in the test above, nothing is waiting here to be sent again, so the
  // failure is not marked as held.
  EXPECT_FALSE(*sent->find("held")->as_bool());
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0],
            (test::Notification{"Corvane: the session needs you", flow::fmt_error(lost)}));
  EXPECT_FALSE(app::running_session(app_.state()));
}

// Covers the two places where a session can end early. Without a credential start_fly itself
// fails, sends nothing and leaves the slot free. With an unreadable state file the start succeeds,
// and the task then reports "started" followed by "failed".
TEST_F(SessionFixture, EndsBeforeTheFlow) {
  flows_.signed_in = false;
  EXPECT_EQ(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_).error().message(),
            "not signed in");
  EXPECT_FALSE(app::running_session(app_.state()));
  flows_.signed_in = true;
  // Half a JSON object, which does not parse. The stream is a temporary, so the file is written
  // and closed by the end of this statement, before the session can read it.
  std::ofstream(app_.home() / "state.json") << "{";
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  app_.scheduler().run_ready();
  // The fly script was never set in this test; the empty list shows that the state file was read
  // before the flow was called.
  EXPECT_TRUE(flows_.fly_requests.empty());
  EXPECT_EQ(kinds(app_), (std::vector<std::string>{"started", "failed"}));
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Corvane: the session needs you");
  EXPECT_TRUE(app_.notifications()[0].body.starts_with("state file "));
}

// The script plays both sides: it queues other airframe work behind the watch's lock, then reports
// the events. The work may go on only after the install event, while the watch itself continues.
TEST_F(SessionFixture, AWatchHoldsTheAirframeLockUntilItsFilesAreIn) {
  std::vector<std::string> order;
  flows_.watch_script =
      [&](session::WatchRequest&,
          session::WatchReporter& rep) -> std::expected<session::WatchResult, flow::FlowError> {
    // The watch holds the airframe lock at this point, which is why it counts as the active
    // session.
    EXPECT_EQ(session::active_session_reg(app_.state()), "D-ABCD");
    // Airframe work waiting for the lock goes on once the holder's files are in.
    app_.state().airframe_lock.acquire([&](app::LockGuard g) {
      // Noted when the lock is handed over, not when it is asked for. "holder" coming before
      // "checkout" in the list is the proof that the work had to wait.
      order.push_back("checkout");
      g.release();
    });
    rep.watch_event(WatchEvent{WatchEvent::Holder{"ann", "Ann", "2026-01-01T02:00:00Z"}});
    order.push_back("holder");
    rep.watch_event(
        WatchEvent{WatchEvent::Install{flow::InstallOutcome{flow::InstallOutcome::LeaseOnly{}}}});
    // The watch is still running here; the empty answer shows that only the hold on the airframe
    // has ended.
    EXPECT_EQ(session::active_session_reg(app_.state()), std::nullopt);
    // The caller keeps the last link state and passes it to each report. The four reports together
    // lead to a single "watch:plugin" message in the list below.
    std::uint8_t last = 0;
    rep.report_plugin_link(last, 2);
    rep.report_plugin_link(last, 0);
    rep.report_plugin_link(last, 1);
    rep.report_plugin_link(last, 1);
    return session::WatchResult{"Ann", 7, session::WatchEnd::flight_ended};
  };
  ASSERT_TRUE(session::start_watch(app_, "/af", "u3", "D-ABCD", flows_));
  app_.scheduler().run_ready();
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "checkout"}));
  EXPECT_EQ(kinds(app_), (std::vector<std::string>{"watch_started", "watch:holder", "watch:install",
                                                   "watch:plugin", "done"}));
  // A watch ends without a return: its "done" has no outcome key at all.
  EXPECT_EQ(app_.emitted().back().payload,
            R"({"kind":"done","hs_uuid":"u3","summary":"Watched D-ABCD with Ann: 7 live updates, )"
            R"(the pilot's flight ended"})");
  EXPECT_EQ(app_.notifications(),
            (std::vector<test::Notification>{
                {"Corvane: the watch ended",
                 "Watched D-ABCD with Ann: 7 live updates, the pilot's flight ended"}}));
  // The queued work took the lock after the watch and released it itself, so nobody may be holding
  // it now.
  EXPECT_FALSE(app_.state().airframe_lock.held());
}

// Here no install event is ever reported, so the lock has to be let go by the end of the watch.
// The second start then shows that a failed watch leaves nothing behind that blocks the next one.
TEST_F(SessionFixture, AWatchThatFailsBeforeInstallingReleasesTheLockAndAStoppedWatchIsQuiet) {
  flows_.watch_script =
      [&](session::WatchRequest&,
          session::WatchReporter&) -> std::expected<session::WatchResult, flow::FlowError> {
    return std::unexpected(flow::FlowError(flow::FlowError::NobodyFlying{"D-ABCD"}));
  };
  ASSERT_TRUE(session::start_watch(app_, "/af", "u3", "D-ABCD", flows_));
  app_.scheduler().run_ready();
  EXPECT_FALSE(app_.state().airframe_lock.held());
  EXPECT_EQ(kinds(app_).back(), "failed");

  flows_.watch_script =
      [&](session::WatchRequest&,
          session::WatchReporter&) -> std::expected<session::WatchResult, flow::FlowError> {
    // The script does not look at the stop signal; it returns this end itself, and the 4 updates
    // reappear in the log line checked below.
    return session::WatchResult{"Ann", 4, session::WatchEnd::stopped_by_you};
  };
  ASSERT_TRUE(session::start_watch(app_, "/af", "u3", "D-ABCD", flows_));
  EXPECT_EQ(session::request_stop(app_).value(), "D-ABCD");
  app_.scheduler().run_ready();
  EXPECT_EQ(kinds(app_).back(), "stopped");
  // Counts both watches: the failed one and the stopped one together gave a single notification.
  EXPECT_EQ(app_.notifications().size(), 1u);
  EXPECT_NE(app_.log_text().find("INFO  watch on D-ABCD stopped by the pilot after 4 live updates"),
            std::string::npos);
}

// ---- the library's flows against the stand-ins ----

// No X-Plane process is listed: the web API alone tells whether it runs.
class NoProcesses final : public simwatch::ProcessList {
 public:
  std::vector<std::string> names() override { return {}; }
};

// The stand-in platform seeded with Alice (the owner of C-GTWA) and Bob (a pilot of it), its clock
// moved by the flows' sleeps, and the stand-in X-Plane whose life the evening's steps play.
struct StandInSession : ::testing::Test {
  static constexpr std::string_view kUuid = test::return_uuid;

  static FakeClock::Wall now_seconds() {
    // The fake clock starts at the real time, cut down to whole seconds, and from then on moves
    // only when a test or a sleep moves it.
    return FakeClock::Wall(std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()));
  }

  StandInSession() {
    standin::Options options;
    options.seed = test::return_seed();
    // The platform takes the time once, as a starting value. Afterwards it keeps step only because
    // each sleep of the flows advances it by the same amount.
    options.now = clock.wall_seconds();
    platform = std::make_unique<standin::Platform>(std::move(options));
    auto started = platform->start();
    EXPECT_TRUE(started) << started.error();
    env.set("TDW_API_URL", platform->url().c_str());
    env.set("TDW_XPLANE_WEBAPI", ("127.0.0.1:" + std::to_string(xplane.port())).c_str());
  }

  // The library's flows, but on the fake clock, signed in with `token` and probing the stand-in.
  class Flows final : public session::LibraryFlows {
   public:
    // The base class gets a function that builds a sleeper for a stop signal. It refers to the
    // fixture, so the flows must not outlive the test that made them.
    Flows(StandInSession& t, std::string token)
        : LibraryFlows(t.clock,
                       [&t](flow::StopSignal& stop) {
                         auto sleeper = std::make_unique<test::ScriptedSleeper>(t.clock, stop);
                         // Sleeping is what makes time pass for everyone: without this the
                         // platform's clock would stand still while the flows' clock went on, and
                         // times such as a lease's end would no longer agree.
                         sleeper->on_sleep = [&t](Clock::Duration d) {
                           t.platform->advance(
                               std::chrono::duration_cast<std::chrono::seconds>(d).count());
                         };
                         // The steps are moved into the sleeper and the list is emptied, so a
                         // sleeper built later gets none of them. A test has to fill the list
                         // before it runs the scheduler.
                         for (auto& [when, step] : t.evening) sleeper->at(when, std::move(step));
                         t.evening.clear();
                         return sleeper;
                       }),
          t_(t),
          token_(std::move(token)) {}
    // The token decides which pilot the session belongs to: the tests pass "tok-a" for Alice and
    // "tok-b" for Bob.
    Result<api::ApiClient> signed_in_client(const app::AppState&) override {
      auto c = api::new_client(t_.platform->url(), token_);
      if (!c) return fail(c.error().message());
      return std::move(*c);
    }
    Result<std::unique_ptr<simwatch::SimProbe>> probe() override {
      return std::make_unique<simwatch::WebApiProbe>(
          simwatch::SocketAddr::ipv4_loopback(t_.xplane.port()), std::make_unique<NoProcesses>(),
          t_.clock);
    }

   private:
    StandInSession& t_;
    std::string token_;
  };

  // The order of these members matters, as each initialiser may use only what stands above it: the
  // life needs the simulator, the folder and the clock, and the airframes folder comes from the
  // life.
  test::Env env;
  testing::TempDir dir;
  FakeClock clock{now_seconds()};
  std::unique_ptr<standin::Platform> platform;
  standin::StandInXPlane xplane;
  standin::XPlaneLife life{xplane, dir.path() / "X-Plane 12",
                           [this] { return clock.wall_seconds(); }};
  std::filesystem::path airframes = life.airframes_folder();
  // Steps of the evening as pairs of a time on the fake clock and what happens then; they run from
  // inside the flows' sleeps, on the same thread.
  std::vector<std::pair<Clock::Duration, std::function<void()>>> evening;
  test::FakeApp app;
};

TEST_F(StandInSession, AFlownEveningIsReturnedThroughTheTask) {
  using namespace std::chrono_literals;
  const auto block = test::write_airframe(airframes);
  // The simulator already has the aircraft loaded when the session starts; the timed steps only
  // carry on from there.
  life.cl650();
  // The job is asked for at 5 s because the aircraft leaves the ground at 30 s; that leaves the
  // flow time to start the job at the gate. Landing at 240 s, parking at 270 s and closing at 300
  // s then lead up to the return.
  evening = {{5s,
              [this] {
                // A job asked for on the pages while the aircraft stands at the gate.
                EXPECT_EQ(session::queue_maintenance(app.state(), kUuid,
                                                     app::MaintenanceJob::clean_windshield),
                          session::QueueAnswer::queued);
              }},
             {30s, [this] { life.airborne(); }},
             {240s, [this] { life.on_ground(40); }},
             {270s, [this] { life.parked(); }},
             {300s, [this] { life.closed(); }}};
  Flows flows(*this, "tok-a");
  ASSERT_TRUE(session::start_fly(app, airframes, block, false, flows));
  // The whole evening, some five minutes on the fake clock, goes by in this one call without any
  // real waiting.
  app.scheduler().run_ready();
  const auto k = kinds(app);
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.front(), "started");
  EXPECT_EQ(k.back(), "done") << app.log_text();
  EXPECT_NE(std::find(k.begin(), k.end(), "event:lease_acquired"), k.end());
  EXPECT_NE(std::find(k.begin(), k.end(), "event:checking_in"), k.end());
  EXPECT_NE(std::find(k.begin(), k.end(), "event:maintenance_started"), k.end());
  const auto requests = platform->requests();
  // The event alone would show only what the pages were told; this shows that the job reached the
  // platform as well.
  EXPECT_NE(std::find_if(requests.begin(), requests.end(),
                         [](const auto& r) {
                           return r.method == "POST" &&
                                  r.path == "/api/v1/airframes/af-ret/maintenance";
                         }),
            requests.end());
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, "Corvane: aircraft returned");
  EXPECT_TRUE(app.notifications()[0].body.starts_with("Returned C-GTWA: tech log entry "))
      << app.notifications()[0].body;
  EXPECT_NE(app.notifications()[0].body.find("the aircraft available again"), std::string::npos);
  // The return's receipt and the stored record: the lease ended here and on the platform.
  auto uploads = local::list_uploads(app.home(), kUuid);
  ASSERT_TRUE(uploads);
  ASSERT_EQ(uploads->size(), 1u);
  EXPECT_EQ((*uploads)[0].reg, "C-GTWA");
  EXPECT_FALSE((*uploads)[0].files.empty());
  auto stored = state::read(app.home());
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->airframes.contains(block.uuid));
  EXPECT_FALSE(stored->airframes.at(block.uuid).lease);
  // The local record and the receipt must name the same version, or the next session would start
  // from a wrong idea of what was last returned.
  EXPECT_EQ(stored->airframes.at(block.uuid).last_checkin_seq, (*uploads)[0].version.seq);
  EXPECT_FALSE(app::running_session(app.state()));
}

// Bob watches Alice fly C-GTWA: her first version is installed here while X-Plane is closed, her
// live updates are followed, and the watch ends when her flight does.
TEST_F(StandInSession, AWatchThroughTheTaskFollowsAnotherPilotsFlight) {
  using namespace std::chrono_literals;
  // Alice acts through a client of her own, beside the session under test, which is Bob's.
  auto alice = api::new_client(platform->url(), "tok-a");
  ASSERT_TRUE(alice);
  const auto alice_airframes = dir.path() / "alice" / "airframes";
  const auto block = test::write_airframe(alice_airframes);
  state::LocalState alice_state;
  ASSERT_TRUE(test::lease_into(*alice, alice_state, block));
  // A copy, taken before the check-in is handed the state; the live updates and the release
  // further down need its id and token.
  const auto lease = *alice_state.airframes.at(block.uuid).lease;
  {
    // Her check-in gets its own stop signal and sleeper, gone by the end of this block, so that it
    // uses up none of the steps planned for Bob's watch.
    flow::StopSignal stop;
    test::ScriptedSleeper sleeper(clock, stop);
    flow::Env env{clock,
                  sleeper,
                  stop,
                  *alice,
                  flow::fixed_probe_factory(simwatch::FixedProbe::Form::Closed),
                  flow::quiet_reporter()};
    flow::ReturnInput input;
    // She returns a version but stays the holder. Without this there would be no flight left for
    // Bob to watch.
    input.keep_lease = true;
    auto first = flow::check_in(env, alice_state, dir.path() / "alice" / "home", alice_airframes,
                                block, input);
    ASSERT_TRUE(first) << first.error().message();
  }
  // Gives Bob's folder an airframe.db with no entries before the watch installs into it.
  std::ofstream(airframes / "airframe.db") << conf::write(conf::ConfMap{}, true);
  life.closed();
  // The outcome of the request is dropped here; the count of "watch:live" messages below shows
  // whether both updates arrived.
  const auto publish = [&] {
    api::LiveUpdate update;
    update.lease_token = lease.token;
    update.exterior_dirt = 0.4;
    (void)api::publish_live(*alice, std::string(test::return_platform_id), update);
  };
  // X-Plane comes up at 5 s, so the install has to happen before that. The updates follow at 10 s
  // and 20 s, and the release at 40 s is what ends Alice's flight and with it the watch.
  evening = {{5s, [this] { life.cl650(); }},
             {10s, publish},
             {20s, publish},
             {40s, [&] { (void)api::release_lease(*alice, lease.id, lease.token, std::nullopt); }}};
  Flows flows(*this, "tok-b");
  ASSERT_TRUE(session::start_watch(app, airframes, std::string(kUuid), "C-GTWA", flows));
  // True before the task has run at all: the airframe lock is taken by the start itself.
  EXPECT_EQ(session::active_session_reg(app.state()), "C-GTWA");
  app.scheduler().run_ready();

  const auto k = kinds(app);
  ASSERT_GE(k.size(), 4u) << app.log_text();
  EXPECT_EQ(k[0], "watch_started");
  EXPECT_EQ(k[1], "watch:holder");
  EXPECT_EQ(k[2], "watch:install");
  EXPECT_EQ(std::count(k.begin(), k.end(), "watch:live"), 2);
  EXPECT_EQ(k.back(), "done") << app.log_text();
  EXPECT_EQ(app.notifications(),
            (std::vector<test::Notification>{
                {"Corvane: the watch ended",
                 "Watched C-GTWA with alice: 2 live updates, the pilot's flight ended"}}));
  EXPECT_TRUE(std::filesystem::exists(airframes / std::string(kUuid)));
  EXPECT_FALSE(app.state().airframe_lock.held());
  EXPECT_FALSE(app::running_session(app.state()));
  auto stored = state::read(app.home());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->airframes.contains(std::string(kUuid)));
}

// fly_stop answers at the session's end, which the task signals, or on the runtime's timer after
// 30 s, whichever comes first, and only once; no thread waits for it meanwhile.
TEST_F(SessionFixture, FlyStopAnswersAtTheEndOfTheSessionOrAfterThirtySeconds) {
  std::vector<std::string> answers;
  // Collects every answer and not just the last, so that a second answer to the same stop would
  // show up.
  auto stop = [&] {
    commands::fly_stop(app_, "{}", [&](commands::Answer a) {
      EXPECT_TRUE(a.ok) << a.text;
      answers.push_back(a.text);
    });
  };
  stop();  // nothing runs: answered at once
  EXPECT_EQ(answers, std::vector<std::string>{"null"});
  flows_.fly = [](session::FlyRequest& r,
                  session::SessionReporter&) -> std::expected<session::FlyReturn, flow::FlowError> {
    // The stop was asked for before the scheduler ran, so the signal must already be set when the
    // flow begins.
    EXPECT_TRUE(r.stop->requested());
    return std::unexpected(flow::FlowError(flow::FlowError::Stopped{"N650TW"}));
  };

  // The session has not wound down when the 30 s have passed: the timer answers.
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  answers.clear();
  stop();
  EXPECT_TRUE(answers.empty());
  const auto before = app_.clock().steady_now();
  ASSERT_TRUE(app_.scheduler().next_timer());  // fires the timer, then lets the session end
  // The fake clock moved by exactly the timer's delay, which shows that it was the timer that
  // answered and not the end of the session.
  EXPECT_EQ(app_.clock().steady_now() - before, std::chrono::seconds(30));
  EXPECT_EQ(answers, std::vector<std::string>{R"("N650TW")"});
  EXPECT_FALSE(app::running_session(app_.state()));
  EXPECT_EQ(kinds(app_).back(), "stopped");

  // A session that ends first: the answer comes with the end, and the timer adds none.
  ASSERT_TRUE(session::start_fly(app_, "/af", block("u1", "N650TW"), false, flows_));
  answers.clear();
  stop();
  EXPECT_TRUE(answers.empty());
  app_.scheduler().run_ready();
  EXPECT_EQ(answers, std::vector<std::string>{R"("N650TW")"});
  EXPECT_FALSE(app::running_session(app_.state()));
  // The 30 s timer of the answered stop may still be pending. Running every timer left gives it
  // the chance to answer a second time, which the count then rules out.
  while (app_.scheduler().next_timer()) {
  }
  EXPECT_EQ(answers.size(), 1u);
}

// The jobs' values are the flows' job codes, key and name alike.
TEST(MaintenanceJobs, AreTheFlowsJobCodes) {
  struct Case {
    app::MaintenanceJob job;
    std::string_view key;
    std::string_view name;
  } cases[] = {{app::MaintenanceJob::wash_exterior, "wash_exterior", "exterior wash"},
               {app::MaintenanceJob::change_tyres, "change_tyres", "tyre change"},
               {app::MaintenanceJob::repair_apu, "repair_apu", "APU repair"},
               {app::MaintenanceJob::shop_visit_engine_2, "shop_visit_engine_2",
                "engine 2 shop visit"}};
  for (const auto& c : cases) {
    EXPECT_EQ(app::job_key(c.job), c.key);
    EXPECT_EQ(app::job_display_name(c.job), c.name);
    EXPECT_EQ(app::job_from_key(c.key), c.job);
  }
  // Keys are matched with their case; an unknown key gives no job instead of a default one.
  EXPECT_EQ(app::job_from_key("Wash_exterior"), std::nullopt);
}

}  // namespace
}  // namespace tdw
