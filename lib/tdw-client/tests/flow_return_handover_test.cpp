// Two PCs of two members hand one airframe back and forth through the stand-in platform's
// program: each checks it out (installing the other's last return) and returns it. The version's
// seq grows by one per return, each side installs exactly what the other returned, and each
// side's upload records list its returns newest first.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "support/return_world.hpp"
#include "support/standin_program.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/sha256.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace sfs = std::filesystem;
namespace flow = tdw::flow;
namespace local = tdw::local;
using tdw::test::return_uuid;

// Every file of a folder by its relative path, with its SHA-256.
std::map<std::string, std::string> digests(const sfs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : sfs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    auto bytes = tdw::fs::read_file(e.path());
    out[sfs::relative(e.path(), folder).generic_string()] = bytes ? tdw::sha256::hex(*bytes) : "";
  }
  return out;
}

// One PC: its companion home, its airframes folder and its member's client.
struct Pc {
  Pc(const sfs::path& root, const std::string& name, const std::string& url,
     const std::string& token)
      : home(root / name / "home"), airframes(root / name / "airframes") {
    client = tdw::test::client_for(url, token);
    // Every CL650 installation has its airframe database, empty until an airframe is added.
    sfs::create_directories(airframes);
    std::ofstream(airframes / "airframe.db") << tdw::conf::write(tdw::conf::ConfMap{}, true);
  }

  [[nodiscard]] sfs::path folder() const { return airframes / std::string(return_uuid); }

  // What the flows of this PC run with: the fake clock and X-Plane closed.
  [[nodiscard]] flow::Env env() {
    return flow::Env{clock,
                     sleeper,
                     stop,
                     client,
                     flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed),
                     flow::quiet_reporter()};
  }

  // The check-out as the program runs it: book the airframe, download the version the lease
  // names and install it, then keep the record.
  void check_out(const tdw::registry::RegistryBlock& block) {
    auto state = tdw::state::read(home);
    ASSERT_TRUE(state);
    auto outcome = flow::check_out(env(), *state, flow::AirframeKey{block.uuid, block.reg},
                                   flow::CheckoutPlaces{home, airframes, std::nullopt}, {});
    ASSERT_TRUE(tdw::state::store_airframe(*state, home, block.uuid));
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_NE(outcome->install.get<flow::InstallOutcome::Installed>(), nullptr)
        << outcome->install.text();
  }

  // A flight: the aircraft's files change, then the return runs and its record is kept.
  flow::ReturnResult fly_and_return(const tdw::registry::RegistryBlock& block, int flight) {
    std::ofstream(folder() / ("flight-" + std::to_string(flight) + ".log")) << "flight " << flight;
    auto state = tdw::state::read(home);
    EXPECT_TRUE(state);
    flow::ReturnInput input;
    auto done = flow::check_in(env(), *state, home, airframes, block, input);
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_TRUE(tdw::state::store_airframe(*state, home, block.uuid));
    if (!done) return {};
    local::UploadedPackage package{done->package->sha256, done->package->bytes,
                                   done->package->manifest};
    EXPECT_TRUE(local::record_upload(home, block.uuid, block.reg, done->commit, package, clock));
    return std::move(*done);
  }

  sfs::path home, airframes;
  tdw::api::ApiClient client;
  tdw::FakeClock clock;
  flow::StopSignal stop;
  flow::ClockSleeper sleeper{clock, stop};
};

TEST(ReturnHandover, TwoPcsHandTheAirframeBackAndForthThreeTimes) {
  tdw::testing::TempDir dir("return-handover");
  const sfs::path seed_file = dir.path() / "seed.json";
  std::ofstream(seed_file) << tdw::test::return_seed().dump();
  tdw::test::StandInProgram platform(seed_file);
  ASSERT_FALSE(platform.url().empty());

  Pc a(dir.path(), "a", platform.url(), "tok-a");  // the owner, whose PC holds the airframe
  Pc b(dir.path(), "b", platform.url(), "tok-b");
  const auto block = tdw::test::write_airframe(a.airframes);
  {
    auto state = tdw::state::read(a.home);
    ASSERT_TRUE(state);
    ASSERT_TRUE(tdw::test::lease_into(a.client, *state, block));
    ASSERT_TRUE(tdw::state::store_airframe(*state, a.home, block.uuid));
  }

  std::int64_t seq = 0;
  int flight = 0;
  Pc* sides[2] = {&a, &b};
  for (int turn = 0; turn < 6; ++turn) {
    SCOPED_TRACE("return " + std::to_string(turn + 1));
    Pc& pc = *sides[turn % 2];
    Pc& other = *sides[(turn + 1) % 2];
    if (turn > 0) {
      pc.check_out(block);
      if (HasFatalFailure()) return;
      EXPECT_EQ(digests(pc.folder()), digests(other.folder()));  // what the other returned
    }
    auto done = pc.fly_and_return(block, ++flight);
    ASSERT_TRUE(done.package);
    EXPECT_EQ(done.commit.version.seq, ++seq);
    EXPECT_EQ(done.commit.lease_state, "released");
    auto pending = local::pending_returns(pc.home);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
    // The platform's newest version is this return's package, byte for byte.
    auto versions = tdw::api::list_versions(other.client, tdw::test::return_platform_id, 1);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->total, seq);
    EXPECT_EQ(versions->items.front().sha256, done.package->sha256);
  }
  for (Pc* pc : sides) {
    auto records = local::list_uploads(pc->home, std::string(return_uuid));
    ASSERT_TRUE(records) << records.error().message();
    std::vector<std::int64_t> seqs;
    for (const auto& r : *records) seqs.push_back(r.version.seq);
    const std::vector<std::int64_t> want =
        pc == &a ? std::vector<std::int64_t>{5, 3, 1} : std::vector<std::int64_t>{6, 4, 2};
    EXPECT_EQ(seqs, want);
  }
}

}  // namespace
