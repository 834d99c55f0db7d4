// The real program in a private desktop session: start line, window icon, fatal home, --tray, a
// second start, the stop signals, the tray over D-Bus with its Quit, the window driven end to end
// through WebKitWebDriver (addresses in the log, mail links), and scripts/run with the stand-ins.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <regex>
#include <set>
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

// The line setup writes last: from here on the window is as the start left it.
constexpr std::string_view kShown = "INFO  started; the window is shown";
constexpr std::string_view kHidden = "INFO  started in the tray; the window stays hidden";

// The processes whose parent is `parent`.
std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.insert(std::stoi(name));
  }
  return out;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The desktop's handler of mailto: links here: a script that writes the address it is given.
void install_mail_handler(const fs::path& data, const fs::path& config, const fs::path& out) {
  const fs::path script = data / "mail-handler.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".tmp'\nmv '"
                        << out.string() << ".tmp' '" << out.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "mail-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Mail probe\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/mailto;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=mail-probe.desktop\n";
}

TEST(Program, StartsWithItsLineSitsInTheTrayAndQuitsFromIt) {
  testing::TempDir dir;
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
  EXPECT_TRUE(logged(home, kShown));
  // The window's icon is the 32 by 32 bundle icon.
  EXPECT_NE(output_of("xprop -name Corvane _NET_WM_ICON").find("Icon (32 x 32):"),
            std::string::npos);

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
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  const fs::path home = dir.path() / "file" / "home";
  const fs::path out = dir.path() / "stderr.txt";
  Child app({kExe}, env_for(home), out.string());
  EXPECT_EQ(app.wait(), 101);
  EXPECT_NE(read_text(out).find("the companion home is writable: "), std::string::npos) << read_text(out);
  EXPECT_EQ(fs::directory_iterator(dir.path()) != fs::directory_iterator(), true);
  EXPECT_FALSE(fs::exists(home));
}

TEST(Program, OnlyTheExactTrayArgumentKeepsTheWindowHiddenAndASignalEndsTheRun) {
  struct Case {
    std::string arg;
    bool shown;
    int signal;
    std::string_view line;
  } cases[] = {{"--tray", false, SIGTERM, "INFO  quit on SIGTERM"},
               {"--TRAY", true, SIGINT, "INFO  quit on SIGINT"},
               {"--tray=yes", true, SIGTERM, "INFO  quit on SIGTERM"}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    Child app({kExe, c.arg}, env_for(home));
    ASSERT_TRUE(wait_until([&] { return logged(home, c.shown ? kShown : kHidden); }))
        << c.arg << "\n"
        << read_text(home / "logs" / "companion.log");
    if (c.shown) {
      EXPECT_TRUE(wait_until([] { return map_state() == "IsViewable"; })) << c.arg;
    } else {
      // Setup has run and left the window unmapped: X has never been asked to show it.
      EXPECT_EQ(map_state(), "") << c.arg;
      // A second start with a link of the program's scheme shows the first one's window.
      Child second({kExe, "tandemwing://open"}, env_for(home));
      EXPECT_EQ(second.wait(), 0);
      EXPECT_TRUE(wait_until([] { return map_state() == "IsViewable"; }));
      EXPECT_TRUE(app.running());
      const std::string entry = read_text(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" /
                                          "app.corvane.companion.desktop");
      EXPECT_NE(entry.find("MimeType=x-scheme-handler/tandemwing;"), std::string::npos);
    }
    // A log-out's SIGTERM or a terminal's Ctrl-C ends the run as the tray's Quit does.
    ::kill(app.pid(), c.signal);
    EXPECT_EQ(app.wait(), 0) << c.arg;
    EXPECT_TRUE(log_lines(home).back().ends_with(c.line)) << log_lines(home).back();
    EXPECT_TRUE(wait_until([] { return map_state().empty(); }));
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

// WebKitWebDriver with a session on the program (started with --automation) whose pages have
// loaded; `base` is empty when the session could not be made.
struct WindowSession {
  explicit WindowSession(const fs::path& home)
      : port(free_port()),
        driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
               env_for(home)),
        http("127.0.0.1", port) {
    http.set_read_timeout(60, 0);
    if (!wait_until([&] { return static_cast<bool>(http.Get("/status")); })) return;
    const std::string caps = fmt::format(
        R"({{"capabilities":{{"alwaysMatch":{{"webkitgtk:browserOptions":{{"binary":{},"args":["--automation"]}}}}}}}})",
        json::write_compact(kExe));
    auto created = http.Post("/session", caps, "application/json");
    if (!created || created->status != 200) return;
    auto session = json::parse(created->body);
    if (!session) return;
    const std::string id = *session->find("value")->find("sessionId")->as_string();
    if (!wait_until([&] { return logged(home, "page loaded: corvane-app://localhost/app.html"); })) {
      return;
    }
    base = "/session/" + id;
  }
  int port;
  Child driver;
  httplib::Client http;
  std::string base;
};

TEST(Program, WebDriverDrivesTheWindowEndToEnd) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  WindowSession window(home);
  ASSERT_FALSE(window.base.empty());
  httplib::Client& http = window.http;
  const std::string& base = window.base;
  const auto post = [&](const std::string& path, const std::string& body) {
    auto r = http.Post(base + path, body, "application/json");
    return r ? r->body : std::string("no answer");
  };
  auto url = http.Get(base + "/url");
  ASSERT_TRUE(url);
  // The pages may move within their own origin once running.
  EXPECT_TRUE(url->body.starts_with(R"({"value":"corvane-app://localhost/)")) << url->body;

  const std::string script = R"({"script":"const done = arguments[arguments.length - 1]; window.__corvane__.invoke('show_window', {}).then((v) => done({ ok: v }), (e) => done({ err: e }));","args":[]})";
  auto answer = http.Post(base + "/execute/async", script, "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"value":{"ok":null}})");

  // A few commands through the page's bridge: answers, the commands' refusals and an unknown name.
  const auto invoke = [&](const std::string& name, const std::string& args) {
    const std::string script = fmt::format(
        "const done = arguments[arguments.length - 1]; window.__corvane__.invoke({}, {}).then((v) "
        "=> done({{ ok: v }}), (e) => done({{ err: e }}));",
        json::write_compact(name), args);
    auto r = http.Post(base + "/execute/async",
                       fmt::format(R"({{"script":{},"args":[]}})", json::write_compact(script)),
                       "application/json");
    return r ? r->body : std::string("no answer");
  };
  const std::string info = invoke("app_info", "{}");
  EXPECT_NE(info.find(R"("version":"0.2.0-89")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("home":)" + json::write_compact(home.string())), std::string::npos) << info;
  auto tail = json::parse(invoke("logs_tail", "{lines: 2}"));
  ASSERT_TRUE(tail);
  const json::Value* lines = tail->find("value")->find("ok");
  ASSERT_TRUE(lines != nullptr && lines->is_array());
  EXPECT_EQ(lines->as_array()->size(), 2u);
  struct Refusal {
    std::string name;
    std::string args;
    std::string error;
  } refusals[] = {
      {"open_path", "{path: '/'}", "only the companion home and the airframes folder can be opened"},
      {"settings_update", "{patch: {channel: 'nightly'}}",
       "invalid args `patch` for command `settings_update`: unknown variant `nightly`, expected "
       "`stable` or `beta`"},
      {"logs_tail", "{lines: -5}", "invalid args `lines` for command `logs_tail`: invalid value"},
      {"no_such_command", "{}", "Command no_such_command not found"},
  };
  for (const auto& c : refusals) {
    const std::string got = invoke(c.name, c.args);
    std::string quoted = json::write_compact(c.error);
    quoted.pop_back();  // the text may go on
    EXPECT_TRUE(got.starts_with(R"({"value":{"err":)" + quoted)) << c.name << " → " << got;
  }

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

  // A page's address carries a code: the log names the page without it.
  EXPECT_EQ(post("/url", R"({"url":"corvane-app://localhost/invites/SECRETCODE42?token=T0KEN"})"),
            R"({"value":null})");
  EXPECT_TRUE(
      wait_until([&] { return logged(home, "page loaded: corvane-app://localhost/invites/…"); }));
  EXPECT_FALSE(logged(home, "SECRETCODE42"));
  EXPECT_FALSE(logged(home, "T0KEN"));

  // A click on a mail link that opens a new window hands the address to the desktop's mail
  // handler through the shell's link rule.
  const fs::path mail_out = dir.path() / "mail-opened.txt";
  install_mail_handler(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CONFIG_HOME"), mail_out);
  ASSERT_EQ(
      post(
          "/execute/sync",
          R"({"script":"const a = document.createElement('a'); a.id = 'mail'; a.href = 'mailto:pilot@example.org?subject=hi'; a.target = '_blank'; a.textContent = 'write to the pilot'; a.style = 'position:fixed;top:20px;left:20px;font-size:32px;z-index:99999;background:#fff'; document.body.appendChild(a); return true;","args":[]})"),
      R"({"value":true})");
  auto found = json::parse(post("/element", R"({"using":"css selector","value":"#mail"})"));
  ASSERT_TRUE(found);
  const json::Value* element = found->find("value");
  ASSERT_TRUE(element != nullptr && element->is_object());
  const std::string element_id = *element->find("element-6066-11e4-a52e-4f735466cecf")->as_string();
  EXPECT_EQ(post("/element/" + element_id + "/click", "{}"), R"({"value":null})");
  ASSERT_TRUE(wait_until([&] { return fs::exists(mail_out); }));
  EXPECT_EQ(read_text(mail_out), "mailto:pilot@example.org?subject=hi");

  auto closed = http.Delete(base);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200) << closed->body;
}

// The self-update's three commands answer through the window's bridge: a platform address over
// plain http is refused before any request, and nothing is downloaded or installed after it.
TEST(Program, TheUpdateCommandsRefuseAnHttpReleasePointerThroughTheBridge) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  WindowSession window(home);
  ASSERT_FALSE(window.base.empty());
  httplib::Client& http = window.http;
  const std::string& base = window.base;
  const auto invoke = [&](const std::string& command) {
    const std::string script = fmt::format(
        "const done = arguments[arguments.length - 1]; window.__corvane__.invoke('{}', {{}}).then("
        "(v) => done({{ ok: v }}), (e) => done({{ err: e }}));",
        command);
    auto r = http.Post(base + "/execute/async",
                       fmt::format(R"({{"script":{},"args":[]}})", json::write_compact(script)),
                       "application/json");
    return r ? r->body : std::string("no answer");
  };
  EXPECT_EQ(invoke("update_check"),
            R"({"value":{"err":"The configured updater endpoint must use a secure protocol like `https`."}})");
  EXPECT_EQ(invoke("update_download"), R"({"value":{"err":"check for updates first"}})");
  EXPECT_EQ(invoke("update_install"), R"({"value":{"err":"download the update first"}})");
  EXPECT_FALSE(logged(home, "downloading companion"));
  auto closed = http.Delete(base);
  EXPECT_TRUE(closed && closed->status == 200);
}

void link_program(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// What a newcomer does first: scripts/run with an empty home. The program and both stand-ins
// start; SIGTERM stops all three; the home is left empty: every file of the run is in run-home.
TEST(Program, TheRunScriptTouchesNothingRealAndStopsOnSigterm) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path build = dir.path() / "build";
  fs::create_directories(home);
  const fs::path built = TDW_BINARY_DIR;
  link_program(build / "apps/companion/corvane-companion", kExe);
  link_program(build / "tools/stand-in-platform/stand-in-platform",
               built / "tools/stand-in-platform/stand-in-platform");
  link_program(build / "tools/stand-in-xplane/stand-in-xplane",
               built / "tools/stand-in-xplane/stand-in-xplane");
  const fs::path out = dir.path() / "run.out";
  Child run({"/bin/bash", std::string(TDW_SOURCE_DIR) + "/scripts/run", "--no-build"},
            {{"HOME", home.string()},
             {"TDW_BUILD_DIR", build.string()},
             {"TDW_HOME", std::nullopt},
             {"XDG_DATA_HOME", std::nullopt},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"XDG_CACHE_HOME", std::nullopt},
             {"XDG_STATE_HOME", std::nullopt}},
            out.string());
  const fs::path run_home = build / "run-home";
  ASSERT_TRUE(wait_until([&] { return logged(run_home / "home", kShown); })) << read_text(out);
  const std::set<pid_t> started = children_of(run.pid());
  EXPECT_EQ(started.size(), 3u) << read_text(out);  // the program and the two stand-ins
  EXPECT_NE(read_text(out).find("run: stand-in platform at http"), std::string::npos);

  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(), 0) << read_text(out);
  for (pid_t p : started) EXPECT_FALSE(process_exists(p)) << p;
  EXPECT_TRUE(log_lines(run_home / "home").back().ends_with("INFO  quit on SIGTERM"));

  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(home)) written.push_back(e.path().string());
  EXPECT_EQ(written, std::vector<std::string>{});
  // The desktop entries went to the run's own folders.
  EXPECT_TRUE(fs::exists(run_home / "data/applications/app.corvane.companion.desktop"));
  EXPECT_NE(read_text(run_home / "config/mimeapps.list").find("x-scheme-handler/tandemwing="),
            std::string::npos);
}

}  // namespace
}  // namespace tdw
