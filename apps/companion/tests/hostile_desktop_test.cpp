// The real program against a platform whose every answer is spoiled in turn (a wrong type, a
// missing field, a body over 20 MiB, a drip, a dropped connection, a redirect to a foreign host):
// its commands answer through the page's bridge with a sentence or a sound answer, the program
// stays up, the airframe folder and the pending return on this PC are left as they were, and once
// the platform answers properly the return it kept commits once. The fly session does the same
// through the window while the stand-in X-Plane plays its flight: every failure the pages hear
// is a sentence, and the return the spoiled platform refused is kept and committed once by the
// next session.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "support/api_client.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/json.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"
#include "tdw/state/store.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::wait_until;
using namespace std::chrono_literals;

std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    out[fs::relative(e.path(), folder).string()] = read_text(e.path());
  }
  return out;
}

// A text a pilot can read: not empty, one line, no decoder's or library's own words.
void expect_sentence(const std::string& text) {
  EXPECT_FALSE(text.empty());
  for (unsigned char ch : text) EXPECT_GE(ch, 0x20) << text;
  EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
  EXPECT_EQ(text.find("basic_string"), std::string::npos) << text;
}

// The error form of a command through the bridge carries a sentence a pilot can read; a sound
// answer carries a value.
void expect_answer_or_sentence(const std::string& command, const std::string& answer,
                               int& refused) {
  SCOPED_TRACE(command);
  auto parsed = json::parse(answer);
  ASSERT_TRUE(parsed) << answer;
  const auto* value = parsed->find("value");
  ASSERT_NE(value, nullptr) << answer;
  if (value->find("ok") != nullptr) return;
  const auto* err = value->find("err");
  ASSERT_NE(err, nullptr) << answer;
  ++refused;
  const auto* text = err->as_string();
  ASSERT_NE(text, nullptr) << answer;
  expect_sentence(*text);
}

// Ends the WebDriver session, and with it the program, when the test leaves (also on a failed
// assertion): a program left running would hold the single instance of the next test's.
struct ClosesWindow {
  test::WindowSession& window;
  ~ClosesWindow() {
    if (!window.base.empty()) (void)window.http.Delete(window.base);
  }
};

// The return of the airframe as a session ends it, on the fake clock, with X-Plane closed.
flow::FlowResult<flow::ReturnResult> return_now(const api::ApiClient& client,
                                                state::LocalState& state, const fs::path& home,
                                                const fs::path& airframes,
                                                const registry::RegistryBlock& block) {
  FakeClock clock;
  flow::StopSignal stop;
  flow::ClockSleeper sleeper{clock, stop};
  test::CheckinRecorder reporter;
  auto probes = flow::fixed_probe_factory(simwatch::FixedProbe::Form::Closed);
  flow::Env env{clock, sleeper, stop, client, probes, reporter};
  return flow::check_in(env, state, home, airframes, block, flow::ReturnInput{});
}

// The stand-in platform of the return's world, its hostile mode switched by the test.
standin::Options controlled_return_world() {
  standin::Options options;
  options.control = true;
  options.seed = test::return_seed();
  return options;
}

TEST(ProgramHostile, CommandsAnswerWithSentencesAndTheReturnIsKeptThenCommittedOnce) {
  standin::Platform platform(controlled_return_world());
  ASSERT_TRUE(platform.start());

  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path airframes = dir.path() / "airframes";
  fs::create_directories(home);
  const auto block = test::write_airframe(airframes);
  const std::string uuid(test::return_uuid);

  // A flight returned while the platform spoiled its answers: booked, then held in the outbox.
  auto client = test::client_for(platform.url(), "tok-a");
  auto rest = api::build_http_client(platform.url(), 2);
  ASSERT_TRUE(rest);
  client.rest_client = *rest;
  state::LocalState state;
  state.api_url = platform.url();
  ASSERT_TRUE(test::lease_into(client, state, block));
  ASSERT_TRUE(state::store_airframe(state, home, uuid));
  for (std::uint64_t turn = 0; turn < standin::hostile_shapes; ++turn) {
    platform.set_hostile(true, 1000, turn);
    ASSERT_FALSE(return_now(client, state, home, airframes, block))
        << "the return got through a spoiled platform";
    auto pending = local::pending_returns(home);
    ASSERT_TRUE(pending);
    if (!pending->empty()) break;
  }
  auto pending = local::pending_returns(home);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u) << "no return was left pending";
  const auto folder_before = contents(airframes / uuid);

  {
    test::Env env;
    env.set("TDW_TOKEN_STORE", "file");
    ASSERT_TRUE(auth::set_token(auth::choose_token_store(home, platform.url()), "tok-a"));
  }
  // A drip costs at most the program's own deadline; a short one keeps the run short.
  platform.set_hostile(true, 5, 0);
  const std::map<std::string, std::optional<std::string>> env = {
      {"TDW_HOME", home.string()},        {"TDW_API_URL", platform.url()},
      {"TDW_TOKEN_STORE", "file"},        {"TDW_AIRFRAMES_DIR", airframes.string()},
      {"HOME", dir.path().string()},      {"TDW_SIM_PROBE", "closed"},
      {"TDW_XPLANE_WEBAPI", std::nullopt}};
  test::WindowSession window(TDW_COMPANION_EXE, home, env);
  const ClosesWindow closes{window};
  ASSERT_FALSE(window.base.empty()) << read_text(home / "logs" / "companion.log");

  const std::string args = R"({hsUuid: ")" + uuid + R"(", setLastUsed: false})";
  const std::pair<const char*, std::string> commands[] = {
      {"whoami", "{}"},   {"status", "{}"},
      {"checkout", args}, {"uploads", R"({hsUuid: ")" + uuid + R"("})"},
      {"outbox", "{}"},   {"compat_refresh", "{}"}};
  int refused = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, a] : commands) {
      expect_answer_or_sentence(name, window.invoke(name, a), refused);
    }
  }
  EXPECT_GE(refused, 1) << "the spoiled answers did not reach the commands";
  // Still up and answering; nothing of the flight was touched.
  EXPECT_NE(window.invoke("app_info").find(R"("ok")"), std::string::npos);
  EXPECT_EQ(contents(airframes / uuid), folder_before);
  pending = local::pending_returns(home);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 1u);
  auto held = local::held_conflicts(home);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty()) << "a spoiled answer made the return a conflict";

  // Sound answers again: the program's status answers, and the return it kept commits once.
  platform.set_hostile(false);
  EXPECT_NE(window.invoke("status").find(R"("ok")"), std::string::npos);
  auto read = state::read(home);
  ASSERT_TRUE(read);
  auto done = return_now(client, *read, home, airframes, block);
  ASSERT_TRUE(done) << done.error().message();
  auto versions = api::list_versions(client, test::return_platform_id, 50);
  ASSERT_TRUE(versions) << versions.error().message();
  EXPECT_EQ(versions->total, 1);
  pending = local::pending_returns(home);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

// The program that WebKitWebDriver started for `window`.
std::optional<pid_t> program_of(test::WindowSession& window) {
  for (pid_t pid : test::children_of(window.driver.pid())) {
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) ==
        fs::path(TDW_COMPANION_EXE)) {
      return pid;
    }
  }
  return std::nullopt;
}

// Running: neither gone nor a zombie.
bool alive(pid_t pid) {
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Every string under a key "error", at any depth.
void errors_in(const standin::Json& v, std::vector<std::string>& out) {
  if (v.is_array()) {
    for (const auto& item : v) errors_in(item, out);
    return;
  }
  if (!v.is_object()) return;
  for (const auto& [key, value] : v.items()) {
    if (key == "error" && value.is_string()) out.push_back(value.get<std::string>());
    errors_in(value, out);
  }
}

TEST(ProgramHostile, AFlySessionUnderSpoiledAnswersStaysUpTellsSentencesAndKeepsTheReturn) {
  standin::Platform platform(controlled_return_world());
  ASSERT_TRUE(platform.start());

  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  standin::StandInXPlane xplane{test::port_outside_ephemeral()};
  standin::XPlaneLife life(xplane, dir.path() / "X-Plane 12",
                           [] { return std::int64_t(std::time(nullptr)); });
  (void)test::write_airframe(life.airframes_folder());
  const std::string uuid(test::return_uuid);
  const fs::path folder = life.airframes_folder() / uuid;
  const auto folder_before = contents(folder);
  {
    test::Env env;
    env.set("TDW_TOKEN_STORE", "file");
    ASSERT_TRUE(auth::set_token(auth::choose_token_store(home, platform.url()), "tok-a"));
  }
  const std::map<std::string, std::optional<std::string>> env = {
      {"TDW_HOME", home.string()},
      {"TDW_API_URL", platform.url()},
      {"TDW_TOKEN_STORE", "file"},
      {"TDW_AIRFRAMES_DIR", life.airframes_folder().string()},
      {"TDW_XPLANE_WEBAPI", "127.0.0.1:" + std::to_string(xplane.port())},
      {"TDW_SIM_PROBE", std::nullopt},
      {"TDW_PLUGIN_WEBAPI", std::nullopt},
      // Nothing listens there: the check for flights without a booking stays quiet.
      {"TDW_TEST_UNLEASED_WEBAPI", "127.0.0.1:9"},
      {"HOME", dir.path().string()}};
  const auto log = [&] { return read_text(home / "logs" / "companion.log"); };
  const auto log_has = [&](std::string_view part, std::size_t from) {
    const std::string text = log();
    return text.size() > from && text.find(part, from) != std::string::npos;
  };
  const std::string fly_args = fmt::format("{{hsUuid: {}}}", json::write_compact(uuid));

  life.cl650();
  test::WindowSession window(TDW_COMPANION_EXE, home, env);
  const ClosesWindow closes{window};
  ASSERT_FALSE(window.base.empty()) << window.why << "\n" << log();
  const auto pid = program_of(window);
  ASSERT_TRUE(pid) << "the program's process was not found";
  // What the pages hear of the session, kept in the page.
  auto listening = window.http.Post(
      window.base + "/execute/sync",
      R"({"script":"window.__heard = []; window.__corvane__.listen('session', (p) => window.__heard.push(p)); return true;","args":[]})",
      "application/json");
  ASSERT_TRUE(listening && listening->status == 200);

  ASSERT_EQ(window.invoke("fly_start", fly_args), R"({"value":{"ok":null}})");
  ASSERT_TRUE(wait_until([&] { return log_has("C-GTWA: SimRunning", 0); }, 60s)) << log();

  // In flight the platform spoils every answer; the pilot looks at the pages meanwhile.
  const std::size_t requests_before = platform.requests().size();
  platform.set_hostile(true, 5, 0);
  life.airborne();
  life.sample(false, 250);
  int refused = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const char* name : {"status", "whoami", "outbox"}) {
          expect_answer_or_sentence(name, window.invoke(name), refused);
        }
        expect_answer_or_sentence("versions", window.invoke("versions", fly_args), refused);
        return platform.requests().size() >= requests_before + 2 * standin::hostile_shapes;
      },
      120s))
      << "the session asked the platform nothing in flight";
  EXPECT_TRUE(alive(*pid));
  life.on_ground(40);
  life.parked();
  life.sample(true, 0);
  const std::size_t landed_at = log().size();
  life.closed();

  // The return meets the spoiled platform too. It ends as a sentence, or (a dripped answer is a
  // sound one, only slow) as a return the platform truly holds.
  ASSERT_TRUE(wait_until(
      [&] {
        return log_has("ERROR session ended", landed_at) ||
               log_has("INFO  Returned C-GTWA", landed_at);
      },
      200s))
      << log();
  const bool returned = log_has("INFO  Returned C-GTWA", landed_at);
  const auto versions_of_flight = [&] {
    const standin::Json snapshot = platform.state();
    std::int64_t n = 0;
    for (const auto& [id, version] : snapshot["versions"].items()) {
      n += version["airframe_id"] == test::return_platform_id ? 1 : 0;
    }
    return n;
  };
  const std::int64_t committed_in_flight = versions_of_flight();
  if (returned) {
    EXPECT_EQ(committed_in_flight, 1) << "a return reported as done is not there";
  }
  EXPECT_TRUE(alive(*pid)) << log();
  EXPECT_NE(window.invoke("app_info").find(R"("ok")"), std::string::npos);
  for (const char* name : {"status", "uploads", "outbox"}) {
    expect_answer_or_sentence(
        name, window.invoke(name, name == std::string("uploads") ? fly_args : "{}"), refused);
  }
  EXPECT_GE(refused, 1) << "the spoiled answers did not reach the commands";

  auto heard_answer = window.http.Post(
      window.base + "/execute/sync",
      R"({"script":"return JSON.stringify(window.__heard);","args":[]})", "application/json");
  ASSERT_TRUE(heard_answer && heard_answer->status == 200);
  const auto heard =
      standin::Json::parse(standin::Json::parse(heard_answer->body)["value"].get<std::string>());
  bool failed = false;
  for (const auto& message : heard) failed |= message.value("kind", "") == "failed";
  EXPECT_EQ(failed, !returned) << heard.dump();
  std::vector<std::string> errors;
  errors_in(heard, errors);
  EXPECT_FALSE(errors.empty()) << "no failure reached the pages: " << heard.dump();
  for (const auto& e : errors) {
    SCOPED_TRACE("heard by the pages");
    expect_sentence(e);
  }

  // Nothing of the flight was lost: the airframe folder is as it was, and the flight is on the
  // platform (also a commit whose answer was spoiled), in a pending return whose package is
  // whole, or not taken yet (the booking still this PC's, the track where X-Plane wrote it).
  EXPECT_EQ(contents(folder), folder_before);
  auto pending = local::pending_returns(home);
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_LE(pending->size(), returned ? 0u : 1u);
  for (const auto& [where, entry] : *pending) {
    EXPECT_EQ(sha256::hex(read_text(where / local::package_file_name)), entry.sha256);
  }
  const bool kept = !pending->empty();
  std::printf("the return under spoiled answers: %s; %lld version(s) on the platform; %s\n",
              returned ? "returned" : "ended as a sentence",
              static_cast<long long>(committed_in_flight),
              kept ? "a pending return kept" : "no pending return");
  if (committed_in_flight == 0 && !kept) {
    auto read = state::read(home);
    ASSERT_TRUE(read);
    const auto* record = state::airframe(*read, uuid);
    EXPECT_TRUE(record != nullptr && record->lease) << "the booking was dropped";
    EXPECT_FALSE(fs::is_empty(life.tracks_folder())) << "the flight's track is gone";
  }
  auto held = local::held_conflicts(home);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty()) << "a spoiled answer made the return a conflict";

  // Sound answers again: the next session returns the kept flight, once.
  platform.set_hostile(false);
  const std::size_t again_at = log().size();
  life.cl650();
  ASSERT_EQ(window.invoke("fly_start", fly_args), R"({"value":{"ok":null}})");
  ASSERT_TRUE(wait_until([&] { return log_has("C-GTWA: SimRunning", again_at); }, 60s)) << log();
  life.closed();
  ASSERT_TRUE(wait_until(
      [&] {
        return log_has("INFO  Returned C-GTWA", again_at) ||
               log_has("ERROR session ended", again_at);
      },
      150s));
  EXPECT_TRUE(log_has("INFO  Returned C-GTWA", again_at)) << log().substr(again_at);
  // The flight is one version: the one the kept return commits, or the one the spoiled platform
  // took already, beside which this second evening adds its own.
  EXPECT_EQ(versions_of_flight(), committed_in_flight + 1) << log().substr(again_at);
  if (committed_in_flight == 0 && kept) {
    EXPECT_TRUE(log_has("Resuming", again_at)) << log().substr(again_at);
  }
  pending = local::pending_returns(home);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  EXPECT_EQ(contents(folder), folder_before);
  EXPECT_TRUE(alive(*pid));
}

}  // namespace
}  // namespace tdw
