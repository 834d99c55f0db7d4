#include "commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <fstream>
#include <set>

#include "tdw/json.hpp"

#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "status_refresh.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"
#include "tdw/auth/token_store.hpp"

namespace tdw::commands {
namespace {

class FakeApp final : public app::Handle {
 public:
  FakeApp() : runtime_(1, 1) {
    auto log = logs::open_log(dir_.path());
    EXPECT_TRUE(log);
    state_ = app::new_state(dir_.path(), std::move(*log), "0.2.0-89");
  }
  app::AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }
  void show_main_window() override { ++shown; }
  void emit(std::string_view, std::string) override {}
  Result<void> open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  void notify(std::string, std::string) override {}
  void exit(int) override {}

  int shown = 0;
  std::vector<std::string> opened;

 private:
  testing::TempDir dir_;
  std::unique_ptr<app::AppState> state_;
  runtime::Runtime runtime_;
};

// Dispatches and waits for the answer, wherever it is given.
std::optional<Answer> call(app::Handle& app, std::string_view name, std::string args) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  if (!dispatch(app, name, std::move(args), [answer](Answer a) { answer->set_value(std::move(a)); })) {
    return std::nullopt;
  }
  return future.get();
}

TEST(CommandTable, HoldsThirtyUniqueNamesTenOfThemInline) {
  std::set<std::string_view> names;
  int inline_count = 0;
  for (const auto& e : table()) {
    names.insert(e.name);
    inline_count += e.mode == Mode::inline_;
  }
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(table().size(), 30u);
  EXPECT_EQ(inline_count, 10);
}

TEST(Dispatch, UnknownAndNotYetBuiltNamesAreNotFound) {
  FakeApp app;
  for (std::string_view name : {"Status", "fly", "show_window ", "", "publish"}) {
    bool answered = false;
    EXPECT_FALSE(dispatch(app, name, "{}", [&](Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(not_found("Status"), "Command Status not found");
}

TEST(Dispatch, ReadsPageArgumentsStrictly) {
  FakeApp app;
  struct Case {
    std::string_view name;
    std::string args;
    bool ok;
    std::string text;  // exact answer, or a part of it for reader messages
  } cases[] = {
      {"logs_tail", "{}", false,
       "invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
      {"logs_tail", "[1]", false,
       "invalid args `lines` for command `logs_tail`: command logs_tail missing required key lines"},
      {"logs_tail", R"({"lines":-1})", false, "invalid args `lines` for command `logs_tail`: invalid"},
      {"logs_tail", R"({"lines":2.5})", false, "invalid args `lines` for command `logs_tail`: invalid"},
      {"open_url", R"({"url":null})", false, "invalid args `url` for command `open_url`: invalid type"},
      {"open_url", R"({"url":"ftp://x"})", false, "not a web address: ftp://x"},
      {"open_url", R"({"url":"HTTPS://x"})", false, "not a web address: HTTPS://x"},
      {"open_url", R"({"url":"http://","extra":1})", true, "null"},
      {"show_window", "null", true, "null"},
      {"show_window", R"({"anything":[1,2]})", true, "null"},
  };
  for (const auto& c : cases) {
    auto got = call(app, c.name, c.args);
    ASSERT_TRUE(got) << c.name << " " << c.args;
    EXPECT_EQ(got->ok, c.ok) << c.name << " " << c.args;
    EXPECT_TRUE(got->text.starts_with(c.text)) << c.args << " → " << got->text;
  }
  EXPECT_EQ(app.shown, 2);
  EXPECT_EQ(app.opened, std::vector<std::string>{"http://"});
}

TEST(Dispatch, LogsTailClampsItsCount) {
  FakeApp app;
  for (int i = 0; i < 2100; ++i) logs::info(*app.state().log, "line " + std::to_string(i));
  struct Case {
    std::string args;
    std::size_t lines;
  } cases[] = {{R"({"lines":0})", 1}, {R"({"lines":3})", 3}, {R"({"lines":5000})", 2000}};
  for (const auto& c : cases) {
    auto got = call(app, "logs_tail", c.args);
    ASSERT_TRUE(got && got->ok) << c.args;
    auto lines = json::read<std::vector<std::string>>(got->text);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), c.lines) << c.args;
    EXPECT_TRUE(lines->back().ends_with("INFO  line 2099"));
  }
}


namespace fsys = std::filesystem;

void write_file(const fsys::path& path, std::string_view text) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The short commands that read files or the keyring answer from the blocking pool, never on the
// thread that delivered the call; only the two that touch no file answer at once.
TEST(Dispatch, NoCommandThatReadsFilesAnswersOnTheCallingThread) {
  test::FakeApp app;
  for (const auto& e : table()) {
    if (e.run == nullptr) continue;
    bool answered = false;
    ASSERT_TRUE(dispatch(app, e.name, "{}", [&](Answer) { answered = true; })) << e.name;
    const bool at_once = e.name == "show_window" || e.name == "open_url";
    EXPECT_EQ(answered, at_once) << e.name;
  }
}

class LocalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", outside_.path().c_str());  // no X-Plane list
    env_.set("TDW_AIRFRAMES_DIR", nullptr);
    env_.set("TDW_TOKEN_STORE", "file");
  }
  fsys::path home() { return app_.state().home; }
  test::Env env_;
  testing::TempDir outside_;
  FakeApp app_;
};

TEST_F(LocalCommands, OpenPathOpensCanonicalFoldersOfTheHomeAndTheAirframesOnly) {
  const fsys::path airframes = outside_.path() / "xp" / "Output" / "CL650" / "airframes";
  write_file(airframes / "airframe.db", "x");
  write_file(home() / "logs" / "x.txt", "x");
  write_file(outside_.path() / "elsewhere" / "f", "x");
  fsys::create_symlink(outside_.path() / "elsewhere", home() / "link-out");
  app_.state().settings.with([&](app::Settings& s) { s.airframes_dir = airframes; });
  const std::string refused = "only the companion home and the airframes folder can be opened";
  const auto canonical_home = fsys::canonical(home()).native();
  struct Case {
    std::string path;
    std::string opened;  // empty: refused
  } cases[] = {
      {home().native(), canonical_home},
      {(home() / "logs" / ".." / "logs").native(), canonical_home + "/logs"},
      {airframes.native(), fsys::canonical(airframes).native()},
      {(home() / "logs" / "x.txt").native(), ""},  // a file is never handed to the opener
      {(home() / "link-out").native(), ""},
      {(home() / "missing").native(), ""},
      {(home() / "..").native(), ""},
      {(outside_.path() / "elsewhere").native(), ""},
      {canonical_home + "-other", ""},
  };
  for (const auto& c : cases) {
    app_.opened.clear();
    auto got = call(app_, "open_path", json::write_compact(json::Value(json::Value::Object{
                                           {"path", json::Value(c.path)}})));
    ASSERT_TRUE(got) << c.path;
    if (c.opened.empty()) {
      EXPECT_FALSE(got->ok) << c.path;
      EXPECT_EQ(got->text, refused) << c.path;
      EXPECT_TRUE(app_.opened.empty()) << c.path;
    } else {
      EXPECT_TRUE(got->ok) << c.path << " → " << got->text;
      EXPECT_EQ(app_.opened, std::vector<std::string>{c.opened}) << c.path;
    }
  }
}

TEST_F(LocalCommands, SettingsUpdateAppliesAllOrNothing) {
  const fsys::path good = outside_.path() / "good";
  write_file(good / "airframe.db", "x");
  const fsys::path bare = outside_.path() / "bare";
  fsys::create_directories(bare);
  struct Case {
    std::string patch;
    std::string error;
    std::optional<fsys::path> dir;
    app::Channel channel;
  } cases[] = {
      {R"({"airframes_dir":"  )" + good.native() + R"(  ","channel":"stable"})", "", good,
       app::Channel::stable},
      {R"({"airframes_dir":")" + bare.native() + R"(","channel":"beta"})",
       bare.native() + " has no airframe.db", good, app::Channel::stable},
      {R"({"api_url":"https://elsewhere.example"})", "", good, app::Channel::stable},
      {R"({"channel":null,"skip_liveries":true})", "", good, app::Channel::stable},
      {R"({"skip_liveries":"yes"})", "invalid args `patch`", good, app::Channel::stable},
      {R"({"airframes_dir":"  "})", "", std::nullopt, app::Channel::stable},
  };
  for (const auto& c : cases) {
    auto got = call(app_, "settings_update", R"({"patch":)" + c.patch + "}");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ok, c.error.empty()) << c.patch << " → " << got->text;
    if (!c.error.empty()) {
      EXPECT_TRUE(got->text.starts_with(c.error)) << got->text;
    }
    const auto now = app::settings_snapshot(app_.state());
    EXPECT_EQ(now.airframes_dir, c.dir) << c.patch;
    EXPECT_EQ(now.channel, c.channel) << c.patch;
    EXPECT_FALSE(now.api_url) << c.patch;
    EXPECT_EQ(app::load_settings(home()), now) << c.patch;
  }
  EXPECT_TRUE(app::settings_snapshot(app_.state()).skip_liveries);
}

TEST_F(LocalCommands, AppInfoComparesThePluginOnlyWhenAFileChanged) {
  const fsys::path root = outside_.path() / "X-Plane 12";
  const fsys::path airframes = root / "Output" / "CL650" / "airframes";
  write_file(airframes / "airframe.db", "x");
  const fsys::path held = root / "Resources" / "plugins" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl";
  write_file(held, "binary-1");
  write_file(home() / "plugins" / "1.4.0" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl", "binary-1");
  app_.state().settings.with([&](app::Settings& s) { s.airframes_dir = airframes; });

  auto info = [&] {
    auto got = call(app_, "app_info", "{}");
    EXPECT_TRUE(got && got->ok);
    return json::parse(got->text).value();
  };
  auto first = info();
  EXPECT_EQ(*first.find("plugin_ready")->as_string(), "1.4.0");
  EXPECT_EQ(first.find("plugin_installed")->as_bool(), true);
  EXPECT_EQ(first.find("plugin_current")->as_bool(), true);

  // Same size and time stamp: the binaries are not read again.
  const auto stamp = fsys::last_write_time(held);
  write_file(held, "binary-2");
  fsys::last_write_time(held, stamp);
  EXPECT_EQ(info().find("plugin_current")->as_bool(), true);
  // Another size is another file.
  write_file(held, "binary-22");
  EXPECT_EQ(info().find("plugin_current")->as_bool(), false);
}

TEST_F(LocalCommands, AppInfoWithNothingKnown) {
  auto got = call(app_, "app_info", "{}");
  ASSERT_TRUE(got && got->ok) << got->text;
  auto v = json::parse(got->text).value();
  for (const char* key : {"airframes_dir", "session", "plugin_installed", "plugin_current",
                          "plugin_ready", "compat", "update_ready", "xplane_open"}) {
    ASSERT_NE(v.find(key), nullptr) << key;
    EXPECT_TRUE(v.find(key)->is_null()) << key;
  }
  EXPECT_TRUE(v.find("airframes_dir_error")->is_string());
  EXPECT_EQ(*v.find("token_store")->as_string(),
            "file " + (home() / "credentials.json").native());
  EXPECT_EQ(*v.find("client")->as_string(), "companion/0.2.0-89");
}

TEST_F(LocalCommands, OutboxOfAnEmptyHome) {
  auto got = call(app_, "outbox", "{}");
  ASSERT_TRUE(got && got->ok) << got->text;
  EXPECT_EQ(got->text, R"({"pending":[],"conflicts":[]})");
  got = call(app_, "session_token", "{}");
  ASSERT_TRUE(got && got->ok) << got->text;
  EXPECT_EQ(got->text, "null");
}

// ---- against the stand-in platform ----

const std::string kUuid = "a1a1a1a1a1a1a1a1a1a1a1a1";

class PlatformCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.seed = standin::Json::parse(R"({
      "members": [{"id": "m-me", "handle": "me", "name": "Me", "token": "tok-me"},
                  {"id": "m-you", "handle": "you", "name": "You", "token": "tok-you"}],
      "airframes": [{"id": "af-a", "owner": "m-me", "name": "Ice Queen", "visibility": "private",
        "join_policy": "closed", "condition": {"exterior_dirt": 0.5},
        "members": [{"id": "m-you", "role": "pilot"}],
        "schedule": [
          {"id": "s-you", "pilot": "m-you", "starts_at": 1767225500, "ends_at": 1767225700},
          {"id": "s-me", "pilot": "m-me", "starts_at": 1767225800, "ends_at": 1767226010}],
        "identity": {"hs_uuid": "a1a1a1a1a1a1a1a1a1a1a1a1", "reg": "D-CTWA", "msn": 1,
                     "selcal": "", "livery": "", "isi_sn": "", "cl650_version": "1.9.3"}}]
    })");
    platform_ = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform_->start());
    env_.set("HOME", outside_.path().c_str());
    env_.set("TDW_AIRFRAMES_DIR", nullptr);
    env_.set("TDW_TOKEN_STORE", "file");
    env_.set("TDW_API_URL", platform_->url().c_str());
    airframes_ = outside_.path() / "xp" / "Output" / "CL650" / "airframes";
    write_file(airframes_ / "airframe.db",
               "airframe/0/reg = D-CTWA\n"
               "airframe/0/livery = Corvane House\n"
               "airframe/0/msn = 6089\n"
               "airframe/0/placard/0/fontsz = 12\n"
               "airframe/0/placard/0/name = N650TW\n"
               "airframe/0/placard/0/pos/x = 10.500000000000\n"
               "airframe/0/placard/0/pos/y = -3\n"
               "airframe/0/placard/5/fontsz = 9\n"
               "airframe/0/placard/5/name = Capt. Doe\n"
               "airframe/0/placard/5/pos/x = 0\n"
               "airframe/0/placard/5/pos/y = 0\n"
               "airframe/0/placard/bg_color/b = 0.250000000000\n"
               "airframe/0/placard/bg_color/g = nan\n"
               "airframe/0/placard/bg_color/r = 1.000000000000\n"
               "airframe/0/placard/pos = 2\n"
               "airframe/0/placard/text_bg_color/b = nan\n"
               "airframe/0/placard/text_bg_color/g = nan\n"
               "airframe/0/placard/text_bg_color/r = nan\n"
               "airframe/0/placard/text_color/b = 0.000000000000\n"
               "airframe/0/placard/text_color/g = 0.000000000000\n"
               "airframe/0/placard/text_color/r = 0.000000000000\n"
               "airframe/0/selcal = AB-CD\n"
               "airframe/0/state/0/created = 1700000000\n"
               "airframe/0/state/0/ias = 0.000000000000\n"
               "airframe/0/state/0/mach = 0.000000000000\n"
               "airframe/0/state/0/name = <latest state>\n"
               "airframe/0/state/0/on_gnd = true\n"
               "airframe/0/state/0/parked = true\n"
               "airframe/0/state/0/pos/elev = 4.200000000000\n"
               "airframe/0/state/0/pos/lat = 47.500000000000000\n"
               "airframe/0/state/0/pos/lon = -122.299999999999997\n"
               "airframe/0/state/0/version = 1.9.3\n"
               "airframe/0/state/1/created = 1699990000\n"
               "airframe/0/state/1/ias = 250.000000000000\n"
               "airframe/0/state/1/mach = 0.780000000000\n"
               "airframe/0/state/1/name = Before taxi\n"
               "airframe/0/state/1/on_gnd = false\n"
               "airframe/0/state/1/parked = false\n"
               "airframe/0/state/1/pos/elev = 10000.000000000000\n"
               "airframe/0/state/1/pos/lat = 47.000000000000000\n"
               "airframe/0/state/1/pos/lon = -122.000000000000000\n"
               "airframe/0/state/1/version = 1.9.2\n"
               "airframe/0/uuid = " + kUuid + "\n");
    for (app::AppState* state : {&app_.state(), &scheduled_.state()}) {
      state->settings.with([&](app::Settings& s) {
        s.airframes_dir = airframes_;
        s.read_only = true;
      });
    }
  }
  void sign_in(app::AppState& state) {
    auto store = auth::choose_token_store(state.home, platform_->url());
    ASSERT_TRUE(auth::set_token(store, "tok-me"));
  }
  void sign_in() { sign_in(app_.state()); }
  test::Env env_;
  testing::TempDir outside_;
  std::unique_ptr<standin::Platform> platform_;
  fsys::path airframes_;
  FakeApp app_;
  test::FakeApp scheduled_;  // tasks wait until run, on a fake clock
};

// The page may send the uuid in capitals: the lease is recorded under the airframe's own uuid.
TEST_F(PlatformCommands, ACheckOutWritesTheRecordBackUnderTheAirframesOwnUuid) {
  sign_in();
  std::string sent = kUuid;
  for (char& c : sent) c = static_cast<char>(std::toupper(c));
  auto got = call(app_, "checkout", R"({"hsUuid":")" + sent + R"(","setLastUsed":true})");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->ok) << got->text;
  EXPECT_NE(got->text.find(R"("install":{"action":"lease_only"},"livery":{"action":"none"})"),
            std::string::npos)
      << got->text;
  auto local = state::read(app_.state().home);
  ASSERT_TRUE(local);
  ASSERT_TRUE(local->airframes.contains(kUuid));
  EXPECT_TRUE(local->airframes.at(kUuid).lease.has_value());
  EXPECT_FALSE(local->airframes.contains(sent));
  // The token of the lease never reaches the log.
  const auto token = std::to_string(local->airframes.at(kUuid).lease->token);
  auto log = logs::tail_lines(app_.state().log->path(), 100);
  ASSERT_TRUE(log);
  for (const auto& line : *log) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// The guard compares as the lookup does: the running session's airframe in capitals is the same.
TEST_F(PlatformCommands, TheSessionGuardIgnoresLetterCase) {
  sign_in();
  app::SessionHandle running;
  running.hs_uuid = kUuid;
  running.reg = "D-CTWA";
  app_.state().session.set(running);
  std::string sent = kUuid;
  for (char& c : sent) c = static_cast<char>(std::toupper(c));
  for (const char* name : {"checkout", "watch_start"}) {
    auto got = call(app_, name, R"({"hsUuid":")" + sent + R"(","setLastUsed":true})");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->text, "a session on D-CTWA is running; stop it first (This PC)") << name;
  }
  app_.state().session.set(std::nullopt);
}

TEST_F(PlatformCommands, SignInWithACodeThenWhoamiThenSignOut) {
  auto started = call(app_, "login_start", "{}");
  ASSERT_TRUE(started && started->ok) << started->text;
  const auto verifier = app_.state().pending_login.get();
  ASSERT_TRUE(verifier);
  auto code = platform_->issue_code("m-me", standin::s256_challenge(verifier->verifier));
  ASSERT_TRUE(code) << code.error();

  auto wrong = call(app_, "login_complete", R"({"input":"short"})");
  EXPECT_EQ(wrong->text, "that is not a tandemwing://auth link or a code");
  auto done = call(app_, "login_complete", R"({"input":"tandemwing://auth?code=)" + *code + R"("})");
  ASSERT_TRUE(done && done->ok) << done->text;
  EXPECT_NE(done->text.find(R"("handle":"me")"), std::string::npos);
  EXPECT_FALSE(app_.state().pending_login.get());
  auto local = state::read(app_.state().home);
  ASSERT_TRUE(local && local->user);
  EXPECT_EQ(local->api_url, platform_->url());

  auto me = call(app_, "whoami", "{}");
  ASSERT_TRUE(me && me->ok) << me->text;
  EXPECT_NE(me->text.find(R"("handle":"me")"), std::string::npos);

  auto out = call(app_, "logout", "{}");
  ASSERT_TRUE(out && out->ok) << out->text;
  EXPECT_EQ(call(app_, "whoami", "{}")->text, "null");
  local = state::read(app_.state().home);
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->user);
  // Neither the code nor the verifier nor the token is in the log.
  auto log = logs::tail_lines(app_.state().log->path(), 200);
  ASSERT_TRUE(log);
  for (const auto& line : *log) {
    EXPECT_EQ(line.find(*code), std::string::npos) << line;
    EXPECT_EQ(line.find(verifier->verifier), std::string::npos) << line;
  }
}

// A credential that cannot be deleted is not a sign-out: the answer says so.
TEST_F(PlatformCommands, LogoutFailsWhenTheCredentialCannotBeDeleted) {
  sign_in();
  const auto file = app_.state().home / "credentials.json";
  // A folder in place of the credential file cannot be rewritten.
  fsys::remove(file);
  fsys::create_directories(file / "x");
  auto out = call(app_, "logout", "{}");
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ok) << out->text;
  EXPECT_TRUE(out->text.starts_with("credential file ")) << out->text;
}

}  // namespace
}  // namespace tdw::commands

namespace tdw::commands {
namespace {

// The status refresh books a slot of the member once it has opened: another member's slot and one
// still to come are left alone, a failed booking is tried again after a minute and told once, and
// the booked aircraft gets its fly session.
TEST_F(PlatformCommands, TheStatusRefreshBooksAnOpenedSlotOfTheMember) {
  constexpr std::int64_t kStart = 1767225600;  // the fake clock's wall time at its start
  platform_->set_now(kStart);
  SeenSlots seen;
  const auto at = [&](std::int64_t second) {
    platform_->set_now(kStart + second);
    scheduled_.clock().advance(std::chrono::seconds(kStart + second -
                                                    scheduled_.clock().wall_seconds()));
    refresh_status(scheduled_, seen);
  };
  const auto leases_asked = [&] {
    int n = 0;
    for (const auto& r : platform_->requests())
      n += r.method == "POST" && r.path == "/api/v1/airframes/af-a/lease";
    return n;
  };
  at(0);  // signed out: nothing at all
  EXPECT_TRUE(platform_->requests().empty());
  sign_in(scheduled_.state());
  at(10);   // another member's slot is open
  at(150);  // the member's slot is still to come
  EXPECT_EQ(leases_asked(), 0);

  standin::Injection busy;
  busy.method = "POST";
  busy.path = "/api/v1/airframes/af-a/lease";
  busy.status = 503;
  busy.times = 2;
  platform_->inject(busy);
  at(200);  // opened: the booking fails and is told
  at(230);  // less than a minute later: not tried
  at(260);  // tried again: the failure is only logged
  EXPECT_EQ(leases_asked(), 2);
  const std::string title = "Corvane: D-CTWA is booked for you";
  ASSERT_EQ(scheduled_.notifications().size(), 1u);
  EXPECT_EQ(scheduled_.notifications()[0].title, title);
  EXPECT_TRUE(scheduled_.notifications()[0].body.starts_with(
      "Your slot opened. The app could not install the aircraft yet ("))
      << scheduled_.notifications()[0].body;
  const std::string log = scheduled_.log_text();
  EXPECT_NE(log.find("INFO  your slot on D-CTWA opened: booking the aircraft here (decision 128)"),
            std::string::npos);
  const std::string warning =
      "WARN  D-CTWA: the slot opened but the aircraft could not be booked here yet: ";
  int warned = 0;
  for (auto pos = log.find(warning); pos != std::string::npos; pos = log.find(warning, pos + 1))
    ++warned;
  EXPECT_EQ(warned, 2);

  at(320);  // booked: 90 s of the slot are left
  EXPECT_EQ(leases_asked(), 3);
  ASSERT_EQ(scheduled_.notifications().size(), 2u);
  EXPECT_EQ(scheduled_.notifications()[1],
            (test::Notification{title,
                                "Your slot opened and the aircraft is installed. Start X-Plane and "
                                "fly within 1 minutes; ten more at a time from the app."}));
  auto local = state::read(scheduled_.state().home);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->airframes.at(kUuid).lease.has_value());
  EXPECT_EQ(app::running_session(scheduled_.state()),
            std::make_pair(kUuid, std::string("D-CTWA")));
  at(400);  // a session runs: nothing is refreshed
  EXPECT_EQ(leases_asked(), 3);
  EXPECT_EQ(scheduled_.notifications().size(), 2u);
}

}  // namespace
}  // namespace tdw::commands
