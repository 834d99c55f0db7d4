/*
 * Checks how the program finds its folders and its server address, how it builds its client and
 * loads its local state, and how the airframe lock passes from holder to holder. The folder tests
 * set environment variables and lay out small trees in temporary folders, then compare the path or
 * the exact error sentence. Caching is tested with a clock that is advanced by hand, so nothing
 * waits for real time. Most tests build on the steps before them, so the order of the statements
 * inside a test matters.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include <thread>
#include "home.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace tdw {
namespace {

using test::Env;

// TDW_HOME is used as it stands, while the other two get a subfolder added. An empty TDW_HOME
// counts as unset, and an XDG_DATA_HOME that is empty or relative is passed over for HOME.
TEST(HomeDir, FollowsTheVariablesInOrder) {
  struct Case {
    const char *tdw_home, *xdg, *home;
    std::string want;
  } cases[] = {
      {"/srv/tdw", "/x/data", "/home/u", "/srv/tdw"},
      {"", "/x/data", "/home/u", "/x/data/Tandemwing"},
      {nullptr, "relative/data", "/home/u", "/home/u/.local/share/Tandemwing"},
      {nullptr, "", "/home/u", "/home/u/.local/share/Tandemwing"},
      {nullptr, nullptr, "/root/h", "/root/h/.local/share/Tandemwing"},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("TDW_HOME", c.tdw_home);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(state::home_dir(), c.want);
  }
}

TEST(AppState, ApiUrlIsTheBuiltInOriginUnlessTheEnvironmentNamesOne) {
  testing::TempDir home;
  auto log = logs::open_log(home.path());
  ASSERT_TRUE(log);
  auto state = app::new_state(home.path(), std::move(*log), "0.2.0-89");
  Env env;
  env.set("TDW_API_URL", "");
  const std::string builtin = app::api_url(*state);
  EXPECT_TRUE(builtin.starts_with("https://"));
  // Pins the length of the built-in origin without spelling it out; a change of origin that alters
  // the length has to change this number too.
  EXPECT_EQ(builtin.size(), 20u);
  env.set("TDW_API_URL", "http://127.0.0.1:8123");
  EXPECT_EQ(app::api_url(*state), "http://127.0.0.1:8123");
}

// A source that names a folder is final: in the first row the setting points at a folder without
// the database, and the answer is its error even though the environment names a good one.
TEST(AppState, AirframesFolderComesFromSettingsThenEnvironment) {
  testing::TempDir dir;
  const auto good = dir.path() / "good";
  const auto bare = dir.path() / "bare";
  std::filesystem::create_directories(good);
  std::filesystem::create_directories(bare);
  std::ofstream(good / "airframe.db") << "x";
  std::filesystem::create_directories(bare / "airframe.db");  // a folder does not count
  struct Case {
    std::optional<std::filesystem::path> setting;
    const char* env;
    std::string want;  // a path, or the error sentence
  } cases[] = {
      {bare, good.c_str(), bare.string() + " has no airframe.db"},
      {good, nullptr, good.string()},
      {std::nullopt, good.c_str(), good.string()},
      {std::nullopt, bare.c_str(), bare.string() + " has no airframe.db"},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("TDW_AIRFRAMES_DIR", c.env);
    app::Settings s;
    s.airframes_dir = c.setting;
    auto got = app::resolve_airframes_dir(s);
    EXPECT_EQ(got ? got->string() : got.error().message(), c.want);
  }
  // Third source: the first listed installation with an airframes folder.
  Env env;
  // The empty variable rules out the second source, and HOME moves the search for the installation
  // list into the temporary folder, where no list exists yet.
  env.set("TDW_AIRFRAMES_DIR", "");
  env.set("HOME", dir.path().c_str());
  auto none = app::resolve_airframes_dir(app::Settings{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no X-Plane 12 installation with CL650 airframes found; choose the "
            "Output/CL650/airframes folder in Settings");
  const auto xp = dir.path() / "XP12";
  std::filesystem::create_directories(xp / "Output" / "CL650" / "airframes");
  std::ofstream(xp / "Output" / "CL650" / "airframes" / "airframe.db") << "x";
  std::filesystem::create_directories(dir.path() / ".x-plane");
  // The first listed installation has no airframes folder, so the expected answer shows that the
  // search goes on to the second line. The temporary stream is closed at the end of its statement,
  // so the list is on disk before the next call reads it.
  std::ofstream(dir.path() / ".x-plane" / "x-plane_install_12.txt") << bare.string() << "\n"
                                                                    << xp.string() << "\n";
  EXPECT_EQ(app::resolve_airframes_dir(app::Settings{}).value(),
            xp / "Output" / "CL650" / "airframes");
  // Replaces the list with a byte that cannot occur in UTF-8. The result must be the reading
  // error, not the sentence for no installation found.
  std::ofstream(dir.path() / ".x-plane" / "x-plane_install_12.txt") << "\xff\n";
  EXPECT_TRUE(app::resolve_airframes_dir(app::Settings{})
                  .error()
                  .message()
                  .starts_with("cannot read the X-Plane installation list: "));
}

TEST(AppState, TheAircraftFolderIsCachedWhenFoundAndForAMinuteWhenNot) {
  test::FakeApp app;
  Env env;
  env.set("HOME", app.home().c_str());
  // This call has to come before the folder is created: it stores the negative answer whose
  // lifetime the next steps measure.
  EXPECT_EQ(app::aircraft_dir(app.state()), std::nullopt);
  const auto xp = app.home() / "XP12";
  const auto acf = xp / "Aircraft" / "Laminar" / "CL650";
  std::filesystem::create_directories(acf);
  std::ofstream(acf / "CL650.acf") << "x";
  std::filesystem::create_directories(app.home() / ".x-plane");
  std::ofstream(app.home() / ".x-plane" / "x-plane_install_12.txt") << xp.string() << "\n";
  app.clock().advance(std::chrono::seconds(59));
  EXPECT_EQ(app::aircraft_dir(app.state()), std::nullopt);  // the negative answer still holds
  // Brings the total to 59 + 1 = 60 seconds, at which the negative answer has expired and the
  // search runs again.
  app.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(app::aircraft_dir(app.state()), acf);
  std::filesystem::remove_all(xp);
  EXPECT_EQ(app::aircraft_dir(app.state()), acf);  // a found folder is kept for the run
}

TEST(AppState, ClientsLocalStateAndProbeWarning) {
  test::FakeApp app;
  Env env;
  env.set("TDW_TOKEN_STORE", "file");
  env.set("TDW_API_URL", "http://127.0.0.1:9");
  auto client = app::build_client(app.state());
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ(client->client, "companion/0.2.0-89");
  // With nothing stored, building a client still succeeds, just without a token; signed_in_client
  // is the call that turns the missing token into an error.
  EXPECT_FALSE(client->token);
  EXPECT_EQ(app::signed_in_client(app.state()).error().message(), "not signed in");
  EXPECT_FALSE(app::has_credential(app.state()));

  // The three states of state.json are told apart: a missing file is an empty state, cut-off JSON
  // is "not valid", and a folder in its place, which cannot be read as a file, gives an error
  // without those words.
  EXPECT_TRUE(app::load_local_state(app.state()).value().airframes.empty());
  const auto path = app.home() / "state.json";
  std::ofstream(path) << "{";
  EXPECT_TRUE(app::load_local_state(app.state())
                  .error()
                  .message()
                  .starts_with("state file " + path.string() + " is not valid: "));
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_TRUE(app::load_local_state(app.state())
                  .error()
                  .message()
                  .starts_with("state file " + path.string() + ": "));

  // Only the fixed probe is expected to leave its warning; the log is read after both calls, so it
  // would also show a complaint about the process list from the second.
  app::warn_sim_probe(app.state(), simwatch::FixedProbe(simwatch::FixedProbe::Form::Running));
  app::warn_sim_probe(app.state(),
                      simwatch::ProcessProbe(std::make_unique<simwatch::ProcProcessList>()));
  const std::string log = app.log_text();
  EXPECT_NE(log.find("WARN  the simulator probe is fixed"), std::string::npos);
  EXPECT_EQ(log.find("process list"), std::string::npos);
}

// The airframe lock belongs to a guard, not to a thread: a task takes it, another releases it.
TEST(AirframeLock, IsHandedOverAndReleasedFromAnyThread) {
  app::AsyncLock lock;
  std::vector<int> order;
  app::LockGuard first;
  // The lock is free, so the callback runs before acquire returns. Moving the guard out keeps the
  // lock held after the callback ends.
  lock.acquire([&](app::LockGuard g) {
    order.push_back(1);
    first = std::move(g);
  });
  app::LockGuard second;
  // The lock is taken, so this callback is queued and acquire returns without waiting; order still
  // holds just 1.
  lock.acquire([&](app::LockGuard g) {
    order.push_back(2);
    second = std::move(g);
  });
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_FALSE(lock.try_acquire().held());
  // Releasing hands the lock straight to the queued callback, so 2 is already recorded when the
  // join returns.
  std::thread([&] { first.release(); }).join();  // released on a thread that never took it
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Whether this thread asks before or after the release below, it gets the lock only once second
  // lets go, so 3 comes last either way. The main thread leaves order alone until the join, as the
  // vector has no lock of its own.
  std::thread waiter([&] {
    app::LockGuard g = lock.acquire_blocking();
    order.push_back(3);
  });
  second.release();
  waiter.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace tdw
