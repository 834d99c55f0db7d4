#include "tasks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/standin/xplane.hpp"
#include "unleased.hpp"

namespace tdw {
namespace {

using std::chrono::seconds;

// Every run of every loop, with its time since the start.
struct Timeline {
  explicit Timeline(test::FakeApp& a) : app(a), start(a.clock().steady_now()) {}
  test::FakeApp& app;
  Clock::Steady start;
  std::vector<std::pair<std::string, long>> runs;
  void mark(std::string what) {
    runs.emplace_back(
        std::move(what),
        std::chrono::duration_cast<seconds>(app.clock().steady_now() - start).count());
  }
  [[nodiscard]] std::vector<long> times_of(const std::string& what) const {
    std::vector<long> out;
    for (const auto& [w, t] : runs) {
      if (w == what) out.push_back(t);
    }
    return out;
  }
};

TEST(BackgroundTasks, RunAtTheirPeriodsCountedFromTheEndOfTheRunBefore) {
  test::FakeApp app;
  Timeline t{app};
  int placements = 0;
  lib::LoopBodies bodies;
  bodies.compat = [&](app::Handle&) {
    t.mark("compat");
    app.clock().advance(seconds(5));  // a slow check delays the next one by its own length
  };
  bodies.fetch_plugin = [&](app::Handle&) { t.mark("fetch"); };
  bodies.place_plugin = [&](app::Handle&) {
    t.mark("place");
    // X-Plane runs for the first two tries, then the copy is done; the fourth throws.
    ++placements;
    if (placements == 4) throw std::runtime_error("boom");
    return placements >= 3;
  };
  bodies.status = [&](app::Handle&, commands::SeenSlots&) { t.mark("status"); };
  bodies.unleased = [&](app::Handle&) { t.mark("unleased"); };
  lib::start_background_tasks(app, bodies);
  app.scheduler().run_ready();
  EXPECT_EQ(t.times_of("compat"), std::vector<long>{0});
  EXPECT_EQ(t.times_of("fetch"), std::vector<long>{5});
  while (app.clock().steady_now() - t.start < seconds(3700))
    ASSERT_TRUE(app.scheduler().next_timer());

  EXPECT_EQ(t.times_of("compat"), (std::vector<long>{0, 605, 1210, 1815, 2420, 3025, 3630}));
  EXPECT_EQ(t.times_of("fetch"), (std::vector<long>{5, 1835, 3635}));
  EXPECT_EQ(t.times_of("place"), (std::vector<long>{5, 20, 35, 1835, 3635}));
  const auto status = t.times_of("status");
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[0], 20);
  EXPECT_EQ(status[1] - status[0], 20);
  const auto unleased = t.times_of("unleased");
  ASSERT_GE(unleased.size(), 2u);
  EXPECT_EQ(unleased[0], 15);
  EXPECT_NE(app.log_text().find("WARN  the background job failed: boom"), std::string::npos);
}

TEST(BackgroundTasks, AThrowingRunIsLoggedAndTheLoopGoesOn) {
  test::FakeApp app;
  int runs = 0;
  lib::compat_task(app, [&](app::Handle&) {
    ++runs;
    throw std::runtime_error("no platform");
  });
  app.scheduler().run_ready();
  ASSERT_TRUE(app.scheduler().next_timer());
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(app.scheduler().waits(), (std::vector<seconds>{seconds(600), seconds(600)}));
  EXPECT_NE(
      app.log_text().find("WARN  the compatibility task: the background job failed: no platform"),
      std::string::npos);
}

TEST(StatusRefresh, TheRepeatGuardActsOnASlotOnceAMinute) {
  commands::SeenSlots seen;
  const auto t0 = std::chrono::steady_clock::time_point(seconds(100000));
  EXPECT_TRUE(commands::recently_seen(seen, "slot-1", t0));
  EXPECT_TRUE(commands::recently_seen(seen, "slot-2", t0));
  EXPECT_FALSE(commands::recently_seen(seen, "slot-1", t0 + seconds(20)));
  EXPECT_FALSE(commands::recently_seen(seen, "slot-1", t0 - seconds(1)));
  EXPECT_TRUE(commands::recently_seen(seen, "slot-1", t0 + seconds(60)));
  commands::forget_old_slots(seen, t0 + seconds(7200));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(commands::update_endpoint("https://x.example//", app::Channel::beta),
            "https://x.example/releases/beta/latest.json");
}

// An install that a crash cut short between its two renames: the airframe folder is missing and
// its previous content waits under the name of a process that is gone. The start puts it back,
// off the calling thread, and removes the other leftovers of processes that are gone (a staging
// folder, the install's staged database, an empty temporary database of a plain write); a folder
// of a live process is left alone.
TEST(StartRecovery, PutsBackWhatADeadInstallLeft) {
  test::Env env;
  test::FakeApp app;
  const std::string uuid = "0123456789abcdef01234567";
  const auto airframes = app.home() / "xp" / "Output" / "CL650" / "airframes";
  const auto write = [](const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  write(airframes / "airframe.db", "");
  // No process has an id above the kernel's limit (at most 2^22): this one is gone.
  const auto old = airframes / (".tdw-tmp-old-" + uuid + "-2147483647-5");
  write(old / "notes" / "marker.txt", "version 1");
  const auto live =
      airframes / (".tdw-tmp-dir-" + uuid + "-" + std::to_string(::getpid()) + "-6");
  write(live / "marker.txt", "busy");
  const std::vector<std::filesystem::path> gone = {
      airframes / (".tdw-tmp-dir-" + uuid + "-2147483647-6") / "marker.txt",
      airframes / (".tdw-tmp-db-" + uuid + "-2147483647-4"),
      airframes / ".tdw-tmp-2147483647-0-3",
  };
  write(gone[0], "half");
  write(gone[1], "");
  write(gone[2], "");
  env.set("HOME", app.home().c_str());  // no X-Plane list
  env.set("TDW_AIRFRAMES_DIR", airframes.c_str());

  lib::recover_interrupted_installs(app);
  EXPECT_FALSE(std::filesystem::exists(airframes / uuid));  // not on the calling thread
  app.scheduler().run_ready();
  std::ifstream marker(airframes / uuid / "notes" / "marker.txt");
  std::string text;
  std::getline(marker, text);
  EXPECT_EQ(text, "version 1");
  EXPECT_FALSE(std::filesystem::exists(old));
  for (const auto& leftover : gone) EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
  EXPECT_FALSE(std::filesystem::exists(gone[0].parent_path()));
  EXPECT_TRUE(std::filesystem::exists(live / "marker.txt"));
  // Each leftover put back or removed is logged.
  std::vector<std::string> lines = {(airframes / uuid).string() + " was put back from " +
                                    old.string() + ": an install was interrupted"};
  for (const auto& leftover : {gone[0].parent_path(), gone[1]}) {
    lines.push_back(leftover.string() + " was removed: an install was interrupted");
  }
  lines.push_back(gone[2].string() + " was removed: a write of airframe.db was interrupted");
  for (const auto& line : lines) {
    EXPECT_NE(app.log_text().find("WARN  " + line), std::string::npos)
        << line << "\n" << app.log_text();
  }
}

// X-Plane flies the airframe "u1" of this PC; the user is signed in with a file credential.
class UnleasedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TDW_TOKEN_STORE", "file");
    env_.set("TDW_API_URL", "http://127.0.0.1:9");
    ASSERT_TRUE(
        auth::set_token(auth::choose_token_store(app_.home(), "http://127.0.0.1:9"), "tok"));
    xplane_.define_dataref(std::string(app::kUuidDataref), standin::DatarefKind::Bytes, 64, "");
    xplane_.set_text(std::string(app::kUuidDataref), "u1");
    local(R"("platform_id": "p1", "reg": "N650TW")");
  }
  void local(const std::string& airframe) {
    std::ofstream(app_.home() / "state.json")
        << R"({"api_url": null, "user": null, "airframes": {"u1": {)" << airframe << "}}}";
  }
  void detect() {
    app::detect_unleased_run(
        app_,
        [] {
          return Result<std::unique_ptr<simwatch::SimProbe>>(
              std::make_unique<simwatch::FixedProbe>(simwatch::FixedProbe::Form::Running));
        },
        simwatch::SocketAddr::ipv4_loopback(xplane_.port()));
  }
  test::Env env_;
  test::FakeApp app_;
  standin::StandInXPlane xplane_;
};

TEST_F(UnleasedFixture, AnUnbookedFlightIsToldOncePerValue) {
  detect();
  detect();
  EXPECT_EQ(app_.state().xplane_open.get(), true);
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Corvane: you are flying N650TW without a booking");
  EXPECT_EQ(app_.state().unleased_run.get(),
            (app::UnleasedRun{"u1", "N650TW", "p1", std::nullopt}));
  // Another installed version is a new value.
  local(
      R"("platform_id": "p1", "reg": "N650TW", "installed": {"version_id": "v", "seq": 4, "sha256": "", "bytes": 0, "installed_at": ""})");
  detect();
  EXPECT_EQ(app_.notifications().size(), 2u);

  // A running session clears it, whatever X-Plane flies.
  app_.state().session.set(app::SessionHandle{"u9", "C-GTWX"});
  detect();
  EXPECT_FALSE(app_.state().unleased_run.get());
  app_.state().session.set(std::nullopt);
  // A lease held, or no platform id, is no unbooked flight.
  local(
      R"("platform_id": "p1", "reg": "N650TW", "lease": {"id": "l", "token": 1, "acquired_at": "", "expires_at": "", "max_until": ""})");
  detect();
  local(R"("platform_id": "", "reg": "N650TW")");
  detect();
  EXPECT_EQ(app_.notifications().size(), 2u);
  EXPECT_FALSE(app_.state().unleased_run.get());
}

}  // namespace
}  // namespace tdw
