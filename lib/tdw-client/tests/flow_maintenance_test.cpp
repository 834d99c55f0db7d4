// Maintenance jobs: their names, cleaning found in the spool, the job in progress and the
// countdown the plug-in shows.
#include "tdw/flow/maintenance.hpp"

#include <gtest/gtest.h>

#include "support/sim_probe.hpp"
#include "support/temp_dir.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;
using standin::StandInXPlane;
using standin::XPlaneAction;

TEST(MaintenanceJobsTest, KeysLabelsAndStatusLines) {
  EXPECT_EQ(action_key(0), "wash_exterior");
  EXPECT_EQ(action_label(0), "exterior wash");
  EXPECT_EQ(action_label(21), "APU repair");
  EXPECT_EQ(action_key(26), "shop_visit_engine_2");
  EXPECT_EQ(action_label(26), "engine 2 shop visit");
  // One past the last action, 26: an unknown number gives an empty key.
  EXPECT_EQ(action_key(27), "");
  EXPECT_EQ(action_of_key("restow_adg"), 23);
  // Keys are compared with their letter case, so a capital R matches no action.
  EXPECT_EQ(action_of_key("Restow_adg"), std::nullopt);
  EXPECT_EQ(status_line(action_label(0), false), "Exterior wash under way");
  EXPECT_EQ(status_line(action_label(0), true), "Exterior wash done");
  // A key without an action serves as its own label. Just its first letter is raised, and the
  // underscore stays.
  EXPECT_EQ(status_line(label_of_key("repair_radar"), false), "Repair_radar under way");
  EXPECT_EQ(status_line("", true), " done");
  EXPECT_EQ(status_line("\xC3\xA9tat", false), "\xC3\x89tat under way");  // é -> É
  EXPECT_EQ(status_line("\xC3\x9F", true), "SS done");                    // ß -> SS
}

// The order of the members matters: the probe is built from `probes`, `xplane` and `clock`, and
// `life` from `dir` and the clock, so these have to be declared first.
struct CountdownTest : ::testing::Test {
  FakeClock clock;
  StandInXPlane xplane;
  test::ProbeOfStandIn probes;
  std::unique_ptr<simwatch::SimProbe> probe = probes.make(xplane, clock);
  testing::TempDir dir;
  standin::XPlaneLife life{xplane, dir.path() / "X-Plane 12",
                           [this] { return clock.wall_seconds(); }};

  // Picks the countdown writes out of X-Plane's action log, in order and with repeats, so a test
  // can see which calls wrote nothing.
  std::vector<json::Value> seconds_written() const {
    std::vector<json::Value> out;
    for (const auto& a : xplane.actions()) {
      if (a.name == "tandemwing/maintenance/seconds_left")
        out.push_back(json::Value(a.value.get<std::int64_t>()));
    }
    return out;
  }
};

TEST_F(CountdownTest, CleaningEventsBecomeJobsOnce) {
  MaintenanceCountdown countdown;
  // Events stamped with this same second still count: the first wash below is written before the
  // clock moves.
  countdown.since = clock.wall_seconds();
  const auto spool = life.spool_folder();
  EXPECT_TRUE(cleaning_jobs(countdown, spool, clock).empty());

  life.spool_event("wash");
  life.spool_event("sample", nlohmann::json::object());
  clock.advance(5s);
  life.spool_event("clean_cabin");
  // The wash gives action 0 and the cabin cleaning action 2; the sample event between them is no
  // cleaning and gives no job.
  EXPECT_EQ(cleaning_jobs(countdown, spool, clock), (std::vector<MaintenanceAction>{0, 2}));
  // Same size: not read again; a new wash with another t is a new job, the old one is not.
  EXPECT_TRUE(cleaning_jobs(countdown, spool, clock).empty());
  // The clock has to move, or the second wash would carry the same t as the first and count as
  // already seen.
  clock.advance(5s);
  life.spool_event("wash");
  EXPECT_EQ(cleaning_jobs(countdown, spool, clock), (std::vector<MaintenanceAction>{0}));

  // Events before the session's start do not count.
  MaintenanceCountdown later;
  // One second after the newest event, so all events in the spool lie before this session.
  later.since = clock.wall_seconds() + 1;
  EXPECT_TRUE(cleaning_jobs(later, spool, clock).empty());
}

TEST_F(CountdownTest, JobInProgressAndTheCountdown) {
  state::LocalState local;
  auto& record = local.airframes["af"];
  record.condition.emplace();
  // The fake clock stands still, so the 90 seconds added here come back exactly as seconds_left.
  record.condition->in_progress = condition::MaintenanceInProgress{
      "wash_exterior", std::nullopt, "x", util::format_utc(clock.wall_seconds() + 90)};
  auto job = job_in_progress(local, "af", clock);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->label, "exterior wash");
  EXPECT_EQ(job->seconds_left, 90);
  // A time that cannot be parsed leaves nothing to count down to, so no job is reported.
  record.condition->in_progress->completes_at = "soon";
  EXPECT_FALSE(job_in_progress(local, "af", clock));
  EXPECT_FALSE(job_in_progress(local, "other", clock));

  MaintenanceCountdown countdown;
  show_countdown(countdown, *probe, "exterior wash", 0);  // the first write even at 0
  show_countdown(countdown, *probe, "exterior wash", -3);
  show_countdown(countdown, *probe, "exterior wash", 12);
  show_countdown(countdown, *probe, "exterior wash", 12);
  // Four calls, two writes: 0 is written as the first value, -3 is raised to 0 and so is no
  // change, 12 is written, and the second 12 is skipped.
  EXPECT_EQ(seconds_written(), (std::vector<json::Value>{json::Value(0), json::Value(12)}));
  EXPECT_EQ(xplane.get_text("tandemwing/maintenance/note"), "Exterior wash under way");

  const auto clear = finish_countdown(countdown, *probe, "exterior wash", clock);
  // The returned time, 30 s ahead, is when the "done" note is due to be cleared. It is on the
  // steady clock, which changes of the wall time do not move.
  EXPECT_EQ(clear, clock.steady_now() + 30s);
  EXPECT_EQ(xplane.get_text("tandemwing/maintenance/note"), "Exterior wash done");
  EXPECT_EQ(xplane.get("tandemwing/maintenance/seconds_left"), 0);

  // A note that did not reach X-Plane is written again next time.
  xplane.set_dataref_status("tandemwing/maintenance/note", 500);
  set_maintenance_note(countdown, *probe, "");
  // The countdown remembers the last note that arrived. If it took over the new text on a failed
  // write, the next call would see no change and X-Plane would keep the old note.
  EXPECT_EQ(countdown.note, "Exterior wash done");
  xplane.set_dataref_status("tandemwing/maintenance/note", std::nullopt);
  set_maintenance_note(countdown, *probe, "");
  EXPECT_EQ(xplane.get_text("tandemwing/maintenance/note"), "");
}

}  // namespace
}  // namespace tdw::flow
