// The real program in a private desktop session: start line, fatal home, --tray, a second start,
// the tray over D-Bus with its Quit, and the window driven end to end through WebKitWebDriver.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tdw/base64.hpp"
#include "tdw/json.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::output_of;
using test::read_text;
using test::wait_until;

const std::string kExe = TDW_COMPANION_EXE;

std::vector<std::string> log_lines(const fs::path& home) {
  std::vector<std::string> out;
  std::istringstream in(read_text(home / "logs" / "companion.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool logged(const fs::path& home, std::string_view part) {
  return read_text(home / "logs" / "companion.log").find(part) != std::string::npos;
}

// "IsViewable", "IsUnMapped", or "" when no window titled "Corvane" was ever realised.
std::string map_state() {
  const std::string info = output_of("xwininfo -name Corvane 2>/dev/null");
  std::smatch m;
  return std::regex_search(info, m, std::regex("Map State: (\\w+)")) ? m[1].str() : "";
}

std::string gdbus(const std::string& args) { return output_of("gdbus call --session " + args + " 2>&1"); }

// The bus name that serves the tray item `main`.
std::string tray_owner() {
  const std::string names =
      gdbus("--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
            "org.freedesktop.DBus.ListNames");
  static const std::regex unique("':[0-9.]+'");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), unique);
       it != std::sregex_iterator(); ++it) {
    const std::string name = it->str().substr(1, it->str().size() - 2);
    const std::string title =
        gdbus("--dest " + name + " --object-path /org/ayatana/NotificationItem/main --method "
              "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title");
    if (title.starts_with("(<")) return name;
  }
  return "";
}

std::map<std::string, std::optional<std::string>> env_for(const fs::path& home) {
  // The background tasks ask the platform at once: a loopback port where nothing listens.
  return {{"TDW_HOME", home.string()}, {"TDW_API_URL", "http://127.0.0.1:9"}};
}

TEST(Program, StartsWithItsLineSitsInTheTrayAndQuitsFromIt) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  Child app({kExe}, env_for(home));
  ASSERT_TRUE(wait_until([&] { return logged(home, "page loaded: corvane-app://localhost/app.html"); }))
      << read_text(home / "logs" / "companion.log");
  const auto lines = log_lines(home);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines.front(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ INFO  Corvane companion "
                                "0\\.2\\.0-89 starting; home " +
                                std::regex_replace(home.string(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&"))))
      << lines.front();
  EXPECT_TRUE(wait_until([] { return map_state() == "IsViewable"; }));

  std::string owner;
  ASSERT_TRUE(wait_until([&] { return !(owner = tray_owner()).empty(); }));
  const std::string item = "--dest " + owner + " --object-path /org/ayatana/NotificationItem/main ";
  EXPECT_EQ(gdbus(item + "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title"),
            "(<'Corvane: not signed in'>,)\n");
  EXPECT_EQ(gdbus(item + "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconName"),
            "(<'corvane-signed_out'>,)\n");
  const std::string menu = "--dest " + owner + " --object-path /org/ayatana/NotificationItem/main/Menu ";
  const std::string layout = gdbus(menu + "--method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'Quit'>"))) << layout;
  EXPECT_NE(layout.find("'Open Corvane'"), std::string::npos);
  gdbus(menu + "--method com.canonical.dbusmenu.Event " + m[1].str() + " clicked '<0>' 0");
  EXPECT_EQ(app.wait(), 0);
  EXPECT_TRUE(log_lines(home).back().ends_with("INFO  quit from the tray"));
}

TEST(Program, AHomeThatCannotHoldItsLogEndsWith101AndNoLine) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  const fs::path home = dir.path() / "file" / "home";
  const fs::path out = dir.path() / "stderr.txt";
  Child app({kExe}, env_for(home), out.string());
  EXPECT_EQ(app.wait(), 101);
  EXPECT_NE(read_text(out).find("the companion home is writable: "), std::string::npos) << read_text(out);
  EXPECT_EQ(fs::directory_iterator(dir.path()) != fs::directory_iterator(), true);
  EXPECT_FALSE(fs::exists(home));
}

TEST(Program, OnlyTheExactTrayArgumentKeepsTheWindowHidden) {
  struct Case {
    std::string arg;
    bool shown;
  } cases[] = {{"--tray", false}, {"--TRAY", true}, {"--tray=yes", true}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    Child app({kExe, c.arg}, env_for(home));
    ASSERT_TRUE(wait_until([&] { return logged(home, "page loaded"); })) << c.arg;
    ASSERT_TRUE(wait_until([&] { return !tray_owner().empty(); })) << c.arg;  // setup has run
    if (c.shown) {
      EXPECT_TRUE(wait_until([] { return map_state() == "IsViewable"; })) << c.arg;
    } else {
      EXPECT_NE(map_state(), "IsViewable") << c.arg;
    }
    if (c.arg == "--tray") {
      // A second start with a link of the program's scheme shows the first one's window.
      Child second({kExe, "tandemwing://open"}, env_for(home));
      EXPECT_EQ(second.wait(), 0);
      EXPECT_TRUE(wait_until([] { return map_state() == "IsViewable"; }));
      EXPECT_TRUE(app.running());
      const std::string entry = read_text(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" /
                                          "app.corvane.companion.desktop");
      EXPECT_NE(entry.find("MimeType=x-scheme-handler/tandemwing;"), std::string::npos);
    }
    ::kill(app.pid(), SIGTERM);
    app.wait();
  }
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(Program, WebDriverDrivesTheWindowEndToEnd) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const int port = free_port();
  Child driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
               env_for(home));
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(60, 0);
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(http.Get("/status")); }));

  const std::string caps = fmt::format(
      R"({{"capabilities":{{"alwaysMatch":{{"webkitgtk:browserOptions":{{"binary":{},"args":["--automation"]}}}}}}}})",
      json::write_compact(kExe));
  auto created = http.Post("/session", caps, "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  auto session = json::parse(created->body);
  ASSERT_TRUE(session);
  const std::string id = *session->find("value")->find("sessionId")->as_string();
  const std::string base = "/session/" + id;

  ASSERT_TRUE(wait_until([&] { return logged(home, "page loaded: corvane-app://localhost/app.html"); }));
  auto url = http.Get(base + "/url");
  ASSERT_TRUE(url);
  // The pages may move within their own origin once running.
  EXPECT_TRUE(url->body.starts_with(R"({"value":"corvane-app://localhost/)")) << url->body;

  const std::string script = R"({"script":"const done = arguments[arguments.length - 1]; window.__corvane__.invoke('show_window', {}).then((v) => done({ ok: v }), (e) => done({ err: e }));","args":[]})";
  auto answer = http.Post(base + "/execute/async", script, "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"value":{"ok":null}})");

  // The page has rendered into its root element before the picture is taken.
  EXPECT_TRUE(wait_until([&] {
    auto r = http.Post(base + "/execute/sync",
                       R"({"script":"const r = document.getElementById('root'); return r ? r.childElementCount : 0;","args":[]})",
                       "application/json");
    return r && r->body != R"({"value":0})";
  }));
  auto shot = http.Get(base + "/screenshot");
  ASSERT_TRUE(shot);
  auto value = json::parse(shot->body);
  ASSERT_TRUE(value);
  auto png = base64::decode(*value->find("value")->as_string());
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG"));
  const fs::path artifacts = fs::path(TDW_BINARY_DIR) / "artifacts";
  fs::create_directories(artifacts);
  std::ofstream(artifacts / "companion-window.png", std::ios::binary) << *png;

  auto closed = http.Delete(base);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200) << closed->body;
}

}  // namespace
}  // namespace tdw
