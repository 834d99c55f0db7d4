// The check-out against the stand-in platform running as its own program: a member books a
// returned airframe, its newest version is downloaded with progress, verified, backed up and
// installed with its livery, and recorded in state.json; a second check-out downloads nothing;
// the status rows then show the airframe booked on this PC. And the refusals that matter.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/flow_platform.hpp"
#include "support/http_test_server.hpp"
#include "support/sim_probe.hpp"
#include "support/standin_program.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/conf.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/status.hpp"
#include "tdw/registry.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace api = tdw::api;
namespace flow = tdw::flow;
namespace state = tdw::state;
namespace stdfs = std::filesystem;
using flow::FlowError;

const std::string uuid_a = "a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string uuid_b = "b2b2b2b2b2b2b2b2b2b2b2b2";
const std::string livery_name = "Corvane Blue";

constexpr std::string_view seed = R"({
  "members": [
    {"id": "m-own", "handle": "owner", "name": "Olive Owner", "token": "tok-own"},
    {"id": "m-pilot", "handle": "pilot", "name": "Pat Pilot", "token": "tok-pilot"},
    {"id": "m-other", "handle": "other", "name": "Oscar Other", "token": "tok-other"}
  ],
  "airframes": [
    {"id": "af-a", "owner": "m-own", "name": "Ice Queen", "visibility": "private",
     "join_policy": "closed",
     "identity": {"hs_uuid": "a1a1a1a1a1a1a1a1a1a1a1a1", "reg": "D-CTWA", "msn": 6001,
                  "selcal": "", "livery": "House", "isi_sn": "", "cl650_version": "1.9.3"},
     "members": [{"id": "m-pilot", "role": "pilot"}, {"id": "m-other", "role": "pilot"}]},
    {"id": "af-b", "owner": "m-own", "name": "Never Flown", "visibility": "private",
     "join_policy": "closed",
     "identity": {"hs_uuid": "b2b2b2b2b2b2b2b2b2b2b2b2", "reg": "D-CTWB", "msn": 6002,
                  "selcal": "", "livery": "", "isi_sn": "", "cl650_version": "1.9.3"},
     "members": [{"id": "m-pilot", "role": "pilot"}]}
  ]
})";

std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CheckOut : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "seed.json") << seed;
    platform_ = std::make_unique<tdw::test::StandInProgram>(dir_.path() / "seed.json");
    ASSERT_TRUE(platform_->url().starts_with("http://127.0.0.1:")) << platform_->url();
    owner_ = client("tok-own");
    pilot_ = client("tok-pilot");

    // The owner returns the airframe once, and shares its livery.
    block_ = tdw::test::write_airframe(owner_airframes_, uuid_a, "D-CTWA", 8, 64 * 1024);
    auto version = tdw::test::return_airframe(owner_, "af-a", owner_airframes_, block_);
    ASSERT_TRUE(version.has_value()) << version.error().message();
    version_ = *version;
    auto shared = tdw::test::share_livery(owner_, "af-a", dir_.path() / "owner", livery_name);
    ASSERT_TRUE(shared.has_value()) << shared.error().message();

    // This PC: an X-Plane with an empty airframe database.
    stdfs::create_directories(places_.airframes);
    std::ofstream(places_.airframes / "airframe.db") << tdw::conf::write({}, true);
    stdfs::create_directories(*places_.aircraft);
    ASSERT_TRUE(platform_->control("DELETE", "requests").has_value());
  }

  api::ApiClient client(const std::string& token) {
    auto c = api::new_client(platform_->url(), token);
    EXPECT_TRUE(c.has_value());
    return *c;
  }

  flow::Env env(const api::ApiClient& client, flow::ProbeFactory probes = closed()) {
    return flow::Env{clock_, sleeper_, stop_, client, std::move(probes), reporter_};
  }

  static flow::ProbeFactory closed() {
    return flow::fixed_probe_factory(tdw::simwatch::FixedProbe::Form::Closed);
  }

  // The paths of the requests the platform has received since the last look.
  std::vector<std::string> requests() {
    auto body = platform_->control("GET", "requests");
    std::vector<std::string> out;
    if (!body) return out;
    auto list = tdw::json::parse(*body);
    if (!list || !list->as_array()) return out;
    for (const auto& r : *list->as_array()) {
      const auto* method = r.find("method");
      const auto* path = r.find("path");
      if (method && path && method->as_string() && path->as_string()) {
        out.push_back(*method->as_string() + " " + *path->as_string());
      }
    }
    (void)platform_->control("DELETE", "requests");
    return out;
  }

  static bool any_starts_with(const std::vector<std::string>& list, std::string_view prefix) {
    for (const auto& s : list) {
      if (s.starts_with(prefix)) return true;
    }
    return false;
  }

  tdw::testing::TempDir dir_{"tdw-checkout"};
  std::unique_ptr<tdw::test::StandInProgram> platform_;
  api::ApiClient owner_;
  api::ApiClient pilot_;
  stdfs::path owner_airframes_ = dir_.path() / "owner" / "airframes";
  tdw::registry::RegistryBlock block_;
  api::VersionSummary version_;
  flow::CheckoutPlaces places_{dir_.path() / "home",
                               dir_.path() / "X-Plane 12" / "Output" / "CL650" / "airframes",
                               dir_.path() / "X-Plane 12" / "Aircraft" / "CL650"};
  // The check-out waits for nothing; its time stamps (installed_at, the backup's name) must be the
  // real time, as the files' modification times it is compared with are.
  tdw::Clock& clock_ = tdw::SystemClock::instance();
  flow::StopSignal stop_;
  flow::RealSleeper sleeper_{stop_};
  tdw::test::RecordingReporter reporter_;
  const flow::AirframeKey key_a_{uuid_a, "D-CTWA"};
};

TEST_F(CheckOut, BooksInstallsRecordsAndThenFindsItInPlace) {
  auto local = state::read(places_.home).value();
  auto outcome = flow::check_out(env(pilot_), local, key_a_, places_, {.set_last_used = true});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();

  // Booked: the lease is in the state, with the booked version's seq.
  ASSERT_TRUE(outcome->lease.token.has_value());
  const auto& record = local.airframes.at(uuid_a);
  EXPECT_EQ(record.platform_id, "af-a");
  EXPECT_EQ(record.platform_name, "Ice Queen");
  ASSERT_TRUE(record.lease.has_value());
  EXPECT_EQ(record.lease->token, *outcome->lease.token);
  EXPECT_EQ(record.flown_seq, version_.seq);

  // Installed: the owner's files, registered and marked as the last used airframe, backed up.
  const auto* installed = outcome->install.get<flow::InstallOutcome::Installed>();
  ASSERT_NE(installed, nullptr) << outcome->install.text();
  EXPECT_EQ(installed->version.id, version_.id);
  EXPECT_EQ(installed->folder, places_.airframes / uuid_a);
  EXPECT_EQ(installed->files, 9u);
  EXPECT_TRUE(installed->last_used);
  EXPECT_TRUE(stdfs::is_directory(installed->backup));
  EXPECT_TRUE(installed->backup.string().starts_with((places_.home / "backups").string()));
  EXPECT_EQ(slurp(places_.airframes / uuid_a / "avionics" / "file3.bin"),
            slurp(owner_airframes_ / uuid_a / "avionics" / "file3.bin"));
  auto db = tdw::registry::read_airframe_db(places_.airframes / "airframe.db");
  ASSERT_TRUE(db.has_value());
  ASSERT_EQ(db->blocks.size(), 1u);
  EXPECT_EQ(db->blocks[0].uuid, uuid_a);
  EXPECT_EQ(db->last_afm, 0u);
  ASSERT_TRUE(record.installed.has_value());
  EXPECT_EQ(record.installed->version_id, version_.id);
  EXPECT_EQ(record.installed->sha256, version_.sha256);
  EXPECT_EQ(record.installed->bytes, version_.bytes);
  EXPECT_EQ(record.installed->hashes.size(), 9u);

  // The livery is in place.
  const auto* painted = outcome->livery.get<flow::LiveryOutcome::Installed>();
  ASSERT_NE(painted, nullptr) << outcome->livery.text();
  EXPECT_EQ(painted->name, livery_name);
  EXPECT_EQ(slurp(*places_.aircraft / "liveries" / livery_name / "livery.txt"),
            "painted " + livery_name + "\n");
  EXPECT_TRUE(stdfs::is_empty(places_.home / "tmp"));

  // "transfer" progress of both downloads, up to their whole size.
  std::uint64_t package_done = 0, package_total = 0;
  bool livery_progress = false;
  for (const auto& p : reporter_.progress()) {
    EXPECT_EQ(p.hs_uuid, uuid_a);
    EXPECT_EQ(p.direction, flow::TransferDirection::download);
    if (p.what == flow::TransferWhat::package) {
      EXPECT_GE(p.done, package_done);
      package_done = p.done;
      package_total = p.total;
    }
    if (p.what == flow::TransferWhat::livery) livery_progress = true;
  }
  EXPECT_EQ(package_done, static_cast<std::uint64_t>(*version_.bytes));
  EXPECT_EQ(package_total, package_done);
  EXPECT_TRUE(livery_progress);

  // The caller stores the record; the state file then holds it whole.
  ASSERT_TRUE(state::store_airframe(local, places_.home, uuid_a, clock_).has_value());
  auto stored = state::read(places_.home).value();
  EXPECT_EQ(stored.airframes.at(uuid_a), record);
  (void)requests();

  // A second check-out finds the version in place and downloads nothing.
  auto again = flow::check_out(env(pilot_), stored, key_a_, places_, {});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  const auto* in_place = again->install.get<flow::InstallOutcome::AlreadyInstalled>();
  ASSERT_NE(in_place, nullptr) << again->install.text();
  EXPECT_FALSE(in_place->last_used);
  EXPECT_NE(again->livery.get<flow::LiveryOutcome::Present>(), nullptr) << again->livery.text();
  auto seen = requests();
  EXPECT_FALSE(any_starts_with(seen, "GET /o/"));
  EXPECT_FALSE(any_starts_with(seen, "GET /api/v1/versions/"));
  EXPECT_EQ(stored.airframes.at(uuid_a).lease->token, *again->lease.token);  // the same lease

  // The status rows show the airframe booked on this PC.
  stored.user = tdw::condition::UserRef{"m-pilot", "pilot", "Pat Pilot", "", std::nullopt};
  auto lists = flow::list_airframes_all_scopes(pilot_);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  EXPECT_TRUE(tdw::local::state_airframes(stored, *lists).empty());  // the lease is ours
  auto rows = tdw::local::collect_rows(places_.airframes, db->blocks, *lists, stored);
  ASSERT_EQ(rows.size(), 2u);  // this PC's airframe, then af-b of the member list
  const auto& row = rows[0];
  EXPECT_EQ(row.uuid, uuid_a);
  EXPECT_EQ(row.classification, tdw::local::Classification::shared_with_me);
  EXPECT_TRUE(row.on_machine);
  EXPECT_TRUE(row.is_parked);
  EXPECT_FALSE(row.changed_since_install);
  ASSERT_TRUE(row.local.has_value() && row.local->lease.has_value());
  ASSERT_TRUE(row.platform.has_value() && row.platform->lease.has_value());
  EXPECT_EQ(row.platform->lease->holder.id, "m-pilot");
  EXPECT_EQ(rows[1].uuid, uuid_b);
  EXPECT_FALSE(rows[1].on_machine);
}

// Another pilot returns the airframe without changing it: entry 2 holds the same bytes as entry 1,
// which this PC has installed. Booking entry 2 downloads nothing, and the state then names entry 2
// as the one installed, so that the pages read the booked entry.
TEST_F(CheckOut, AnotherEntryOfTheSameBytesIsRecordedAsTheOneInstalled) {
  auto local = state::read(places_.home).value();
  auto first = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_NE(first->install.get<flow::InstallOutcome::Installed>(), nullptr);
  ASSERT_TRUE(state::store_airframe(local, places_.home, uuid_a, clock_).has_value());
  const state::InstalledState entry_1 = *local.airframes.at(uuid_a).installed;
  ASSERT_EQ(entry_1.seq, version_.seq);
  const auto lease = *local.airframes.at(uuid_a).lease;
  ASSERT_TRUE(api::release_lease(pilot_, lease.id, lease.token, std::nullopt).has_value());

  auto second = tdw::test::return_airframe(client("tok-other"), "af-a", owner_airframes_, block_);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  ASSERT_GT(second->seq, version_.seq);
  ASSERT_EQ(second->sha256, version_.sha256) << "the same bytes";
  (void)requests();

  auto stored = state::read(places_.home).value();
  auto booked = flow::check_out(env(pilot_), stored, key_a_, places_, {});
  ASSERT_TRUE(booked.has_value()) << booked.error().message();
  const auto* in_place = booked->install.get<flow::InstallOutcome::AlreadyInstalled>();
  ASSERT_NE(in_place, nullptr) << booked->install.text();
  EXPECT_EQ(in_place->version.id, second->id);
  EXPECT_FALSE(any_starts_with(requests(), "GET /api/v1/versions/"));

  ASSERT_TRUE(state::store_airframe(stored, places_.home, uuid_a, clock_).has_value());
  const auto record = state::read(places_.home).value().airframes.at(uuid_a);
  EXPECT_EQ(record.flown_seq, second->seq);
  ASSERT_TRUE(record.installed.has_value());
  EXPECT_EQ(record.installed->version_id, second->id);
  EXPECT_EQ(record.installed->seq, second->seq);
  EXPECT_EQ(record.installed->sha256, *second->sha256);
  // The files are the ones put in place with entry 1, at that time.
  EXPECT_EQ(record.installed->bytes, entry_1.bytes);
  EXPECT_EQ(record.installed->installed_at, entry_1.installed_at);
  EXPECT_EQ(record.installed->hashes, entry_1.hashes);
}

// A PC that flew the airframe and came back after its booking ran out: booking it again never
// installs the platform's version over the flight that was not returned. The folder is kept as it
// is, the pilot is booked and told; a return of it waiting in the outbox keeps it too.
TEST_F(CheckOut, AFlightThatWasNotReturnedIsNeverInstalledOver) {
  auto local = state::read(places_.home).value();
  auto first = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_NE(first->install.get<flow::InstallOutcome::Installed>(), nullptr);
  // The flight changes the airframe's files; the PC dies, and the booking runs out.
  const stdfs::path flown = places_.airframes / uuid_a / "avionics" / "file3.bin";
  const std::string installed_bytes = slurp(flown);
  std::ofstream(flown, std::ios::binary) << "hobbs = 5400\n";
  const auto lease = *local.airframes.at(uuid_a).lease;
  ASSERT_TRUE(api::release_lease(pilot_, lease.id, lease.token, std::nullopt).has_value());
  (void)requests();

  auto again = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_FALSE(again.has_value());
  const auto* kept = again.error().get<FlowError::UnreturnedFlight>();
  ASSERT_NE(kept, nullptr) << again.error().message();
  EXPECT_EQ(again.error().message(),
            "D-CTWA holds a flight of this PC that was not returned (its files changed since "
            "entry " +
                std::to_string(version_.seq) +
                " was put in place); nothing was installed over it. The aircraft is booked for "
                "you: open it in X-Plane and close X-Plane parked, and that flight is returned");
  EXPECT_EQ(slurp(flown), "hobbs = 5400\n");
  // Booked anew, so that the flight can be returned; nothing was downloaded.
  ASSERT_TRUE(local.airframes.at(uuid_a).lease.has_value());
  EXPECT_NE(local.airframes.at(uuid_a).lease->id, lease.id);
  auto seen = requests();
  EXPECT_TRUE(any_starts_with(seen, "POST /api/v1/airframes/af-a/lease"));
  EXPECT_FALSE(any_starts_with(seen, "GET /api/v1/versions/"));
  EXPECT_FALSE(any_starts_with(seen, "GET /o/"));

  // The files as installed, but the flight's return waits in the outbox: still kept.
  std::ofstream(flown, std::ios::binary) << installed_bytes;
  tdw::local::Entry entry;
  entry.id = "2026-12-16T190000Z-a1a1a1a1";
  entry.hs_uuid = uuid_a;
  entry.reg = "D-CTWA";
  entry.metadata.uuid = uuid_a;
  entry.metadata.reg = "D-CTWA";
  auto pending = tdw::local::write_package_file(places_.home, entry, std::vector<std::uint8_t>{});
  ASSERT_TRUE(pending.has_value()) << pending.error().message();
  again = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message().find("(its return waits in " + pending->string() + ")"),
            std::string::npos)
      << again.error().message();

  // Once nothing of this PC waits, the version in place is found as ever.
  stdfs::remove_all(*pending);
  again = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_NE(again->install.get<flow::InstallOutcome::AlreadyInstalled>(), nullptr);
}

TEST_F(CheckOut, HeldByAnotherPilot) {
  auto other = client("tok-other");
  auto theirs = api::request_lease(other, "af-a");
  ASSERT_TRUE(theirs.has_value());
  auto local = state::LocalState{};
  auto outcome = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "D-CTWA is with Oscar Other until " + theirs->expires_at);
  EXPECT_FALSE(local.airframes.at(uuid_a).lease.has_value());
  EXPECT_FALSE(stdfs::exists(places_.airframes / uuid_a));
}

TEST_F(CheckOut, NeverReturnedTakesNoLease) {
  auto local = state::LocalState{};
  auto outcome = flow::check_out(env(pilot_), local, {uuid_b, "D-CTWB"}, places_, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<FlowError::NeverReturned>()) << outcome.error().message();
  EXPECT_FALSE(any_starts_with(requests(), "POST /api/v1/airframes/af-b/lease"));
  EXPECT_FALSE(local.airframes.at(uuid_b).lease.has_value());
}

TEST_F(CheckOut, XPlaneRunningKeepsTheBookingAndInstallsNothing) {
  tdw::standin::StandInXPlane xplane;  // the CL650 loaded
  // The probe's budget runs on a still clock: each wait gets all of it, so a busy machine that
  // is slow to schedule the stand-in is not taken for an X-Plane that does not answer. No X-Plane
  // process is listed: only the web API tells that it runs.
  tdw::FakeClock still;
  tdw::test::ProbeOfStandIn probes;
  flow::ProbeFactory running = [&] { return probes.make(xplane, still); };
  auto local = state::LocalState{};
  auto outcome = flow::check_out(env(pilot_, running), local, key_a_, places_, {});
  ASSERT_FALSE(outcome.has_value());
  const auto* waits = outcome.error().get<FlowError::InstallWaitsForSim>();
  ASSERT_NE(waits, nullptr) << outcome.error().message();
  EXPECT_EQ(waits->seq, static_cast<std::uint64_t>(version_.seq));
  // Booked all the same, and nothing was asked of the store or written.
  EXPECT_TRUE(local.airframes.at(uuid_a).lease.has_value());
  auto seen = requests();
  EXPECT_FALSE(any_starts_with(seen, "GET /api/v1/versions/"));
  EXPECT_FALSE(any_starts_with(seen, "GET /o/"));
  EXPECT_FALSE(stdfs::exists(places_.airframes / uuid_a));
  EXPECT_FALSE(stdfs::exists(places_.home / "backups"));

  // With another aircraft loaded it installs.
  xplane.load_aircraft("B738");
  auto later = flow::check_out(env(pilot_, running), local, key_a_, places_, {});
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_NE(later->install.get<flow::InstallOutcome::Installed>(), nullptr);
}

TEST_F(CheckOut, AnAnnouncedSizeOverThePackageLimitIsRefusedBeforeReading) {
  const std::string inject = R"({"method": "GET", "path": "/api/v1/versions/*/download-url",
    "status": 200, "body": {"url": ")" +
                             platform_->url() + R"(/store/nothing", "method": "GET",
    "headers": [], "bytes": 20971521, "sha256": "00", "expires_at": "2099-01-01T00:00:00Z"}})";
  ASSERT_TRUE(platform_->control("POST", "inject", inject).has_value());
  auto local = state::LocalState{};
  auto outcome = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_FALSE(outcome.has_value());
  ASSERT_TRUE(outcome.error().is<FlowError::Api>());
  EXPECT_EQ(outcome.error().message(),
            "unexpected answer 200 from " + platform_->url() + "/api/v1/versions/" + version_.id +
                "/download-url: the platform announces a package of 20971521 bytes, more than "
                "the 20971520 bytes a package may have");
  EXPECT_FALSE(any_starts_with(requests(), "GET /store/"));
  EXPECT_FALSE(stdfs::exists(places_.home / "backups"));
  EXPECT_TRUE(local.airframes.at(uuid_a).lease.has_value());
}

TEST_F(CheckOut, AWrongDigestInstallsNothing) {
  auto listed = api::list_versions(pilot_, "af-a", 50);
  ASSERT_TRUE(listed.has_value());
  listed->items.front().sha256 = std::string(64, 'e');
  const std::string inject = R"({"method": "GET", "path": "/api/v1/airframes/af-a/versions",
    "status": 200, "body": )" +
                             tdw::json::write_compact(*listed) + "}";
  ASSERT_TRUE(platform_->control("POST", "inject", inject).has_value());
  auto local = state::LocalState{};
  auto outcome = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<FlowError::Install>());
  EXPECT_TRUE(outcome.error().message().starts_with("the download of version " +
                                                    std::to_string(version_.seq) +
                                                    " does not match the platform's hash"))
      << outcome.error().message();
  EXPECT_FALSE(stdfs::exists(places_.airframes / uuid_a));
  EXPECT_FALSE(stdfs::exists(places_.home / "backups"));
  EXPECT_FALSE(local.airframes.at(uuid_a).installed.has_value());
}

// A byte damaged in a file of the package, with the platform announcing the damaged package's
// hash: only the entries' own digests, taken as the bytes arrive, can find it. Nothing is backed
// up or installed, and the lease stays booked.
TEST_F(CheckOut, ADamagedEntryFoundAsItArrivesInstallsNothing) {
  auto grant = api::version_download_url(pilot_, version_.id);
  ASSERT_TRUE(grant.has_value()) << grant.error().message();
  auto stored = api::download_package(pilot_, *grant);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  auto damaged = *stored;
  damaged[damaged.size() / 2] ^= 0x20;  // within the noise of a file near the middle
  tdw::test::HttpTestServer store;
  store.always(tdw::test::Reply::text(200, "application/octet-stream",
                                      std::string(damaged.begin(), damaged.end())));

  auto listed = api::list_versions(pilot_, "af-a", 50);
  ASSERT_TRUE(listed.has_value());
  listed->items.front().sha256 = tdw::sha256::hex(std::string(damaged.begin(), damaged.end()));
  const std::string inject =
      R"([{"method": "GET", "path": "/api/v1/airframes/af-a/versions", "status": 200, "body": )" +
      tdw::json::write_compact(*listed) +
      R"(}, {"method": "GET", "path": "/api/v1/versions/*/download-url", "status": 200,
       "body": {"url": ")" +
      store.base_url() + R"(/damaged", "method": "GET", "headers": [], "bytes": )" +
      std::to_string(damaged.size()) +
      R"(, "sha256": "00", "expires_at": "2099-01-01T00:00:00Z"}}])";
  ASSERT_TRUE(platform_->control("POST", "inject", inject).has_value());

  auto local = state::LocalState{};
  auto outcome = flow::check_out(env(pilot_), local, key_a_, places_, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<FlowError::Install>());
  EXPECT_TRUE(outcome.error().message().starts_with("the package is not valid: "))
      << outcome.error().message();
  EXPECT_FALSE(stdfs::exists(places_.airframes / uuid_a));
  EXPECT_FALSE(stdfs::exists(places_.home / "backups"));
  EXPECT_FALSE(local.airframes.at(uuid_a).installed.has_value());
  EXPECT_TRUE(local.airframes.at(uuid_a).lease.has_value());
}

TEST_F(CheckOut, AnAirframeUuidThatIsNoFolderNameIsRefused) {
  auto local = state::LocalState{};
  for (std::string bad : {"../a1a1a1a1a1a1a1a1a1a1a1", "A1A1A1A1A1A1A1A1A1A1A1A1", ""}) {
    auto outcome = flow::check_out(env(pilot_), local, {bad, "D-CTWA"}, places_, {});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().is<FlowError::UnknownAirframe>()) << bad;
  }
  EXPECT_TRUE(requests().empty());
}

}  // namespace
