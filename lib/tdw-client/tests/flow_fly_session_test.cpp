// The fly session end to end: the real loop against the stand-in platform and the stand-in X-Plane
// under the fake clock, one scripted evening per ending, each checked for the lease (here and on
// the platform), the stored record and the outcome.
#include "tdw/flow/fly_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "support/return_world.hpp"
#include "support/session_world.hpp"
#include "tdw/api/condition.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/install/install.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/simwatch/spool.hpp"
#include "tdw/state/store.hpp"

namespace tdw::local {
// The step by its name in the test's name and messages.
void PrintTo(FileStep step, std::ostream* out) { *out << file_step_name(step); }
}  // namespace tdw::local

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;
using test::SessionWorld;
namespace fs = std::filesystem;

struct FlySessionTest : ::testing::Test {
  SessionWorld w{test::return_seed(), "tok-a"};
  fs::path airframes = w.life.airframes_folder();
  registry::RegistryBlock block = test::write_airframe(airframes);
  state::LocalState state;
  SessionOptions options = session_options();

  FlySessionTest() {
    options.spool_folder = w.life.spool_folder();
    w.life.cl650();
  }

  FlowResult<ReturnResult> fly() {
    return fly_session(w.env, state, w.home, airframes, block, options);
  }
  void at(Clock::Duration t, std::function<void()> step) { w.sleeper.at(t, std::move(step)); }

  // The airframe's record as state.json holds it now.
  std::optional<state::AirframeState> stored() const {
    auto read = state::read(w.home);
    if (!read) return std::nullopt;
    auto it = read->airframes.find(block.uuid);
    if (it == read->airframes.end()) return std::nullopt;
    return it->second;
  }
  // The platform's record of the only lease.
  standin::Json platform_lease() const {
    const auto st = w.platform->state();
    for (const auto& [id, lease] : st["leases"].items()) return lease;
    return nullptr;
  }
  std::size_t commits() const {
    std::size_t n = 0;
    for (const auto& r : w.platform->requests()) {
      n += r.method == "POST" && r.path == "/api/v1/airframes/af-ret/versions" ? 1 : 0;
    }
    return n;
  }
  // When the first event of the kind arrived, since the start.
  std::optional<Clock::Duration> when(std::string_view type) const {
    for (const auto& [name, t] : w.reporter.timed) {
      if (name == type) return t;
    }
    return std::nullopt;
  }
  template <class V>
  std::vector<std::uint64_t> numbers(std::uint64_t V::*field) const {
    std::vector<std::uint64_t> out;
    for (const auto& v : w.reporter.all<V>()) out.push_back(v.*field);
    return out;
  }
  // The commits that reached the platform with `part` in their body: taken as a version (2xx),
  // or kept as a conflict (412).
  std::size_t commits_with(std::string_view part, bool taken) const {
    std::size_t n = 0;
    for (const auto& r : w.platform->requests()) {
      if (r.method != "POST" || r.path != "/api/v1/airframes/af-ret/versions") continue;
      if (taken ? (r.status < 200 || r.status >= 300) : r.status != 412) continue;
      n += r.body.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  bool warned(std::string_view part) const {
    for (const auto& c : w.reporter.all<SessionEvent::Checkin>()) {
      const auto* warning = c.event.get<CheckinEvent::Warning>();
      if (warning != nullptr && warning->text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // A spool event of the plug-in, its file stamped with the fake clock's time.
  void spool(const std::string& type) {
    w.life.spool_event(type, nlohmann::json::object());
    fs::last_write_time(w.life.spool_folder() / "events.jsonl",
                        std::chrono::file_clock::from_sys(w.clock.wall_now()));
  }
  // Both clocks an hour on: a booking without a heartbeat since has run out.
  void an_hour_later() {
    w.clock.advance(3600s);
    w.platform->set_now(w.clock.wall_seconds());
  }
  // A flight under a booking of its own whose spool event is `event`, returned by the return
  // flow; with `cut_off`, the program ends in its return: once the platform took its commit and
  // before the answer came (`after_commit`), or just before its commit went out. Its pending
  // return then stays in the outbox and the record keeps the booking, as state.json held it.
  void flight(const std::string& event, bool cut_off = false, bool after_commit = false) {
    ASSERT_TRUE(test::lease_into(w.client, state, block));
    ASSERT_TRUE(state::store_airframe(state, w.home, block.uuid));
    // Ten minutes of flight on this PC's clock (the platform's stands still: no heartbeat is due).
    w.clock.advance(600s);
    spool(event);
    ReturnInput input;
    input.retry_waits = {};
    input.events = collect_spool_events(state, block, options.spool_folder, w.clock);
    const state::LocalState stored = state;
    if (cut_off && !after_commit) {
      w.platform->inject(test::refusal("POST", "/api/v1/airframes/af-ret/versions", 503));
    }
    local::set_file_fault_hook([&](local::FileStep, const fs::path&) -> std::optional<Error> {
      if (!cut_off || !after_commit || commits_with("", true) == commits_before_) {
        return std::nullopt;
      }
      return Error("killed");
    });
    w.life.closed();
    commits_before_ = commits_with("", true);
    const std::size_t records_before = local::list_uploads(w.home, block.uuid)->size();
    auto done = check_in(w.env, state, w.home, airframes, block, input);
    local::set_file_fault_hook({});
    w.platform->clear_injections();
    w.life.cl650();
    if (!cut_off) {
      ASSERT_TRUE(done) << done.error().message();
      ASSERT_TRUE(state::store_airframe(state, w.home, block.uuid));
    } else {
      state = stored;
      // Ended before it wrote the upload record of that version, too.
      std::error_code ec;
      fs::remove(w.home / local::uploads_folder_name /
                     fmt::format("{}-{:06}.json", block.uuid, commits_before_ + 1),
                 ec);
      EXPECT_EQ(local::list_uploads(w.home, block.uuid)->size(), records_before);
      ASSERT_EQ(local::pending_returns(w.home)->size(), 1u);
    }
    w.reporter.events.clear();
  }
  std::size_t commits_before_ = 0;

  void fly_and_land(Clock::Duration close_at) {
    at(30s, [this] { w.life.airborne(); });
    at(close_at - 60s, [this] { w.life.on_ground(40); });
    at(close_at - 30s, [this] { w.life.parked(); });
    at(close_at, [this] { w.life.closed(); });
  }
};

TEST_F(FlySessionTest, ParkedClosingReturnsAfterTheQuietHold) {
  w.life.write_user_cfg("NETLINK-KEY-93f1c", std::string("Ann"), true);
  w.life.spool_event("engine_start", nlohmann::json::object());
  fly_and_land(660s);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.lease_state, "released");
  EXPECT_EQ(commits(), 1u);
  EXPECT_EQ(when("sim_running"), 0s);  // the CL650 was loaded: no waiting_for_sim
  EXPECT_FALSE(when("waiting_for_sim"));
  EXPECT_EQ(when("sim_closed"), 660s);
  EXPECT_EQ(numbers(&SessionEvent::WaitingQuiet::seconds_left),
            (std::vector<std::uint64_t>{15, 10, 5}));
  EXPECT_EQ(when("checking_in"), 675s);
  EXPECT_TRUE(when("live_published"));
  EXPECT_TRUE(when("cockpit_shared"));
  EXPECT_TRUE(when("spool_attached"));
  EXPECT_TRUE(when("track_attached"));
  EXPECT_GE(w.reporter.all<SessionEvent::Heartbeat>().size(), 11u);
  // The lease ended with the commit, here and on the platform; the record was stored.
  EXPECT_FALSE(state.airframes.at(block.uuid).lease);
  ASSERT_TRUE(stored());
  EXPECT_FALSE(stored()->lease);
  EXPECT_EQ(stored()->last_checkin_seq, done->commit.version.seq);
  EXPECT_NE(platform_lease()["state"], "active");
}

// The PC died in flight and came back after its booking ran out; the watch is started again.
// The session books anew, and the flight of the booking that ran out goes with its return: its
// spool event, written before the new booking, is in the commit, and the pilot is told.
TEST_F(FlySessionTest, TheFlightOfABookingThatRanOutGoesWithTheReturn) {
  ASSERT_TRUE(test::lease_into(w.client, state, block));
  const auto first = *state.airframes.at(block.uuid).lease;
  w.life.spool_event("engine_start", nlohmann::json::object());
  ASSERT_TRUE(w.platform->revoke_lease(first.id));
  // An hour on, on the platform: the new booking starts after the flight.
  w.platform->set_now(w.platform->now() + 3600);
  fly_and_land(300s);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_FALSE(w.reporter.all<SessionEvent::LeaseAcquired>().empty());
  bool told = false;
  for (const auto& c : w.reporter.all<SessionEvent::Checkin>()) {
    if (const auto* warned = c.event.get<CheckinEvent::Warning>()) {
      told = told || warned->text.starts_with(
                         "the booking of C-GTWA ran out before its last "
                         "flight on this PC was returned");
    }
  }
  EXPECT_TRUE(told) << w.reporter.log;
  EXPECT_TRUE(when("spool_attached"));
  std::size_t with_the_flight = 0;
  for (const auto& r : w.platform->requests()) {
    if (r.method == "POST" && r.path == "/api/v1/airframes/af-ret/versions") {
      with_the_flight += r.body.find("engine_start") != std::string::npos;
    }
  }
  EXPECT_EQ(with_the_flight, 1u);
}

// The program ended after the platform took the commit of a flight and before its answer came;
// the commit ended the booking. The next session books anew and finds that return done: the
// flight's spool event went up with its own version and never with the next one.
TEST_F(FlySessionTest, AFlightCommittedBeforeTheProgramEndedGoesUpOnce) {
  flight("first_flight", true, true);
  ASSERT_EQ(commits_with("first_flight", true), 1u);
  an_hour_later();
  at(30s, [this] { spool("second_flight"); });
  fly_and_land(300s);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.version.seq, 2);
  EXPECT_TRUE(warned("was returned already as entry 1")) << w.reporter.log;
  EXPECT_FALSE(warned("ran out before")) << w.reporter.log;
  EXPECT_EQ(commits_with("first_flight", true), 1u);
  EXPECT_EQ(commits_with("second_flight", true), 1u);
  EXPECT_TRUE(local::pending_returns(w.home)->empty());
  EXPECT_TRUE(local::held_conflicts(w.home)->empty());
}

// The program ended before the commit of a flight that changed the aircraft, and its booking ran
// out. The next session sets that return aside for the owner, never sending it under either
// booking; its own version holds its own flight only.
TEST_F(FlySessionTest, AFlightOfABookingThatRanOutIsHeldAndInNoVersion) {
  flight("first_flight", true);
  an_hour_later();
  at(30s, [this] { spool("second_flight"); });
  fly_and_land(300s);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.version.seq, 1);
  EXPECT_FALSE(warned("ran out before")) << w.reporter.log;
  EXPECT_EQ(commits_with("first_flight", false), 0u);
  EXPECT_EQ(commits_with("first_flight", true), 0u);
  EXPECT_EQ(commits_with("second_flight", true), 1u);
  EXPECT_TRUE(w.platform->state()["conflicts"].empty());
  auto held = local::held_conflicts(w.home);
  ASSERT_EQ(held->size(), 1u);
  ASSERT_TRUE(held->front().second.conflict);
  EXPECT_EQ(held->front().second.conflict->reason, "stale_lease");
  EXPECT_FALSE(held->front().second.conflict->conflict_id);
  EXPECT_TRUE(local::pending_returns(w.home)->empty());
}

// After the last packing of a booking that then ran out, a flight was flown with the program
// closed: its events go with the next return, whose window opens at that packing instead of at
// the new booking. The packed flight is held on its own and in no version.
TEST_F(FlySessionTest, AFlightFlownWithTheProgramClosedAfterTheLastPackingGoesWithTheNextReturn) {
  flight("first_flight", true);
  w.clock.advance(60s);
  spool("closed_flight");
  an_hour_later();
  at(30s, [this] { spool("third_flight"); });
  fly_and_land(300s);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.version.seq, 1);
  EXPECT_EQ(commits_with("closed_flight", true), 1u) << w.reporter.log;
  EXPECT_EQ(commits_with("third_flight", true), 1u);
  EXPECT_EQ(commits_with("first_flight", true), 0u);
  auto held = local::held_conflicts(w.home);
  ASSERT_EQ(held->size(), 1u);
  bool closed_held = false;
  for (const auto& e : held->front().second.events) closed_held = closed_held || e.type == "closed_flight";
  EXPECT_FALSE(closed_held);
  EXPECT_TRUE(local::pending_returns(w.home)->empty());
}

// The program ended before the commit of a flight. A second flight under the same booking left
// the airframe's files as they were; its return resumed the first flight's, whose commit went up
// and kept the booking, and the program ended then, before the second flight was packed (and
// before state.json was stored). The next session's window opens after the first flight's
// packing, not after the upload record written once its commit was answered: the second flight
// goes with the next return, once, and the first flight is not sent again.
TEST_F(FlySessionTest, AFlightFlownAfterAResumedPackingGoesUpWhenTheProgramEndedBeforeItsPacking) {
  flight("first_flight", true);
  w.clock.advance(600s);
  spool("second_flight");
  ReturnInput input;
  input.retry_waits = {};
  input.events = collect_spool_events(state, block, options.spool_folder, w.clock);
  const state::LocalState stored = state;
  bool removed = false;
  local::set_file_fault_hook([&](local::FileStep step, const fs::path&) -> std::optional<Error> {
    if (step == local::FileStep::remove) {
      removed = true;
      return std::nullopt;
    }
    if (removed) return Error("killed");
    return std::nullopt;
  });
  w.life.closed();
  w.clock.advance(60s);
  auto cut = check_in(w.env, state, w.home, airframes, block, input);
  local::set_file_fault_hook({});
  ASSERT_FALSE(cut);
  ASSERT_TRUE(removed);
  state = stored;
  w.life.cl650();
  ASSERT_EQ(commits_with("first_flight", true), 1u);
  ASSERT_EQ(commits_with("second_flight", true), 0u);
  ASSERT_TRUE(local::pending_returns(w.home)->empty());
  ASSERT_EQ(local::list_uploads(w.home, block.uuid)->size(), 1u);
  w.reporter.events.clear();
  at(30s, [this] { spool("third_flight"); });
  fly_and_land(300s);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.version.seq, 2);
  EXPECT_EQ(commits_with("first_flight", true), 1u);
  EXPECT_EQ(commits_with("second_flight", true), 1u) << w.reporter.log;
  EXPECT_EQ(commits_with("third_flight", true), 1u);
  EXPECT_TRUE(local::pending_returns(w.home)->empty());
  EXPECT_TRUE(local::held_conflicts(w.home)->empty());
}

// A second flight that saved nothing (its package is the version it started from, byte for
// byte) is cut off before its commit, and its booking runs out. The next session sets it aside
// as a return of another booking, like any other: it is never committed under the booking held
// now (on a PC shared by two members it would go up as the other member's entry), and the
// version it started from is not taken for its own. Each flight is in one version or one held
// return.
TEST_F(FlySessionTest, AFlightThatSavedNothingOfABookingThatRanOutIsHeldAndNotSentUnderTheNext) {
  flight("first_flight");
  an_hour_later();
  flight("second_flight", true);
  an_hour_later();
  at(30s, [this] { spool("third_flight"); });
  fly_and_land(300s);
  // The third flight's first commit is answered 503: its second attempt goes after the booking
  // was checked, and the first flight's version, of the same bytes, is not its own.
  auto busy = test::refusal("POST", "/api/v1/airframes/af-ret/versions", 503, std::nullopt, 1);
  busy.skip = 1;
  w.platform->inject(busy);

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->commit.version.seq, 2);
  EXPECT_FALSE(warned("already holds this return")) << w.reporter.log;
  EXPECT_FALSE(warned("was returned already")) << w.reporter.log;
  ASSERT_TRUE(done->package);
  EXPECT_EQ(done->package->same_as, 1);
  EXPECT_EQ(commits_with("first_flight", true), 1u);
  EXPECT_EQ(commits_with("second_flight", true), 0u);
  EXPECT_EQ(commits_with("third_flight", true), 1u);
  for (const char* event : {"first_flight", "second_flight", "third_flight"}) {
    EXPECT_EQ(commits_with(event, false), 0u) << event;
  }
  EXPECT_TRUE(w.platform->state()["conflicts"].empty());
  auto held = local::held_conflicts(w.home);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().second.conflict->reason, "stale_lease");
  bool second_held = false;
  for (const auto& e : held->front().second.events) {
    second_held = second_held || e.type == "second_flight";
  }
  EXPECT_TRUE(second_held);
  EXPECT_TRUE(local::pending_returns(w.home)->empty());
}

// A write in the airframe's folder 10 s after the closing moves the return to 15 s after it. The
// folder appears only after the start, so the session scans it instead of watching it.
TEST_F(FlySessionTest, AFolderWriteMovesTheQuietHold) {
  const fs::path folder = airframes / block.uuid;
  const fs::path hidden = airframes / "hidden";
  fs::rename(folder, hidden);
  at(5s, [&] { fs::rename(hidden, folder); });
  fly_and_land(660s);
  at(670s, [&] {
    std::ofstream(folder / "state.bin", std::ios::app) << "\n";
    // The fake wall clock runs ahead of the real one: the write is stamped with its time.
    fs::last_write_time(folder / "state.bin",
                        std::chrono::file_clock::from_sys(w.clock.wall_now()));
  });
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(numbers(&SessionEvent::WaitingQuiet::seconds_left),
            (std::vector<std::uint64_t>{15, 10, 15, 10, 5}));
  EXPECT_EQ(when("checking_in"), 685s);
}

TEST_F(FlySessionTest, LostInFlightEndsAfterTheGraceAndReleases) {
  at(30s, [this] { w.life.airborne(); });
  at(60s, [this] { w.life.closed(); });
  auto done = fly();
  ASSERT_FALSE(done);
  ASSERT_TRUE(done.error().is<FlowError::SimLost>()) << done.error().message();
  EXPECT_EQ(done.error().get<FlowError::SimLost>()->minutes, 15u);
  auto minutes = numbers(&SessionEvent::SimLostInFlight::minutes_left);
  ASSERT_EQ(minutes.size(), 15u);  // 15, 14, ... 1: each only when it changes
  EXPECT_EQ(minutes.front(), 15u);
  EXPECT_EQ(minutes.back(), 1u);
  EXPECT_EQ(commits(), 0u);
  EXPECT_EQ(platform_lease()["reason"], "simulator_lost");
  ASSERT_TRUE(stored());
  EXPECT_FALSE(stored()->lease);
}

TEST_F(FlySessionTest, BackInTimeThenReturned) {
  at(30s, [this] { w.life.airborne(); });
  at(60s, [this] { w.life.closed(); });
  at(660s, [this] { w.life.cl650(); });
  at(700s, [this] { w.life.parked(); });
  at(720s, [this] { w.life.closed(); });
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(when("sim_back"), 660s);
  const auto names = w.reporter.names();
  auto back = std::find(names.begin(), names.end(), "sim_back");
  ASSERT_NE(back, names.begin());
  EXPECT_EQ(*(back - 1), "sim_running");
  EXPECT_EQ(when("checking_in"), 735s);
  EXPECT_EQ(commits(), 1u);
}

// Back from a loss where only the process list sees X-Plane, landed and parked, closed again: an
// on-ground closing that ends the loss, so the flight is returned after the quiet hold.
TEST_F(FlySessionTest, LostThenClosedOnTheGroundIsReturned) {
  at(30s, [this] { w.life.airborne(); });
  at(60s, [this] { w.life.closed(); });
  at(300s, [this] { w.probes.processes->push_back("X-Plane"); });
  at(600s, [this] { w.life.sample(true, 0); });
  at(650s, [this] { w.probes.processes->clear(); });
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(when("sim_back"));  // the CL650 itself was never seen again
  EXPECT_EQ(when("sim_closed"), 650s);
  EXPECT_EQ(when("checking_in"), 665s);
  EXPECT_EQ(commits(), 1u);
}

TEST_F(FlySessionTest, StopKeepsTheBooking) {
  at(60s, [this] { w.life.closed(); });
  at(65s, [this] { w.stop.request(); });
  auto done = fly();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<FlowError::Stopped>()) << done.error().message();
  EXPECT_EQ(done.error().message(),
            "the session on C-GTWA was stopped before the return; the aircraft stays yours");
  ASSERT_TRUE(stored());
  EXPECT_TRUE(stored()->lease);
  EXPECT_EQ(platform_lease()["state"], "active");
  EXPECT_EQ(commits(), 0u);
}

TEST_F(FlySessionTest, LimitWhileRunningKeepsTheBookingUnstored) {
  options.session_limit = 600s;
  auto done = fly();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<FlowError::LimitWhileRunning>()) << done.error().message();
  EXPECT_EQ(w.sleeper.elapsed(), 605s);
  ASSERT_TRUE(stored());
  EXPECT_TRUE(stored()->lease);
  EXPECT_EQ(platform_lease()["state"], "active");
}

TEST_F(FlySessionTest, LimitAfterXPlaneRanReturns) {
  options.session_limit = 600s;
  at(595s, [this] { w.life.closed(); });
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(when("checking_in"), 605s);  // before the quiet hold was over
  EXPECT_EQ(commits(), 1u);
}

// A whole day without X-Plane: 17,280 ticks under the fake clock.
TEST_F(FlySessionTest, LimitWithoutXPlaneReleases) {
  w.life.closed();
  auto done = fly();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<FlowError::LimitNeverRan>()) << done.error().message();
  EXPECT_EQ(w.sleeper.elapsed(), 86405s);
  EXPECT_EQ(w.reporter.all<SessionEvent::WaitingForSim>().size(), 1u);
  EXPECT_NE(platform_lease()["state"], "active");
  EXPECT_FALSE(platform_lease().contains("reason"));
  ASSERT_TRUE(stored());
  EXPECT_FALSE(stored()->lease);
}

TEST_F(FlySessionTest, MaintenanceInProgressAtTheStart) {
  ASSERT_TRUE(test::lease_into(w.client, state, block));
  auto job = api::start_maintenance(
      w.client, "af-ret",
      {state.airframes.at(block.uuid).lease->token, "wash_exterior", std::nullopt});
  ASSERT_TRUE(job) << job.error().message();
  auto done = fly();
  ASSERT_FALSE(done);
  ASSERT_TRUE(done.error().is<FlowError::InMaintenance>()) << done.error().message();
  EXPECT_EQ(done.error().get<FlowError::InMaintenance>()->job, "exterior wash");
  EXPECT_TRUE(when("lease_reused"));
  ASSERT_TRUE(stored());
  EXPECT_TRUE(stored()->lease);
  ASSERT_TRUE(stored()->condition);
  EXPECT_TRUE(stored()->condition->in_progress);
}

// A job asked for from the pages runs on the platform, is counted down in the plug-in and shown
// done once the platform says so; cleaning done in X-Plane in flight is refused, and reported.
TEST_F(FlySessionTest, MaintenanceJobsRunAndAreCountedDown) {
  w.platform_follows_clock();
  auto queue = std::make_shared<MaintenanceQueue>();
  options.maintenance_queue = queue;
  at(20s, [&] {  // parked at the stand, before the flight
    std::lock_guard lock(queue->mutex);
    queue->actions.push_back(0);  // wash_exterior
  });
  at(100s, [this] { w.life.spool_event("clean_cabin"); });
  std::vector<json::Value> countdown;
  at(600s, [&] {
    countdown.push_back(
        json::Value(w.xplane.get("tandemwing/maintenance/seconds_left").get<std::int64_t>()));
  });
  std::string note_after_done;
  at(945s, [&] { note_after_done = w.xplane.get_text("tandemwing/maintenance/note"); });
  fly_and_land(1200s);
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  auto started = w.reporter.all<SessionEvent::MaintenanceStarted>();
  ASSERT_EQ(started.size(), 1u) << w.reporter.log;
  EXPECT_EQ(started[0].action, "wash_exterior");
  EXPECT_FALSE(started[0].completes_at.empty());
  EXPECT_EQ(when("maintenance_started"), 20s);
  auto refused = w.reporter.all<SessionEvent::MaintenanceRefused>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].action, "clean_cabin");
  EXPECT_EQ(countdown, (std::vector<json::Value>{json::Value(325)}));  // as written at 595 s
  auto finished = w.reporter.all<SessionEvent::MaintenanceDone>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].action, "exterior wash");
  EXPECT_EQ(note_after_done, "Exterior wash done");
  EXPECT_EQ(w.xplane.get_text("tandemwing/maintenance/note"), "");  // cleared 30 s later
}

TEST_F(FlySessionTest, EndsAtAHeartbeat) {
  struct Case {
    const char* what;
    std::function<void(standin::Platform&)> refuse;
    std::function<bool(const FlowError&)> end;
    bool lease_kept;
    bool sim_up = true;
  };
  const Case cases[] = {
      {"the booking was taken back before X-Plane came up",
       [](standin::Platform& p) {
         const auto st = p.state();
         for (const auto& [id, lease] : st["leases"].items()) (void)p.revoke_lease(id);
       },
       [](const FlowError& e) { return e.is<FlowError::NoLongerYours>(); }, false, false},
      {"signed out",
       [](standin::Platform& p) {
         p.inject(test::refusal("POST", "/api/v1/leases/*/heartbeat", 401));
       },
       [](const FlowError& e) {
         return e.api() != nullptr && e.api()->get<api::ApiClientError::NotSignedIn>() != nullptr;
       },
       true},
      {"this program is outdated",
       [](standin::Platform& p) {
         p.inject(test::refusal(
             "POST", "/api/v1/leases/*/heartbeat", 426,
             std::string(R"({"error":{"code":"client_outdated","message":"update"}})")));
       },
       [](const FlowError& e) {
         return e.api() != nullptr && e.api()->code() == "client_outdated";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionWorld world(test::return_seed(), "tok-a");
    const auto folder = world.life.airframes_folder();
    auto b = test::write_airframe(folder);
    if (c.sim_up) {
      world.life.cl650();
    } else {
      world.life.closed();
    }
    world.sleeper.at(30s, [&] { c.refuse(*world.platform); });
    state::LocalState s;
    auto done = fly_session(world.env, s, world.home, folder, b, options);
    ASSERT_FALSE(done);
    EXPECT_TRUE(c.end(done.error())) << done.error().message();
    EXPECT_EQ(world.sleeper.elapsed(), 60s);
    auto read = state::read(world.home);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->airframes.at(b.uuid).lease.has_value(), c.lease_kept);
  }
}

// The booking lost while the CL650 flies (taken back, or run out while the heartbeats failed): the
// session follows X-Plane on without the booking's work, and once it is closed and quiet the
// flight is packed with its events and recorder file and held under conflicts/, never committed;
// the airframe folder stays as X-Plane left it, and the session's error says what was kept and
// where.
struct BookingLostInFlight : FlySessionTest {
  void flight_kept(std::string_view code) {
    w.life.spool_event("engine_start", nlohmann::json::object());
    const fs::path fdr = simwatch::events::locate_fdr_folder(w.life.spool_folder());
    fs::create_directories(fdr);
    std::ofstream(fdr / "FDR-0001.csv.gz", std::ios::binary) << "the flight's recording";
    fly_and_land(660s);
    std::map<std::string, std::uintmax_t> folder_at_close;
    at(661s, [&] { folder_at_close = files(); });

    auto done = fly();
    ASSERT_FALSE(done);
    ASSERT_TRUE(done.error().is<FlowError::StateHeld>()) << done.error().message();
    EXPECT_NE(done.error().message().find(code), std::string::npos) << done.error().message();
    auto held = local::held_conflicts(w.home);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 1u);
    const auto& [folder, entry] = held->front();
    ASSERT_TRUE(entry.conflict);
    EXPECT_EQ(entry.conflict->reason, booking_lost_reason);
    EXPECT_FALSE(entry.conflict->conflict_id);
    EXPECT_FALSE(entry.events.empty());
    EXPECT_EQ(entry.fdr.size(), 1u);
    EXPECT_TRUE(fs::exists(folder / local::package_file_name));
    EXPECT_NE(done.error().message().find("held on this PC in " + folder.string()),
              std::string::npos)
        << done.error().message();
    auto pending = local::pending_returns(w.home);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
    EXPECT_EQ(commits(), 0u);
    EXPECT_EQ(when("checking_in"), 675s);
    ASSERT_TRUE(stored());
    EXPECT_FALSE(stored()->lease);
    EXPECT_EQ(files(), folder_at_close);
  }
  // The airframe folder's files and their sizes.
  std::map<std::string, std::uintmax_t> files() const {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(airframes / block.uuid)) {
      if (e.is_regular_file()) out[e.path().string()] = e.file_size();
    }
    return out;
  }
};

TEST_F(BookingLostInFlight, TakenBackTheFlightIsKeptOnThisPc) {
  at(90s, [this] {
    const auto st = w.platform->state();
    for (const auto& [id, lease] : st["leases"].items()) ASSERT_TRUE(w.platform->revoke_lease(id));
  });
  flight_kept("lease_closed");
}

TEST_F(BookingLostInFlight, RunOutWhileTheHeartbeatsFailedTheFlightIsKeptOnThisPc) {
  w.platform_follows_clock();
  at(30s, [this] {
    w.platform->inject(test::refusal("POST", "/api/v1/leases/*/heartbeat", 503, std::nullopt, 5));
  });
  flight_kept("lease_closed");
  EXPECT_EQ(w.reporter.all<SessionEvent::Offline>().size(), 5u);
}

// The program ended before the flight of a booking lost in flight was kept: while X-Plane still
// flew, or at each file step of the keeping (the failure of the step stands for the end: nothing
// after it runs, what was written stays). The next session keeps that flight before it books: it
// is held once, with its own events and recording, in no version; the next flight goes up alone,
// and nothing is left in the outbox.
struct KeepingCutOff : BookingLostInFlight {
  // The first flight, its booking taken back at 90 s; answers the session's end.
  FlowResult<ReturnResult> lost_flight() {
    at(90s, [this] {
      const auto st = w.platform->state();
      for (const auto& [id, lease] : st["leases"].items()) {
        EXPECT_TRUE(w.platform->revoke_lease(id));
      }
    });
    spool("first_flight");
    const fs::path fdr = simwatch::events::locate_fdr_folder(w.life.spool_folder());
    fs::create_directories(fdr);
    std::ofstream(fdr / "FDR-0001.csv.gz", std::ios::binary) << "the first flight's recording";
    fly_and_land(660s);
    return fly();
  }
  void next_session_holds_it_once() {
    ASSERT_TRUE(stored());
    EXPECT_FALSE(stored()->lease);
    w.life.cl650();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(w.sleeper.elapsed());
    at(now + 30s, [this] { spool("second_flight"); });
    at(now + 300s, [this] { w.life.closed(); });
    auto again = fly();
    ASSERT_TRUE(again) << again.error().message() << "\n" << w.reporter.log;
    EXPECT_EQ(again->commit.version.seq, 1);
    EXPECT_EQ(commits_with("first_flight", true), 0u);
    EXPECT_EQ(commits_with("first_flight", false), 0u);
    EXPECT_EQ(commits_with("second_flight", true), 1u);
    auto held = local::held_conflicts(w.home);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 1u) << w.reporter.log;
    const auto& entry = held->front().second;
    ASSERT_TRUE(entry.conflict);
    EXPECT_EQ(entry.conflict->reason, booking_lost_reason);
    const auto has = [&](std::string_view type) {
      return std::any_of(entry.events.begin(), entry.events.end(),
                         [&](const auto& e) { return e.type == type; });
    };
    EXPECT_TRUE(has("first_flight"));
    EXPECT_FALSE(has("second_flight"));
    EXPECT_EQ(entry.fdr.size(), 1u);
    EXPECT_TRUE(local::pending_returns(w.home)->empty());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(w.home / local::outbox_folder_name, ec)) << ec.message();
  }
};
struct KeepingCutOffAt : KeepingCutOff, ::testing::WithParamInterface<local::FileStep> {};

TEST_P(KeepingCutOffAt, TheNextSessionHoldsTheFlightOnce) {
  bool cut = false;
  local::set_file_fault_hook([&](local::FileStep step, const fs::path&) -> std::optional<Error> {
    if (step != GetParam() || cut) return std::nullopt;
    cut = true;
    return Error("killed");
  });
  auto first = lost_flight();
  local::set_file_fault_hook({});
  ASSERT_TRUE(cut) << w.reporter.log;
  ASSERT_FALSE(first);
  ASSERT_FALSE(first.error().is<FlowError::StateHeld>()) << first.error().message();
  next_session_holds_it_once();
}

INSTANTIATE_TEST_SUITE_P(EachStep, KeepingCutOffAt,
                         ::testing::Values(local::FileStep::track, local::FileStep::recorder_copy,
                                           local::FileStep::package, local::FileStep::entry,
                                           local::FileStep::move_to_conflicts),
                         [](const auto& info) {
                           return std::string(local::file_step_name(info.param));
                         });

// The session's end while X-Plane still flies after the loss (here its limit) stands for the
// program's.
TEST_F(KeepingCutOff, EndedWhileXPlaneStillFliesTheNextSessionHoldsTheFlightOnce) {
  options.session_limit = 300s;
  auto first = lost_flight();
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().is<FlowError::LimitWhileRunning>()) << first.error().message();
  EXPECT_TRUE(warned("the flight is kept on this PC")) << w.reporter.log;
  EXPECT_TRUE(local::held_conflicts(w.home)->empty());
  options.session_limit = session_options().session_limit;
  next_session_holds_it_once();
}

TEST_F(FlySessionTest, OfflineHeartbeatsKeepTheSessionGoing) {
  at(30s, [this] {
    w.platform->inject(test::refusal("POST", "/api/v1/leases/*/heartbeat", 503, std::nullopt, 2));
  });
  fly_and_land(300s);
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(w.reporter.all<SessionEvent::Offline>().size(), 2u);
  EXPECT_EQ(when("offline"), 60s);
}

}  // namespace
}  // namespace tdw::flow
