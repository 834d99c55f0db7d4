// The real program against a platform whose every answer is spoiled in turn (a wrong type, a
// missing field, a body over 20 MiB, a drip, a dropped connection, a redirect to a foreign host):
// its commands answer through the page's bridge with a sentence or a sound answer, the program
// stays up, the airframe folder and the pending return on this PC are left as they were, and once
// the platform answers properly the return it kept commits once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <map>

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
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"

namespace tdw {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::wait_until;

std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    out[fs::relative(e.path(), folder).string()] = read_text(e.path());
  }
  return out;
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
  EXPECT_FALSE(text->empty());
  for (unsigned char ch : *text) EXPECT_GE(ch, 0x20) << *text;
  EXPECT_EQ(text->find("json.exception"), std::string::npos) << *text;
  EXPECT_EQ(text->find("basic_string"), std::string::npos) << *text;
}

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

TEST(ProgramHostile, CommandsAnswerWithSentencesAndTheReturnIsKeptThenCommittedOnce) {
  standin::Options options;
  options.control = true;
  options.seed = test::return_seed();
  standin::Platform platform(options);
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

}  // namespace
}  // namespace tdw
