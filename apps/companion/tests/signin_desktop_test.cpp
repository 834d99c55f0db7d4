// The program's shell in a private desktop: the sign-in completed by a tandemwing://auth link
// handed to a second start (and the tray then "ready"), the sign-in without a browser to open, the
// opener through the desktop portal and without it (against the stand-in platform); the window's
// pages loaded again after their web process ended, and the launcher entry after a start from the
// installed package.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/pages.hpp"
#include "support/pilot_pc.hpp"
#include "support/process.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "tdw/json.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::output_of;
using test::read_text;
using test::wait_until;

const std::string kExe = TDW_COMPANION_EXE;

std::string log_of(const fs::path& home) { return read_text(home / "logs" / "companion.log"); }

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The title of the tray item `main` on the session bus at `bus`, "" when no item shows. The tray
// library serves it on the program's shared session connection, the one that owns the program's
// name; only that one is asked: some of the program's other connections (the accessibility
// bridge's among them) never answer a call, and each call to one would wait out the bus's 25 s
// timeout.
std::string tray_title(const std::string& bus) {
  const std::string call = "DBUS_SESSION_BUS_ADDRESS='" + bus + "' gdbus call --session ";
  const std::string owner =
      output_of(call +
                "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                "--method org.freedesktop.DBus.GetNameOwner app.corvane.companion 2>&1");
  std::smatch m;
  if (!std::regex_search(owner, m, std::regex("\\('(:[0-9.]+)',\\)"))) return "";
  const std::string title =
      output_of(call + "--dest " + m[1].str() +
                " --object-path /org/ayatana/NotificationItem/main --method "
                "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title 2>&1");
  return title.starts_with("(<") ? title : "";
}

// The program's window process's web processes (children named WebKitWebProcess).
std::set<pid_t> web_processes(pid_t program) {
  std::set<pid_t> out;
  for (pid_t p : test::children_of(program)) {
    if (read_text("/proc/" + std::to_string(p) + "/comm").starts_with("WebKitWebProces")) {
      out.insert(p);
    }
  }
  return out;
}

// The arguments of open_path for `path`.
std::string path_args(const fs::path& path) {
  return fmt::format(R"({{"path":{}}})", json::write_compact(path.string()));
}

class ShellSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("XDG_DATA_HOME")) << "run inside scripts/with-desktop";
    standin::Options options;
    options.control = true;
    options.seed = test::return_seed();
    platform_ = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform_->start());
  }

  testing::TempDir dir_;
  std::unique_ptr<standin::Platform> platform_;
};

// The browser ends the sign-in on a tandemwing://auth link, which the desktop hands to a second
// start of the program: the running one signs in with it, and its window shows the pilot signed
// in without a paste; the tray reads "ready". A link with a code the platform does not know shows
// its refusal first.
TEST_F(ShellSignIn, ALinkHandedToASecondStartSignsTheRunningProgramIn) {
  test::PilotPc pc(dir_.path() / "pc", platform_->url());
  ASSERT_EQ(pc.start(kExe), "");
  EXPECT_TRUE(wait_until([&] { return tray_title(pc.bus()) == "(<'Corvane: not signed in'>,)\n"; }));

  std::string link;
  ASSERT_EQ(pc.browser_link("m-b", link), "");

  Child refused({kExe, "tandemwing://auth?code=0123456789abcdef0000"}, pc.env());
  EXPECT_EQ(refused.wait(), 0);
  ASSERT_TRUE(pc.pages().shows("//*[@data-testid='sign-in-error']"));
  EXPECT_NE(log_of(pc.home()).find("WARN  login from the link failed: "), std::string::npos);

  Child second({kExe, link}, pc.env());
  EXPECT_EQ(second.wait(), 0);
  ASSERT_TRUE(pc.pages().shows("//*[@data-testid='sidebar']")) << log_of(pc.home());
  EXPECT_NE(log_of(pc.home()).find("INFO  signed in as bob at "), std::string::npos);
  EXPECT_NE(pc.window().invoke("app_info").find(R"("tray_status":"idle")"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return tray_title(pc.bus()) == "(<'Corvane: ready'>,)\n"; }))
      << tray_title(pc.bus());

}

// No browser and no desktop portal: the opener fails, and the pages show the whole sign-in
// address to copy and the field for the link at once; the sign-in then completes with the link
// of a browser opened by hand. A folder opens through the desktop's handler as a file:// address.
TEST_F(ShellSignIn, WithoutABrowserThePagesShowTheAddressAndThePasteField) {
  const fs::path root = dir_.path() / "pc";
  test::PilotPc pc(root, platform_->url());
  fs::remove(root / "data" / "applications" / "browser-probe.desktop");
  // The system's data folders without their applications (a browser installed there would open).
  const fs::path system = root / "system";
  fs::create_directories(system);
  for (const auto& entry : fs::directory_iterator("/usr/share")) {
    if (entry.path().filename() != "applications") {
      fs::create_directory_symlink(entry.path(), system / entry.path().filename());
    }
  }
  pc.set_env("XDG_DATA_DIRS", system.string());
  const fs::path opened = root / "folder-opened.txt";
  const fs::path script = root / "data" / "folder-probe.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << ".tmp'\nmv '"
                        << opened.string() << ".tmp' '" << opened.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(root / "data" / "applications" / "folder-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Folder probe\nExec=" << script.string()
      << " %u\nMimeType=inode/directory;\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=folder-probe.desktop\n";
  ASSERT_EQ(pc.start(kExe), "");

  ASSERT_TRUE(pc.pages().click(test::button("Sign in with Discord")));
  ASSERT_TRUE(pc.pages().shows("//input[@readonly]"));
  const std::string value = pc.pages().run(
      "return document.querySelector(\"[data-testid='host-sign-in'] input[readonly]\").value;");
  auto parsed = json::parse(value);
  ASSERT_TRUE(parsed && parsed->find("value") && parsed->find("value")->as_string()) << value;
  const std::string address = *parsed->find("value")->as_string();
  EXPECT_TRUE(address.starts_with(platform_->url())) << address;
  EXPECT_NE(address.find("code_challenge="), std::string::npos) << address;
  // The address is the way on: no red sentence says it again as a failure.
  EXPECT_EQ(pc.pages().run(
                "return document.querySelectorAll(\"[data-testid='sign-in-error']\").length;"),
            R"({"value":0})");

  std::string link;
  ASSERT_EQ(pc.walk_sign_in(address, "m-a", link), "");
  ASSERT_TRUE(pc.pages().type("//input[@aria-label='Link the browser ended on']", link));
  ASSERT_TRUE(pc.pages().click(test::button("Finish")));
  EXPECT_TRUE(pc.pages().shows("//*[@data-testid='sidebar']")) << log_of(pc.home());

  EXPECT_EQ(pc.window().invoke("open_path", path_args(pc.home())), R"({"value":{"ok":null}})");
  EXPECT_TRUE(wait_until([&] { return fs::exists(opened); }));
  EXPECT_EQ(read_text(opened), fs::canonical(pc.home()).string());
}

// The window's web process ends: the end is logged and the pages load again at once; when it
// ends again soon after, they load again after a wait.
TEST(ShellWebProcess, ThePagesLoadAgainWhenTheirProcessEnds) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  Child app({kExe}, {{"TDW_HOME", home.string()}, {"TDW_API_URL", "http://127.0.0.1:9"}});
  const auto loads = [&] { return count_of(log_of(home), "page loaded: "); };
  ASSERT_TRUE(wait_until([&] { return loads() == 1; })) << log_of(home);
  const auto end_web_process = [&] {
    const auto webs = web_processes(app.pid());
    for (pid_t p : webs) ::kill(p, SIGKILL);
    return !webs.empty();
  };

  ASSERT_TRUE(end_web_process());
  EXPECT_TRUE(wait_until([&] {
    return log_of(home).find("WARN  the window's web process ended (it crashed); loading the "
                             "pages again\n") != std::string::npos;
  })) << log_of(home);
  EXPECT_TRUE(wait_until([&] { return loads() == 2; })) << log_of(home);

  ASSERT_TRUE(wait_until(end_web_process));
  EXPECT_TRUE(wait_until([&] {
    return log_of(home).find("WARN  the window's web process ended (it crashed) again; loading "
                             "the pages again in 1 s\n") != std::string::npos;
  })) << log_of(home);
  EXPECT_TRUE(wait_until([&] { return loads() == 3; })) << log_of(home);
  EXPECT_TRUE(app.running());
}

// A stand-in of the desktop portal's OpenURI on a session bus: it writes down each address it is
// asked to open and answers each request with the response it is set to (0 opened, 1 cancelled,
// 2 refused) on the request's object.
class FakePortal {
 public:
  explicit FakePortal(const std::string& bus_address) {
    thread_ = std::thread([this, bus_address] { serve(bus_address); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_ || failed_; });
  }
  ~FakePortal() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  [[nodiscard]] bool ready() const { return owned_; }
  void answer(guint32 response) { response_ = response; }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.OpenURI'><method name='OpenURI'>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const char* uri = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", nullptr, &uri, &options);
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string who = sender + 1;
    for (char& c : who) {
      if (c == '.') c = '_';
    }
    const std::string path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", who, token);
    {
      std::lock_guard lock(self->mutex_);
      self->opened_.emplace_back(uri);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                  "Response",
                                  g_variant_new("(ua{sv})", self->response_.load(), &results),
                                  nullptr);
    g_variant_unref(options);
  }

  void serve(const std::string& bus_address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    if (bus != nullptr) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 reply = 0;
      if (owned != nullptr) {
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
      }
      loop_ = g_main_loop_new(context, FALSE);
      {
        std::lock_guard lock(mutex_);
        owned_ = reply == 1;  // the primary owner
        failed_ = !owned_;
      }
      ready_.notify_all();
      if (owned_) g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_object_unref(bus);
    } else {
      {
        std::lock_guard lock(mutex_);
        failed_ = true;
      }
      ready_.notify_all();
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  bool failed_ = false;
  std::atomic<guint32> response_{0};
  std::vector<std::string> opened_;
};

// With the desktop portal running, the opener answers what the portal answered: a refusal or a
// cancel is the command's error (open_path, open_url, and login_start's address to open by hand on
// the page), an opened address is a success. A folder goes to it as its file:// address.
TEST_F(ShellSignIn, TheOpenersAnswerThePortalsResponse) {
  test::PilotPc pc(dir_.path() / "pc", platform_->url());
  ASSERT_EQ(pc.start(kExe), "");
  FakePortal portal(pc.bus());
  ASSERT_TRUE(portal.ready());
  const std::string folder = fs::canonical(pc.home()).string();
  const std::string url_args = R"({"url":"https://example.org/a?b"})";
  const auto refused = [](const std::string& answer, std::string_view why) {
    return answer.starts_with(R"({"value":{"err":"cannot open )") &&
           answer.find(why) != std::string::npos;
  };

  portal.answer(2);
  std::string answer = pc.window().invoke("open_path", path_args(pc.home()));
  EXPECT_TRUE(refused(answer, "file:///")) << answer;
  EXPECT_TRUE(refused(answer, ": the desktop portal refused it")) << answer;
  answer = pc.window().invoke("open_url", url_args);
  EXPECT_TRUE(refused(answer, "https://example.org/a?")) << answer;
  EXPECT_TRUE(refused(answer, ": the desktop portal refused it")) << answer;
  ASSERT_TRUE(pc.pages().click(test::button("Sign in with Discord")));
  EXPECT_TRUE(wait_until([&] {
    return pc.pages()
               .run("const field = document.querySelector(\"[data-testid='sign-in-address'] "
                    "input\"); return field ? field.value : '';")
               .find(platform_->url()) != std::string::npos;
  }));

  portal.answer(1);
  answer = pc.window().invoke("open_url", url_args);
  EXPECT_TRUE(refused(answer, ": it was cancelled")) << answer;

  portal.answer(0);
  EXPECT_EQ(pc.window().invoke("open_path", path_args(pc.home())), R"({"value":{"ok":null}})");
  EXPECT_EQ(pc.window().invoke("open_url", url_args), R"({"value":{"ok":null}})");
  const auto opened = portal.opened();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.front(), "file://" + folder);
  EXPECT_EQ(opened.back(), "https://example.org/a?b");
}

// What GIO's desktop-entry lookup says of the entry `id`: whether the launcher lists it (shown,
// with an icon), and the tandemwing: scheme's default handler. Asked by this test program started
// again with TDW_TEST_LAUNCHER_VIEW, in a process of its own: GLib reads the XDG folders once.
std::string launcher_view_here(const std::string& id) {
  std::string out;
  bool listed = false;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    if (id == g_app_info_get_id(info) && g_app_info_should_show(info) &&
        g_app_info_get_icon(info) != nullptr) {
      listed = true;
    }
  }
  g_list_free_full(all, g_object_unref);
  out += listed ? "listed" : "not listed";
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tandemwing");
  out += "; tandemwing: ";
  out += handler != nullptr ? g_app_info_get_id(handler) : "no handler";
  if (handler != nullptr) g_object_unref(handler);
  return out;
}

[[maybe_unused]] const bool kLauncherViewStart = [] {
  if (const char* id = std::getenv("TDW_TEST_LAUNCHER_VIEW")) {
    const std::string view = launcher_view_here(id);
    std::fwrite(view.data(), 1, view.size(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  return false;
}();

std::string launcher_view(const std::string& data_dirs, const fs::path& data, const fs::path& config,
                          const std::string& id) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return output_of(fmt::format(
      "env TDW_TEST_LAUNCHER_VIEW='{}' XDG_DATA_DIRS='{}' XDG_DATA_HOME='{}' XDG_CONFIG_HOME='{}' "
      "XDG_CONFIG_DIRS='{}' '{}'",
      id, data_dirs, data.string(), config.string(), (config / "none").string(), self.string()));
}

// Started from the installed package (its desktop entry and icon in the system's data folders),
// the program registers as the tandemwing: handler with that entry, and the launcher still lists
// it with its icon; a hiding entry that an earlier build wrote under the entry's id goes. Started
// without the package, it registers a hidden entry of its own that hides nothing else.
TEST(ShellLauncher, AStartFromThePackageLeavesTheProgramInTheLauncher) {
  testing::TempDir dir;
  const fs::path usr = dir.path() / "usr" / "share";
  const fs::path data = dir.path() / "data";
  const fs::path config = dir.path() / "config";
  const std::string id = "app.corvane.companion.desktop";
  fs::create_directories(usr / "applications");
  fs::create_directories(usr / "icons" / "hicolor" / "32x32" / "apps");
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::string entry =
      read_text(fs::path(TDW_SOURCE_DIR) / "apps/companion/packaging/app.corvane.companion.desktop");
  entry = std::regex_replace(entry, std::regex("Exec=corvane-companion"), "Exec=" + kExe);
  std::ofstream(usr / "applications" / id) << entry;
  fs::copy_file(fs::path(TDW_SOURCE_DIR) / "apps/companion/icons/32x32.png",
                usr / "icons" / "hicolor" / "32x32" / "apps" / "app.corvane.companion.png");
  // What an earlier build wrote at its first start.
  std::ofstream(data / "applications" / id)
      << "[Desktop Entry]\nType=Application\nName=Corvane Companion\nExec=\"" << kExe
      << "\" %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/tandemwing;\n";
  // The toolkit finds its own files (settings schemas, the MIME database) in the system's folders.
  const std::string data_dirs = usr.string() + ":/usr/share";
  EXPECT_TRUE(launcher_view(data_dirs, data, config, id).starts_with("not listed; "));

  struct Case {
    const char* what;
    bool installed;
    std::string want;
  } cases[] = {
      {"from the package", true, "listed; tandemwing: " + id},
      {"without the package", false, "not listed; tandemwing: app.corvane.companion.links.desktop"},
  };
  for (const auto& c : cases) {
    if (!c.installed) fs::remove(usr / "applications" / id);
    const fs::path home = dir.path() / (std::string(c.what) + " home");
    Child app({kExe, "--tray"}, {{"TDW_HOME", home.string()},
                                 {"TDW_API_URL", "http://127.0.0.1:9"},
                                 {"XDG_DATA_DIRS", data_dirs},
                                 {"XDG_DATA_HOME", data.string()},
                                 {"XDG_CONFIG_HOME", config.string()}});
    ASSERT_TRUE(wait_until([&] {
      return log_of(home).find("INFO  started in the tray") != std::string::npos;
    })) << log_of(home);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << c.what;
    EXPECT_EQ(launcher_view(data_dirs, data, config, id), c.want) << c.what;
  }
}

}  // namespace
}  // namespace tdw
