// The real program's background tasks in a private desktop, against the stand-in platform: the
// release notice of a newer program and the plug-in fetched, stored and put into a temporary
// X-Plane, each announced by one notification that the test's notification daemon sees.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include <fmt/format.h>

#include "support/env.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "tdw/sha256.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ProgramTasks, AnnounceTheReleaseAndPutTheFetchedPluginIntoXPlane) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data) << "run inside scripts/with-desktop";
  const fs::path mock_log = fs::path(data) / "task-notifications.log";
  test::NotificationDaemon daemon(mock_log);
  ASSERT_TRUE(daemon.ready());

  standin::Options options;
  options.control = true;
  options.seed = standin::Json{{"platform",
                                {{"version", "9.9.9"},
                                 {"companion_min", "0.1.0"},
                                 {"plugin_min", "1.4.0"},
                                 {"latest_companion", "0.3.0"},
                                 {"latest_plugin", "1.5.0"}}}};
  standin::Platform platform(options);
  ASSERT_TRUE(platform.start());
  const std::string zip = test::make_zip({{"Tandemwing/lin_x64/Tandemwing.xpl", "ELF 1.5.0", {}},
                                          {"Tandemwing/win_x64/Tandemwing.xpl", "PE 1.5.0", {}}});
  httplib::Client control(platform.url());
  ASSERT_TRUE(control.Put("/__control/releases/beta/plugin.zip", zip, "application/zip"));
  const std::string pointer = fmt::format(
      R"({{"version": "1.5.0", "platforms": {{"linux-x86_64": {{"url": "{}/releases/beta/plugin.zip", "size": {}, "sha256": "{}"}}}}}})",
      platform.url(), zip.size(), sha256::hex(zip));
  ASSERT_TRUE(control.Put("/__control/releases/beta/plugin.json", pointer, "application/json"));

  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path user = dir.path() / "user";
  const fs::path xplane = dir.path() / "X-Plane 12";
  fs::create_directories(xplane / "Resources" / "plugins");
  fs::create_directories(user / ".x-plane");
  std::ofstream(user / ".x-plane" / "x-plane_install_12.txt") << xplane.string() << "\n";

  test::Child app({TDW_COMPANION_EXE, "--tray"}, {{"TDW_HOME", home.string()},
                                                  {"TDW_API_URL", platform.url()},
                                                  {"HOME", user.string()},
                                                  {"TDW_SIM_PROBE", "closed"},
                                                  {"TDW_AIRFRAMES_DIR", std::nullopt}});
  const fs::path binary = xplane / "Resources" / "plugins" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl";
  ASSERT_TRUE(test::wait_until([&] {
    const std::string shown = test::read_text(mock_log);
    return shown.find("Corvane: the plugin 1.5.0 is in X-Plane") != std::string::npos &&
           shown.find("Corvane: the companion 0.3.0 is out") != std::string::npos;
  })) << test::read_text(home / "logs" / "companion.log") << test::read_text(mock_log);
  EXPECT_EQ(test::read_text(binary), "ELF 1.5.0");
  EXPECT_TRUE(fs::is_regular_file(home / "plugins" / "1.5.0" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl"));
  const std::string log = test::read_text(home / "logs" / "companion.log");
  EXPECT_NE(log.find("INFO  the plugin 1.5.0 (beta channel) was fetched from the platform"), std::string::npos);
  // The release is remembered once its notification has been shown, just after the daemon saw it.
  EXPECT_TRUE(test::wait_until([&] {
    return test::read_text(home / "settings.json").find("\"announced_latest\": \"0.3.0\"") !=
           std::string::npos;
  })) << test::read_text(home / "settings.json");
  EXPECT_EQ(count(test::read_text(mock_log), "Corvane: the companion 0.3.0 is out"), 1);
}

// Signed in, with X-Plane flying an airframe of this PC that holds no booking: the check for a
// flight without a booking tells it once, asking this test's stand-in X-Plane (a build with tests
// is told where, so that no other test's stand-in on the fixed port can answer). At start, what a
// dead process's install left in the airframes folder is put back.
TEST(ProgramTasks, TellAnUnbookedFlightAndPutBackAnInterruptedInstall) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data) << "run inside scripts/with-desktop";
  const fs::path mock_log = fs::path(data) / "unbooked-notifications.log";
  test::NotificationDaemon daemon(mock_log);
  ASSERT_TRUE(daemon.ready());

  const std::string uuid = "0123456789abcdef01234567";
  standin::StandInXPlane xplane;
  xplane.define_dataref("CL650/afm/cur/uuid", standin::DatarefKind::Bytes, 64, "");
  xplane.set_text("CL650/afm/cur/uuid", uuid);

  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path airframes = dir.path() / "airframes";
  fs::create_directories(home);
  fs::create_directories(airframes);
  std::ofstream(airframes / "airframe.db") << "";
  const fs::path old = airframes / (".tdw-tmp-old-" + uuid + "-2147483647-5");
  fs::create_directories(old / "notes");
  std::ofstream(old / "notes" / "marker.txt") << "version 1";
  // The install's staged database and an empty one of a plain write, both of the dead process.
  std::ofstream(airframes / (".tdw-tmp-db-" + uuid + "-2147483647-4")) << "";
  std::ofstream(airframes / ".tdw-tmp-2147483647-0-3") << "";
  std::ofstream(home / "state.json")
      << R"({"api_url": null, "user": null, "airframes": {")" << uuid
      << R"(": {"platform_id": "p1", "reg": "N650TW"}}})";
  const std::string api = "http://127.0.0.1:9";
  {
    test::Env env;
    env.set("TDW_TOKEN_STORE", "file");
    ASSERT_TRUE(auth::set_token(auth::choose_token_store(home, api), "tok"));
  }

  test::Child app({TDW_COMPANION_EXE, "--tray"},
                  {{"TDW_HOME", home.string()},
                   {"TDW_API_URL", api},
                   {"TDW_TOKEN_STORE", "file"},
                   {"TDW_AIRFRAMES_DIR", airframes.string()},
                   {"HOME", dir.path().string()},
                   {"TDW_SIM_PROBE", "closed"},
                   {"TDW_XPLANE_WEBAPI", std::nullopt},
                   {"TDW_TEST_UNLEASED_WEBAPI", "127.0.0.1:" + std::to_string(xplane.port())}});
  const std::string title = "Corvane: you are flying N650TW without a booking";
  ASSERT_TRUE(test::wait_until([&] { return test::read_text(mock_log).find(title) != std::string::npos; },
                               std::chrono::seconds(60)))
      << test::read_text(home / "logs" / "companion.log") << test::read_text(mock_log);
  EXPECT_EQ(count(test::read_text(mock_log), title), 1);
  EXPECT_EQ(test::read_text(airframes / uuid / "notes" / "marker.txt"), "version 1");
  for (const auto& entry : fs::directory_iterator(airframes)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tdw-tmp-")) << entry.path();
  }
  const std::string log = test::read_text(home / "logs" / "companion.log");
  EXPECT_NE(log.find("WARN  " + title + ": Nothing of this flight is kept."), std::string::npos)
      << log;
  EXPECT_NE(log.find((airframes / uuid).string() + " was put back from " + old.string() +
                     ": an install was interrupted"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find((airframes / (".tdw-tmp-db-" + uuid + "-2147483647-4")).string() +
                     " was removed: an install was interrupted"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace tdw
