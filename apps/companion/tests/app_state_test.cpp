#include "app_state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "home.hpp"
#include "support/temp_dir.hpp"

namespace tdw {
namespace {

// Sets (or, with nullptr, unsets) environment variables for one test and restores them after.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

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
  test::TempDir home;
  auto log = logs::open_log(home.path());
  ASSERT_TRUE(log);
  auto state = app::new_state(home.path(), std::move(*log), "0.2.0-89");
  Env env;
  env.set("TDW_API_URL", "");
  const std::string builtin = app::api_url(*state);
  EXPECT_TRUE(builtin.starts_with("https://"));
  EXPECT_EQ(builtin.size(), 20u);
  env.set("TDW_API_URL", "http://127.0.0.1:8123");
  EXPECT_EQ(app::api_url(*state), "http://127.0.0.1:8123");
}

TEST(AppState, AirframesFolderComesFromSettingsThenEnvironment) {
  test::TempDir dir;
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
  Env env;
  env.set("TDW_AIRFRAMES_DIR", "");
  auto none = app::resolve_airframes_dir(app::Settings{});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("no X-Plane 12 installation"));
}

}  // namespace
}  // namespace tdw
