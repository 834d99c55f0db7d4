// The fly session's platform steps against the stand-in platform and the stand-in X-Plane.
#include "tdw/flow/session_steps.hpp"

#include <gtest/gtest.h>

#include "support/return_world.hpp"
#include "support/session_world.hpp"

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;
using test::SessionWorld;
namespace fs = std::filesystem;

// Members initialise in declaration order, and that order matters: `w` must exist before `block`
// can be written into its airframes folder and before `probe` can be taken from its environment.
// Each test gets a fresh fixture, so requests and reported events start from the same setup.
struct StepsTest : ::testing::Test {
  SessionWorld w{test::return_seed(), "tok-a"};
  registry::RegistryBlock block = test::write_airframe(w.life.airframes_folder());
  state::LocalState state;
  std::unique_ptr<simwatch::SimProbe> probe = w.env.probes();

  StepsTest() {
    w.life.cl650();
    // gtest's `ASSERT_` macros need a function that can return early, which a constructor is not,
    // so a failed lease is recorded with `ADD_FAILURE` and the test body still runs. Later checks
    // read the lease back from `state` under `block.uuid`.
    if (auto r = test::lease_into(w.client, state, block); !r) ADD_FAILURE() << r.error().message();
  }
  // Bodies come back in the order the platform recorded the requests, so an index names the nth
  // call to that endpoint. Refused requests are included too. The path must match exactly, and a
  // matching body that is not JSON throws.
  std::vector<nlohmann::json> bodies(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : w.platform->requests()) {
      if (r.method == method && r.path == path) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
};

TEST_F(StepsTest, LiveUpdatesPageTheSpoolAndClampTheDirt) {
  // Events are numbered 0 to 449, so an event's `n` equals the count of events before it, which
  // makes a skipped or repeated event visible.
  for (int i = 0; i < 450; ++i) w.life.spool_event("tick", {{"n", i}});
  w.xplane.set("tandemwing/dirt/windshield_shown", 1.7);
  w.xplane.set("tandemwing/dirt/cabin", -0.2);
  LiveTracker tracker;
  for (int i = 0; i < 4; ++i) {
    publish_live(w.env, state, block, *probe, w.life.spool_folder(), tracker);
  }
  auto sent = bodies("PUT", "/api/v1/airframes/af-ret/live");
  ASSERT_EQ(sent.size(), 4u);
  // Each pair is the page size and the count already sent: 200 + 200 + 50 = 450. The fourth update
  // has no events left but still goes out, with `events_before` at 450.
  const std::pair<std::size_t, int> pages[] = {{200, 0}, {200, 200}, {50, 400}, {0, 450}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i]["events"].size(), pages[i].first) << i;
    EXPECT_EQ(sent[i]["events_before"], pages[i].second) << i;
  }
  EXPECT_EQ(sent[1]["events"][0]["data"]["n"], 200);
  EXPECT_EQ(sent[0]["windshield_bugs"], 1.0);
  EXPECT_EQ(sent[0]["cabin_dirt"], 0.0);
  EXPECT_EQ(sent[0]["sim_t"], 0);
  EXPECT_EQ(sent[0]["doors"], nlohmann::json::object());
  EXPECT_EQ(sent[0]["lease_token"], state.airframes.at(block.uuid).lease->token);
  EXPECT_EQ(tracker.events_sent, 450u);
  EXPECT_EQ(w.reporter.all<SessionEvent::LivePublished>().size(), 1u);  // once, with the first seq
  EXPECT_EQ(w.reporter.all<SessionEvent::LivePublished>()[0].seq, 1);
}

TEST_F(StepsTest, LiveUpdatesFollowTheTrackAsItGrowsAndRotates) {
  LiveTracker tracker;
  const fs::path tracks = w.life.tracks_folder();
  // Each speed becomes one sample, one second after the last, and the whole batch is followed by a
  // single publish. An empty list therefore publishes with no new sample.
  auto fly = [&](std::initializer_list<double> speeds) {
    for (double kt : speeds) {
      w.clock.advance(1s);
      w.life.sample(false, kt);
      // Written at the fake clock's time, as X-Plane's files are at the real one's.
      fs::last_write_time(tracks / "samples.jsonl",
                          std::chrono::file_clock::from_sys(w.clock.wall_now()));
    }
    publish_live(w.env, state, block, *probe, w.life.spool_folder(), tracker);
  };
  fly({101, 102, 103});
  fly({201, 202});
  // The rename moves the already published samples aside, and the next `sample` call starts a new
  // `samples.jsonl`. The tracker must carry its place across the change: the third path holds 301
  // alone, without resending 201 or 202.
  fs::rename(tracks / "samples.jsonl", tracks / "samples.1.jsonl");
  fly({301});
  fly({});
  auto sent = bodies("PUT", "/api/v1/airframes/af-ret/live");
  ASSERT_EQ(sent.size(), 4u);
  auto speeds = [](const nlohmann::json& path) {
    std::vector<double> out;
    for (const auto& point : path) out.push_back(point["gs_kt"].get<double>());
    return out;
  };
  // cl650() wrote a parked sample first; each update's path starts after the last one sent.
  EXPECT_EQ(speeds(sent[0]["path"]), (std::vector<double>{0, 101, 102, 103}));
  EXPECT_EQ(speeds(sent[1]["path"]), (std::vector<double>{201, 202}));
  EXPECT_EQ(speeds(sent[2]["path"]), (std::vector<double>{301}));
  EXPECT_EQ(speeds(sent[3]["path"]), std::vector<double>{});
  // The position is the newest known sample, not the newest unsent one, so the fourth update
  // repeats 301 although its path is empty.
  const double newest[] = {103, 202, 301, 301};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sent[i]["position"]["gs_kt"], newest[i]) << i;
}

TEST_F(StepsTest, LiveResultsAreReportedOncePerText) {
  LiveTracker tracker;
  // Six results give four events. The second "a" repeats the last text and is dropped, "b" is new,
  // and 3 is the first success. That success clears the remembered text, so "b" is reported again,
  // while 4 stays silent because publishing was already announced.
  const LiveResult results[] = {std::string("a"), std::string("a"), std::string("b"),
                                std::int64_t{3},  std::string("b"), std::int64_t{4}};
  for (const auto& r : results) report_live_result(tracker, r, w.reporter);
  EXPECT_EQ(w.reporter.names(), (std::vector<std::string>{"live_refused", "live_refused",
                                                          "live_published", "live_refused"}));

  // A plug-in without dirt, and one that cannot be read.
  SessionWorld other(test::return_seed(), "tok-a");
  other.xplane.remove_dataref("tandemwing/dirt/windshield");
  auto p = other.env.probes();
  LiveTracker t2;
  // The tracker is shared by both calls, and both refusals are still reported because their texts
  // differ.
  publish_live(other.env, state, block, *p, std::nullopt, t2);
  other.xplane.set_mode(standin::StandInXPlane::Mode::Status500);
  publish_live(other.env, state, block, *p, std::nullopt, t2);
  auto refused = other.reporter.all<SessionEvent::LiveRefused>();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].error, "the plugin answers no dirt: no flight loaded in X-Plane yet");
  EXPECT_TRUE(refused[1].error.starts_with("the plugin could not be read: ")) << refused[1].error;
}

TEST_F(StepsTest, CockpitShareIsRetriedAndSentOncePerKey) {
  w.life.write_user_cfg("key-1", std::string("Ann"), true);
  w.platform->inject(test::refusal("PUT", "/api/v1/airframes/*/cockpit", 503, std::nullopt, 1));
  CockpitMemory memory;
  // The first call is refused, the second retries and succeeds, and the third sends nothing
  // because key-1 is now remembered. A refusal must not mark the key as sent, or the retry would
  // be lost.
  for (int i = 0; i < 3; ++i) share_cockpit(w.env, state, block, w.life.spool_folder(), memory);
  w.life.write_user_cfg("key-2", std::nullopt, true);
  for (int i = 0; i < 2; ++i) share_cockpit(w.env, state, block, w.life.spool_folder(), memory);
  w.life.write_user_cfg("key-3", std::nullopt, false);  // switched off: nothing
  share_cockpit(w.env, state, block, w.life.spool_folder(), memory);
  auto sent = bodies("PUT", "/api/v1/airframes/af-ret/cockpit");
  ASSERT_EQ(sent.size(), 3u);  // the refused one, its retry, the new key
  EXPECT_EQ(sent[1]["key"], "key-1");
  EXPECT_EQ(sent[1]["note"], "Read by the companion from Ann's X-Plane");
  EXPECT_EQ(sent[2]["key"], "key-2");
  EXPECT_EQ(sent[2]["note"], "Read by the companion from the pilot's X-Plane");
  auto shared = w.reporter.all<SessionEvent::CockpitShared>();
  // Three requests but two events: the refused attempt is not reported as shared.
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].name, std::string("Ann"));
}

TEST_F(StepsTest, CrewSeatJoinsMovesAndLeavesOnce) {
  CrewMemory memory;
  // The result holds a seat only when one was sent in this call. It is empty when nothing changed
  // and also when the seat was left.
  auto tick = [&] { return sync_crew(w.client, "af-ret", *probe, memory); };
  EXPECT_FALSE(tick());
  w.xplane.set("CL650/shared_ckpt/is_active", 1);
  w.xplane.set("CL650/shared_ckpt/my_pilot_seat", 1);
  auto joined = tick();
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->pilot_seat, 1);
  EXPECT_FALSE(tick());
  w.xplane.set("CL650/shared_ckpt/my_zone", 2);  // the zone alone moves the seat
  EXPECT_TRUE(tick());
  w.xplane.set("CL650/shared_ckpt/is_active", 0);
  // The first inactive tick sends the DELETE and the second finds no seat to give up, which is why
  // `leaves` ends at 1.
  EXPECT_FALSE(tick());
  EXPECT_FALSE(tick());
  EXPECT_EQ(bodies("PUT", "/api/v1/airframes/af-ret/crew/me").size(), 2u);
  std::size_t leaves = 0;
  for (const auto& r : w.platform->requests()) {
    // `&&` binds tighter than `?:`, so both comparisons together choose between 1 and 0.
    leaves += r.method == "DELETE" && r.path == "/api/v1/airframes/af-ret/crew/me" ? 1 : 0;
  }
  EXPECT_EQ(leaves, 1u);
}

TEST_F(StepsTest, MaintenanceSendsTheSimulatorsConditionRecord) {
  w.xplane.set("sim/weather/aircraft/temperature_ambient_deg_c", 12.5);
  auto answer = post_maintenance(w.env, state, block, *probe, 0);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_TRUE(answer->in_progress);
  auto sent = bodies("POST", "/api/v1/airframes/af-ret/maintenance");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "wash_exterior");
  // Comparing parsed JSON ignores key order and whitespace but still fails on an extra or missing
  // field.
  EXPECT_EQ(sent[0]["sim"], nlohmann::json::parse(
                                R"({"on_ground":true,"engines_running":false,"parking_brake":true,
                                    "oat_c":12.5,"precipitation":0.0,"main_door_open":false})"));
  // The answer is also stored in the local state, not just returned to the caller.
  EXPECT_TRUE(state.airframes.at(block.uuid).condition->in_progress);
  EXPECT_EQ(w.xplane.get_text("tandemwing/maintenance/note"), "Exterior wash under way");

  // X-Plane closed: no state; X-Plane up without the ground dataref: unreadable.
  w.xplane.remove_dataref("sim/flightmodel/failures/onground_any");
  auto blind = post_maintenance(w.env, state, block, *probe, 2);
  ASSERT_FALSE(blind);
  EXPECT_TRUE(blind.error().is<FlowError::PluginStateUnreadable>()) << blind.error().message();
  w.life.closed();
  auto second = post_maintenance(w.env, state, block, *probe, 2);
  ASSERT_FALSE(second);  // a job is under way already: refused, the session goes on
  EXPECT_TRUE(second.error().is<FlowError::Api>());
  // Index 1 is the closed-simulator request, because the unreadable attempt before it stopped
  // without posting.
  EXPECT_FALSE(bodies("POST", "/api/v1/airframes/af-ret/maintenance")[1].contains("sim"));
}

}  // namespace
}  // namespace tdw::flow
