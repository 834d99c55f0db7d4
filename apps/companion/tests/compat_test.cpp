/*
 * Checks how the companion's version is weighed against what the platform reports, and what
 * follows from the result. `check_compat` asks the platform and stores a `Compat` in the app's
 * state; `compat_gate`, `announce_new_release` and `refuse_outdated` act on that stored value. The
 * tests of those three therefore set `compat` directly and need no platform. The messages they
 * expect name the running build, 0.2.0-89, so they change with the program's version.
 */
#include "compat.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"

namespace tdw {
namespace {

using app::Compat;

// The stand-in platform with the given versions (a JSON object of its `platform` seed).
class CompatFixture : public ::testing::Test {
 protected:
  // The URL is read only once the platform has started. A failed ASSERT here leaves only this
  // helper, not the test that called it.
  void start(standin::Json versions) {
    standin::Options options;
    options.seed = standin::Json{{"platform", std::move(versions)}};
    platform_ = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform_->start());
    env_.set("TDW_API_URL", platform_->url().c_str());
  }
  test::Env env_;
  test::FakeApp app_;
  std::unique_ptr<standin::Platform> platform_;
};

TEST_F(CompatFixture, TheCheckComparesThisVersionWithThePlatforms) {
  using J = standin::Json;
  // In `want`, the first flag says whether this build may be used, the second whether it is the
  // newest. For 0.2.0-89, a minimum of 0.2.0 refuses, since a build sorts below its release, while
  // 0.2.0-88 is met; a newest 0.2.1 clears the second flag in both cases.
  struct Case {
    J versions;
    Compat want;
  } cases[] = {
      {J{{"version", "9.9.9"}}, Compat{"9.9.9", {}, {}, true, {}, {}, true, 0}},
      // A build is below its release: refused with the versions in the details.
      {J{{"version", "9.9.9"},
         {"companion_min", "0.2.0"},
         {"plugin_min", "1.4.0"},
         {"latest_companion", "0.2.1"}},
       Compat{"", "0.2.0", "1.4.0", false, "0.2.1", {}, false, 0}},
      {J{{"version", "9.9.9"},
         {"companion_min", "0.2.0-88"},
         {"plugin_min", "1.4.0"},
         {"latest_companion", "0.2.1"},
         {"latest_plugin", "1.5.0"}},
       Compat{"9.9.9", "0.2.0-88", "1.4.0", true, "0.2.1", "1.5.0", false, 0}},
      // An unreadable newest version never makes this one old.
      {J{{"version", "9.9.9"},
         {"companion_min", "0.1.0"},
         {"plugin_min", "1.4.0"},
         {"latest_companion", "soon"}},
       Compat{"9.9.9", "0.1.0", "1.4.0", true, "soon", {}, true, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.versions.dump());
    start(c.versions);
    // A new app for each case: a failed check keeps the last result, so a shared app could pass on
    // the previous case's value.
    test::FakeApp app;
    app::check_compat(app.state());
    auto got = app.state().compat.get();
    ASSERT_TRUE(got) << app.log_text();
    // The table cannot know the time of the check, so it is filled in before the whole struct is
    // compared.
    c.want.checked_at = app::now_secs(app.clock());
    EXPECT_EQ(*got, c.want);
    platform_->stop();
  }
}

TEST_F(CompatFixture, AFailedCheckKeepsTheLastResultAndTheNewsIsLoggedOncePerRelease) {
  start({{"version", "1"},
         {"companion_min", "0.1.0"},
         {"plugin_min", "1.0.0"},
         {"latest_companion", "0.3.0"}});
  app::check_compat(app_.state());
  // The second check finds the same release again and must add no second line.
  app::check_compat(app_.state());
  const std::string line =
      "INFO  the companion 0.3.0 is out; this one is 0.2.0-89: install it from the Releases page, "
      "X-Plane closed";
  auto count = [&](const std::string& part) {
    const std::string log = app_.log_text();
    int n = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(line), 1);
  const auto before = app_.state().compat.get();
  platform_->stop();
  app::check_compat(app_.state());
  EXPECT_EQ(app_.state().compat.get(), before);
  EXPECT_EQ(count("WARN  compat: the platform did not answer: cannot reach the API at "), 1);
}

TEST(Compat, TheGateRefusesForANewerProgramThenForAnOlderPlugin) {
  test::FakeApp app;
  auto& state = app.state();
  // With no check result stored yet, the gate lets the booking through.
  EXPECT_EQ(app::compat_gate(state, false), std::nullopt);
  app::set_plugin_behind(state, app::PluginBehind{"1.4.0", "1.5.0"});
  EXPECT_EQ(
      app::compat_gate(state, false),
      "the plugin 1.5.0 is out; X-Plane holds 1.4.0: install it with X-Plane closed (Set up), "
      "then book again");
  // The plugin is still marked as behind; passing true leaves that out of the decision.
  EXPECT_EQ(app::compat_gate(state, true), std::nullopt);
  // The minimum 0.1.0 is met, yet a newer release alone is enough to refuse a booking, even with
  // true passed.
  state.compat.set(Compat{"1", "0.1.0", "1.0.0", true, "0.3.0", {}, false, 0});
  EXPECT_EQ(app::compat_gate(state, true),
            "the companion 0.3.0 is out; this one is 0.2.0-89: install the update first (Settings, "
            "or the notice at the top), then book again");
}

TEST(Compat, TheReleaseIsAnnouncedOnceAndRetriedAfterAFailedNotification) {
  test::FakeApp app;
  auto& state = app.state();
  state.compat.set(Compat{"1", "0.1.0", "1.0.0", true, "0.3.0", {}, false, 0});
  state.session.set(app::SessionHandle{"u1", "N650TW"});
  app::announce_new_release(app);
  EXPECT_TRUE(app.notifications().empty());  // no notice during a session
  state.session.set(std::nullopt);

  app.fail_notifications("no notification daemon");
  app::announce_new_release(app);
  // A failed attempt is counted here too, so the successful retry below brings the total to two
  // and the call after it adds nothing.
  EXPECT_EQ(app.notifications().size(), 1u);
  EXPECT_NE(app.log_text().find("WARN  the notification was not shown: no notification daemon"),
            std::string::npos);
  app.fail_notifications("");
  app::announce_new_release(app);
  app::announce_new_release(app);
  const auto shown = app.notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], (test::Notification{"Corvane: the companion 0.3.0 is out",
                                          "This one is 0.2.0-89. Download the release from the "
                                          "Releases page and install it with X-Plane closed, the "
                                          "plugin zip with it."}));
  // The release is recorded in the settings under the app's home, so the record outlives this app
  // object.
  EXPECT_EQ(app::load_settings(app.home()).announced_latest, "0.3.0");
}

TEST(Compat, AProgramBelowTheMinimumTellsThePlugin) {
  test::FakeApp app;
  standin::StandInXPlane xplane;
  simwatch::PluginLinkProbe probe(
      std::make_unique<simwatch::FixedProbe>(simwatch::FixedProbe::Form::Running),
      simwatch::SocketAddr::ipv4_loopback(xplane.port()), app.clock());
  EXPECT_EQ(app::refuse_outdated(app.state(), probe), std::nullopt);
  // The first flag is false here: 0.2.0-89 is below the required 0.3.0.
  app.state().compat.set(Compat{"", "0.3.0", {}, false, {}, {}, false, 0});
  EXPECT_EQ(app::refuse_outdated(app.state(), probe),
            "this companion 0.2.0-89 is older than the 0.3.0 the platform needs: install the "
            "newest release, then try again");
  // Besides returning its message, the refusal writes a state and a shorter note to the simulator
  // through the probe.
  EXPECT_EQ(xplane.get("tandemwing/compat/state"), 3);
  EXPECT_EQ(xplane.get_text("tandemwing/compat/note"), "companion 0.2.0-89, 0.3.0 needed");
}

}  // namespace
}  // namespace tdw
