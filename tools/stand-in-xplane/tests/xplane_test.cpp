// The stand-in X-Plane, driven through the program's own web API client, and the plug-in and
// aircraft datarefs of the simulator link against it.
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tdw/simwatch/datarefs.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/simwatch/webapi.hpp"

namespace {

using namespace std::chrono_literals;
using tdw::json::Value;
using tdw::simwatch::SimState;
using tdw::simwatch::SocketAddr;
using tdw::simwatch::XPlaneWebApi;
using tdw::standin::StandInXPlane;
using tdw::standin::XPlaneAction;
namespace webapi = tdw::simwatch::webapi;

// Member order matters here: `api` is built from `xplane.port()`, so `xplane` has to be declared,
// and therefore constructed, before it. GoogleTest makes a new fixture for each test, so logs,
// dataref values and the ids cached by the client do not carry over.
struct StandInTest : ::testing::Test {
  StandInXPlane xplane;
  XPlaneWebApi api{SocketAddr::ipv4_loopback(xplane.port()), 2s};

  // The names written, in order.
  std::vector<std::string> written() const {
    // `actions()` holds accepted commands as well as writes, so a test that also activates a
    // command finds that name in this list too.
    std::vector<std::string> out;
    for (const auto& a : xplane.actions()) out.push_back(a.name);
    return out;
  }
  // Counts attempts, not successes: a value request that was left unanswered is in the request log
  // but not in `actions()`. Lookups by name do not end in "/value" and are left out.
  std::size_t value_requests() const {
    std::size_t n = 0;
    for (const auto& r : xplane.requests()) n += r.ends_with("/value") ? 1 : 0;
    return n;
  }
};

TEST_F(StandInTest, ReadsWritesAndTypeChecks) {
  auto icao = webapi::read_dataref(api, "sim/aircraft/view/acf_ICAO");
  // Two layers are checked: the outer one rules out a failed request, the inner one an answer
  // without a value. Both must hold before the double dereference below.
  ASSERT_TRUE(icao && *icao);
  EXPECT_EQ(webapi::decode_text_value(**icao), "CL60");

  ASSERT_TRUE(webapi::write_dataref(api, "tandemwing/lease/state", Value(2)).value());
  EXPECT_EQ(xplane.get("tandemwing/lease/state"), 2);
  // Text for a numeric dataref comes back as an error with status 400, not as a false result,
  // which callers use for a dataref that does not exist.
  auto refused = webapi::write_dataref(api, "tandemwing/lease/state", Value("two"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_status(400));

  auto ran = webapi::activate_command(api, "CL650/oxysvc/refill_gnd", 0);
  ASSERT_TRUE(ran && *ran);
  auto actions = xplane.actions();
  // Two entries, although three calls were made: the accepted lease write and the command. The
  // refused write leaves no trace, which is why the command is at index 1.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].kind, XPlaneAction::Kind::Activate);
  EXPECT_EQ(actions[1].name, "CL650/oxysvc/refill_gnd");

  // The CL650's failure datarefs exist on demand.
  ASSERT_TRUE(webapi::write_dataref(api, "CL650/failures/eng/1/fire/state", Value(1)).value());
  EXPECT_EQ(xplane.get("CL650/failures/eng/1/fire/state"), 1);
}

TEST_F(StandInTest, RestartMakesCachedIdsStale) {
  // This read makes the client learn the dataref's id; without it there would be no stale id for
  // the restart to expose.
  ASSERT_TRUE(webapi::read_dataref(api, "tandemwing/lease/state").value());
  xplane.restart();
  // Cleared after the restart, so the count below covers just the requests of the recovering read.
  xplane.clear_log();
  auto again = webapi::read_dataref(api, "tandemwing/lease/state");
  ASSERT_TRUE(again && *again) << (again ? "" : again.error().message());
  const auto requests = xplane.requests();
  ASSERT_EQ(requests.size(), 3u);  // the stale read, the fresh lookup, the read
  // Recovery goes through the name: after the stale id fails, the client looks the dataref up
  // again and repeats the read, without the caller noticing.
  EXPECT_TRUE(requests[1].starts_with("GET /api/v2/datarefs?filter[name]="));
}

TEST_F(StandInTest, ProbeFollowsTheScript) {
  tdw::simwatch::WebApiProbe probe(SocketAddr::ipv4_loopback(xplane.port()),
                                   std::make_unique<tdw::simwatch::ProcProcessList>());
  EXPECT_EQ(probe.poll(), SimState::cl650(true));
  // This stays in force for the rest of the test. Loading another aircraft and coming back does
  // not reset it, so the last poll expects `cl650(false)`.
  xplane.set_on_ground(false);
  EXPECT_EQ(probe.poll(), SimState::cl650(false));
  // Changing the aircraft also takes the CL650's own datarefs away, as the check on the main door
  // shows.
  xplane.load_aircraft("C172");
  EXPECT_EQ(probe.poll(), SimState::other_aircraft("C172"));
  EXPECT_FALSE(xplane.has_dataref("CL650/doors/main/door"));
  EXPECT_FALSE(probe.is_running());

  xplane.load_aircraft("CL60");
  xplane.set_mode(StandInXPlane::Mode::Status500);
  // The scripted state is still a CL650 in the air, so getting exactly that state would mean the
  // probe had ignored the 500 and reused or invented an answer.
  EXPECT_NE(probe.poll(), SimState::cl650(false));
  ASSERT_TRUE(probe.bad_answer());
  EXPECT_TRUE(probe.bad_answer()->starts_with("the X-Plane Web API answered 500 to "));

  xplane.set_mode(StandInXPlane::Mode::Silent);
  // A client of its own with a 100 ms budget, since `api` would make the test wait its full 2 s
  // for the silence to count as an error.
  auto silent = webapi::read_dataref(XPlaneWebApi(SocketAddr::ipv4_loopback(xplane.port()), 100ms),
                                     "tandemwing/lease/state");
  ASSERT_FALSE(silent);
  // `no_answer()` is non-null when no reply came at all, which separates silence from an error
  // that carries an HTTP status.
  ASSERT_NE(silent.error().no_answer(), nullptr) << silent.error().message();
  xplane.set_mode(StandInXPlane::Mode::Normal);
  // The same probe object recovers by itself once answers return; nothing has to be reset after
  // the bad answer.
  EXPECT_EQ(probe.poll(), SimState::cl650(false));
}

TEST_F(StandInTest, LeaseTextsAndClamps) {
  struct Case {
    std::string holder;
    std::int64_t expires;
    std::string stored_holder;
    std::int64_t stored_expires;
  };
  // The euro sign as its three UTF-8 bytes, to place a character across the 64-byte limit.
  const std::string euro = "\xe2\x82\xac";
  // The holder is cut to 64 bytes, but not inside a character: 62 + 3 = 65 bytes is one too many,
  // so the whole euro sign goes and 62 bytes remain. The expiry is clamped to 0 through
  // 2147483647, the largest 32-bit signed value, so -5 becomes 0 and 5000000000 becomes the
  // maximum.
  const Case cases[] = {
      {std::string(70, 'h'), -5, std::string(64, 'h'), 0},
      {std::string(62, 'h') + euro, 5000000000, std::string(62, 'h'), 2147483647},
      {"Ana", 600, "Ana", 600},
  };
  for (const auto& c : cases) {
    xplane.clear_log();
    auto ok = webapi::write_lease(api, 1, c.holder, c.expires);
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(xplane.get_text("tandemwing/lease/holder"), c.stored_holder);
    EXPECT_EQ(xplane.get("tandemwing/lease/expires_in_s"), c.stored_expires);
    // The order is part of the contract: the state is written last, so whoever sees the new state
    // finds the holder and expiry that belong to it already stored.
    EXPECT_EQ(written(),
              (std::vector<std::string>{"tandemwing/lease/holder", "tandemwing/lease/expires_in_s",
                                        "tandemwing/lease/state"}));
  }
  xplane.remove_dataref("tandemwing/lease/holder");
  // A missing dataref is a false result and not an error, hence the two separate checks on
  // `partial`.
  auto partial = webapi::write_lease(api, 1, "x", 1);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial) << "a missing dataref does not stop the others";
  EXPECT_EQ(xplane.get("tandemwing/lease/state"), 1);
}

TEST_F(StandInTest, MissingPlugInDatarefs) {
  xplane.remove_dataref("tandemwing/airframe/name");
  auto name = webapi::write_airframe_name(api, "C-GTDW", 12);
  ASSERT_TRUE(name);
  EXPECT_FALSE(*name);
  // The name acts as a gate: when it cannot be written, the version number 12 is not sent either.
  EXPECT_TRUE(written().empty()) << "no version without the name";

  xplane.remove_dataref("tandemwing/compat/note");
  auto compat = webapi::write_compat(api, 2, "update the plug-in");
  ASSERT_TRUE(compat);
  EXPECT_FALSE(*compat);
  // Unlike the airframe name, the compat state goes out before the note, so a missing note makes
  // the result false but leaves the state written.
  EXPECT_EQ(written(), std::vector<std::string>{"tandemwing/compat/state"});

  // The uuid is cut to 32 characters, and the shortened write still counts as a success.
  auto uuid = webapi::write_airframe_uuid(api, std::string(40, 'u'));
  ASSERT_TRUE(uuid && *uuid);
  EXPECT_EQ(xplane.get_text("tandemwing/airframe/uuid"), std::string(32, 'u'));

  EXPECT_EQ(webapi::read_plugin_version(api).value(), "");
  xplane.set_text("tandemwing/plugin/version", "1.4.2");
  EXPECT_EQ(webapi::read_plugin_version(api).value(), "1.4.2");
  xplane.remove_dataref("tandemwing/plugin/version");
  // A plug-in without the dataref gives an empty optional rather than an error, so callers can
  // tell it from a plug-in whose version text is merely empty.
  EXPECT_EQ(webapi::read_plugin_version(api).value(), std::nullopt);
}

TEST_F(StandInTest, ReadDirt) {
  xplane.set("tandemwing/dirt/windshield", 0.25);
  xplane.set("tandemwing/dirt/level_cabin", 2.7);
  xplane.set("tandemwing/dirt/level_exterior", -1);
  xplane.set("tandemwing/condition/details", 1);
  auto dirt = webapi::read_dirt(api);
  ASSERT_TRUE(dirt && *dirt);
  // `windshield_shown` exists and was not set here, so its 0 wins over the 0.25 stored in
  // `windshield`.
  EXPECT_EQ((*dirt)->windshield, 0.0f) << "windshield_shown replaces it";
  // The stored 2.7 is read as 0, neither cut to 2 nor rounded to 3, while the negative level below
  // passes through unchanged.
  EXPECT_EQ((*dirt)->level_cabin, 0);
  EXPECT_EQ((*dirt)->level_exterior, -1);
  EXPECT_TRUE((*dirt)->details);

  xplane.remove_dataref("tandemwing/dirt/windshield_shown");
  // With `windshield_shown` gone the read falls back to `windshield`. Exact comparison works
  // because 0.25 has an exact binary representation.
  EXPECT_EQ(webapi::read_dirt(api).value()->windshield, 0.25f);

  xplane.remove_dataref("tandemwing/dirt/windshield");
  xplane.clear_log();
  // A new client has no cached ids, so its first request must be a lookup. `api` already knows the
  // ids from the reads above and would add requests for them to the count.
  XPlaneWebApi fresh(SocketAddr::ipv4_loopback(xplane.port()), 2s);
  auto none = webapi::read_dirt(fresh);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(xplane.requests().size(), 1u) << "one lookup, nothing more";
}

TEST_F(StandInTest, WriteDirtErrorsCountOnlyForCountedDatarefs) {
  webapi::PluginDirt dirt;
  dirt.windshield = 0.5f;
  // Values outside 0 to 1 are clamped when the text is built and printed with three decimals: 1.7
  // becomes 1.000 and -0.2 becomes 0.000.
  dirt.cockpit_controls = {{"yoke", "", 0, 1.7}, {"throttle", "", 0, -0.2}};
  // `windshield_dust` is one of the uncounted datarefs: its 500 is swallowed, the later writes go
  // ahead and the result is still true.
  xplane.set_dataref_status("tandemwing/dirt/windshield_dust", 500);
  auto ok = webapi::write_dirt(api, dirt);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(*ok);
  EXPECT_EQ(xplane.get_text("tandemwing/dirt/cockpit_controls"),
            R"([["yoke",1.000],["throttle",0.000]])");
  EXPECT_EQ(xplane.get("tandemwing/dirt/windshield"), 0.5);

  xplane.clear_log();
  // `windshield` is the first counted dataref of the push, so the same status now becomes the
  // result and ends the push. `exterior` is the next in line, which makes its absence the proof.
  xplane.set_dataref_status("tandemwing/dirt/windshield", 500);
  auto failed = webapi::write_dirt(api, dirt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_status(500));
  const auto names = written();
  EXPECT_EQ(std::count(names.begin(), names.end(), "tandemwing/dirt/exterior"), 0)
      << "nothing after the failed windshield";

  xplane.clear_log();
  // Both 500 statuses are still set, yet this succeeds, because `write_condition` touches no
  // windshield dataref.
  auto condition = webapi::write_condition(api, dirt);
  ASSERT_TRUE(condition && *condition);
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "tandemwing/condition/details", "tandemwing/dirt/cockpit",
                           "tandemwing/dirt/level_cockpit", "tandemwing/dirt/cockpit_controls",
                           "tandemwing/dirt/exterior", "tandemwing/dirt/cabin",
                           "tandemwing/dirt/level_exterior", "tandemwing/dirt/level_cabin"}));
}

// Dirt pushes on a fake clock: a stalled dataref moves the clock past the client's budget and
// leaves its request unanswered, so every time-out here is the client's own and takes no time.
struct DirtPushTest : StandInTest {
  static constexpr auto kBudget = 2s;
  // Declared before `timed`, which is handed this clock on construction. The inherited `api` does
  // not get it, so these tests push through `timed` instead.
  tdw::FakeClock clock;
  XPlaneWebApi timed{SocketAddr::ipv4_loopback(xplane.port()), kBudget, clock};

  void stall(const std::string& name) {
    // The clock moves by exactly the budget, which is enough to count as a time-out. The stall
    // stays until an empty function is set for the same name, so the tests lift it after each
    // push.
    xplane.set_dataref_stall(name, [this] { clock.advance(kBudget); });
  }
  // Every dataref the push writes, in its order: `uncounted` first, then `counted`.
  static std::vector<std::string> names(bool condition) {
    // The first four are uncounted, and `exterior` is the first counted one. The tests take both
    // the expected writes and their order from this list, so it must change together with
    // `write_condition`.
    if (condition) {
      return {"tandemwing/condition/details",   "tandemwing/dirt/cockpit",
              "tandemwing/dirt/level_cockpit",  "tandemwing/dirt/cockpit_controls",
              "tandemwing/dirt/exterior",       "tandemwing/dirt/cabin",
              "tandemwing/dirt/level_exterior", "tandemwing/dirt/level_cabin"};
    }
    // The first eight are uncounted, up to and including `cockpit_controls`; counting starts at
    // `windshield`.
    return {"tandemwing/dirt/windshield_dust",
            "tandemwing/dirt/windshield_spots",
            "tandemwing/dirt/windshield_streaks",
            "tandemwing/dirt/windshield_fixed",
            "tandemwing/condition/details",
            "tandemwing/dirt/cockpit",
            "tandemwing/dirt/level_cockpit",
            "tandemwing/dirt/cockpit_controls",
            "tandemwing/dirt/windshield",
            "tandemwing/dirt/exterior",
            "tandemwing/dirt/cabin",
            "tandemwing/dirt/level_windshield",
            "tandemwing/dirt/level_exterior",
            "tandemwing/dirt/level_cabin"};
  }
  // Default values are enough, since the tests look at which names are written, in what order and
  // at what cost in time, not at the numbers.
  webapi::WebResult<bool> push(bool condition) {
    return condition ? webapi::write_condition(timed, webapi::PluginDirt{})
                     : webapi::write_dirt(timed, webapi::PluginDirt{});
  }
};

// One slow dataref among the fire-and-forget ones loses its own value only; one among the counted
// ones is the answer, and nothing after it is written.
TEST_F(DirtPushTest, ASlowDatarefTimesOutAloneAndTheOthersAreWritten) {
  struct Case {
    bool condition;
    std::string slow;
    bool counted;
  };
  // For example, with `cabin` slow in a condition push, the four uncounted names and `exterior`
  // are written, then the push stops. With `windshield_dust` slow in a dirt push, the other 13 of
  // the 14 names are written.
  const Case cases[] = {
      {false, "tandemwing/dirt/windshield_dust", false},
      {false, "tandemwing/dirt/cockpit_controls", false},
      {true, "tandemwing/condition/details", false},
      {true, "tandemwing/dirt/cockpit_controls", false},
      {false, "tandemwing/dirt/windshield", true},
      {true, "tandemwing/dirt/cabin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slow);
    xplane.clear_log();
    stall(c.slow);
    const auto started = clock.steady_now();
    auto r = push(c.condition);
    xplane.set_dataref_stall(c.slow, {});
    // Nothing but the stall moves the fake clock, so exact equality is possible. It also shows
    // that the timed-out write is not tried again, which would cost a second budget.
    EXPECT_EQ(clock.steady_now() - started, kBudget);
    std::vector<std::string> expected;
    for (const auto& name : names(c.condition)) {
      // The counted case has to leave the loop before the next test, because names after the slow
      // one are then not expected at all; for an uncounted one just that name is skipped.
      if (name == c.slow && c.counted) break;
      if (name != c.slow) expected.push_back(name);
    }
    EXPECT_EQ(written(), expected);
    if (c.counted) {
      ASSERT_FALSE(r);
      ASSERT_NE(r.error().no_answer(), nullptr);
      EXPECT_TRUE(r.error().no_answer()->timed_out);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(*r);
    }
  }
}

// Two slow datarefs among the fire-and-forget ones cost a budget each and lose their own values
// only: every other dataref of the push is written and the push answers true.
TEST_F(DirtPushTest, TwoSlowDatarefsLoseOnlyThemselves) {
  struct Case {
    bool condition;
    std::string first, second;
  };
  const Case cases[] = {
      {false, "tandemwing/dirt/windshield_dust", "tandemwing/dirt/cockpit_controls"},
      {false, "tandemwing/dirt/windshield_spots", "tandemwing/dirt/level_cockpit"},
      {true, "tandemwing/condition/details", "tandemwing/dirt/cockpit_controls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " and " + c.second);
    xplane.clear_log();
    stall(c.first);
    stall(c.second);
    const auto started = clock.steady_now();
    auto r = push(c.condition);
    xplane.set_dataref_stall(c.first, {});
    xplane.set_dataref_stall(c.second, {});
    // Two stalls cost 2 * 2 s = 4 s. A single budget shared by the whole push would have run out
    // at the first stall and lost the names after it.
    EXPECT_EQ(clock.steady_now() - started, 2 * kBudget);
    std::vector<std::string> expected;
    for (const auto& name : names(c.condition)) {
      if (name != c.first && name != c.second) expected.push_back(name);
    }
    EXPECT_EQ(written(), expected);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
  }
}

// A frozen X-Plane costs each dataref tried its own budget: every fire-and-forget one times out
// alone, and the first counted one ends the push with its time-out.
TEST_F(DirtPushTest, AFrozenXPlaneCostsABudgetPerDatarefUpToTheFirstCountedOne) {
  for (bool condition : {false, true}) {
    SCOPED_TRACE(condition ? "write_condition" : "write_dirt");
    for (const auto& name : names(condition)) stall(name);
    xplane.clear_log();
    const auto started = clock.steady_now();
    auto r = push(condition);
    for (const auto& name : names(condition)) xplane.set_dataref_stall(name, {});
    // The uncounted names plus the first counted one: 4 + 1 for a condition push and 8 + 1 for a
    // dirt push, so 10 s and 18 s on the fake clock.
    const std::size_t tried = condition ? 5 : 9;
    // The cast keeps the multiplication signed; with `std::size_t` the resulting duration would
    // have an unsigned count.
    EXPECT_EQ(clock.steady_now() - started, static_cast<int>(tried) * kBudget);
    EXPECT_EQ(value_requests(), tried);
    EXPECT_TRUE(written().empty());
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().no_answer(), nullptr);
    EXPECT_TRUE(r.error().no_answer()->timed_out);
  }
}

// A busy X-Plane, slow to answer every request, with the probe's budget of 0.5 s: each dataref
// has a budget of its own, so a whole push takes longer than a few budgets and still writes
// every dataref.
TEST_F(DirtPushTest, ABusyXPlaneGetsEveryDatarefOfAPush) {
  // Both delays fit easily into 500 ms for a single request but not for a push. At 40 ms a dirt
  // push takes 28 * 40 = 1120 ms and a condition push 16 * 40 = 640 ms.
  for (const auto per_request : {40ms, 60ms}) {
    xplane.set_request_delay([this, per_request] { clock.advance(per_request); });
    for (bool condition : {false, true}) {
      SCOPED_TRACE(std::to_string(per_request.count()) + " ms a request, " +
                   (condition ? "write_condition" : "write_dirt"));
      // Made anew for each round so that its id cache is empty; a reused client would skip the
      // lookups and the count of two requests per dataref would not hold.
      XPlaneWebApi busy{SocketAddr::ipv4_loopback(xplane.port()), 500ms, clock};
      xplane.clear_log();
      const auto started = clock.steady_now();
      auto r = condition ? webapi::write_condition(busy, webapi::PluginDirt{})
                         : webapi::write_dirt(busy, webapi::PluginDirt{});
      EXPECT_EQ(written(), names(condition));
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(*r);
      // A lookup and a write for each dataref.
      EXPECT_EQ(xplane.requests().size(), 2 * names(condition).size());
      EXPECT_EQ(clock.steady_now() - started,
                static_cast<int>(xplane.requests().size()) * per_request);
    }
  }
  // The callback uses `clock`, a member of the derived fixture that is destroyed before the
  // inherited `xplane`, so it is removed while both still exist.
  xplane.set_request_delay({});
}

TEST(ControlsTextTest, StaysBelowTheLimit) {
  // Far more controls than fit, so the text has to be cut short.
  std::vector<tdw::condition::ControlGrime> many(10000, {"overhead_panel_switch", "", 0, 0.5});
  const std::string text = webapi::controls_text(many, webapi::kControlsBytes);
  EXPECT_LT(text.size(), webapi::kControlsBytes);
  // Entries are dropped whole. One takes 31 characters plus a comma, so the unused room stays
  // under 40; a larger gap would mean that an entry which still fitted was left out.
  EXPECT_GT(text.size(), webapi::kControlsBytes - 40);
  // With exceptions turned off, bad JSON gives a discarded value instead of throwing. Parsing
  // proves that the cut falls between entries and that the closing bracket is still there.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed[0], nlohmann::json::parse(R"(["overhead_panel_switch",0.5])"));
  EXPECT_EQ(webapi::controls_text({}, 100), "[]");
  // Names are escaped as JSON strings, so a quote inside a name cannot end it early.
  EXPECT_EQ(webapi::controls_text({{"a\"b", "", 0, 0.25}}, 100), R"([["a\"b",0.250]])");
}

TEST_F(StandInTest, LiveCondition) {
  struct Case {
    nlohmann::json n2;  // null: no such dataref
    double door;
    bool engines;
    bool door_open;
  };
  // One turning engine is enough, as in 3.0 and 60.2. The door counts as open above 0.5 but not at
  // 0.5 itself. Without the N2 dataref the engines read as stopped and the answer as a whole still
  // stands.
  const Case cases[] = {
      {nlohmann::json::array({3.0, 60.2}), 0.5, true, false},
      {nlohmann::json::array({0, 0}), 0.51, false, true},
      {nullptr, 0.0, false, false},
  };
  for (const auto& c : cases) {
    StandInXPlane x;
    XPlaneWebApi client(SocketAddr::ipv4_loopback(x.port()), 2s);
    if (c.n2.is_null()) {
      x.remove_dataref("sim/cockpit2/engine/indicators/N2_percent");
    } else {
      x.set("sim/cockpit2/engine/indicators/N2_percent", c.n2);
    }
    x.set("CL650/doors/main/door", c.door);
    auto live = webapi::read_live_condition(client);
    ASSERT_TRUE(live && *live);
    EXPECT_EQ((*live)->engines_running, c.engines);
    EXPECT_EQ((*live)->main_door_open, c.door_open);
    EXPECT_TRUE((*live)->on_ground);
    EXPECT_TRUE((*live)->parking_brake);
    EXPECT_EQ((*live)->oat_c, 15.0);
  }
  // The on-ground dataref is the one the reading cannot do without: when it is missing, the result
  // is empty rather than partly filled.
  xplane.remove_dataref("sim/flightmodel/failures/onground_any");
  auto none = webapi::read_live_condition(api);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(xplane.requests().size(), 1u) << "the other five are not read";
  // Fields whose optional is empty are left out of the JSON object instead of being written as
  // null.
  EXPECT_EQ(
      tdw::json::write_compact(
          webapi::LiveCondition{true, false, true, std::nullopt, 0.5, std::nullopt}),
      R"({"on_ground":true,"engines_running":false,"parking_brake":true,"precipitation":0.5})");
}

TEST(StandInProgramTest, PrintsItsAddressAndEndsOnSigterm) {
  // The child is started with port 0, which lets the system pick a free port, so the printed line
  // carried by this pipe is how the test learns the address.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(TDW_STANDIN_XPLANE_EXECUTABLE, "stand-in-xplane", "--port", "0", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // `fgets` waits for a whole line or the end of the pipe. Because the parent has closed its write
  // end, a child that fails to start and exits with 127 ends the wait with a null result instead
  // of hanging the test.
  FILE* in = ::fdopen(out[0], "r");
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  std::string text(buf);
  const std::string prefix = "stand-in X-Plane listening on ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  text = text.substr(prefix.size());
  // Drops the newline that `fgets` keeps, which would otherwise be part of the text given to the
  // address parser.
  text.erase(text.find_last_not_of('\n') + 1);
  auto addr = SocketAddr::parse(text);
  ASSERT_TRUE(addr) << text;
  XPlaneWebApi client(*addr, 2s);
  auto icao = webapi::read_dataref(client, "sim/aircraft/view/acf_ICAO");
  ASSERT_TRUE(icao && *icao);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // True only if the program ended by its own exit. With SIGTERM left at its default action the
  // process would be killed by the signal and this would fail.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Closed after the child has ended, so nothing it prints while shutting down can hit a pipe
  // without a reader. This also closes `out[0]`, which `in` took over.
  std::fclose(in);
}

}  // namespace

TEST_F(StandInTest, PoweredOffRefusesConnectionsAndComesBackWithNewIds) {
  // Makes the client cache an id, which the power cycle then turns stale.
  ASSERT_TRUE(webapi::read_dataref(api, "tandemwing/lease/state").value());
  xplane.power_off();
  auto off = webapi::read_dataref(api, "tandemwing/lease/state");
  ASSERT_FALSE(off);
  ASSERT_NE(off.error().no_answer(), nullptr);
  EXPECT_FALSE(off.error().no_answer()->timed_out);  // refused at once, not timed out
  xplane.power_on();
  xplane.clear_log();
  ASSERT_TRUE(webapi::read_dataref(api, "tandemwing/lease/state").value());
  EXPECT_EQ(xplane.requests().size(), 3u);  // the stale id, the lookup, the read
}

TEST_F(StandInTest, OilPumpsOnlyWithTheServiceOpenAndEmptiesTheTank) {
  xplane.set_oil_tank(0.5);
  xplane.set_litres_per_pump(0.2);
  // The command itself is accepted even with the service closed; what stays away is the oil. A
  // true result therefore does not prove that anything was pumped.
  ASSERT_TRUE(webapi::activate_command(api, "CL650/oilsvc/replenish_down", 10).value());
  EXPECT_EQ(xplane.oil_delivered()[0], 0);  // door and master closed
  ASSERT_TRUE(webapi::write_dataref(api, "CL650/oilsvc/door", Value(1)).value());
  ASSERT_TRUE(webapi::write_dataref(api, "CL650/oilsvc/master", Value(1)).value());
  // Three pumps of 0.2 would be 0.6, more than the tank's 0.5, so the last one delivers just what
  // is left.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(webapi::activate_command(api, "CL650/oilsvc/replenish_up", 10).value());
  }
  EXPECT_NEAR(xplane.oil_delivered()[1], 0.5, 1e-9);  // 0.2 + 0.2 + the last 0.1
  // Compared with a tolerance because repeated subtraction of 0.2 in floating point need not end
  // on exactly zero.
  EXPECT_NEAR(xplane.get("abus/CL650/modules/OILSVC/0/wires/TANK_OIL_V").get<double>(), 0, 1e-12);
}

TEST_F(StandInTest, ServiceCommandsAct) {
  struct Case {
    const char* command;
    const char* dataref;
    double before, after;
  };
  for (const Case& c : {Case{"CL650/adg/restow_gnd", "CL650/adg/door", 1.0, 0.0},
                        Case{"CL650/oxysvc/refill_gnd", "CL650/oxygen/gauge_press", 1200, 1850},
                        Case{"CL650/firex/btl_svc_gnd",
                             "abus/CL650/modules/ENG_FIRE/0/wires/APU_BTL_LO_PRESS", 1.0, 0.0}}) {
    EXPECT_EQ(xplane.get(c.dataref).get<double>(), c.before) << c.command;
    // A command that does not take is still answered with success, but the dataref keeps its old
    // value. Callers have to read the dataref back to learn whether the service happened.
    xplane.set_command_takes(c.command, false);
    ASSERT_TRUE(webapi::activate_command(api, c.command, 0).value());
    EXPECT_EQ(xplane.get(c.dataref).get<double>(), c.before) << c.command;
    xplane.set_command_takes(c.command, true);
    ASSERT_TRUE(webapi::activate_command(api, c.command, 0).value());
    EXPECT_EQ(xplane.get(c.dataref).get<double>(), c.after) << c.command;
  }
}

TEST(LifeScriptTest, ParsesStepsAndRefusesBadLines) {
  auto steps =
      tdw::standin::parse_life("# an evening\n0 cl650\n60 airborne 250\n\n3700 closed # done\n");
  // The comment line and the blank line yield no step, and the comment behind `closed` is cut off
  // rather than read as its argument.
  ASSERT_EQ(steps.size(), 3u);
  // The argument is kept as text; the parser does not turn 250 into a number as it does with the
  // time.
  EXPECT_EQ(steps[1], (tdw::standin::LifeStep{60, "airborne", "250"}));
  EXPECT_EQ(steps[2].step, "closed");
  // A line must start with a numeric time and go on with a step name; either one missing throws
  // instead of being skipped.
  EXPECT_THROW((void)tdw::standin::parse_life("soon cl650\n"), std::invalid_argument);
  EXPECT_THROW((void)tdw::standin::parse_life("10\n"), std::invalid_argument);
}
