// The check-out, the fly session and the return against a platform whose every answer is spoiled
// in turn (a wrong type, a missing field, a body over 20 MiB, a drip, a dropped connection, a
// redirect to a foreign host): each attempt ends, as a sentence, nothing on this PC is lost, a
// session keeps its booking through the spoiled answers, and once the platform answers properly
// again the same flow finishes, with exactly one new version for the return.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/api_client.hpp"
#include "support/flow_platform.hpp"
#include "support/return_world.hpp"
#include "support/session_world.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/fly_session.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace sfs = std::filesystem;
namespace api = tdw::api;
namespace flow = tdw::flow;
namespace local = tdw::local;
namespace standin = tdw::standin;
using tdw::test::return_uuid;
using namespace std::chrono_literals;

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

// A client of `url` holding `token` whose requests give up after `deadline_seconds`.
api::ApiClient member_of(const std::string& url, const std::string& token) {
  auto c = tdw::test::client_for(url, token);
  auto rest = api::build_http_client(url, deadline_seconds);
  EXPECT_TRUE(rest);
  if (rest) c.rest_client = *rest;
  return c;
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
  api::ApiClient member(const std::string& token) { return member_of(platform->url(), token); }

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
  auto returned = tdw::test::return_airframe(owner, tdw::test::return_platform_id, owner_airframes,
                                             owner_block);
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

// The fly session with the stand-in X-Plane flying, its platform spoiling answers.
struct HostileSession : ::testing::Test {
  tdw::test::SessionWorld w{tdw::test::return_seed(), "tok-a"};
  sfs::path airframes = w.life.airframes_folder();
  tdw::registry::RegistryBlock block = tdw::test::write_airframe(airframes);
  tdw::state::LocalState state;
  flow::SessionOptions options = flow::session_options();

  HostileSession() {
    w.client.rest_client = member_of(w.platform->url(), "tok-a").rest_client;
    options.spool_folder = w.life.spool_folder();
    w.life.cl650();
  }
  flow::FlowResult<flow::ReturnResult> fly() {
    return flow::fly_session(w.env, state, w.home, airframes, block, options);
  }
  std::vector<standin::Json> platform_leases() const {
    std::vector<standin::Json> out;
    // The copy of the state lives as long as the loop (a range over a temporary's member would not).
    const standin::Json snapshot = w.platform->state();
    for (const auto& [id, lease] : snapshot["leases"].items()) out.push_back(lease);
    return out;
  }
  std::size_t active_leases() const {
    std::size_t n = 0;
    for (const auto& lease : platform_leases()) n += lease["state"] == "active" ? 1 : 0;
    return n;
  }
  std::size_t commits() const {
    std::size_t n = 0;
    for (const auto& r : w.platform->requests())
      n += r.method == "POST" && r.path == "/api/v1/airframes/af-ret/versions" ? 1 : 0;
    return n;
  }
  // The lease this PC holds for the airframe, as state.json has it.
  std::optional<tdw::state::LeaseState> stored_lease() const {
    auto read = tdw::state::read(w.home);
    if (!read) return std::nullopt;
    auto it = read->airframes.find(block.uuid);
    return it == read->airframes.end() ? std::nullopt : it->second.lease;
  }
  // Every text the session reported about a failure reads as a sentence.
  void expect_failures_are_sentences() const {
    for (const auto& e : w.reporter.all<flow::SessionEvent::Offline>()) expect_sentence(e.error);
    for (const auto& e : w.reporter.all<flow::SessionEvent::LiveRefused>())
      expect_sentence(e.error);
    for (const auto& e : w.reporter.all<flow::SessionEvent::MaintenanceRefused>())
      expect_sentence(e.error);
    for (const auto& e : w.reporter.events) expect_sentence(e.text());
  }
  void fly_and_land(std::chrono::seconds close_at) {
    w.sleeper.at(30s, [this] { w.life.airborne(); });
    w.sleeper.at(close_at - 60s, [this] { w.life.on_ground(40); });
    w.sleeper.at(close_at - 30s, [this] { w.life.parked(); });
    w.sleeper.at(close_at, [this] { w.life.closed(); });
  }
};

// Spoiled answers in flight are a connection that comes and goes: the session goes on with its one
// booking, tells each failure, and returns the flight once the platform is sound again.
TEST_F(HostileSession, KeepsItsBookingThroughSpoiledAnswersAndReturnsOnce) {
  w.sleeper.at(20s, [this] { w.platform->set_hostile(true, 1000, 0); });
  w.sleeper.at(200s, [this] { w.platform->set_hostile(false); });
  fly_and_land(400s);
  std::optional<std::int64_t> token_in_flight;
  w.sleeper.at(190s, [this, &token_in_flight] {
    if (auto lease = stored_lease()) token_in_flight = lease->token;
  });

  auto done = fly();
  ASSERT_TRUE(done) << done.error().message() << "\n" << w.reporter.log;
  EXPECT_EQ(done->commit.lease_state, "released");
  EXPECT_EQ(commits(), 1u);
  EXPECT_EQ(w.reporter.all<flow::SessionEvent::LeaseAcquired>().size(), 1u);
  EXPECT_GE(w.reporter.all<flow::SessionEvent::Offline>().size(), 1u) << w.reporter.log;
  expect_failures_are_sentences();
  // The same booking all through the flight, and none left once it was returned.
  ASSERT_TRUE(token_in_flight) << w.reporter.log;
  EXPECT_EQ(*token_in_flight, w.reporter.all<flow::SessionEvent::LeaseAcquired>()[0].token);
  EXPECT_EQ(active_leases(), 0u);
  EXPECT_FALSE(stored_lease());
  auto pending = local::pending_returns(w.home);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
}

// A platform spoiled through the landing: the return fails as a sentence, the booking and the
// flight stay on this PC (the airframe folder as X-Plane left it), and the next return commits it
// once.
TEST_F(HostileSession, AReturnSpoiledAtTheEndKeepsTheFlight) {
  fly_and_land(300s);
  sfs::path folder = airframes / return_uuid;
  std::map<std::string, std::string> landed;
  w.sleeper.at(300s, [&] {
    landed = contents(folder);
    w.platform->set_hostile(true, 1000, 0);
  });
  auto done = fly();
  ASSERT_FALSE(done) << w.reporter.log;
  expect_sentence(done.error().message());
  expect_failures_are_sentences();
  ASSERT_FALSE(landed.empty());
  EXPECT_EQ(contents(folder), landed);
  auto held = local::held_conflicts(w.home);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty()) << "a spoiled answer made the return a conflict";

  w.platform->set_hostile(false);
  const auto versions_before = commits();
  auto again = flow::check_in(w.env, state, w.home, airframes, block, flow::ReturnInput{});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_LE(commits(), versions_before + 1);
  auto list = api::list_versions(w.client, tdw::test::return_platform_id, 50);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->total, 1);
  auto pending = local::pending_returns(w.home);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->empty());
  EXPECT_EQ(active_leases(), 0u);
}

// Starting a session while every answer is spoiled: each start ends as a sentence; what a lost
// answer booked on the platform is this PC's to use, and once answers are sound one session holds
// one booking and returns the flight.
TEST_F(HostileSession, StartsThroughSpoiledAnswersEndAsSentencesThenOneBookingFlies) {
  options.session_limit = 0s;  // a start that gets through ends at its first look at X-Plane
  for (std::uint64_t turn = 0; turn < standin::hostile_shapes; ++turn) {
    SCOPED_TRACE("first shape " + std::to_string(turn));
    w.platform->set_hostile(true, 1000, turn);
    auto done = fly();
    ASSERT_FALSE(done);
    expect_sentence(done.error().message());
    EXPECT_LE(active_leases(), 1u);
  }
  w.platform->set_hostile(false);
  options = flow::session_options();
  options.spool_folder = w.life.spool_folder();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(w.sleeper.elapsed());
  w.sleeper.at(now + 60s, [this] { w.life.parked(); });
  w.sleeper.at(now + 120s, [this] { w.life.closed(); });
  auto done = fly();
  ASSERT_TRUE(done) << done.error().message() << "\n" << w.reporter.log;
  EXPECT_EQ(commits(), 1u);
  EXPECT_EQ(active_leases(), 0u);
  EXPECT_FALSE(stored_lease());
  expect_failures_are_sentences();
}

}  // namespace
