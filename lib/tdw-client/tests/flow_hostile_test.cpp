// The check-out and the return against a platform whose every answer is spoiled in turn (a wrong
// type, a missing field, a body over 20 MiB, a drip, a dropped connection, a redirect to a foreign
// host): each attempt ends, as a sentence, nothing on this PC is lost, and once the platform
// answers properly again the same flow finishes, with exactly one new version for the return.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/api_client.hpp"
#include "support/flow_platform.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/standin/platform.hpp"

namespace {

namespace sfs = std::filesystem;
namespace api = tdw::api;
namespace flow = tdw::flow;
namespace local = tdw::local;
namespace standin = tdw::standin;
using tdw::test::return_uuid;

// Each spoiled answer costs at most this long: a drip is cut off by the client's deadline.
constexpr std::uint64_t deadline_seconds = 2;

// A sentence a pilot can read: something in it, no control characters, no raw exception names.
void expect_sentence(const std::string& text) {
  EXPECT_FALSE(text.empty());
  for (unsigned char ch : text) EXPECT_GE(ch, 0x20) << text;
  EXPECT_EQ(text.find("basic_string"), std::string::npos) << text;
  EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> contents(const sfs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[sfs::relative(e.path(), folder).string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return out;
}

class HostilePlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.control = true;
    options.seed = tdw::test::return_seed();
    platform = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform->start());
  }

  // A member's client whose requests give up after `deadline_seconds`.
  api::ApiClient member(const std::string& token) {
    auto c = tdw::test::client_for(platform->url(), token);
    auto rest = api::build_http_client(platform->url(), deadline_seconds);
    EXPECT_TRUE(rest);
    if (rest) c.rest_client = *rest;
    return c;
  }

  std::int64_t versions(const api::ApiClient& c) {
    platform->set_hostile(false);
    auto list = api::list_versions(c, tdw::test::return_platform_id, 50);
    return list ? list->total : -1;
  }

  tdw::testing::TempDir dir{"hostile"};
  std::unique_ptr<standin::Platform> platform;
  tdw::FakeClock clock;
  flow::StopSignal stop;
  flow::ClockSleeper sleeper{clock, stop};
};

TEST_F(HostilePlatform, ACheckOutEndsWithASentenceAndSucceedsOnceAnswersAreSound) {
  // The owner's return gives the airframe a version to install.
  const auto owner = member("tok-a");
  const auto owner_airframes = dir.path() / "owner";
  auto owner_block = tdw::test::write_airframe(owner_airframes, std::string(return_uuid),
                                               std::string(tdw::test::return_reg), 6, 16 * 1024);
  auto returned = tdw::test::return_airframe(owner, tdw::test::return_platform_id,
                                             owner_airframes, owner_block);
  ASSERT_TRUE(returned) << returned.error().message();

  const auto pilot = member("tok-b");
  flow::CheckoutPlaces places{dir.path() / "home", dir.path() / "xp" / "airframes",
                              dir.path() / "xp" / "CL650"};
  sfs::create_directories(places.airframes);
  std::ofstream(places.airframes / "airframe.db") << tdw::conf::write({}, true);
  sfs::create_directories(*places.aircraft);
  const flow::AirframeKey key{std::string(return_uuid), std::string(tdw::test::return_reg)};
  tdw::test::RecordingReporter reporter;
  auto probes = flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
  flow::Env env{clock, sleeper, stop, pilot, probes, reporter};

  tdw::state::LocalState state;
  for (std::uint64_t turn = 0; turn < standin::hostile_shapes; ++turn) {
    SCOPED_TRACE("first shape " + std::to_string(turn));
    platform->set_hostile(true, 1000, turn);
    auto outcome = flow::check_out(env, state, key, places, {});
    if (!outcome) {
      expect_sentence(outcome.error().message());
      // Nothing half installed: no folder, or the whole version.
      EXPECT_FALSE(sfs::exists(places.airframes / return_uuid) &&
                   contents(places.airframes / return_uuid) !=
                       contents(owner_airframes / return_uuid));
    }
  }

  platform->set_hostile(false);
  auto outcome = flow::check_out(env, state, key, places, {});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(contents(places.airframes / return_uuid), contents(owner_airframes / return_uuid));
}

TEST_F(HostilePlatform, AReturnIsKeptThroughSpoiledAnswersAndCommittedOnce) {
  const auto pilot = member("tok-a");
  const auto home = dir.path() / "home";
  const auto airframes = dir.path() / "airframes";
  auto block = tdw::test::write_airframe(airframes);
  tdw::state::LocalState state;
  auto leased = tdw::test::lease_into(pilot, state, block);
  ASSERT_TRUE(leased) << leased.error().message();
  const auto before = contents(airframes / return_uuid);
  const auto versions_before = versions(pilot);

  tdw::test::CheckinRecorder reporter;
  auto probes = flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
  flow::Env env{clock, sleeper, stop, pilot, probes, reporter};
  flow::ReturnInput input;

  bool returned = false;
  for (std::uint64_t turn = 0; turn < standin::hostile_shapes && !returned; ++turn) {
    SCOPED_TRACE("first shape " + std::to_string(turn));
    platform->set_hostile(true, 1000, turn);
    auto done = flow::check_in(env, state, home, airframes, block, input);
    if (done) {
      returned = true;
      break;
    }
    expect_sentence(done.error().message());
    // The flight is on this PC still: in the airframe folder as it was, and in the pending return.
    ASSERT_TRUE(sfs::exists(airframes / return_uuid));
    EXPECT_EQ(contents(airframes / return_uuid), before);
    auto pending = local::pending_returns(home);
    ASSERT_TRUE(pending) << pending.error().message();
    auto held = local::held_conflicts(home);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_TRUE(held->empty()) << "a spoiled answer made the return a conflict";
  }

  platform->set_hostile(false);
  if (!returned) {
    auto done = flow::check_in(env, state, home, airframes, block, input);
    ASSERT_TRUE(done) << done.error().message();
  }
  EXPECT_EQ(versions(pilot), versions_before + 1);
  auto pending = local::pending_returns(home);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  auto held = local::held_conflicts(home);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

}  // namespace
