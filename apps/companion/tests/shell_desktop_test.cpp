// The desktop layer in a private session: the program's own scheme with its policy header, the
// bridge (commands, rejections, refusals of strangers, events in order), the page as the display
// shows it, close → hide, notifications, deep-link and autostart entries, addresses in the log.
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tdw/json.hpp"
#include <fmt/format.h>

namespace tdw::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge</title>
<script src="/probe.js"></script>
<script src="http://127.0.0.1:9/elsewhere.js"></script>
</head><body>bridge test</body></html>)";

// A frame of the pages without the origin's rights (sandboxed): it reports what it reached.
constexpr std::string_view kFrame = R"(<!doctype html><html><body><script>
(async () => {
  const r = { host: typeof window.__corvane__ };
  try {
    r.answer = await window.webkit.messageHandlers.corvane.postMessage(
      { t: "0123456789abcdef0123456789abcdef", k: "invoke", c: "echo", a: {} });
  } catch (e) {
    r.answer = "threw";
  }
  parent.postMessage(r, "*");
})();
</script></body></html>)";

// Runs in the page: every check's outcome goes back through the bridge as "report".
constexpr std::string_view kProbe = R"JS(
const violations = [];
let offOrigin;
const offOriginBlocked = new Promise((r) => (offOrigin = r));
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push(e.blockedURI);
  if (e.blockedURI.startsWith("corvane-app://elsewhere")) offOrigin();
});
window.addEventListener("load", async () => {
  const host = window.__corvane__;
  const out = { violations, frozen: Object.isFrozen(host) };
  try {
    // Strangers to the bridge: a message without the page's token, a sandboxed frame, a frame of
    // another origin (refused before it loads).
    const handler = window.webkit.messageHandlers.corvane;
    out.wrongToken = await handler.postMessage({ t: "0".repeat(32), k: "invoke", c: "echo", a: {} });
    out.noToken = await handler.postMessage({ k: "shell", c: "autostart.enable" });
    // The page's own token followed by a NUL and more is another token; the token alone is taken.
    const token = await host.invoke("token");
    out.nulToken = await handler.postMessage({ t: token + "\0more", k: "invoke", c: "echo", a: {} });
    out.ownToken = await handler.postMessage({ t: token, k: "invoke", c: "echo", a: { own: 1 } });
    out.frame = await new Promise((resolve) => {
      window.addEventListener("message", (e) => resolve(e.data), { once: true });
      const f = document.createElement("iframe");
      f.sandbox = "allow-scripts";
      f.src = "/frame.html";
      document.body.appendChild(f);
    });
    const other = document.createElement("iframe");
    other.src = "corvane-app://elsewhere/frame.html";
    document.body.appendChild(other);
    await offOriginBlocked;
    // A page script that replaces what a call could go through sees no message of the bridge.
    {
      const proto = Object.getPrototypeOf(handler);
      const saved = { post: proto.postMessage, call: Function.prototype.call,
                      apply: Function.prototype.apply, bind: Function.prototype.bind,
                      reflect: Reflect.apply };
      const seen = [];
      const look = (args) => { for (const a of args) if (a && typeof a === "object") seen.push(Object.keys(a)); };
      handler.postMessage = function (m) { look([m]); return saved.reflect(saved.post, this, [m]); };
      proto.postMessage = handler.postMessage;
      Function.prototype.call = function (...a) { look(a); return saved.reflect(saved.call, this, a); };
      Function.prototype.apply = function (...a) { look(a); look(a[1] || []); return saved.reflect(saved.apply, this, a); };
      Function.prototype.bind = function (...a) { look(a); return saved.reflect(saved.bind, this, a); };
      Reflect.apply = function (f, t, a) { look([t]); look(a); return saved.reflect(f, t, a); };
      try {
        out.replaced = await host.invoke("echo", { replaced: true });
      } finally {
        Reflect.apply = saved.reflect;
        Function.prototype.bind = saved.bind;
        Function.prototype.apply = saved.apply;
        Function.prototype.call = saved.call;
        proto.postMessage = saved.post;
        delete handler.postMessage;
      }
      out.replacedSaw = seen.filter((keys) => keys.includes("t"));
    }
    out.echo = await host.invoke("echo", { a: [1, "two"], b: null });
    try { await host.invoke("fail", {}); } catch (e) { out.fail = { type: typeof e, text: e }; }
    try { await host.invoke("nope"); } catch (e) { out.nope = e; }
    try { out.nulName = await host.invoke("echo\0more", {}); } catch (e) { out.nulName = e; }
    // Arguments that cannot be sent: each call is refused at once (WebKit itself never answers
    // them), and the next call goes through.
    {
      const answer = (f) => Promise.race([
        f().then(() => "resolved", (e) => e),
        new Promise((r) => setTimeout(() => r("no answer in 20 s"), 20000)),
      ]);
      out.unsendable = await Promise.all([
        () => host.invoke("echo", { f: () => 1 }),
        () => host.invoke("echo", () => 1),
        () => host.invoke("echo", { s: Symbol("s") }),
        () => host.invoke("echo", new Proxy({}, {})),
        () => host.invoke("echo", { p: new Proxy({ a: 1 }, {}) }),
        () => host.invoke("echo", { get g() { throw new Error("no"); } }),
      ].map(answer));
      out.afterUnsendable = await host.invoke("echo", { d: new Date(0) });
    }
    try { await host.contextMenu(); out.menu = "ok"; } catch (e) { out.menu = String(e); }
    out.autostartBefore = await host.autostartEnabled();
    await host.setAutostart(true);
    out.autostartAfter = await host.autostartEnabled();
    out.autostartEntry = await host.invoke("autostart_entry");
    await host.setAutostart(false);
    try { await host.setWindowTheme("purple"); } catch (e) { out.theme = e; }
    await host.setWindowTheme("dark");
    await host.setWindowTheme(null);
    const got = [];
    let done;
    const all = new Promise((r) => (done = r));
    const unlisten = await host.listen("t", (p) => { got.push(p.i); if (got.length === 200) done(); });
    await host.invoke("emit", { n: 200 });
    await all;
    unlisten();
    out.events = got;
    // What the display shows of the window: the page's colours, then one box's change drawn there
    // while the rest stays.
    const shown = async (x, y, colour) => {
      const until = Date.now() + 10000;
      let seen = await host.invoke("pixel", { x, y });
      while (seen !== colour && Date.now() < until) {
        await new Promise((r) => setTimeout(r, 20));
        seen = await host.invoke("pixel", { x, y });
      }
      return seen;
    };
    document.body.style.background = "#204060";
    const box = document.createElement("div");
    Object.assign(box.style, { position: "fixed", left: "400px", top: "300px", width: "80px",
                               height: "80px", background: "#e0a000" });
    document.body.appendChild(box);
    out.drawn = [await shown(440, 340, "#e0a000"), await shown(600, 440, "#204060")];
    box.style.background = "#00c080";
    out.redrawn = [await shown(440, 340, "#00c080"), await shown(600, 440, "#204060"),
                   await shown(470, 370, "#00c080")];
  } catch (e) {
    out.error = String(e);
  }
  await host.invoke("report", out);
});
)JS";

TEST(Shell, ServesPagesAndCarriesTheBridge) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config_dir = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data && config_dir) << "run inside scripts/with-desktop";
  const fs::path mock_log = fs::path(data) / "notifications.log";
  test::NotificationDaemon daemon(mock_log);
  ASSERT_TRUE(daemon.ready());

  std::string report;
  std::vector<std::string> warnings;
  std::mutex served_mutex;
  std::set<std::string> served_hosts;
  std::atomic<bool> notified{false};
  std::string notify_error = "not answered";
  bool hidden_after_close = false;
  bool shown_before_close = false;

  Config c;
  c.app_id = "app.corvane.shelltest";
  c.scheme = "corvane-app";
  c.origin = "corvane-app://localhost";
  c.window = {"main", "Shell test", "corvane-app://localhost/index.html", 640, 480, 320, 240, ""};
  c.deep_link_scheme = "tandemwing";
  c.autostart_args = {"--tray"};
  c.serve = [&](std::string_view uri) {
    {
      std::lock_guard lock(served_mutex);
      const auto host = uri.substr(std::string_view("corvane-app://").size());
      served_hosts.emplace(host.substr(0, host.find('/')));
    }
    AssetAnswer a;
    a.headers.emplace_back("Access-Control-Allow-Origin", "corvane-app://localhost");
    if (std::string_view(uri).ends_with("/frame.html")) {
      a.content_type = "text/html; charset=utf-8";
      a.body = kFrame;
    } else if (std::string_view(uri).ends_with("/probe.js")) {
      a.content_type = "text/javascript";
      a.body = kProbe;
    } else {
      a.content_type = "text/html; charset=utf-8";
      a.body = kPage;
      a.headers.emplace_back("Content-Security-Policy", "default-src 'self'; script-src 'self'");
    }
    return a;
  };
  c.invoke = [&](const std::string& name, const std::string& args, Reply reply) {
    if (name == "echo") {
      reply.resolve(args);
    } else if (name == "token") {
      reply.resolve(json::write_compact(bridge_token()));
    } else if (name == "fail") {
      reply.reject("the thing failed: because");
    } else if (name == "emit") {
      const auto n = json::parse(args).value().find("n")->as_u64().value();
      // From another thread, as the runtime's tasks do; the reply comes after the events.
      std::thread([n, reply] {
        for (std::uint64_t i = 0; i < n; ++i) emit("t", fmt::format("{{\"i\":{}}}", i));
        reply.resolve("null");
      }).detach();
    } else if (name == "autostart_entry") {
      const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                             "app.corvane.shelltest.desktop";
      reply.resolve(json::write_compact(test::read_text(entry)));
    } else if (name == "pixel") {
      const auto at = json::parse(args).value();
      reply.resolve(json::write_compact(window_pixel(
          "main", static_cast<int>(at.find("x")->as_u64().value()),
          static_cast<int>(at.find("y")->as_u64().value()))));
    } else if (name == "report") {
      report = args;
      reply.resolve("null");
      shown_before_close = window_visible("main");
      close_window("main");
    } else {
      return false;
    }
    return true;
  };
  c.window_event = [&](WindowEvent& e) {
    if (e.kind != WindowEventKind::close_requested) return;
    e.prevent_close = true;
    hide_window(e.label);
    hidden_after_close = !window_visible("main");
    notify("Corvane: test", "body text", [&](Result<void> r) {
      notify_error = r ? "" : r.error().message();
      notified = true;
      quit(0);
    });
  };
  c.setup = [](const std::vector<std::string>&) -> Result<void> {
    if (auto r = register_deep_links(); !r) return r;
    show_window("main");
    return {};
  };
  c.log = [&](std::string_view level, std::string_view message) {
    if (level != "INFO") warnings.emplace_back(message);
  };
  char arg0[] = "shell-test";
  char* argv[] = {arg0, nullptr};
  const int status = run(std::move(c), 1, argv);

  EXPECT_EQ(status, 0);
  auto r = json::parse(report);
  ASSERT_TRUE(r) << report;
  const json::Value& v = *r;
  EXPECT_EQ(v.find("error"), nullptr) << report;
  EXPECT_EQ(json::write_compact(*v.find("echo")), R"({"a":[1,"two"],"b":null})");
  EXPECT_EQ(json::write_compact(*v.find("replaced")), R"({"replaced":true})");
  EXPECT_EQ(json::write_compact(*v.find("replacedSaw")), "[]");
  EXPECT_EQ(json::write_compact(*v.find("fail")),
            R"({"text":"the thing failed: because","type":"string"})");
  EXPECT_EQ(*v.find("nope")->as_string(), "Command nope not found");
  // WebKit may report one blocked address more than once: the set of addresses is what counts.
  std::set<std::string> blocked;
  for (const auto& b : *v.find("violations")->as_array()) blocked.insert(*b.as_string());
  EXPECT_EQ(blocked,
            (std::set<std::string>{"http://127.0.0.1:9/elsewhere.js", "corvane-app://elsewhere"}));
  EXPECT_EQ(served_hosts, std::set<std::string>{"localhost"});
  EXPECT_EQ(*v.find("wrongToken")->as_string(), R"([false,"not allowed"])");
  EXPECT_EQ(*v.find("noToken")->as_string(), R"([false,"not allowed"])");
  EXPECT_EQ(*v.find("nulToken")->as_string(), R"([false,"not allowed"])");
  EXPECT_EQ(*v.find("ownToken")->as_string(), R"([true,{"own":1}])");
  EXPECT_EQ(json::write_compact(*v.find("nulName")),
            json::write_compact(std::string("Command echo\0more not found", 27)));
  const std::string unsendable =
      "the call cannot be sent: its arguments hold a value that cannot be copied or read";
  EXPECT_EQ(json::write_compact(*v.find("unsendable")),
            json::write_compact(std::vector<std::string>(6, unsendable)));
  EXPECT_EQ(json::write_compact(*v.find("afterUnsendable")), R"({"d":"1970-01-01T00:00:00.000Z"})");
  EXPECT_EQ(json::write_compact(*v.find("frame")),
            R"({"answer":"[false,\"not allowed\"]","host":"undefined"})");
  EXPECT_EQ(v.find("frozen")->as_bool(), true);
  EXPECT_EQ(*v.find("menu")->as_string(), "ok");
  EXPECT_EQ(v.find("autostartBefore")->as_bool(), false);
  EXPECT_EQ(v.find("autostartAfter")->as_bool(), true);
  const std::string autostart = *v.find("autostartEntry")->as_string();
  EXPECT_TRUE(autostart.starts_with("[Desktop Entry]\n")) << autostart;
  EXPECT_NE(autostart.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" \"--tray\"\n"),
            std::string::npos)
      << autostart;
  EXPECT_EQ(*v.find("theme")->as_string(), "unknown theme purple");
  const auto* events = v.find("events")->as_array();
  ASSERT_NE(events, nullptr);
  ASSERT_EQ(events->size(), 200u);
  for (std::size_t i = 0; i < events->size(); ++i) EXPECT_EQ((*events)[i].as_u64(), i);
  EXPECT_EQ(json::write_compact(*v.find("drawn")), R"(["#e0a000","#204060"])");
  EXPECT_EQ(json::write_compact(*v.find("redrawn")), R"(["#00c080","#204060","#00c080"])");

  EXPECT_TRUE(shown_before_close);
  EXPECT_TRUE(hidden_after_close);
  EXPECT_TRUE(notified);
  EXPECT_EQ(notify_error, "");
  EXPECT_TRUE(test::wait_until(
      [&] { return test::read_text(mock_log).find("Notify") != std::string::npos; }));
  EXPECT_NE(test::read_text(mock_log).find("Corvane: test"), std::string::npos);

  const std::string entry = test::read_text(fs::path(data) / "applications" / "app.corvane.shelltest.links.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tandemwing;"), std::string::npos) << entry;
  EXPECT_NE(entry.find(" %u"), std::string::npos) << entry;
  const std::string mimeapps = test::read_text(fs::path(config_dir) / "mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/tandemwing=app.corvane.shelltest.links.desktop"),
            std::string::npos)
      << mimeapps;
  // The pages switched start at login on and off again.
  EXPECT_FALSE(fs::exists(fs::path(config_dir) / "autostart" / "app.corvane.shelltest.desktop"));
  // The refusals are logged, nothing else is.
  EXPECT_EQ(warnings, std::vector<std::string>(
                          4, "refused a bridge message from a page that is not the program's own"));
}

TEST(Shell, AddressesInTheLogCarryNoCodes) {
  const struct {
    std::string_view url;
    std::string_view logged;
  } cases[] = {
      {"corvane-app://localhost/app.html", "corvane-app://localhost/app.html"},
      {"corvane-app://localhost/invites/AbC-123_x", "corvane-app://localhost/invites/…"},
      {"corvane-app://localhost/app.html?code=123456#token", "corvane-app://localhost/app.html?…"},
      {"https://corvane.aero/", "https://corvane.aero/"},
      {"https://corvane.aero", "https://corvane.aero"},
      {"https://corvane.aero#access_token=x", "https://corvane.aero#…"},
      {"http://127.0.0.1:5173/auth/callback?code=1", "http://127.0.0.1:5173/auth/…"},
      {"https://pilot:secret@corvane.aero/a", "https://…@corvane.aero/a"},
      {"tandemwing://auth?code=123456", "tandemwing://auth?…"},
      {"mailto:pilot@example.org", "mailto:…"},
      {"no address at all", "…"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_log(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace tdw::shell

namespace tdw::shell {
namespace {

// The opener's answer for the address in TDW_TEST_OPEN, asked by this test program started again in
// a process of its own: GLib reads the XDG folders, where the desktop's programs are listed, once.
[[maybe_unused]] const bool kOpenStart = [] {
  if (const char* uri = std::getenv("TDW_TEST_OPEN")) {
    auto opened = open_url(uri);
    const std::string said = opened ? "opened" : opened.error().message();
    std::fwrite(said.data(), 1, said.size(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  return false;
}();

// A desktop with no program for files, folders, web or mail addresses (and no portal): the opener
// says what is missing and what to do, in words for a pilot, and names a local path whole.
TEST(ShellOpener, ADesktopWithoutAProgramForTheAddressIsSaidSo) {
  testing::TempDir dir;
  const fs::path none = dir.path() / "none";
  fs::create_directories(none);
  const fs::path folder = dir.path() / "diagnostics";
  fs::create_directories(folder);
  const fs::path file = folder / "corvane-diagnostics-1.zip";
  std::ofstream(file) << "PK";
  const auto answer = [&](const std::string& uri) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return test::output_of(fmt::format(
        "env -u DBUS_SESSION_BUS_ADDRESS TDW_TEST_OPEN='{}' XDG_DATA_DIRS='{}' XDG_DATA_HOME='{}' "
        "XDG_CONFIG_HOME='{}' XDG_CONFIG_DIRS='{}' '{}'",
        uri, none.string(), none.string(), none.string(), none.string(), self.string()));
  };
  struct Case {
    std::string uri;
    std::string want;
  } cases[] = {
      {file_uri(folder),
       "cannot open the folder " + folder.string() +
           ": this desktop has no file manager set up to show folders; open it in one by hand"},
      {file_uri(file), "cannot open " + file.string() +
                           ": this desktop has no program set up for this kind of file; open it "
                           "by hand from a file manager"},
      {"https://example.org/a?code=secret",
       "cannot open https://example.org/a?…: this desktop has no web browser set up as its default; "
       "copy the address into a browser"},
      {"mailto:crew@example.org",
       "cannot open mailto:…: this desktop has no mail program set up; write from your mail by "
       "hand"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.uri), c.want) << c.uri;
}

}  // namespace
}  // namespace tdw::shell
