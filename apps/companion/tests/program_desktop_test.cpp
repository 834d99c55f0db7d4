// The real program in a private desktop session: start line, window icon, fatal home, a start
// whose killed forerunner still held its name on the bus, --tray, a second start, the stop
// signals, the tray over D-Bus with its Quit, the window driven end to end through
// WebKitWebDriver (addresses in the log, mail links), and scripts/run with the stand-ins.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/window_session.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/base64.hpp"
#include "tdw/conf.hpp"
#include "tdw/json.hpp"
#include "tdw/registry.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::output_of;
using test::read_text;
using test::wait_until;
using test::WindowSession;
using test::children_of;
using test::free_port;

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

// "IsViewable", "IsUnMapped", or "" when no window titled `name` was ever realised.
std::string map_state_of(const std::string& name) {
  const std::string info = output_of("xwininfo -name '" + name + "' 2>/dev/null");
  std::smatch m;
  return std::regex_search(info, m, std::regex("Map State: (\\w+)")) ? m[1].str() : "";
}

std::string map_state() { return map_state_of("Corvane"); }

std::string gdbus(const std::string& args) { return output_of("gdbus call --session " + args + " 2>&1"); }

// The bus name of the program's connection once it serves the tray item `main`: the tray library
// serves it on the process's shared session connection, the one that owns the program's name.
// Only that one is asked: some of the process's other connections (the accessibility bridge's
// among them) never answer a call, and each call to one would wait out the bus's 25 s timeout.
std::string tray_owner() {
  const std::string owner = gdbus(
      "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
      "org.freedesktop.DBus.GetNameOwner app.corvane.companion");
  std::smatch m;
  if (!std::regex_search(owner, m, std::regex("\\('(:[0-9.]+)',\\)"))) return "";
  const std::string title =
      gdbus("--dest " + m[1].str() +
            " --object-path /org/ayatana/NotificationItem/main --method "
            "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title");
  return title.starts_with("(<") ? m[1].str() : "";
}

std::map<std::string, std::optional<std::string>> env_for(const fs::path& home) {
  // The background tasks ask the platform at once: a loopback port where nothing listens.
  return {{"TDW_HOME", home.string()}, {"TDW_API_URL", "http://127.0.0.1:9"}};
}

// The line setup writes last: from here on the window is as the start left it.
constexpr std::string_view kShown = "INFO  started; the window is shown";
constexpr std::string_view kHidden = "INFO  started in the tray; the window stays hidden";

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
  ASSERT_TRUE(wait_until([&] { return logged(home, "page loaded: corvane-app://localhost/"); }))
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

// A desktop whose panel has only the older XEmbed tray and no StatusNotifier watcher: the tray
// icon docks in it, and the start says nothing on stderr (GTK's criticals included, which also
// end the program here).
TEST(Program, AStartDocksItsIconInAnXEmbedTrayWithoutAWordOnStderr) {
  ASSERT_TRUE(fs::exists("/usr/bin/trayer")) << "the XEmbed tray trayer is missing (scripts/setup)";
  Child tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
              "--width", "200", "--heighttype", "pixel", "--height", "32"});
  // The tray's panel is up once its window is; it owns the tray selection before that.
  ASSERT_TRUE(wait_until([] { return map_state_of("panel") == "IsViewable"; }));
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path err = dir.path() / "stderr.txt";
  auto env = env_for(home);
  env["G_DEBUG"] = "fatal-criticals";
  Child app({kExe}, env, err.string());
  // Docked: the icon's window, titled with the tooltip, sits mapped inside the tray. A critical
  // ends the program, and the waits with it.
  const auto docked = [] {
    return map_state_of("Corvane: not signed in") == "IsViewable" &&
           output_of("xwininfo -name panel -tree").find("\"Corvane: not signed in\"") !=
               std::string::npos;
  };
  EXPECT_TRUE(wait_until([&] { return docked() || !app.running(); }) && docked())
      << output_of("xwininfo -root -tree");
  EXPECT_TRUE(wait_until(
      [&] { return logged(home, "page loaded: corvane-app://localhost/") || !app.running(); }));
  ASSERT_TRUE(app.running()) << read_text(err);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(), 0) << read_text(err);
  EXPECT_EQ(read_text(err), "");
  ::kill(tray.pid(), SIGTERM);
  tray.wait();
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

// A start right after a run that was killed can find that run's name still on the bus, and the
// run gone by the time the bus hands it the start's question: the start registers again and runs.
TEST(Program, AStartWhoseForerunnerLeavesTheBusWhenAskedRunsItself) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  // The forerunner: a connection of its own that owns the program's name and, asked anything,
  // leaves the bus without replying.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(address, nullptr) << error->message;
  GDBusConnection* forerunner = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_NE(forerunner, nullptr) << error->message;
  GVariant* owned = g_dbus_connection_call_sync(
      forerunner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "app.corvane.companion", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owned, nullptr) << error->message;
  guint32 owner = 0;
  g_variant_get(owned, "(u)", &owner);
  g_variant_unref(owned);
  ASSERT_EQ(owner, 1u);  // the primary owner
  std::atomic<bool> asked{false};
  g_dbus_connection_add_filter(
      forerunner,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
         gpointer data) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) ==
                            G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          static_cast<std::atomic<bool>*>(data)->store(true);
          g_object_unref(message);
          return nullptr;  // never answered
        }
        return message;
      },
      &asked, nullptr);

  Child app({kExe}, env_for(home));
  ASSERT_TRUE(wait_until([&] { return asked.load(); }));
  g_dbus_connection_close_sync(forerunner, nullptr, nullptr);
  g_object_unref(forerunner);
  EXPECT_TRUE(wait_until([&] { return logged(home, kShown); }))
      << read_text(home / "logs" / "companion.log");
  EXPECT_TRUE(logged(home, "left the session bus while this start asked it to take over"));
  ASSERT_TRUE(app.running());
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(), 0);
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
                                          "app.corvane.companion.links.desktop");
      EXPECT_NE(entry.find("MimeType=x-scheme-handler/tandemwing;"), std::string::npos);
    }
    // A log-out's SIGTERM or a terminal's Ctrl-C ends the run as the tray's Quit does.
    ::kill(app.pid(), c.signal);
    EXPECT_EQ(app.wait(), 0) << c.arg;
    EXPECT_TRUE(log_lines(home).back().ends_with(c.line)) << log_lines(home).back();
    EXPECT_TRUE(wait_until([] { return map_state().empty(); }));
  }
}

TEST(Program, WebDriverDrivesTheWindowEndToEnd) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  WindowSession window(kExe, home, env_for(home));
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
    return window.invoke(name, args);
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
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  WindowSession window(kExe, home, env_for(home));
  ASSERT_FALSE(window.base.empty());
  httplib::Client& http = window.http;
  const std::string& base = window.base;
  const auto invoke = [&](const std::string& command) { return window.invoke(command); };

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

// A build folder for scripts/run --no-build in `dir`: links to the built program and stand-ins,
// and the environment of a newcomer whose home is `dir`/home.
struct RunBuild {
  explicit RunBuild(const fs::path& dir) : home(dir / "home"), build(dir / "build") {
    fs::create_directories(home);
    const fs::path built = TDW_BINARY_DIR;
    link_program(build / "apps/companion/corvane-companion", kExe);
    link_program(build / "tools/stand-in-platform/stand-in-platform",
                 built / "tools/stand-in-platform/stand-in-platform");
    link_program(build / "tools/stand-in-xplane/stand-in-xplane",
                 built / "tools/stand-in-xplane/stand-in-xplane");
    env = {{"HOME", home.string()},         {"TDW_BUILD_DIR", build.string()},
           {"TDW_HOME", std::nullopt},        {"XDG_DATA_HOME", std::nullopt},
           {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt},
           {"XDG_STATE_HOME", std::nullopt}};
  }
  // Starts scripts/run --no-build, its output to `out`.
  [[nodiscard]] std::unique_ptr<Child> run(const fs::path& out) const {
    return std::make_unique<Child>(
        std::vector<std::string>{"/bin/bash", std::string(TDW_SOURCE_DIR) + "/scripts/run",
                                 "--no-build"},
        env, out.string());
  }

  fs::path home;
  fs::path build;
  std::map<std::string, std::optional<std::string>> env;
};

// What a newcomer does first: scripts/run with an empty home. The program and both stand-ins
// start; SIGTERM stops all three; the home is left empty: every file of the run is in run-home.
TEST(Program, TheRunScriptTouchesNothingRealAndStopsOnSigterm) {
  testing::TempDir dir;
  const RunBuild setup(dir.path());
  const fs::path& home = setup.home;
  const fs::path& build = setup.build;
  const fs::path out = dir.path() / "run.out";
  auto started_run = setup.run(out);
  Child& run = *started_run;
  const fs::path run_home = build / "run-home";
  ASSERT_TRUE(wait_until([&] { return logged(run_home / "home", kShown); })) << read_text(out);
  const std::set<pid_t> started = children_of(run.pid());
  EXPECT_EQ(started.size(), 3u) << read_text(out);  // the program and the two stand-ins
  EXPECT_NE(read_text(out).find("run: stand-in platform at http"), std::string::npos);

  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(), 0) << read_text(out);
  for (pid_t p : started) EXPECT_FALSE(process_exists(p)) << p;
  // Work under way when the signal came (a status refresh meeting the stopped stand-ins) may log
  // after it.
  const auto lines = log_lines(run_home / "home");
  EXPECT_TRUE(std::ranges::any_of(
      lines, [](const std::string& l) { return l.ends_with("INFO  quit on SIGTERM"); }))
      << read_text(run_home / "home/logs/companion.log");

  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(home)) written.push_back(e.path().string());
  EXPECT_EQ(written, std::vector<std::string>{});
  // The desktop entries went to the run's own folders.
  EXPECT_TRUE(fs::exists(run_home / "data/applications/app.corvane.companion.links.desktop"));
  EXPECT_NE(read_text(run_home / "config/mimeapps.list").find("x-scheme-handler/tandemwing="),
            std::string::npos);

  // The next run's stand-in platform answers at the same address: what the program recorded of
  // the airframes on this PC is that platform's, and a sign-in at another address forgets it.
  const auto platform_of = [](const std::string& said) {
    std::smatch m;
    return std::regex_search(said, m, std::regex("run: stand-in platform at (\\S+),"))
               ? m[1].str()
               : "";
  };
  const std::string first = platform_of(read_text(out));
  ASSERT_FALSE(first.empty()) << read_text(out);
  // Once everything the first run started has ended (its lock is free).
  ASSERT_TRUE(wait_until([&] {
    return output_of("flock -n '" + (build / "run.lock").string() + "' echo free") == "free\n";
  }));
  const fs::path again_out = dir.path() / "run-again.out";
  auto again = setup.run(again_out);
  ASSERT_TRUE(wait_until([&] { return !platform_of(read_text(again_out)).empty(); }))
      << read_text(again_out);
  EXPECT_EQ(platform_of(read_text(again_out)), first);
  // Stopped once its program is up, as the first.
  const auto shown_twice = [&] {
    const auto all = log_lines(run_home / "home");
    return std::ranges::count_if(all, [](const std::string& l) { return l.ends_with(kShown); }) == 2;
  };
  ASSERT_TRUE(wait_until(shown_twice)) << read_text(again_out);
  ::kill(again->pid(), SIGTERM);
  EXPECT_EQ(again->wait(), 0) << read_text(again_out);
}


// The airframe and plug-in commands through the window's bridge, against the stand-in platform's
// program and the stand-in X-Plane: the plug-in checked and installed, an airframe published with
// its files, its versions listed, its livery shared, booked, a job asked for with the aircraft's
// state read from X-Plane, and the booking given back.
TEST(Program, TheAirframeCommandsAnswerThroughTheBridge) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path root = dir.path() / "X-Plane 12";
  const std::string uuid = "b2b2b2b2b2b2b2b2b2b2b2b2";

  const fs::path seed = dir.path() / "seed.json";
  std::ofstream(seed) << R"({"members": [{"id": "m-me", "handle": "me", "name": "Me", "token": "tok-me"}]})";
  const fs::path platform_out = dir.path() / "platform.out";
  Child platform({std::string(TDW_BINARY_DIR) + "/tools/stand-in-platform/stand-in-platform",
                  "--port", "0", "--control", "--seed", seed.string()},
                 {}, platform_out.string());
  std::string url;
  ASSERT_TRUE(wait_until([&] {
    const std::string out = read_text(platform_out);
    if (out.find('\n') == std::string::npos) return false;
    url = out.substr(0, out.find('\n'));
    return true;
  }));
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  httplib::Client control(url);
  const std::string zip = test::make_zip({{"Tandemwing/lin_x64/Tandemwing.xpl", "xpl", std::nullopt}});
  ASSERT_TRUE(control.Put("/__control/releases/beta/plugin.zip", zip, "application/zip"));
  ASSERT_TRUE(control.Put("/__control/releases/beta/plugin.json",
                          fmt::format(R"({{"version": "1.5.0", "platforms": {{"linux-x86_64": )"
                                      R"({{"url": "{}", "size": {}, "sha256": "{}"}}}}}})",
                                      url + "/releases/beta/plugin.zip", zip.size(), sha256::hex(zip)),
                          "application/json"));

  // X-Plane with the CL650, its airframe and livery, listed for this "user".
  standin::StandInXPlane xplane;
  standin::XPlaneLife life(xplane, root, [] { return std::int64_t{1700000000}; });
  const fs::path airframes = life.airframes_folder();
  const fs::path aircraft = root / "Aircraft" / "Laminar" / "CL650";
  fs::create_directories(root / "Resources" / "plugins");
  fs::create_directories(aircraft / "liveries" / "House");
  std::ofstream(aircraft / "CL650.acf") << "acf";
  std::ofstream(aircraft / "liveries" / "House" / "livery.png") << std::string(600000, 'p');
  const fs::path user = dir.path() / "user";
  fs::create_directories(user / ".x-plane");
  std::ofstream(user / ".x-plane" / "x-plane_install_12.txt") << root.string() << "\n";
  const auto write_conf = [](const fs::path& path,
                             std::initializer_list<std::pair<std::string, std::string>> entries) {
    conf::ConfMap map;
    for (const auto& [k, v] : entries) (void)conf::set_string(map, k, v);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << conf::write(map, true);
  };
  write_conf(airframes / uuid / "state.bin", {{"abus/1/abus_uptime", "10"}});
  write_conf(airframes / uuid / "abus" / "nvram" / "APU_ECU_0.nvram", {{"hobbs", "100"}});
  std::ofstream(airframes / "airframe.db", std::ios::binary) << conf::write(conf::ConfMap{}, true);
  registry::RegistryBlock block;
  block.uuid = uuid;
  block.reg = "D-CTWB";
  block.msn = 6090;
  block.livery = "House";
  block.states = {registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}}};
  ASSERT_TRUE(registry::install_block(airframes / "airframe.db", block, airframes / uuid, false));
  life.closed();

  // Signed in with the file store.
  fs::create_directories(home);
  ::setenv("TDW_TOKEN_STORE", "file", 1);
  ASSERT_TRUE(auth::set_token(auth::choose_token_store(home, url), "tok-me"));

  const int port = free_port();
  Child driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
               {{"TDW_HOME", home.string()},
                {"TDW_API_URL", url},
                {"TDW_TOKEN_STORE", "file"},
                {"TDW_AIRFRAMES_DIR", airframes.string()},
                {"TDW_XPLANE_WEBAPI", xplane.address()},
                {"TDW_SIM_PROBE", std::nullopt},
                {"HOME", user.string()}});
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(120, 0);
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(http.Get("/status")); }));
  const std::string caps = fmt::format(
      R"({{"capabilities":{{"alwaysMatch":{{"webkitgtk:browserOptions":{{"binary":{},"args":["--automation"]}}}}}}}})",
      json::write_compact(kExe));
  auto created = http.Post("/session", caps, "application/json");
  ASSERT_TRUE(created && created->status == 200) << (created ? created->body : "");
  const std::string id =
      *json::parse(created->body)->find("value")->find("sessionId")->as_string();
  ASSERT_TRUE(wait_until([&] { return logged(home, "page loaded: corvane-app://localhost/"); }));

  // One command through the bridge: {"ok": answer} or {"err": sentence}.
  const auto invoke = [&](std::string_view name, std::string_view args) {
    const std::string script = fmt::format(
        "const done = arguments[arguments.length - 1]; window.__corvane__.invoke({}, {}).then((v) "
        "=> done({{ ok: v }}), (e) => done({{ err: e }}));",
        json::write_compact(std::string(name)), args);
    auto r = http.Post("/session/" + id + "/execute/async",
                       json::write_compact(json::Value(json::Value::Object{
                           {"script", json::Value(script)}, {"args", json::Value(json::Value::Array{})}})),
                       "application/json");
    if (!r) return json::Value();
    auto v = json::parse(r->body);
    return v && v->find("value") ? *v->find("value") : json::Value();
  };
  const auto ok = [](const json::Value& answer) -> const json::Value* { return answer.find("ok"); };
  const std::string on = fmt::format(R"({{hsUuid: "{}"}})", uuid);

  // The plug-in task of the start fetches and places the plug-in too, under the same store lock:
  // whichever comes first, the stored plug-in is the pointer's.
  auto check = invoke("plugin_check", "{}");
  ASSERT_NE(ok(check), nullptr) << json::write_compact(check);
  EXPECT_EQ(*ok(check)->find("ready")->as_string(), "1.5.0");
  EXPECT_TRUE(ok(check)->find("error")->is_null()) << json::write_compact(check);
  auto installed = invoke("install_plugin", "{}");
  ASSERT_NE(ok(installed), nullptr) << json::write_compact(installed);
  EXPECT_EQ(ok(installed)->find("files")->as_u64(), 1u);
  EXPECT_TRUE(fs::exists(root / "Resources/plugins/Tandemwing/lin_x64/Tandemwing.xpl"));
  check = invoke("plugin_check", "{}");
  ASSERT_NE(ok(check), nullptr) << json::write_compact(check);
  EXPECT_EQ(ok(check)->find("current")->as_bool(), true);
  EXPECT_TRUE(ok(check)->find("fetched")->is_null());

  auto published = invoke("publish", fmt::format(R"({{hsUuid: "{}", input: {{name: "Club jet", )"
                                                 R"(visibility: "unlisted", join_policy: "invite"}}}})",
                                                 uuid));
  ASSERT_NE(ok(published), nullptr) << json::write_compact(published);
  EXPECT_EQ(*ok(published)->find("name")->as_string(), "Club jet");
  ASSERT_TRUE(ok(published)->find("files")->is_object()) << json::write_compact(published);
  EXPECT_EQ(ok(published)->find("files")->find("entry")->as_i64(), 1);

  auto listed = invoke("versions", on);
  ASSERT_NE(ok(listed), nullptr) << json::write_compact(listed);
  ASSERT_TRUE(ok(listed)->is_array());
  EXPECT_EQ(ok(listed)->as_array()->size(), 1u);

  EXPECT_EQ(json::write_compact(invoke("share_livery",
                                       fmt::format(R"({{hsUuid: "{}", rightsConfirmed: false}})", uuid))),
            R"({"err":"sharing a livery needs your word that it may be shared with the members"})");
  auto shared = invoke("share_livery", fmt::format(R"({{hsUuid: "{}", rightsConfirmed: true}})", uuid));
  ASSERT_NE(ok(shared), nullptr) << json::write_compact(shared);
  EXPECT_EQ(*ok(shared)->find("name")->as_string(), "House");

  EXPECT_EQ(json::write_compact(invoke("release", on)),
            R"({"err":"D-CTWB is not yours on this PC; book it first"})");
  auto booked = invoke("checkout", fmt::format(R"({{hsUuid: "{}", setLastUsed: false}})", uuid));
  ASSERT_NE(ok(booked), nullptr) << json::write_compact(booked);

  // X-Plane runs the CL650 parked: the job is asked for with the aircraft's state.
  life.cl650();
  life.parked();
  auto job = invoke("maintain", fmt::format(R"({{hsUuid: "{}", action: "wash_exterior"}})", uuid));
  ASSERT_NE(ok(job), nullptr) << json::write_compact(job);
  EXPECT_EQ(ok(job)->find("queued")->as_bool(), false);
  EXPECT_NE(ok(job)->find("condition")->find("in_progress"), nullptr);
  EXPECT_EQ(json::write_compact(invoke("maintain", fmt::format(R"({{hsUuid: "{}", action: "Wash"}})", uuid))),
            R"({"err":"action must be one of the maintenance jobs"})");
  auto requests = control.Get("/__control/requests");
  ASSERT_TRUE(requests);
  EXPECT_NE(requests->body.find(R"(\"sim\":{\"on_ground\":true)"), std::string::npos);

  auto released = invoke("release", on);
  ASSERT_NE(ok(released), nullptr) << json::write_compact(released);
  EXPECT_EQ(*ok(released)->find("state")->as_string(), "released");
  EXPECT_TRUE(logged(home, "INFO  released " + uuid));

  ::unsetenv("TDW_TOKEN_STORE");
  auto closed = http.Delete("/session/" + id);
  ASSERT_TRUE(closed);
}

// scripts/run started while a run is going says so, shows the running one's window and ends,
// touching none of its files: no second stand-in on the same state folder, no output started anew.
TEST(Program, ASecondRunScriptShowsTheFirstOnesWindowAndTouchesNothing) {
  testing::TempDir dir;
  const RunBuild setup(dir.path());
  const fs::path first_out = dir.path() / "first.out";
  auto first = setup.run(first_out);
  const fs::path run_home = setup.build / "run-home";
  ASSERT_TRUE(wait_until([&] { return logged(run_home / "home", kShown); })) << read_text(first_out);
  const auto started = children_of(first->pid());
  const std::string platform_out = read_text(run_home / "platform.out");
  const auto platforms_on_the_folder = [&] {
    int n = 0;
    const std::string folder = (run_home / "platform").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string cmdline = read_text(entry.path() / "cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find("stand-in-platform") != std::string::npos &&
          cmdline.find("--state-dir " + folder + " ") != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  EXPECT_EQ(platforms_on_the_folder(), 1);

  const fs::path second_out = dir.path() / "second.out";
  auto second = setup.run(second_out);
  EXPECT_EQ(second->wait(std::chrono::seconds(120)), 0) << read_text(second_out);
  EXPECT_NE(read_text(second_out).find("run: a run is going already"), std::string::npos)
      << read_text(second_out);
  EXPECT_EQ(read_text(second_out).find("stand-in platform at"), std::string::npos);
  EXPECT_EQ(platforms_on_the_folder(), 1);
  // The stand-in's output was not started anew: what it wrote before is still its beginning.
  EXPECT_TRUE(read_text(run_home / "platform.out").starts_with(platform_out));
  EXPECT_EQ(children_of(first->pid()), started);

  ::kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->wait(), 0) << read_text(first_out);
}

}  // namespace
}  // namespace tdw
