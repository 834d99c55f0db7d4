/*
 * Runs the companion's commands the way a page calls them: a name and a JSON argument text go into
 * dispatch, and the Answer that comes back is compared, together with the traces left in the state
 * file, the log, the emitted events and the requests the platform recorded. The dispatcher's own
 * rules are tested first. Fixtures then add a home folder, a platform server, and finally a
 * platform plus an X-Plane installation on disk. FakeApp supplies the app handle with a real
 * runtime, and call() turns the answer callback into a return value. Environment variables and
 * settings must be in place before a command runs, because they decide which folders, token store
 * and server it reaches. The status refresh is called directly instead, with a fake clock and one
 * SeenSlots object carried through its test.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "tdw/json.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include "app_state.hpp"
#include "plugin_store.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "status_refresh.hpp"
#include "support/zip_maker.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/maintenance.hpp"
#include "tdw/registry.hpp"
#include "tdw/sha256.hpp"
#include "shell/shell.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"
#include "tdw/state/store.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/versions.hpp"

namespace tdw::commands {
namespace {

// An app handle without a window that records what the commands ask of it. Its home is a temporary
// folder of its own. Members are destroyed in reverse order, so the runtime goes before the state
// and the state before the folder that holds its log and files; keep that order when adding
// members.
class FakeApp final : public app::Handle {
 public:
  FakeApp() : runtime_(1, 1) {
    auto log = logs::open_log(dir_.path());
    EXPECT_TRUE(log);
    // The version given here comes back from app_info as companion/0.2.0-89, which
    // AppInfoWithNothingKnown compares, so the two have to change together.
    state_ = app::new_state(dir_.path(), std::move(*log), "0.2.0-89");
  }
  app::AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }
  void show_main_window() override { ++shown; }
  void emit(std::string_view channel, std::string payload) override {
    // Events may arrive from a runtime thread while the test thread reads them, so the list is
    // guarded and emitted() hands out a copy instead of a reference.
    std::lock_guard l(emitted_mutex_);
    emitted_.emplace_back(channel, std::move(payload));
  }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> emitted() const {
    std::lock_guard l(emitted_mutex_);
    return emitted_;
  }
  Result<void> open_url(std::string_view url) override {
    // Recorded before the failure is decided, so a test can compare the address the command tried
    // to open even when the opener refuses it.
    opened.emplace_back(url);
    // As the desktop's opener fails: the address cut short as the log carries it.
    if (!open_error.empty()) {
      return fail(fmt::format("cannot open {}: {}", shell::address_for_log(url), open_error));
    }
    return {};
  }
  void notify(std::string, std::string) override {}
  void exit(int) override {}

  // These public fields carry no lock. The tests set them before a call and read them after call()
  // has returned, and waiting on the future is what orders the two threads.
  int shown = 0;
  std::vector<std::string> opened;
  std::string open_error;  // when not empty, the opener fails with it

 private:
  testing::TempDir dir_;
  std::unique_ptr<app::AppState> state_;
  runtime::Runtime runtime_;
  // Mutable because emitted() is const and still has to take the lock.
  mutable std::mutex emitted_mutex_;
  std::vector<std::pair<std::string, std::string>> emitted_;
};

// Dispatches and waits for the answer, wherever it is given.
std::optional<Answer> call(app::Handle& app, std::string_view name, std::string args) {
  // The promise is shared because a promise can only be moved: a lambda that held it directly
  // could not be copied. The shared pointer also keeps it alive until the callback has run, on
  // whichever thread that happens.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  // For an unknown name dispatch returns false and does not call back, so waiting on the future
  // would block for good. An empty optional therefore means "no such command", which differs from
  // an Answer whose ok is false.
  if (!dispatch(app, name, std::move(args), [answer](Answer a) { answer->set_value(std::move(a)); })) {
    return std::nullopt;
  }
  // There is no timeout, so a command that gives no answer hangs the test. This needs an app whose
  // runtime runs its tasks by itself; the support library's FakeApp, whose tasks wait until they
  // are run, would block here.
  return future.get();
}

// Counts the distinct names and the rows separately: a name entered twice would leave fewer names
// than rows. A new command has to raise both numbers, and the inline count as well if its mode is
// inline_.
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

// The lookup is exact: another letter case, a trailing space and the empty name all miss. A miss
// is reported by the return value alone, and the callback stays unused, which is what call()
// relies on.
TEST(Dispatch, UnknownAndNotYetBuiltNamesAreNotFound) {
  FakeApp app;
  for (std::string_view name : {"Status", "fly", "show_window ", "", "Publish"}) {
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
      {"logs_tail", "{}", false, "command logs_tail missing required key lines"},
      {"logs_tail", "[1]", false, "command logs_tail missing required key lines"},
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
    // Compared as a prefix because the JSON reader adds its own wording after the fixed part. The
    // argument text goes into the failure message since several rows share a command name.
    EXPECT_TRUE(got->text.starts_with(c.text)) << c.args << " → " << got->text;
  }
  // Both show_window rows count, whatever arguments came with them. The list of opened addresses
  // proves that the refused ones did not reach the opener.
  EXPECT_EQ(app.shown, 2);
  EXPECT_EQ(app.opened, std::vector<std::string>{"http://"});
}

// The count is held between 1 and 2000: 0 gives 1 line, 3 gives 3 and 5000 gives 2000. The log
// gets 2100 lines first, so that the upper limit, not the length of the file, is what cuts the
// last case.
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
    // The tail is taken from the newest end in file order, so the last element is the line written
    // last. It also shows that logs_tail adds no line of its own between the rounds.
    EXPECT_TRUE(lines->back().ends_with("INFO  line 2099"));
  }
}


namespace fsys = std::filesystem;

// Creates the missing parent folders and replaces an existing file. The stream is a temporary, so
// the file is flushed and closed when the statement ends and a command may read it straight away.
// A failed write is not reported here.
void write_file(const fsys::path& path, std::string_view text) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the bytes unchanged. A file that is missing or cannot be opened gives an empty string,
// so a test that expects text fails on the comparison.
std::string read_text(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The short commands that read files, the keyring or D-Bus answer from the blocking pool, never on
// the thread that delivered the call; only the one that hands its work to the window answers at
// once.
TEST(Dispatch, NoCommandThatReadsFilesAnswersOnTheCallingThread) {
  // This is the FakeApp of the support library, not the class above: its tasks wait until they are
  // run. An answer that is there when dispatch returns was therefore given on the calling thread.
  test::FakeApp app;
  for (const auto& e : table()) {
    if (e.run == nullptr && e.start == nullptr) continue;
    // The callback refers to this variable, which is gone after its round. The queued tasks must
    // therefore not be run later in this test.
    bool answered = false;
    ASSERT_TRUE(dispatch(app, e.name, "{}", [&](Answer) { answered = true; })) << e.name;
    // The argument {} lacks keys that some commands require. A command with one of the two
    // functions may not answer early with that refusal either.
    const bool at_once = e.name == "show_window";
    EXPECT_EQ(answered, at_once) << e.name;
  }
}

// Fixture for commands that need no platform. HOME points at an empty folder beside the app's own
// home, so the X-Plane list and the airframes of the machine running the tests stay out of the
// results.
class LocalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", outside_.path().c_str());  // no X-Plane list
    env_.set("TDW_AIRFRAMES_DIR", nullptr);
    // Credentials go to a file in the app's home instead of the keyring, and app_info names that
    // file in token_store.
    env_.set("TDW_TOKEN_STORE", "file");
  }
  fsys::path home() { return app_.state().home; }
  test::Env env_;
  testing::TempDir outside_;
  FakeApp app_;
};

// The path is resolved first and then compared, so dots and symbolic links are judged by where
// they end. The folder logs/../logs under the home opens as logs, while a link inside the home
// that leads outside is refused. The same sentence answers each refused row, whether the path is
// missing, a file or simply elsewhere.
TEST_F(LocalCommands, OpenPathOpensCanonicalFoldersOfTheHomeAndTheAirframesOnly) {
  const fsys::path airframes = outside_.path() / "xp" / "Output" / "CL650" / "airframes";
  write_file(airframes / "airframe.db", "x");
  write_file(home() / "logs" / "x.txt", "x");
  write_file(outside_.path() / "elsewhere" / "f", "x");
  fsys::create_symlink(outside_.path() / "elsewhere", home() / "link-out");
  // Written into the settings directly, not through settings_update, so the test does not depend
  // on that command's own checks.
  app_.state().settings.with([&](app::Settings& s) { s.airframes_dir = airframes; });
  const std::string refused = "only the companion home and the airframes folder can be opened";
  // The temporary folder may itself lie behind a symbolic link, so the expected addresses are
  // built from the resolved home.
  const auto canonical_home = fsys::canonical(home()).native();
  // The row ending in -other begins with the same text as the home but names no folder inside it,
  // so a plain comparison of leading characters would not do as the rule.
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
    // The argument is built with the JSON writer, which escapes whatever characters the temporary
    // path contains.
    auto got = call(app_, "open_path", json::write_compact(json::Value(json::Value::Object{
                                           {"path", json::Value(c.path)}})));
    ASSERT_TRUE(got) << c.path;
    if (c.opened.empty()) {
      EXPECT_FALSE(got->ok) << c.path;
      EXPECT_EQ(got->text, refused) << c.path;
      // The error text alone would not show this: a refused path must not have been handed to the
      // opener either.
      EXPECT_TRUE(app_.opened.empty()) << c.path;
    } else {
      EXPECT_TRUE(got->ok) << c.path << " → " << got->text;
      // The opener takes addresses: the folder goes as its file:// address.
      EXPECT_EQ(app_.opened, std::vector<std::string>{"file://" + c.opened}) << c.path;
    }
  }
}

// The rows run in order on one app, and each gives the settings expected after it. Spaces around
// the folder are trimmed. The folder without airframe.db keeps beta from being applied as well. An
// api_url in the patch is accepted but has no effect, a null channel leaves the channel alone, and
// a blank folder clears the setting.
TEST_F(LocalCommands, SettingsUpdateAppliesAllOrNothing) {
  const fsys::path good = outside_.path() / "good";
  write_file(good / "airframe.db", "x");
  const fsys::path bare = outside_.path() / "bare";
  fsys::create_directories(bare);
  struct Case {
    std::string patch;
    std::string error;
    // The folder in force after the row, not the one asked for: the refused rows still expect the
    // folder set by the first row.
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
    // Reads the file again from disk, so memory and settings.json have to agree after a refused
    // patch as well as after an accepted one.
    EXPECT_EQ(app::load_settings(home()), now) << c.patch;
  }
  // Set by the fourth row. It has to outlive the refused "yes" and the last patch, which does not
  // mention it.
  EXPECT_TRUE(app::settings_snapshot(app_.state()).skip_liveries);
}

// A change whose write is refused takes no effect: the settings in force stay as they were, and a
// later read of them (a check-out, app_info) sees the old values.
TEST_F(LocalCommands, SettingsUpdateWhoseWriteFailsChangesNothing) {
  const fsys::path good = outside_.path() / "good";
  write_file(good / "airframe.db", "x");
  // A successful change comes first, so that settings.json exists and the channel has a known
  // value from which a wrongly applied beta would show.
  ASSERT_TRUE(call(app_, "settings_update", R"({"patch":{"channel":"stable"}})")->ok);
  const app::Settings before = app::settings_snapshot(app_.state());
  // settings.json cannot be replaced while a folder of that name is in its place.
  fsys::remove(home() / "settings.json");
  fsys::create_directories(home() / "settings.json" / "in-the-way");
  // The patch is valid in each of its keys, with a real airframes folder, so the write is what
  // refuses it. Several keys are changed at once to show that none of them is left applied.
  auto got = call(app_, "settings_update",
                  R"({"patch":{"airframes_dir":")" + good.native() +
                      R"(","channel":"beta","skip_liveries":true,"setup_hidden":true}})");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok) << got->text;
  EXPECT_EQ(app::settings_snapshot(app_.state()), before);
  // The values are spelled out as well, so the test does not rest on the earlier snapshot alone.
  EXPECT_EQ(app::settings_snapshot(app_.state()).channel, app::Channel::stable);
  EXPECT_EQ(app::settings_snapshot(app_.state()).airframes_dir, std::nullopt);
}

// Comparing binaries means reading them, so app_info keeps its result for as long as the installed
// file has the same size and time stamp. The test shows both sides of that rule by rewriting the
// file with and without a visible change.
TEST_F(LocalCommands, AppInfoComparesThePluginOnlyWhenAFileChanged) {
  const fsys::path root = outside_.path() / "X-Plane 12";
  const fsys::path airframes = root / "Output" / "CL650" / "airframes";
  write_file(airframes / "airframe.db", "x");
  const fsys::path held = root / "Resources" / "plugins" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl";
  write_file(held, "binary-1");
  write_file(home() / "plugins" / "1.4.0" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl", "binary-1");
  // HOME lists no installation in this fixture, so this folder is what the test offers to lead to
  // the X-Plane root, three levels above it.
  app_.state().settings.with([&](app::Settings& s) { s.airframes_dir = airframes; });

  // Each call asks the command anew and returns a parsed copy. The lambda returns a value, so it
  // uses EXPECT: a fatal assertion works only in functions that return nothing.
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
  // binary-1 and binary-2 are both 8 bytes long, and the old time stamp is put back. The file
  // looks unchanged, and the earlier answer true stands although the bytes differ.
  write_file(held, "binary-2");
  fsys::last_write_time(held, stamp);
  EXPECT_EQ(info().find("plugin_current")->as_bool(), true);
  // Another size is another file.
  write_file(held, "binary-22");
  EXPECT_EQ(info().find("plugin_current")->as_bool(), false);
}

// A fact that is not known is sent as a key holding null, not left out, so a page can tell
// "unknown" from a key it misspelt.
TEST_F(LocalCommands, AppInfoWithNothingKnown) {
  auto got = call(app_, "app_info", "{}");
  ASSERT_TRUE(got && got->ok) << got->text;
  auto v = json::parse(got->text).value();
  for (const char* key : {"airframes_dir", "session", "plugin_installed", "plugin_current",
                          "plugin_ready", "compat", "update_ready", "xplane_open"}) {
    // Checked before the value is used, because find gives a null pointer for an absent key.
    ASSERT_NE(v.find(key), nullptr) << key;
    EXPECT_TRUE(v.find(key)->is_null()) << key;
  }
  EXPECT_TRUE(v.find("airframes_dir_error")->is_string());
  EXPECT_EQ(*v.find("token_store")->as_string(),
            "file " + (home() / "credentials.json").native());
  EXPECT_EQ(*v.find("client")->as_string(), "companion/0.2.0-89");
}

// An empty home is an ordinary state and not an error: the outbox answers with two empty lists,
// and session_token with null while nobody is signed in.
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

// Fixture with a platform server that knows one airframe, and an airframe.db listing the same
// airframe. Two apps share that folder: app_ runs its tasks at once, and scheduled_ serves the
// test of the status refresh.
class PlatformCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    // The slot times are set around 1767225600, the start time used by the status refresh test.
    // The other member's slot runs from 100 seconds before it to 100 after; the member's own slot
    // runs from 200 to 410 seconds after. The hs_uuid must equal kUuid, or the local airframe
    // would not match the platform's.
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
    // The address is read once the server has started. With it in the environment, the commands
    // talk to this server and to no other.
    env_.set("TDW_API_URL", platform_->url().c_str());
    airframes_ = outside_.path() / "xp" / "Output" / "CL650" / "airframes";
    // A hand-written block for one airframe, with placard numbers that skip from 0 to 5 and
    // colours that are nan, so the reader has to accept gaps and missing numbers. No folder for
    // the airframe itself is made beside it.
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
    // Both apps are read-only, so a check-out takes the booking without installing files. That is
    // why the tests expect the action lease_only.
    for (app::AppState* state : {&app_.state(), &scheduled_.state()}) {
      state->settings.with([&](app::Settings& s) {
        s.airframes_dir = airframes_;
        s.read_only = true;
      });
    }
  }
  // Puts the token seeded for the member straight into the store and skips the login commands. The
  // store is chosen by home and platform address, so each app has to be signed in separately.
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
  // On a read-only PC the booking is the whole effect of the check-out: no files are installed and
  // no livery is fetched.
  EXPECT_NE(got->text.find(R"("install":{"action":"lease_only"},"livery":{"action":"none"})"),
            std::string::npos)
      << got->text;
  auto local = state::read(app_.state().home);
  ASSERT_TRUE(local);
  ASSERT_TRUE(local->airframes.contains(kUuid));
  EXPECT_TRUE(local->airframes.at(kUuid).lease.has_value());
  // A second record under the capitals would split what is known of one airframe, and later
  // lookups by its own uuid would miss the lease.
  EXPECT_FALSE(local->airframes.contains(sent));
  // The token of the lease never reaches the log; the booking's line names the registration.
  const auto token = std::to_string(local->airframes.at(kUuid).lease->token);
  auto log = logs::tail_lines(app_.state().log->path(), 100);
  ASSERT_TRUE(log);
  for (const auto& line : *log) EXPECT_EQ(line.find(token), std::string::npos) << line;
  ASSERT_FALSE(log->empty());
  // The log writes the outcome as LeaseOnly where the JSON answer says lease_only. The booking has
  // to be the last line logged.
  EXPECT_TRUE(log->back().ends_with("INFO  booked D-CTWA: LeaseOnly, livery None")) << log->back();
}

// The guard compares as the lookup does: the running session's airframe in capitals is the same.
TEST_F(PlatformCommands, TheSessionGuardIgnoresLetterCase) {
  sign_in();
  // The session is placed in the state by hand; no fly session really runs. The guard needs the
  // uuid to compare and the registration for its sentence.
  app::SessionHandle running;
  running.hs_uuid = kUuid;
  running.reg = "D-CTWA";
  app_.state().session.set(running);
  std::string sent = kUuid;
  for (char& c : sent) c = static_cast<char>(std::toupper(c));
  // Both commands would take the airframe for themselves, so both go through the same guard. The
  // extra setLastUsed key does not trouble watch_start.
  for (const char* name : {"checkout", "watch_start"}) {
    auto got = call(app_, name, R"({"hsUuid":")" + sent + R"(","setLastUsed":true})");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->text, "a session on D-CTWA is running; stop it first (This PC)") << name;
  }
  app_.state().session.set(std::nullopt);
}

TEST_F(PlatformCommands, SignInWithACodeThenWhoamiThenSignOut) {
  // Walks through the whole sign-in, with the test in the browser's place. login_start keeps a
  // verifier in pending_login, the platform issues a code bound to the verifier's challenge, and
  // login_complete has to present both.
  auto started = call(app_, "login_start", "{}");
  ASSERT_TRUE(started && started->ok) << started->text;
  const auto verifier = app_.state().pending_login.get();
  ASSERT_TRUE(verifier);
  // The code is tied to the S256 challenge of the verifier this app keeps, as in PKCE. A code
  // issued for another challenge would not fit it.
  auto code = platform_->issue_code("m-me", standin::s256_challenge(verifier->verifier));
  ASSERT_TRUE(code) << code.error();

  // Input that is neither a link nor a code is refused without using up the pending login: the
  // real link is accepted next with the same verifier.
  auto wrong = call(app_, "login_complete", R"({"input":"short"})");
  EXPECT_EQ(wrong->text, "that is not a tandemwing://auth link or a code");
  auto done = call(app_, "login_complete", R"({"input":"tandemwing://auth?code=)" + *code + R"("})");
  ASSERT_TRUE(done && done->ok) << done->text;
  EXPECT_NE(done->text.find(R"("handle":"me")"), std::string::npos);
  // The verifier serves one login and is dropped once that login has succeeded.
  EXPECT_FALSE(app_.state().pending_login.get());
  auto local = state::read(app_.state().home);
  ASSERT_TRUE(local && local->user);
  // The platform's address is stored with the user, so the state file tells which platform the
  // sign-in belongs to.
  EXPECT_EQ(local->api_url, platform_->url());

  auto me = call(app_, "whoami", "{}");
  ASSERT_TRUE(me && me->ok) << me->text;
  EXPECT_NE(me->text.find(R"("handle":"me")"), std::string::npos);

  auto out = call(app_, "logout", "{}");
  ASSERT_TRUE(out && out->ok) << out->text;
  // Signed out is an answer of its own: whoami succeeds with null and gives no error.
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

// Signs in through the commands, as the pages do, as the member `id`.
std::string sign_in_with_a_code(FakeApp& app, standin::Platform& platform, const std::string& id) {
  // Returns an empty string on success and otherwise the step that failed, so a caller can compare
  // with "" and see the reason in the test output. The login steps follow one another because the
  // code depends on the verifier kept by login_start.
  auto started = call(app, "login_start", "{}");
  if (!started || !started->ok) return "login_start: " + (started ? started->text : "no answer");
  const auto verifier = app.state().pending_login.get();
  if (!verifier) return "no verifier kept";
  auto code = platform.issue_code(id, standin::s256_challenge(verifier->verifier));
  if (!code) return code.error();
  auto done = call(app, "login_complete", R"({"input":"tandemwing://auth?code=)" + *code + R"("})");
  if (!done || !done->ok) return "login_complete: " + (done ? done->text : "no answer");
  return "";
}

// What this PC knows of its airframes (the version in place, what was returned from here) is the
// PC's: a sign-out and a sign-in, of the same member or of another one, keep it. The booking is
// the member's: the sign-out drops it, and a member signing in over another one does not get it.
TEST_F(PlatformCommands, SigningOutAndInAgainKeepsWhatThisPCKnowsOfItsAirframes) {
  ASSERT_EQ(sign_in_with_a_code(app_, *platform_, "m-me"), "");
  const auto& home = app_.state().home;
  // Writes a record with both kinds of knowledge straight into the state file: the installed
  // version and return numbers, which belong to the PC, and a lease, which belongs to the member.
  // A fatal assertion in this lambda leaves the lambda only, and the test goes on.
  const auto with_booking = [&] {
    auto local = state::read(home);
    ASSERT_TRUE(local);
    auto& record = state::airframe_entry(*local, kUuid, "af-a", "D-CTWA");
    state::InstalledState installed;
    installed.version_id = "v-1";
    installed.seq = 1;
    installed.sha256 = std::string(64, 'a');
    installed.hashes = {{"airframe.cfg", std::string(64, 'b')}};
    record.installed = installed;
    record.last_checkin_seq = 1;
    record.flown_seq = 1;
    record.lease = state::LeaseState{"l-1", 7, "2026-12-17T20:00:00Z", "2026-12-17T21:00:00Z",
                                     "2026-12-17T23:00:00Z", "v-1"};
    ASSERT_TRUE(state::store_airframe(*local, home, kUuid));
  };
  // Reads the file afresh and checks that the PC's part is untouched. The argument says whether
  // the lease should still be there.
  const auto kept = [&](bool lease) {
    auto local = state::read(home);
    ASSERT_TRUE(local);
    const auto* record = state::airframe(*local, kUuid);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->installed);
    EXPECT_EQ(record->installed->seq, 1);
    EXPECT_EQ(record->installed->hashes.size(), 1u);
    EXPECT_EQ(record->last_checkin_seq, 1);
    EXPECT_EQ(record->lease.has_value(), lease);
  };
  with_booking();

  auto out = call(app_, "logout", "{}");
  ASSERT_TRUE(out && out->ok) << out->text;
  kept(false);
  // Signing in again as the same member does not bring back the booking that the sign-out dropped.
  ASSERT_EQ(sign_in_with_a_code(app_, *platform_, "m-me"), "");
  kept(false);
  auto local = state::read(home);
  ASSERT_TRUE(local && local->user);
  EXPECT_EQ(local->user->id, "m-me");

  // Another member signing in over this one: the PC's knowledge stays, the booking does not.
  with_booking();
  // No sign-out comes before this one, so it is the login itself that has to notice the change of
  // member and drop the lease.
  ASSERT_EQ(sign_in_with_a_code(app_, *platform_, "m-you"), "");
  kept(false);
  // The same member signing in again keeps his booking.
  with_booking();
  // The stored user is already m-you, so the lease just written counts as his own and stays.
  ASSERT_EQ(sign_in_with_a_code(app_, *platform_, "m-you"), "");
  kept(true);
}

// The browser cannot be opened: the answer names the whole sign-in address, for the pilot to open
// by hand, and the verifier stays kept for the link that browser ends on.
TEST_F(PlatformCommands, LoginStartNamesTheWholeAddressWhenTheBrowserDoesNotOpen) {
  app_.open_error = "Operation not supported";
  auto started = call(app_, "login_start", "{}");
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->ok);
  ASSERT_EQ(app_.opened.size(), 1u);
  // A reference into the list of opened addresses: nothing may open another address before its
  // last use, since a growing vector moves its elements.
  const std::string& address = app_.opened.front();
  EXPECT_NE(address.find("/api/v1/auth/discord/start?client=companion&code_challenge="),
            std::string::npos);
  // The opener's own error passes the address through address_for_log, while the answer has to
  // carry it whole, so the command cannot simply pass on the opener's text.
  EXPECT_EQ(started->text,
            "cannot open the browser: cannot open " + address + ": Operation not supported");
  // The failed opening must not clear the pending login. The code below is issued for that same
  // verifier and completes the sign-in.
  const auto verifier = app_.state().pending_login.get();
  ASSERT_TRUE(verifier);
  auto code = platform_->issue_code("m-me", standin::s256_challenge(verifier->verifier));
  ASSERT_TRUE(code) << code.error();
  auto done = call(app_, "login_complete", R"({"input":"tandemwing://auth?code=)" + *code + R"("})");
  EXPECT_TRUE(done && done->ok) << done->text;
}

// A credential that cannot be deleted is not a sign-out: the answer says so.
TEST_F(PlatformCommands, LogoutFailsWhenTheCredentialCannotBeDeleted) {
  sign_in();
  const auto file = app_.state().home / "credentials.json";
  // A folder in place of the credential file cannot be rewritten.
  fsys::remove(file);
  // The folder is given content, so it is not an empty one that a plain remove could clear away.
  fsys::create_directories(file / "x");
  auto out = call(app_, "logout", "{}");
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->ok) << out->text;
  // The answer carries the token store's own error, which begins by naming the credential file.
  EXPECT_TRUE(out->text.starts_with("credential file ")) << out->text;
}


// ---- the airframe and plug-in commands, against both stand-ins ----

void write_conf(const fsys::path& path,
                std::initializer_list<std::pair<std::string, std::string>> entries) {
  // The entries go through the same conf writer the program uses, so the files have the format its
  // reader expects.
  conf::ConfMap map;
  for (const auto& [k, v] : entries) (void)conf::set_string(map, k, v);
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << conf::write(map, true);
}

std::string upper(std::string text) {
  // The cast matters: toupper is undefined for negative values, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An X-Plane 12 folder with the CL650 (its airframes, its aircraft folder with a livery) listed
// in the installation list, the stand-in X-Plane answering its web API and the stand-in platform
// knowing one of the two airframes of airframe.db: D-CTWA is on the platform, D-CTWB is not yet.
class AirframeCommands : public ::testing::Test {
 protected:
  // Both uuids contain letters, so upper() turns them into a different text, and a lookup that
  // minds letter case would show up.
  static constexpr std::string_view kOn = "a1a1a1a1a1a1a1a1a1a1a1a1";
  static constexpr std::string_view kNew = "b2b2b2b2b2b2b2b2b2b2b2b2";

  void SetUp() override {
    standin::Options options;
    options.control = true;
    // The second airframe belongs to another member and has this one as its pilot. It is the case
    // of an airframe the member may use but not share a livery for, and it gets its local block in
    // that test alone.
    options.seed = standin::Json::parse(R"({
      "members": [{"id": "m-me", "handle": "me", "name": "Me", "token": "tok-me"},
                  {"id": "m-other", "handle": "other", "name": "Other", "token": "tok-other"}],
      "airframes": [{"id": "af-a", "owner": "m-me", "name": "Ice Queen", "visibility": "hidden",
        "join_policy": "invite",
        "identity": {"hs_uuid": "a1a1a1a1a1a1a1a1a1a1a1a1", "reg": "D-CTWA", "msn": 6089,
                     "selcal": "", "livery": "House", "cl650_version": "1.9.3"}},
        {"id": "af-d", "owner": "m-other", "name": "Theirs", "visibility": "hidden",
         "join_policy": "invite", "members": [{"id": "m-me", "role": "pilot"}],
         "identity": {"hs_uuid": "d4d4d4d4d4d4d4d4d4d4d4d4", "reg": "D-CTWD", "msn": 6091,
                      "selcal": "", "livery": "House", "cl650_version": "1.9.3"}}]
    })");
    platform_ = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform_->start());
    env_.set("HOME", outside_.path().c_str());
    env_.set("TDW_AIRFRAMES_DIR", nullptr);
    env_.set("TDW_SIM_PROBE", nullptr);
    env_.set("TDW_PLUGIN_WEBAPI", nullptr);
    env_.set("TDW_TOKEN_STORE", "file");
    env_.set("TDW_API_URL", platform_->url().c_str());
    // The commands ask the simulator over its web API. This sends them to the server whose answers
    // life_ controls, so a real X-Plane on the machine has no influence.
    env_.set("TDW_XPLANE_WEBAPI", xplane_.address().c_str());

    // An X-Plane root counts as a place for the plug-in by this folder. One test removes Resources
    // to show what happens without it.
    fsys::create_directories(root_ / "Resources" / "plugins");
    aircraft_ = root_ / "Aircraft" / "Laminar" / "CL650";
    write_file(aircraft_ / "CL650.acf", "acf");
    // The two files of this livery are what the sharing test counts, and their packed bytes are
    // what it sends up.
    write_file(aircraft_ / "liveries" / "House" / "livery.png", std::string(300000, 'p'));
    write_file(aircraft_ / "liveries" / "House" / "objects" / "tail.dds", "tail");
    write_file(outside_.path() / ".x-plane" / "x-plane_install_12.txt", root_.native() + "\n");
    // An empty airframe.db is put in place first, and the two blocks are then installed into it
    // one after the other.
    std::ofstream(airframes_ / "airframe.db", std::ios::binary)
        << conf::write(conf::ConfMap{}, true);
    add_airframe(std::string(kOn), "D-CTWA", "House");
    add_airframe(std::string(kNew), "D-CTWB", "House");
    app_.state().settings.with([&](app::Settings& s) { s.airframes_dir = airframes_; });
    // Tests begin with X-Plane closed; those that need it running switch life_ over themselves.
    life_.closed();
    auto store = auth::choose_token_store(app_.state().home, platform_->url());
    ASSERT_TRUE(auth::set_token(store, "tok-me"));
  }

  // Makes the airframe's folder with a few state files and enters its block in airframe.db. A test
  // may call it again for the same uuid to give the airframe another livery. The msn is the same
  // for each of them.
  void add_airframe(const std::string& uuid, const std::string& reg, const std::string& livery) {
    const auto folder = airframes_ / uuid;
    write_conf(folder / "state.bin", {{"abus/1/abus_uptime", "10"}, {"phys/geo/lat", "47.5"}});
    write_conf(folder / "abus" / "nvram" / "APU_ECU_0.nvram", {{"hobbs", "100"}});
    registry::RegistryBlock block;
    block.uuid = uuid;
    block.reg = reg;
    block.msn = 6089;
    block.livery = livery;
    block.states = {registry::StateEntry{
        0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}}};
    ASSERT_TRUE(registry::install_block(airframes_ / "airframe.db", block, folder, false));
  }

  Answer run(std::string_view name, const std::string& args) {
    auto got = call(app_, name, args);
    EXPECT_TRUE(got) << name;
    // A command that was not dispatched becomes a failed Answer, so the test reports it and goes
    // on instead of reading an empty optional.
    return got.value_or(Answer{false, "not dispatched"});
  }
  Answer on(std::string_view name, std::string_view uuid, const std::string& more = "") {
    // The third argument is a ready-made piece of JSON that starts with its own comma and lands
    // before the closing brace: ,"rightsConfirmed":true gives
    // {"hsUuid":"…","rightsConfirmed":true}. The doubled braces are how fmt writes a single one.
    return run(name, fmt::format(R"({{"hsUuid":"{}"{}}})", uuid, more));
  }
  // A booking of D-CTWA without its files (the read-only check-out).
  void book() {
    // Read-only is on for the check-out alone and off again afterwards, so the rest of the test
    // runs as on an ordinary PC that happens to hold a booking.
    app_.state().settings.with([](app::Settings& s) { s.read_only = true; });
    auto got = on("checkout", kOn, R"(,"setLastUsed":false)");
    ASSERT_TRUE(got.ok) << got.text;
    app_.state().settings.with([](app::Settings& s) { s.read_only = false; });
  }
  // Reads the state file on each call and returns a copy, so tests see what was really written. An
  // unreadable file and a missing record both give an empty optional.
  std::optional<state::AirframeState> record(std::string_view uuid) {
    auto local = state::read(app_.state().home);
    if (!local || !local->airframes.contains(std::string(uuid))) return std::nullopt;
    return local->airframes.at(std::string(uuid));
  }
  // Picks the recorded requests of one method and path, in the order they came. The path is
  // without the query, which the target field still carries.
  std::vector<standin::RecordedRequest> requests(std::string_view method, std::string_view path) {
    std::vector<standin::RecordedRequest> out;
    for (auto& r : platform_->requests()) {
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  // The progress events sent to the page, in the order they were emitted. Other channels are left
  // out.
  std::vector<std::string> transfers() {
    std::vector<std::string> out;
    for (const auto& [channel, payload] : app_.emitted()) {
      if (channel == "transfer") out.push_back(payload);
    }
    return out;
  }
  std::string log() { return read_text(app_.state().log->path()); }

  test::Env env_;
  testing::TempDir outside_;
  std::unique_ptr<standin::Platform> platform_;
  standin::StandInXPlane xplane_;
  // The initialisers depend on the order of declaration: this needs outside_, life_ needs xplane_
  // and root_, and airframes_ asks life_. Moving one of them up would read a member that does not
  // exist yet.
  fsys::path root_ = outside_.path() / "X-Plane 12";
  // The simulated life runs on a fixed time, the same 1700000000 that add_airframe gives as the
  // creation time of the latest state.
  standin::XPlaneLife life_{xplane_, root_, [] { return std::int64_t{1700000000}; }};
  fsys::path airframes_ = life_.airframes_folder();
  fsys::path aircraft_;
  FakeApp app_;
};

// ---- maintain ----

TEST_F(AirframeCommands, MaintainTakesOnlyTheJobsKeysAsTheyAreWritten) {
  // Tries the words the log uses for the job, the key in capitals, the key with a space behind it
  // and nothing at all. Keys are compared exactly and not tidied up first.
  for (std::string_view action : {"exterior wash", "WASH_EXTERIOR", "wash_exterior ", ""}) {
    auto got = on("maintain", kOn, fmt::format(R"(,"action":"{}")", action));
    EXPECT_FALSE(got.ok) << action;
    EXPECT_EQ(got.text, "action must be one of the maintenance jobs") << action;
  }
  // The refusal comes before any work: the log does not mention the job and the platform is not
  // asked.
  EXPECT_EQ(log().find("exterior"), std::string::npos);
  EXPECT_TRUE(platform_->requests().empty());
}

TEST_F(AirframeCommands, MaintainHandsTheJobToTheFlySessionOfThatAirframe) {
  // The state gets a copy of this handle, but the maintenance queue and the returning flag are
  // reached through shared pointers, so the test can watch and change them from its own copy.
  app::SessionHandle running;
  running.hs_uuid = std::string(kOn);
  running.reg = "D-CTWA";
  app_.state().session.set(running);
  auto got = on("maintain", kOn, R"(,"action":"clean_windshield")");
  ASSERT_TRUE(got.ok) << got.text;
  // A queued job has not started, so no condition can be given yet; the session reports it later.
  EXPECT_EQ(got.text, R"({"queued":true,"condition":null})");
  {
    // The lock is confined to this block and let go before the next maintain call, which may need
    // the queue itself.
    std::lock_guard queue(running.maintenance->mutex);
    EXPECT_EQ(running.maintenance->actions,
              std::vector<flow::MaintenanceAction>{*flow::action_of_key("clean_windshield")});
  }
  EXPECT_NE(log().find("INFO  windshield cleaning asked for on " + std::string(kOn) +
                       ": the session starts it"),
            std::string::npos)
      << log();

  // A session that is handing the aircraft back takes no more jobs, and the answer asks the pilot
  // to wait instead of queuing work that would be lost.
  running.returning->store(true);
  got = on("maintain", kOn, R"(,"action":"clean_windshield")");
  EXPECT_EQ(got.text, "the session is returning the aircraft; ask for the job once it is done");
  // A watch of the airframe is no session to hand jobs to, and it guards the airframe.
  running.returning->store(false);
  // Unlike the shared flag, watch is a plain field of the handle, so the changed handle has to be
  // set again to take effect.
  running.watch = true;
  app_.state().session.set(running);
  got = on("maintain", upper(std::string(kOn)), R"(,"action":"clean_windshield")");
  EXPECT_EQ(got.text, "a session on D-CTWA is running; stop it first (This PC)");
  // None of the three calls reached the platform: the first went into the session's queue and the
  // other two were refused on this PC.
  EXPECT_TRUE(platform_->requests().empty());
  app_.state().session.set(std::nullopt);
}

// A command that waited for the airframe lock while a fly session started on its airframe checks
// the session guard again once it holds the lock, and goes no further.
TEST_F(AirframeCommands, WorkWaitingForTheLockStopsAtASessionStartedMeanwhile) {
  // An opened JSON object without its closing brace; each row below adds its own keys and closes
  // it.
  const std::string on_a = fmt::format(R"({{"hsUuid":"{}")", kOn);
  const struct {
    std::string_view name;
    std::string args;
  } cases[] = {
      {"checkout", on_a + R"(,"setLastUsed":false})"},
      {"publish", on_a + R"(,"input":{}})"},
      {"release", on_a + "}"},
      {"share_livery", on_a + R"(,"rightsConfirmed":true})"},
      {"maintain", on_a + R"(,"action":"wash_exterior"})"},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the final check concerns this command's requests alone.
    platform_->clear_requests();
    // The test holds the lock itself, so the command has to stop at it. The answer is awaited by
    // hand because call() would block here with the lock still held.
    app::LockGuard held = app_.state().airframe_lock.acquire_blocking();
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    ASSERT_TRUE(
        dispatch(app_, c.name, c.args, [answer](Answer a) { answer->set_value(std::move(a)); }));
    // Past the first guard, the command waits for the lock; then the session starts.
    while (app_.state().airframe_lock.waiting() == 0) std::this_thread::yield();
    app::SessionHandle running;
    running.hs_uuid = std::string(kOn);
    running.reg = "D-CTWA";
    app_.state().session.set(running);
    // Let go only after the session is in place. The other way round, the command could pass its
    // second guard before the session existed.
    held.release();
    const Answer got = future.get();
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.text, "a session on D-CTWA is running; stop it first (This PC)") << c.name;
    EXPECT_TRUE(platform_->requests().empty()) << c.name;
    // Needed for the next row: with a session still set, the first guard would refuse the command
    // before it waits, and the loop above would not end.
    app_.state().session.set(std::nullopt);
  }
}

TEST_F(AirframeCommands, MaintainAsksThePlatformWithTheAircraftAsXPlaneShowsIt) {
  auto got = on("maintain", kOn, R"(,"action":"wash_exterior")");
  EXPECT_EQ(got.text, "D-CTWA is not yours on this PC; book it first");
  book();
  // Another airframe's fly session does not take the job.
  app::SessionHandle other;
  other.hs_uuid = std::string(kNew);
  other.reg = "D-CTWB";
  app_.state().session.set(other);

  // X-Plane closed: no aircraft state goes with the request.
  got = on("maintain", kOn, R"(,"action":"wash_exterior")");
  ASSERT_TRUE(got.ok) << got.text;
  auto answer = json::parse(got.text).value();
  EXPECT_EQ(answer.find("queued")->as_bool(), false);
  const json::Value* in_progress = answer.find("condition")->find("in_progress");
  ASSERT_NE(in_progress, nullptr) << got.text;
  // The end time is copied as text and then looked for in the log and in the stored record, so all
  // three have to show the same moment.
  const std::string completes = *in_progress->find("completes_at")->as_string();
  EXPECT_NE(log().find("INFO  exterior wash on " + std::string(kOn) + ": started, done at " +
                       completes),
            std::string::npos)
      << log();
  auto sent = requests("POST", "/api/v1/airframes/af-a/maintenance");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body).value();
  // The key is left out altogether, so the platform can tell "X-Plane is closed" from an aircraft
  // state that was read.
  EXPECT_EQ(body.find("sim"), nullptr) << sent[0].body;
  EXPECT_EQ(*body.find("action")->as_string(), "wash_exterior");
  auto stored = record(kOn);
  ASSERT_TRUE(stored && stored->condition && stored->condition->in_progress);
  EXPECT_EQ(stored->condition->in_progress->completes_at, completes);

  // X-Plane runs the CL650 parked: its state is read and sent; the job under way refuses another.
  life_.cl650();
  life_.parked();
  // The job under way is already in the local record, yet the command still asks: the second
  // request is counted below, and the refusal comes from the platform.
  got = on("maintain", upper(std::string(kOn)), R"(,"action":"change_tyres")");
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.text.find("maintenance_in_progress"), std::string::npos) << got.text;
  // The log line carries the uuid as the page sent it, here in capitals, unlike the record, which
  // is looked up under the airframe's own.
  EXPECT_NE(log().find(" on " + upper(std::string(kOn)) + ": " + got.text), std::string::npos);
  sent = requests("POST", "/api/v1/airframes/af-a/maintenance");
  ASSERT_EQ(sent.size(), 2u);
  body = json::parse(sent[1].body).value();
  const json::Value* sim = body.find("sim");
  ASSERT_NE(sim, nullptr) << sent[1].body;
  EXPECT_EQ(sim->find("on_ground")->as_bool(), true);
  EXPECT_EQ(sim->find("parking_brake")->as_bool(), true);
  // The record is kept under the airframe's own uuid, with its lease.
  auto local = state::read(app_.state().home).value();
  EXPECT_FALSE(local.airframes.contains(upper(std::string(kOn))));
  EXPECT_TRUE(local.airframes.at(std::string(kOn)).lease);
  app_.state().session.set(std::nullopt);
}

// ---- publish ----

TEST_F(AirframeCommands, PublishCreatesTheAirframeAndSendsItsFilesUp) {
  // One publish covers the whole way: it creates the airframe on the platform, books it, sends the
  // files as the first version and returns the booking. The checks follow that order through the
  // answer, the requests, the record and the log.
  const std::string sent = upper(std::string(kNew));
  auto got = run("publish", fmt::format(R"({{"hsUuid":"{}","input":{{"name":"   ",
      "description":" Our club jet ","visibility":"unlisted","join_policy":"invite"}}}})", sent));
  ASSERT_TRUE(got.ok) << got.text;
  auto answer = json::parse(got.text).value();
  const std::string id = *answer.find("id")->as_string();
  EXPECT_EQ(*answer.find("reg")->as_string(), "D-CTWB");
  EXPECT_EQ(*answer.find("visibility")->as_string(), "unlisted");
  // files and files_not_up belong together: on success the first is an object and the second null,
  // and when the upload fails it is the other way round.
  EXPECT_TRUE(answer.find("files_not_up")->is_null()) << got.text;
  const json::Value* files = answer.find("files");
  ASSERT_TRUE(files != nullptr && files->is_object()) << got.text;
  EXPECT_EQ(files->find("entry")->as_i64(), 1);
  EXPECT_GT(*files->find("files")->as_u64(), 0u);

  auto created = requests("POST", "/api/v1/airframes");
  ASSERT_EQ(created.size(), 1u);
  auto body = json::parse(created[0].body).value();
  EXPECT_EQ(body.find("name"), nullptr) << "a blank name is none";
  // The spaces around the description are kept, while a name made of blanks is dropped from the
  // request.
  EXPECT_EQ(*body.find("description")->as_string(), " Our club jet ");
  // The identity comes from airframe.db, so the platform gets the uuid as written there and not
  // the page's capitals.
  EXPECT_EQ(*body.find("identity")->find("hs_uuid")->as_string(), std::string(kNew));
  // The record under the airframe's own uuid: its platform id, and no lease after the return.
  auto stored = record(kNew);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->platform_id, id);
  EXPECT_FALSE(stored->lease);
  EXPECT_FALSE(record(sent));
  EXPECT_FALSE(transfers().empty());
  EXPECT_NE(transfers().back().find(R"("what":"package","direction":"upload")"),
            std::string::npos)
      << transfers().back();
  EXPECT_NE(log().find("INFO  published D-CTWB as " + id + " (unlisted, invite); entry 1 with "),
            std::string::npos)
      << log();

  // The versions the platform keeps, as it lists them.
  auto listed = on("versions", kNew);
  ASSERT_TRUE(listed.ok) << listed.text;
  auto items = json::parse(listed.text).value();
  ASSERT_TRUE(items.is_array());
  EXPECT_EQ(items.as_array()->size(), 1u);
  // The limit travels in the query, which is why the target is compared here and not the path.
  EXPECT_EQ(requests("GET", "/api/v1/airframes/" + id + "/versions").back().target,
            "/api/v1/airframes/" + id + "/versions?limit=50");

  // Published once: a second time is the platform's refusal, and the record stays as it was.
  got = on("publish", kNew, R"(,"input":{})");
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.text.find("already_published"), std::string::npos) << got.text;
  // The refused second publish must not replace the platform id, or the PC would lose its link to
  // the airframe already there.
  EXPECT_EQ(record(kNew)->platform_id, id);
}

TEST_F(AirframeCommands, PublishSucceedsWhenTheFilesCannotGoUp) {
  // The first booking refused: the airframe is on the platform, its files are not.
  standin::Injection refused;
  refused.method = "POST";
  refused.path = "/api/v1/airframes/*/lease";
  refused.status = 503;
  platform_->inject(refused);
  auto got = on("publish", kNew, R"(,"input":{"name":"Club"})");
  ASSERT_TRUE(got.ok) << got.text;
  auto answer = json::parse(got.text).value();
  EXPECT_TRUE(answer.find("files")->is_null());
  EXPECT_TRUE(answer.find("files_not_up")
                  ->as_string()
                  ->starts_with("the booking for the first upload was refused: "))
      << got.text;
  EXPECT_EQ(*answer.find("name")->as_string(), "Club");
  // The record is written although nothing was uploaded, so this PC still knows that the airframe
  // is on the platform and under which name.
  ASSERT_TRUE(record(kNew));
  EXPECT_EQ(record(kNew)->platform_id, *answer.find("id")->as_string());
  EXPECT_EQ(record(kNew)->platform_name, "Club");
}

// The first version holds the files even on a read-only PC: a version of numbers alone could not
// be installed anywhere.
TEST_F(AirframeCommands, PublishSendsTheFilesFromAReadOnlyPCToo) {
  // The setting that turns a check-out into a mere booking has to be passed over for this one
  // upload.
  app_.state().settings.with([](app::Settings& s) { s.read_only = true; });
  auto got = on("publish", kNew, R"(,"input":{})");
  ASSERT_TRUE(got.ok) << got.text;
  auto answer = json::parse(got.text).value();
  const json::Value* files = answer.find("files");
  ASSERT_TRUE(files != nullptr && files->is_object()) << got.text;
  EXPECT_EQ(files->find("entry")->as_i64(), 1);
  EXPECT_GT(*files->find("files")->as_u64(), 0u);
  EXPECT_TRUE(answer.find("files_not_up")->is_null()) << got.text;
  // The request for an upload address shows that a package really went up; a version of numbers
  // alone would not need one.
  EXPECT_EQ(requests("POST", "/api/v1/airframes/" + *answer.find("id")->as_string() +
                                 "/versions/upload-url")
                .size(),
            1u);
}

// A check-out of a version that carries numbers only says whether the airframe was made the one
// the aircraft selects first.
TEST_F(AirframeCommands, ANumbersOnlyCheckOutTellsWhetherItSelectedTheAirframeFirst) {
  // Publishing first gives the airframe an id and a returned booking, so that the other PC below
  // can take the lease.
  auto published = on("publish", kNew, R"(,"input":{})");
  ASSERT_TRUE(published.ok) << published.text;
  const std::string id = *json::parse(published.text).value().find("id")->as_string();
  // Another PC returns the airframe with its numbers alone, as a read-only PC does.
  auto client = api::new_client(platform_->url(), std::string("tok-me"));
  ASSERT_TRUE(client) << client.error().message();
  auto lease = api::request_lease(*client, id);
  ASSERT_TRUE(lease && lease->token) << (lease ? "no token" : lease.error().message());
  // Holds the token and the identity but nothing about a package, which is why the stored version
  // has no byte count.
  api::CommitRequest numbers_only;
  numbers_only.lease_token = *lease->token;
  numbers_only.metadata.uuid = std::string(kNew);
  numbers_only.metadata.reg = "D-CTWB";
  numbers_only.metadata.msn = 6089;
  numbers_only.metadata.cl650_version = "1.9.3";
  auto stored = api::commit_version(*client, id, numbers_only);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_FALSE(stored->version.bytes);
  // Checked out twice with opposite wishes. The second time this PC already holds the booking, and
  // last_used has to follow the argument of each call.
  for (const bool last_used : {true, false}) {
    auto got = on("checkout", kNew, fmt::format(R"(,"setLastUsed":{})", last_used));
    ASSERT_TRUE(got.ok) << got.text;
    auto answer = json::parse(got.text).value();
    const json::Value* install = answer.find("install");
    ASSERT_NE(install, nullptr) << got.text;
    EXPECT_EQ(*install->find("action")->as_string(), "metadata_only") << got.text;
    ASSERT_NE(install->find("last_used"), nullptr) << got.text;
    EXPECT_EQ(install->find("last_used")->as_bool(), last_used) << got.text;
  }
}

// The booking's log line names the registration and shows what was done in the log's notation;
// a version already in place shows its version, the whole record, and its folder.
TEST_F(AirframeCommands, TheBookingIsLoggedUnderTheRegistration) {
  auto published = on("publish", kNew, R"(,"input":{})");
  ASSERT_TRUE(published.ok) << published.text;
  auto booked = on("checkout", kNew, R"(,"setLastUsed":true)");
  ASSERT_TRUE(booked.ok) << booked.text;
  auto answer = json::parse(booked.text).value();
  // The version on the platform was made from these very files a moment ago, so there is nothing
  // to download.
  ASSERT_EQ(*answer.find("install")->find("action")->as_string(), "already_installed")
      << booked.text;
  // The expected log line is built from the answer's own version. The values are not known
  // beforehand, and this way log and answer have to agree.
  const json::Value& v = *answer.find("install")->find("version");
  const auto text = [&](const char* key) { return *v.find(key)->as_string(); };
  const auto number = [&](const char* key) { return *v.find(key)->as_i64(); };
  const auto flag = [&](const char* key) { return *v.find(key)->as_bool() ? "true" : "false"; };
  const std::string head = fmt::format(
      "INFO  booked D-CTWB: AlreadyInstalled {{ version: VersionSummary {{ id: \"{}\", seq: {}, "
      "kind: \"{}\", cl650_version: \"{}\", last_saved_utc: {}, on_gnd: {}, parked: {}, "
      "created_at: \"{}\", bytes: Some({}), sha256: Some(\"{}\")",
      text("id"), number("seq"), text("kind"), text("cl650_version"), number("last_saved_utc"),
      flag("on_gnd"), flag("parked"), text("created_at"), number("bytes"), text("sha256"));
  const std::string all = log();
  const auto at = all.find(head);
  ASSERT_NE(at, std::string::npos) << head << "\n" << all;
  const std::string line = all.substr(at, all.find('\n', at) - at);
  // The line is checked at its head and its end. Whatever stands between the checksum and the
  // folder is not compared.
  EXPECT_TRUE(line.ends_with(fmt::format(" }}, folder: \"{}\" }}, livery None",
                                         (airframes_ / std::string(kNew)).string())))
      << line;
  EXPECT_EQ(all.find("booked " + std::string(kNew)), std::string::npos) << all;
}

TEST_F(AirframeCommands, PublishRefusesWhileXPlaneHoldsTheAircraft) {
  life_.cl650();
  auto got = on("publish", kNew, R"(,"input":{})");
  EXPECT_EQ(got.text,
            "X-Plane is open on D-CTWB: close it to share the aircraft; its files go up with the "
            "sharing");
  // The refusal must come before the airframe is created; otherwise it would be left on the
  // platform without its files.
  EXPECT_TRUE(requests("POST", "/api/v1/airframes").empty());
  EXPECT_NE(log().find("WARN  publish " + std::string(kNew) + ": X-Plane is open on D-CTWB"),
            std::string::npos);
  // Another aircraft in X-Plane holds none of its files.
  life_.other_aircraft("B738");
  got = on("publish", kNew, R"(,"input":{})");
  EXPECT_TRUE(got.ok) << got.text;
}

// ---- share_livery ----

TEST_F(AirframeCommands, ShareLiveryStreamsThePackedLiveryAndRegistersIt) {
  // Without the confirmation the command stops before a progress bar could have been opened, so it
  // sends no event and logs no warning, unlike the refusals in the next test.
  auto got = on("share_livery", kOn, R"(,"rightsConfirmed":false)");
  EXPECT_EQ(got.text, "sharing a livery needs your word that it may be shared with the members");
  EXPECT_TRUE(transfers().empty());
  EXPECT_EQ(log().find("WARN"), std::string::npos);

  life_.cl650();  // X-Plane running does not stop a share
  got = on("share_livery", upper(std::string(kOn)), R"(,"rightsConfirmed":true)");
  ASSERT_TRUE(got.ok) << got.text;
  auto answer = json::parse(got.text).value();
  EXPECT_EQ(*answer.find("name")->as_string(), "House");
  // One picture and one file in the objects folder: subfolders are packed too, and the folder
  // itself is not counted.
  EXPECT_EQ(answer.find("files")->as_i64(), 2);
  EXPECT_EQ(answer.find("rights_confirmed")->as_bool(), true);
  // The upload went to the store in pieces, each reported while it went.
  const auto moves = transfers();
  ASSERT_GE(moves.size(), 1u);
  EXPECT_NE(moves.back().find(R"("what":"livery","direction":"upload")"), std::string::npos);
  auto commit = requests("POST", "/api/v1/airframes/af-a/livery");
  ASSERT_EQ(commit.size(), 1u);
  auto body = json::parse(commit[0].body).value();
  // The checksum shown to the page is the one registered with the platform, so both speak of the
  // same package.
  EXPECT_EQ(*answer.find("sha256")->as_string(), *body.find("sha256")->as_string());
  EXPECT_EQ(body.find("rights_confirmed")->as_bool(), true);
  // Nothing is left in the home's tmp.
  EXPECT_TRUE(fsys::is_empty(app_.state().home / "tmp"));
  EXPECT_NE(log().find("INFO  livery House of " + upper(std::string(kOn)) + " shared: 2 files, "),
            std::string::npos);
}

// Once the rights are confirmed, a refusal has to send one last event that counts as complete, 1
// of 1, or the page's bar would stay open. The rows also show the order of the checks: D-CTWB with
// a missing livery folder gets that answer although it is not on the platform either.
TEST_F(AirframeCommands, ShareLiveryRefusalsCloseTheProgressBar) {
  struct Case {
    std::string uuid;
    std::string livery;  // the block's livery
    std::string text;
  } cases[] = {
      {"c3c3c3c3c3c3c3c3c3c3c3c3", "House",
       "c3c3c3c3c3c3c3c3c3c3c3c3 is not on this PC; book the aircraft first"},
      {std::string(kNew), "Missing",
       "no livery folder named Missing under " + aircraft_.native() + ": nothing to share"},
      {std::string(kNew), "House",
       "D-CTWB is not shared on the platform; share it first or ask the owner for access"},
      // The liveries folder itself is a folder: the packer refuses the empty name.
      {std::string(kOn), "", "the livery : a livery name is one folder name, not "},
      // Over the size limit (sparse files: the sizes are the file system's).
      {std::string(kOn), "Big",
       "the livery Big: the livery is 629145601 bytes, more than the 629145600 allowed"},
      // A member who does not own the airframe: the platform refuses the upload.
      {"d4d4d4d4d4d4d4d4d4d4d4d4", "House", "not_owner"},
  };
  fsys::create_directories(aircraft_ / "liveries" / "Big");
  // 400 MiB and 200 MiB plus one byte make 629145601, one more than the limit of 629145600, so the
  // row tests the limit at its edge. Neither file passes it alone.
  for (auto [name, size] : {std::pair<std::string, off_t>{"a.bin", 400 * 1048576},
                            {"b.bin", 200 * 1048576 + 1}}) {
    // Creates an empty file, which resize_file then extends without writing its contents.
    std::ofstream(aircraft_ / "liveries" / "Big" / name);
    fsys::resize_file(aircraft_ / "liveries" / "Big" / name, static_cast<std::uintmax_t>(size));
  }
  for (const auto& c : cases) {
    // Installing the block again changes the livery that airframe.db names, which is where the
    // command learns what to share.
    if (c.uuid == kNew) add_airframe(std::string(kNew), "D-CTWB", c.livery);
    if (c.uuid == kOn) add_airframe(std::string(kOn), "D-CTWA", c.livery);
    if (c.uuid.starts_with("d4")) add_airframe(c.uuid, "D-CTWD", c.livery);
    const auto before = transfers().size();
    auto got = on("share_livery", c.uuid, R"(,"rightsConfirmed":true)");
    EXPECT_FALSE(got.ok) << c.livery;
    EXPECT_NE(got.text.find(c.text), std::string::npos) << got.text;
    const auto moves = transfers();
    // Exactly one event more than before: the closing one. No upload progress was reported, so
    // each of these refusals came before any bytes were sent.
    ASSERT_EQ(moves.size(), before + 1) << c.livery;
    EXPECT_EQ(moves.back(), fmt::format(R"({{"hs_uuid":"{}","what":"package","direction":)"
                                        R"("download","done":1,"total":1}})",
                                        c.uuid));
    EXPECT_NE(log().find("WARN  share livery " + c.uuid + ": " + got.text), std::string::npos);
  }
  // Some refusals come so early that the tmp folder may not exist yet, so its absence is accepted
  // as well.
  EXPECT_FALSE(fsys::exists(app_.state().home / "tmp") &&
               !fsys::is_empty(app_.state().home / "tmp"));
}

// ---- release and versions ----

TEST_F(AirframeCommands, ReleaseGivesTheBookingBack) {
  auto got = on("release", kOn);
  EXPECT_EQ(got.text, "D-CTWA is not yours on this PC; book it first");
  EXPECT_TRUE(requests("POST", "/api/v1/leases/*/release").empty());
  book();
  // A copy taken before the release, because the record loses its lease and the request is then
  // checked against the id and token.
  const auto lease = record(kOn)->lease.value();

  // A session on another airframe does not stop it; one on this airframe does.
  app::SessionHandle running;
  // The session carries the uuid in capitals while the command sends it in small letters: the
  // guard has to match them from this side too.
  running.hs_uuid = upper(std::string(kOn));
  running.reg = "D-CTWA";
  app_.state().session.set(running);
  EXPECT_EQ(on("release", kOn).text, "a session on D-CTWA is running; stop it first (This PC)");
  running.hs_uuid = std::string(kNew);
  // The state holds a copy of the handle, so the changed uuid counts only after this.
  app_.state().session.set(running);
  // versions runs whatever runs.
  EXPECT_TRUE(on("versions", kOn).ok);

  got = on("release", upper(std::string(kOn)));
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(*json::parse(got.text).value().find("state")->as_string(), "released");
  auto sent = requests("POST", "/api/v1/leases/" + lease.id + "/release");
  ASSERT_EQ(sent.size(), 1u);
  // The lease is named in the path, and its token is the whole body.
  EXPECT_EQ(sent[0].body, fmt::format(R"({{"token":{}}})", lease.token));
  // The record itself stays, with what the PC knows of the airframe; the lease alone is taken out.
  ASSERT_TRUE(record(kOn));
  EXPECT_FALSE(record(kOn)->lease);
  EXPECT_NE(log().find("INFO  released " + upper(std::string(kOn))), std::string::npos);
  app_.state().session.set(std::nullopt);
}

TEST_F(AirframeCommands, ReleaseForgetsABookingThePlatformEnded) {
  // Answers that mean the booking is over let this PC forget it. The reason is the error code from
  // the platform's body when there is one; the empty 412 gives "gone".
  struct Case {
    // Zero stands for no injected answer: the row spoils the token instead and lets the platform
    // refuse it by itself.
    int status;
    std::optional<std::string> body;
    std::string reason;
  } cases[] = {
      {404, R"({"error":{"code":"whatever","message":"gone"}})", "whatever"},
      {412, "", "gone"},
      {409, R"({"error":{"code":"stale_lease","message":"no"}})", "stale_lease"},
      {0, std::nullopt, "stale_lease"},  // the stand-in's own answer to a token it never gave
  };
  for (const auto& c : cases) {
    book();
    auto local = state::read(app_.state().home).value();
    if (c.status == 0) {
      // Moved up by one and written back, so the command reads a token the platform did not hand
      // out for this lease.
      local.airframes.at(std::string(kOn)).lease->token += 1;
      ASSERT_TRUE(state::store_airframe(local, app_.state().home, kOn));
    } else {
      standin::Injection refusal;
      refusal.path = "/api/v1/leases/*/release";
      refusal.status = c.status;
      refusal.body = c.body;
      // Used up by the one release of this round, so it does not answer for the next row.
      refusal.times = 1;
      platform_->inject(refusal);
    }
    auto got = on("release", kOn);
    EXPECT_EQ(got.text, "D-CTWA is no longer yours (" + c.reason + "); this PC forgot it")
        << c.status;
    ASSERT_TRUE(record(kOn));
    EXPECT_FALSE(record(kOn)->lease) << c.status;
    if (c.status == 0) {
      // The platform still holds it: give it back properly for the next case.
      platform_->clear_injections();
    }
  }
  // An unreachable platform keeps the booking.
  book();
  // No number of times is set here. A 503 says nothing about the booking, so the lease has to stay
  // on this PC for a later attempt.
  standin::Injection down;
  down.path = "/api/v1/leases/*/release";
  down.status = 503;
  platform_->inject(down);
  auto got = on("release", kOn);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text.find("no longer yours"), std::string::npos) << got.text;
  EXPECT_TRUE(record(kOn)->lease);
  EXPECT_NE(log().find("WARN  release " + std::string(kOn) + ": "), std::string::npos);
}

// ---- status ----

// A booking the platform ended is forgotten by the status command. A return stored the record
// while the command was reading the platform's lists (a proxy in front of the platform stores it
// then): the command drops the lease alone and keeps what the return stored.
TEST_F(AirframeCommands, StatusForgetsALostBookingWithoutUndoingAReturnStoredMeanwhile) {
  book();
  const auto lease = record(kOn)->lease.value();
  // Ended on the platform only: the local record still shows the lease, which is the disagreement
  // the status command has to settle.
  ASSERT_TRUE(platform_->revoke_lease(lease.id));
  const fsys::path home = app_.state().home;
  bool stored = false;
  httplib::Server proxy;
  auto forward = [&](const httplib::Request& req, httplib::Response& res) {
    // Acts on the first request for an airframe list, at a moment when the command has already
    // begun. The record is changed before the request is passed on, so any copy the command read
    // earlier is out of date when the answer arrives.
    if (!stored && req.method == "GET" && req.path == "/api/v1/airframes" &&
        req.has_param("scope")) {
      stored = true;
      // Changes the installed version and the last return number but leaves the lease, so the test
      // can tell dropping the lease from writing back an old record.
      auto changed = state::update(home, [](state::LocalState& file) {
        auto& rec = file.airframes.at(std::string(kOn));
        rec.installed =
            state::InstalledState{"v-8", 8, std::string(64, 'a'), 10, "2026-12-16T20:00:00Z", {}};
        rec.last_checkin_seq = 8;
      });
      ASSERT_TRUE(changed);
    }
    httplib::Client upstream(platform_->url());
    httplib::Headers headers;
    // Only the sign-in and the X- headers are passed on. The others, such as host and length,
    // belong to the connection and are set anew by the upstream client.
    for (const auto& [name, value] : req.headers) {
      if (name == "Authorization" || name.starts_with("X-")) headers.emplace(name, value);
    }
    auto got = req.method == "GET" ? upstream.Get(req.target, headers)
                                   : upstream.Post(req.target, headers, req.body,
                                                   req.get_header_value("Content-Type"));
    ASSERT_TRUE(got);
    res.status = got->status;
    res.set_content(got->body, got->get_header_value("Content-Type"));
  };
  // One request for each connection, so that no idle connection keeps the proxy busy when it is
  // stopped.
  proxy.set_keep_alive_max_count(1);
  proxy.Get(".*", forward);
  proxy.Post(".*", forward);
  // Bound before the thread starts, so the port is known when the address is put together.
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  const std::string url = fmt::format("http://127.0.0.1:{}", port);
  // The environment still names the platform itself, and this setting has to win over it. If it
  // did not, nothing would pass the proxy and stored would stay false.
  app_.state().settings.with([&](app::Settings& s) { s.api_url = url; });
  // The credential store is chosen by address, so the token has to be stored again under the
  // proxy's.
  ASSERT_TRUE(auth::set_token(auth::choose_token_store(home, url), "tok-me"));

  auto got = run("status", "{}");
  // Stopped and joined before the result is checked: a fatal assertion leaves the function, and
  // destroying a thread that is still joinable ends the program. After the join, stored can also
  // be read without a lock.
  proxy.stop();
  serving.join();
  ASSERT_TRUE(got.ok) << got.text;
  ASSERT_TRUE(stored);
  auto after = record(kOn);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->lease);
  ASSERT_TRUE(after->installed);
  EXPECT_EQ(after->installed->seq, 8);
  EXPECT_EQ(after->last_checkin_seq, 8);
  EXPECT_NE(log().find(std::string(kOn) + " is no longer yours on the platform: forgotten here"),
            std::string::npos)
      << log();
  // The row shows the record as the file holds it now.
  auto rows = json::parse(got.text).value();
  // Remembers that the row was found, because a list without this airframe would otherwise pass
  // the loop unchecked.
  bool shown = false;
  for (const auto& row : *rows.as_array()) {
    if (*row.find("uuid")->as_string() != kOn) continue;
    shown = true;
    EXPECT_EQ(row.find("local")->find("last_checkin_seq")->as_i64(), 8) << got.text;
  }
  EXPECT_TRUE(shown) << got.text;
}

// ---- the plug-in ----

std::string plugin_zip(const std::string& binary) {
  // One folder entry and two files, so install_plugin reports 2. The binary's text is chosen by
  // the caller, which lets a test recognise the version that ended up on disk.
  return test::make_zip({{"Tandemwing/", "", std::nullopt},
                         {"Tandemwing/lin_x64/Tandemwing.xpl", binary, std::nullopt},
                         {"Tandemwing/data/readme.txt", "read me", std::nullopt}});
}

// Puts a release on the platform's beta channel: first the package, then the pointer that names
// it. Size and checksum are computed from the same bytes, so they match what is downloaded, and
// the version comes from the pointer alone.
void release_plugin(standin::Platform& platform, std::string_view version, const std::string& zip) {
  httplib::Client c(platform.url());
  ASSERT_TRUE(c.Put("/__control/releases/beta/plugin.zip", zip, "application/zip"));
  const std::string pointer = fmt::format(
      R"({{"version": "{}", "platforms": {{"linux-x86_64": {{"url": "{}", "size": {}, "sha256": "{}"}}}}}})",
      version, platform.url() + "/releases/beta/plugin.zip", zip.size(), sha256::hex(zip));
  ASSERT_TRUE(c.Put("/__control/releases/beta/plugin.json", pointer, "application/json"));
}

TEST_F(AirframeCommands, PluginCheckFetchesAndTellsWhetherItIsInPlace) {
  release_plugin(*platform_, "1.5.0", plugin_zip("xpl-1.5.0"));
  // The first check downloads the release and says so in fetched; the second finds it stored and
  // gives null. Neither installs anything, so current stays false.
  auto got = run("plugin_check", "{}");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.text, R"({"ready":"1.5.0","current":false,"fetched":"1.5.0","error":null})");
  got = run("plugin_check", "{}");
  EXPECT_EQ(got.text, R"({"ready":"1.5.0","current":false,"fetched":null,"error":null})");

  // X-Plane running: refused before anything is asked of the platform.
  life_.cl650();
  // Forgets the requests of the two checks, so the next look at the list concerns install_plugin
  // alone.
  platform_->clear_requests();
  got = run("install_plugin", "{}");
  EXPECT_EQ(got.text, "X-Plane is running: close it, then install the plugin");
  EXPECT_TRUE(platform_->requests().empty());
  EXPECT_FALSE(fsys::exists(root_ / "Resources" / "plugins" / "Tandemwing"));

  life_.closed();
  for (int round = 0; round < 2; ++round) {  // in place already, it is copied again
    got = run("install_plugin", "{}");
    ASSERT_TRUE(got.ok) << got.text;
    auto answer = json::parse(got.text).value();
    ASSERT_EQ(answer.find("installed")->as_array()->size(), 1u) << got.text;
    // The folder entry of the zip is not counted, and the second round reports the same number
    // because the files are copied again and not skipped.
    EXPECT_EQ(answer.find("files")->as_u64(), 2u);
  }
  EXPECT_EQ(read_text(root_ / "Resources/plugins/Tandemwing/lin_x64/Tandemwing.xpl"),
            "xpl-1.5.0");
  EXPECT_NE(log().find("INFO  plugin 1.5.0 installed into "), std::string::npos);
  EXPECT_EQ(run("plugin_check", "{}").text,
            R"({"ready":"1.5.0","current":true,"fetched":null,"error":null})");

  // The platform gone: the stored plug-in is still installed.
  env_.set("TDW_API_URL", "http://127.0.0.1:9");
  // The fetch fails, but a stored release is enough to install from, so the missing platform is no
  // error here. plugin_check does report it, beside the version still ready.
  got = run("install_plugin", "{}");
  EXPECT_TRUE(got.ok) << got.text;
  got = run("plugin_check", "{}");
  auto answer = json::parse(got.text).value();
  EXPECT_EQ(*answer.find("ready")->as_string(), "1.5.0");
  EXPECT_TRUE(answer.find("error")->is_string()) << got.text;
}

TEST_F(AirframeCommands, PluginCommandsWithNothingStoredAndNoPlatform) {
  // A local address at which the test runs no platform, so fetching fails while nothing is stored
  // to fall back on.
  env_.set("TDW_API_URL", "http://127.0.0.1:9");
  auto got = run("plugin_check", "{}");
  auto answer = json::parse(got.text).value();
  EXPECT_TRUE(answer.find("ready")->is_null());
  EXPECT_TRUE(answer.find("current")->is_null());
  EXPECT_TRUE(answer.find("fetched")->is_null());
  ASSERT_TRUE(answer.find("error")->is_string());
  // The fetch's error goes into the sentence (its transport text holds a time, so it is not
  // compared whole).
  EXPECT_TRUE(answer.find("error")->as_string()->starts_with("cannot read the beta channel's"));
  got = run("install_plugin", "{}");
  EXPECT_TRUE(got.text.starts_with("the newest plugin could not be fetched from the platform "
                                   "(cannot read the beta channel's plugin pointer: "))
      << got.text;
  // The beginning and end of the sentence are checked apart from each other, since the changing
  // transport error stands between them.
  EXPECT_TRUE(got.text.ends_with("): once the platform answers press the button again, or "
                                 "install the plugin zip by hand"))
      << got.text;
  // No X-Plane root with Resources/plugins: whether it is in place cannot be told.
  fsys::remove_all(root_ / "Resources");
  env_.set("TDW_API_URL", platform_->url().c_str());
  release_plugin(*platform_, "1.5.0", plugin_zip("xpl"));
  // Null for current is not the same as false: a version is ready, but there is no plug-ins folder
  // to compare it with.
  EXPECT_EQ(run("plugin_check", "{}").text,
            R"({"ready":"1.5.0","current":null,"fetched":"1.5.0","error":null})");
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
  // Carries the refresh's memory from one round to the next. A new object each time would forget
  // the failed try and its notification.
  SeenSlots seen;
  // Sets both clocks to the same moment and runs one refresh. The app's clock is moved by the
  // difference, so after at(200) the call at(230) adds 30 seconds; the moments have to go forward.
  const auto at = [&](std::int64_t second) {
    platform_->set_now(kStart + second);
    scheduled_.clock().advance(std::chrono::seconds(kStart + second -
                                                    scheduled_.clock().wall_seconds()));
    refresh_status(scheduled_, seen);
  };
  // Counts the attempts, refused ones included, from the platform's record of the whole test.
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
  // Enough for the tries at 200 and 260. A try at 230 would use one up and raise the count, so the
  // minute's pause is really tested.
  busy.times = 2;
  platform_->inject(busy);
  at(200);  // opened: the booking fails and is told
  at(230);  // less than a minute later: not tried
  at(260);  // tried again: the failure is only logged
  EXPECT_EQ(leases_asked(), 2);
  const std::string title = "Corvane: D-CTWA is booked for you";
  // Two attempts failed but one notification was sent: the pilot is told once, while the log gets
  // a warning for each failure.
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

  // Sixty seconds after the second failure, so it is due again, and the platform now answers. The
  // slot ends at 410, which leaves 90 seconds, and 90 / 60 in whole numbers gives the "1 minutes"
  // of the message.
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
  // The booking alone is not the end of it: the refresh also starts the fly session, and the
  // guards of the other commands now see this airframe as taken.
  EXPECT_EQ(app::running_session(scheduled_.state()),
            std::make_pair(kUuid, std::string("D-CTWA")));
  // The slot is still open at this moment, so it is the running session and not the end of the
  // slot that stops the refresh.
  at(400);  // a session runs: nothing is refreshed
  EXPECT_EQ(leases_asked(), 3);
  EXPECT_EQ(scheduled_.notifications().size(), 2u);
}

}  // namespace
}  // namespace tdw::commands
