// Keeping the plug-in up to date, against the stand-in X-Plane.
#include "tdw/flow/plugin_sync.hpp"

#include <gtest/gtest.h>

#include "support/sim_probe.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;
using standin::StandInXPlane;

// The probe is made from the three members above it, so it has to be declared after them.
struct PluginSyncTest : ::testing::Test {
  FakeClock clock;
  StandInXPlane xplane;
  test::ProbeOfStandIn probes;
  std::unique_ptr<simwatch::SimProbe> probe = probes.make(xplane, clock);
};

TEST_F(PluginSyncTest, VersionVerdicts) {
  struct Case {
    const char* minimum;
    const char* found;
    const char* newest;
    bool ok;
    int compat;
    const char* note;
  };
  // A build suffix ranks below the plain version, so 1.4.0-12 is too old for 1.4.0 while 1.4.0
  // satisfies 1.4.0-12. Between two suffixes the number decides. A found version that cannot be
  // read counts as too old, whereas a minimum that cannot be read lets 0.1.0 pass.
  const Case cases[] = {
      {"1.4.0", "1.4.0-12", nullptr, false, 2, "plugin 1.4.0-12, 1.4.0 needed"},
      {"1.4.0-12", "1.4.0", nullptr, true, 1, ""},
      {"1.4.0-12", "1.4.0-11", nullptr, false, 2, "plugin 1.4.0-11, 1.4.0-12 needed"},
      {"1.4.0-12", "1.4.0-13", nullptr, true, 1, ""},
      {"1.4.0", "1.5.0", "1.6.0", true, 1, "plugin 1.5.0 installed, 1.6.0 out"},
      {"1.4.0", "1.6.0", "1.6.0", true, 1, ""},
      {"1.4.0", "new", nullptr, false, 2, "plugin new, 1.4.0 needed"},
      {"latest", "0.1.0", nullptr, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.minimum) + " / " + c.found);
    xplane.load_plugin(c.found);
    // Filled by the callback with the found and the newest version. It starts empty for each case,
    // so its size shows whether this one check reported anything.
    std::vector<std::pair<std::string, std::string>> behind;
    auto r = check_plugin_version(
        *probe, std::string(c.minimum),
        c.newest ? std::optional<std::string>(c.newest) : std::nullopt,
        [&](const std::string& f, const std::string& l) { behind.emplace_back(f, l); });
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      ASSERT_TRUE(r.error().is<FlowError::PluginTooOld>());
      EXPECT_EQ(r.error().get<FlowError::PluginTooOld>()->found, std::string(c.found));
    }
    // 1 means the version will do and 2 that it is too old. Being behind the newest version still
    // gives 1 and just adds a note.
    EXPECT_EQ(xplane.get("tandemwing/compat/state"), c.compat);
    EXPECT_EQ(xplane.get_text("tandemwing/compat/note"), c.note);
    // The callback and the "out" note go together: 1.5.0 against 1.6.0 calls it once, 1.6.0
    // against 1.6.0 does not.
    EXPECT_EQ(behind.size(), std::string(c.note).ends_with(" out") ? 1u : 0u);
  }
}

TEST_F(PluginSyncTest, PlugInWithoutVersionMissingOrSilent) {
  xplane.load_plugin("");
  auto r = check_plugin_version(*probe, std::string("1.4.0"), std::nullopt, {});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<FlowError::PluginTooOld>());
  // An empty version text is handed on as no version at all, not as an empty string.
  EXPECT_EQ(r.error().get<FlowError::PluginTooOld>()->found, std::nullopt);
  EXPECT_EQ(xplane.get_text("tandemwing/compat/note"), "plugin without a version, 1.4.0 needed");

  xplane.unload_plugin();
  // Empties the log of the writes made so far, so the check below can prove that nothing is
  // written when there is no plug-in.
  xplane.clear_log();
  probe = probes.make(xplane, clock);  // X-Plane started again without the plug-in
  EXPECT_TRUE(check_plugin_version(*probe, std::string("1.4.0"), std::nullopt, {}));
  EXPECT_TRUE(xplane.actions().empty());

  xplane.power_off();
  // With X-Plane off there is no version to judge, and that is no error. The reset gives Unknown
  // here, unlike the NotLinked of a running X-Plane without the plug-in.
  EXPECT_TRUE(check_plugin_version(*probe, std::string("1.4.0"), std::nullopt, {}));
  EXPECT_EQ(reset_plugin(*probe, "u", LeaseCode::none, clock), PluginLink::Unknown);

  xplane.power_on();
  xplane.set_mode(StandInXPlane::Mode::Status500);
  auto bad = check_plugin_version(*probe, std::string("1.4.0"), std::nullopt, {});
  ASSERT_FALSE(bad);
  // X-Plane answers but with an error, so the version stays open. That is reported as a failure,
  // not passed over as with X-Plane off.
  EXPECT_TRUE(bad.error().is<FlowError::PluginVersionUnknown>());
  xplane.set_mode(StandInXPlane::Mode::Normal);
  EXPECT_TRUE(check_plugin_version(*probe, std::nullopt, std::nullopt, {}));  // no minimum
}

TEST_F(PluginSyncTest, SessionWatchAndResetForms) {
  condition::PluginDirt dirt;
  // 0.25 is exact in float and in double, so the value read back later can be compared with
  // EXPECT_EQ.
  dirt.exterior = 0.25f;
  const auto expires = util::format_utc(clock.wall_seconds() + 3600);
  EXPECT_EQ(sync_plugin(*probe, "0123456789abcdef01234567", LeaseCode::mine, expires, true, dirt,
                        AirframeLabel{"Alpine", 7}, clock),
            PluginLink::Linked);
  EXPECT_EQ(xplane.get("tandemwing/lease/state"), 1);
  EXPECT_EQ(xplane.get_text("tandemwing/lease/holder"), "you");
  // The plug-in gets the seconds left, not the time itself: the expiry lies 3600 s after a clock
  // that stands still.
  EXPECT_EQ(xplane.get("tandemwing/lease/expires_in_s"), 3600);
  EXPECT_EQ(xplane.get_text("tandemwing/airframe/uuid"), "0123456789abcdef01234567");
  EXPECT_EQ(xplane.get_text("tandemwing/airframe/name"), "Alpine");
  EXPECT_EQ(xplane.get("tandemwing/airframe/version"), 7);
  EXPECT_EQ(xplane.get("tandemwing/dirt/exterior"), 0.25);

  // Watching another pilot's session gives state 2 and that pilot as the holder. No label is
  // passed, which leaves the name on display: "Alpine" is still there after the next reset.
  EXPECT_EQ(sync_plugin_watched(*probe, "u2", "ann", true, dirt, std::nullopt), PluginLink::Linked);
  EXPECT_EQ(xplane.get("tandemwing/lease/state"), 2);
  EXPECT_EQ(xplane.get_text("tandemwing/lease/holder"), "ann");

  EXPECT_EQ(reset_plugin(*probe, "u2", LeaseCode::lost, clock), PluginLink::Linked);
  EXPECT_EQ(xplane.get("tandemwing/lease/state"), 3);
  EXPECT_EQ(xplane.get_text("tandemwing/airframe/name"), "Alpine");  // kept after a lost lease
  // Unlike a lost lease, the code `none` also clears the holder, the airframe's name and its
  // version.
  EXPECT_EQ(reset_plugin(*probe, "u2", LeaseCode::none, clock), PluginLink::Linked);
  EXPECT_EQ(xplane.get_text("tandemwing/lease/holder"), "");
  EXPECT_EQ(xplane.get_text("tandemwing/airframe/name"), "");
  EXPECT_EQ(xplane.get("tandemwing/airframe/version"), 0);

  xplane.unload_plugin();
  EXPECT_EQ(reset_plugin(*probe, "u2", LeaseCode::none, clock), PluginLink::NotLinked);
}

TEST_F(PluginSyncTest, SlotSecondsConditionAndLabel) {
  EXPECT_TRUE(set_slot_seconds(*probe, -5));
  EXPECT_EQ(xplane.get("tandemwing/slot/seconds_left"), 0);
  // The value does not fit a 32-bit integer, so it is cut to the largest one, 2147483647, where a
  // plain conversion would change it to something else.
  EXPECT_TRUE(set_slot_seconds(*probe, 3000000000LL));
  EXPECT_EQ(xplane.get("tandemwing/slot/seconds_left"), 2147483647);
  simwatch::FixedProbe closed(simwatch::FixedProbe::Form::Closed);
  EXPECT_FALSE(set_slot_seconds(closed, 5));

  // The platform can raise the plug-in's dirt, never lower it.
  condition::PluginDirt current;
  current.exterior = 0.5f;
  api::LiveCondition answer;
  answer.exterior_dirt = 0.2;
  // The slot writes above are in the log too, so it is emptied before checking that a lower value
  // writes nothing.
  xplane.clear_log();
  EXPECT_FALSE(raise_plugin_dirt(*probe->webapi(), current, answer));
  EXPECT_TRUE(xplane.actions().empty());
  answer.exterior_dirt = 0.9;
  // 0.9 is above the current 0.5, so it is written and the call returns true; the 0.2 before it
  // was not.
  EXPECT_TRUE(raise_plugin_dirt(*probe->webapi(), current, answer));

  // A job in progress shows its note and countdown, and leaves the dirt alone.
  condition::ConditionSummary summary;
  summary.in_progress = condition::MaintenanceInProgress{
      "change_tyres", std::nullopt, "x", util::format_utc(clock.wall_seconds() + 600)};
  push_condition(*probe, summary, clock);
  EXPECT_EQ(xplane.get_text("tandemwing/maintenance/note"), "Tyre change under way");
  EXPECT_EQ(xplane.get("tandemwing/maintenance/seconds_left"), 600);
  summary.in_progress.reset();
  // Without a job the same call takes back what the job put up: the note becomes empty and the
  // countdown 0.
  push_condition(*probe, summary, clock);
  EXPECT_EQ(xplane.get_text("tandemwing/maintenance/note"), "");
  EXPECT_EQ(xplane.get("tandemwing/maintenance/seconds_left"), 0);

  state::LocalState local;
  EXPECT_EQ(plugin_airframe_label(local, "af"), std::nullopt);
  auto& r = local.airframes["af"];
  r.reg = "HB-JSA";
  // A name of blanks counts as none, so the label falls back to the registration. The name "
  // Alpine" further down is used with its leading blank, so blanks matter just for this test.
  r.platform_name = "  ";
  r.last_checkin_seq = 3;
  EXPECT_EQ(plugin_airframe_label(local, "af"), (AirframeLabel{"HB-JSA", 3}));
  r.platform_name = " Alpine";
  r.installed = state::InstalledState{"v", 5, "", 0, "", {}};
  EXPECT_EQ(plugin_airframe_label(local, "af"), (AirframeLabel{" Alpine", 5}));
  // The version on the label follows the record: 3 from the last check-in, then 5 once an
  // installed state is set, then 6 once a flown one is.
  r.flown_seq = 6;
  EXPECT_EQ(plugin_airframe_label(local, "af")->version, 6);
}

}  // namespace
}  // namespace tdw::flow
