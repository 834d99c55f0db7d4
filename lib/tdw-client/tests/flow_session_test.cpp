// The flows' shared helpers: time stamps, lease lookups, the bookkeeping of a commit, the checks
// before a return, the error tests and the path-component checks.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace flow = tdw::flow;
namespace api = tdw::api;
namespace state = tdw::state;
using flow::FlowError;
using namespace std::chrono_literals;

// These tests call the tdw::flow helpers on small states built by hand, with no server or
// simulator: most put an airframe record into a fresh LocalState, call a helper and read the
// record back. The block_of helper fills in only the uuid and registration. The uuid is the key
// into the airframes map, while the registration is what messages show. Times come from a
// FakeClock standing at 2026-01-01T00:00:00Z, so expected stamps and differences are fixed
// numbers. Tables pass each row's input to its assertion as the failure text.
tdw::registry::RegistryBlock block_of(std::string uuid, std::string reg) {
  tdw::registry::RegistryBlock b;
  b.uuid = std::move(uuid);
  b.reg = std::move(reg);
  return b;
}

TEST(FlowSession, Rfc3339Times) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The accepted 2026 rows name one instant, 1767225600, in different spellings: 02:00 at +02:00
  // and 23:30 the evening before at -00:30 are both midnight UTC. A missing offset, an offset
  // without its colon, a dot without digits, hour 24 and trailing text are refused. February 29
  // passes in 2024, a leap year, and fails in 2025.
  const std::vector<Case> cases = {
      {"2026-01-01T00:00:00Z", 1767225600},       {"2026-01-01t00:00:00z", 1767225600},
      {"2026-01-01 00:00:00Z", 1767225600},       {"2026-01-01T02:00:00+02:00", 1767225600},
      {"2025-12-31T23:30:00-00:30", 1767225600},  {"2026-01-01T00:00:00.999Z", 1767225600},
      {"2024-02-29T12:00:00Z", 1709208000},       {"2026-01-01", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},     {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},    {"2026-01-01T00:00:00+0200", std::nullopt},
      {"2026-01-01T00:00:00Zjunk", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(flow::rfc3339_seconds(c.text), c.seconds) << c.text;
}

// The fraction has to survive until the difference is taken. For 23:59:58.1 the difference to
// midnight is -1.9, which becomes -1; dropping the fraction of the stamp first, as rfc3339_seconds
// does, would give -2.
TEST(FlowSession, SecondsUntilDropsTheFractionTowardZero) {
  tdw::FakeClock clock;  // 2026-01-01T00:00:00Z
  EXPECT_EQ(flow::seconds_until("2026-01-01T00:00:01.9Z", clock), 1);
  EXPECT_EQ(flow::seconds_until("2025-12-31T23:59:58.1Z", clock), -1);
  // 02:10 at +02:00 is 00:10 UTC, ten minutes after the clock's time, hence 600.
  EXPECT_EQ(flow::seconds_until("2026-01-01T02:10:00+02:00", clock), 600);
  EXPECT_EQ(flow::seconds_until("2026-01-01", clock), std::nullopt);
}

TEST(FlowSession, LeaseLookups) {
  state::LocalState s;
  state::airframe_entry(s, "aa00", "af-1", "D-CTWA");
  const flow::AirframeKey key{"aa00", "D-CTWA"};
  // The record exists but holds no lease, which is an error and not an empty value. The message
  // names the registration from the key, so the user sees the aircraft and not its uuid.
  auto none = flow::lease_of(s, key);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "D-CTWA is not yours on this PC; book it first");
  // An airframe without a record gives an error too; the lookup must not assume that the uuid is
  // in the map.
  EXPECT_FALSE(flow::lease_of(s, {"zz00", "D-XXXX"}).has_value());

  // LeaseState is filled by position: id, token, start, expiry, then two more values. The fourth
  // is what lease_expires_at hands back below, so reordering the fields would silently change what
  // these tests check.
  s.airframes.at("aa00").lease =
      state::LeaseState{"l-1", 5, "2026-01-01T00:00:00Z", "2026-01-01T01:00:00Z", "x", {}};
  EXPECT_EQ(flow::session_lease(s, block_of("aa00", "D-CTWA")).value().id, "l-1");
  EXPECT_EQ(flow::lease_expires_at(s, "aa00"), "2026-01-01T01:00:00Z");
  flow::forget_lease(s, block_of("aa00", "D-CTWA"));
  // Only the lease goes. The airframe's record stays in the map; at() would throw if forget_lease
  // had erased it.
  EXPECT_FALSE(s.airframes.at("aa00").lease.has_value());
  EXPECT_EQ(flow::lease_expires_at(s, "aa00"), std::nullopt);
}

TEST(FlowSession, RecordCommit) {
  tdw::FakeClock clock;
  api::CommitResponse commit;
  commit.version.id = "v-9";
  commit.version.seq = 9;
  tdw::local::Entry entry;
  entry.sha256 = "ab";
  // This is the largest unsigned 64-bit value, which the signed byte count of the installed
  // version cannot hold. record_commit has to clamp it to the signed maximum, as checked below,
  // since a plain conversion would give -1.
  entry.bytes = ~std::uint64_t{0};
  entry.hashes = {{"state.bin", "cd"}};

  struct Case {
    const char* lease_state;
    bool keeps_lease;
  };
  // Only the exact text "active" keeps the lease. "Active" with a capital ends it just as "ended"
  // does, so the comparison must stay case-sensitive. The state is built anew for each row because
  // a dropped lease would carry over.
  for (const auto& c : std::vector<Case>{{"active", true}, {"Active", false}, {"ended", false}}) {
    state::LocalState s;
    state::airframe_entry(s, "aa00", "af-1", "D-CTWA").lease =
        state::LeaseState{"l-1", 5, "a", "b", "c", {}};
    commit.lease_state = c.lease_state;
    flow::record_commit(s, block_of("aa00", "D-CTWA"), commit, &entry, clock);
    const auto& r = s.airframes.at("aa00");
    EXPECT_EQ(r.lease.has_value(), c.keeps_lease) << c.lease_state;
    EXPECT_EQ(r.last_checkin_seq, 9);
    ASSERT_TRUE(r.installed.has_value());
    EXPECT_EQ(r.installed->version_id, "v-9");
    EXPECT_EQ(r.installed->bytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(r.installed->installed_at, "2026-01-01T00:00:00Z");
    EXPECT_EQ(r.installed->hashes, entry.hashes);
  }
  // Without an entry the installed version stays; without a record nothing happens.
  state::LocalState s;
  state::airframe_entry(s, "aa00", "af-1", "D-CTWA");
  commit.lease_state = "active";
  flow::record_commit(s, block_of("aa00", "D-CTWA"), commit, nullptr, clock);
  EXPECT_FALSE(s.airframes.at("aa00").installed.has_value());
  // The uuid bb00 has no record. The size check that follows shows that record_commit looks the
  // airframe up without inserting it, which operator[] on the map would do.
  flow::record_commit(s, block_of("bb00", "D-CTWB"), commit, nullptr, clock);
  EXPECT_EQ(s.airframes.size(), 1u);
}

TEST(FlowSession, CollectionsNeedAParsableLeaseStart) {
  tdw::testing::TempDir dir("tdw-session");
  state::LocalState s;
  // The third value is the lease's start, here text that is no time. Without a start the helpers
  // cannot tell which recorded events belong to this booking, so they must return nothing instead
  // of everything.
  state::airframe_entry(s, "aa00", "af-1", "D-CTWA").lease =
      state::LeaseState{"l-1", 5, "not a time", "b", "c", {}};
  const auto block = block_of("aa00", "D-CTWA");
  const std::optional<std::filesystem::path> spool = dir.path() / "Output/Tandemwing/events";
  std::filesystem::create_directories(*spool);
  // The spool holds a sample with a position, so the empty results below are due to the lease
  // start and not to an empty folder.
  std::ofstream(*spool / "a.jsonl")
      << R"({"t":1767225600,"sim_t":1,"type":"sample","data":{"lat":1,"lon":2}})"
      << "\n";
  EXPECT_EQ(flow::session_start(s, block), std::nullopt);
  EXPECT_TRUE(flow::collect_spool_events(s, block, spool).empty());
  EXPECT_FALSE(flow::collect_track(s, block, spool).has_value());
  EXPECT_FALSE(flow::last_position(s, block, spool).has_value());
  EXPECT_TRUE(flow::list_recorder_files(s, block, spool).empty());
  // An absent spool folder is accepted as well and gives an empty list.
  EXPECT_TRUE(flow::collect_spool_events(s, block, std::nullopt).empty());
  // The tracks folder is derived from the spool's path as its sibling: the last component "events"
  // is replaced by "tracks".
  EXPECT_EQ(flow::tracks_folder(*spool), dir.path() / "Output/Tandemwing/tracks");
}

TEST(FlowSession, AirframeBlockMatchesTheLowerCaseUuid) {
  tdw::testing::TempDir dir("tdw-session");
  auto stored = block_of("0123456789abcdef01234567", "D-CTWA");
  stored.livery = "House";
  stored.states = {
      tdw::registry::StateEntry{0, "<latest state>", 1, "1.9.3", true, true, 0, 0, {}}};
  std::ofstream(dir.path() / "airframe.db").flush();  // an empty database
  auto written =
      tdw::registry::install_block(dir.path() / "airframe.db", stored, std::nullopt, false);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // The database holds the uuid in lower case and the request has it in upper case. The stored
  // block must win over the one passed in, so the registration becomes D-CTWA and not X.
  auto found = flow::airframe_block(dir.path(), block_of("0123456789ABCDEF01234567", "X"));
  EXPECT_EQ(found.reg, "D-CTWA");
  EXPECT_EQ(found.livery, "House");
  // For a uuid that the database lacks, the block passed in comes back, so a caller always has a
  // registration to show.
  auto missing = flow::airframe_block(dir.path(), block_of("ffffffffffffffffffffffff", "X"));
  EXPECT_EQ(missing.reg, "X");
}

TEST(FlowSession, RequireParked) {
  tdw::metadata::AirframeMetadata m;
  // The flags are, in order, on ground and parked, as the message below spells out. Being on the
  // ground is not enough. The helper returns an optional error, so an empty result means that the
  // return may go on.
  m.parking = {true, false};
  auto refused = flow::require_parked(block_of("aa00", "D-CTWA"), m);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message(),
            "D-CTWA is not parked (on ground: true, parked: false); park it and shut down before "
            "returning it");
  m.parking = {true, true};
  EXPECT_FALSE(flow::require_parked(block_of("aa00", "D-CTWA"), m).has_value());
}

TEST(FlowSession, ErrorTests) {
  using E = api::ApiClientError;
  auto refusal = [](std::uint16_t status, std::string code) {
    return E(E::Api{status, std::move(code), "m", std::nullopt});
  };
  struct Gone {
    E error;
    bool gone;
  };
  // Either the status or the code can decide: 404 with the unknown code "x" counts, and so does
  // "not_found" under status 400. A 409 depends on its code, since "conflict" leaves the lease
  // alone. The last row carries 404 too, but as an UnexpectedAnswer, not a refusal by the API, so
  // it must not cost the user the booking.
  const std::vector<Gone> gone = {
      {refusal(412, "superseded"), true},
      {refusal(404, "x"), true},
      {refusal(409, "stale_lease"), true},
      {refusal(409, "lease_closed"), true},
      {refusal(403, "not_holder"), true},
      {refusal(400, "not_found"), true},
      {refusal(409, "conflict"), false},
      {E::NotSignedIn{"expired"}, false},
      {E::Unreachable{"u", {"timed out", {}}}, false},
      {E::UnexpectedAnswer{404, "u", "t"}, false},
  };
  for (const auto& g : gone) EXPECT_EQ(flow::lease_gone(g.error), g.gone) << g.error.message();

  struct Ends {
    FlowError error;
    bool ends;
  };
  // Errors that may pass, such as a 503, a lost simulator or a failed disk write, must not end the
  // session. A missing booking, a lost sign-in or an outdated client does end it.
  const std::vector<Ends> ends = {
      {FlowError::NotBooked{"x"}, true},
      {FlowError::NoLongerYours{"x", "gone"}, true},
      {tdw::state::IoError::from_errno(EIO), false},  // the outbox's error
      {tdw::state::StateError{}, true},
      {E(E::NotSignedIn{"expired"}), true},
      {refusal(426, "client_outdated"), true},
      {refusal(503, "unavailable"), false},
      {FlowError::SimLost{"x", 15}, false},
  };
  for (const auto& e : ends) EXPECT_EQ(flow::ends_session(e.error), e.ends) << e.error.name();
}

TEST(FlowSession, PathComponents) {
  struct Case {
    std::string text;
    bool safe;
  };
  // The string with a NUL needs its explicit length; without it the text would stop at "n", a
  // plain name that passes. Non-ASCII letters are allowed, but the lone byte 0xff, which is not
  // valid UTF-8, is refused. Three dots are an ordinary name, unlike one or two.
  const std::vector<Case> cases = {
      {"Blue Livery", true}, {"af-1", true},
      {"Ünïcode", true},     {"", false},
      {".", false},          {"..", false},
      {"a/b", false},        {"/abs", false},
      {"tab\there", false},  {std::string("n\0l", 3), false},
      {"del\x7f", false},    {"bad\xff", false},
      {"...", true},
  };
  for (const auto& c : cases) EXPECT_EQ(flow::is_safe_component(c.text), c.safe) << c.text;
  // The uuid check is stricter than the component check: upper-case hex digits, which are harmless
  // in a file name, are refused here.
  EXPECT_TRUE(flow::is_airframe_uuid("0123456789abcdef01234567"));
  EXPECT_FALSE(flow::is_airframe_uuid("0123456789ABCDEF01234567"));
  EXPECT_FALSE(flow::is_airframe_uuid("../23456789abcdef01234567"));
}

}  // namespace
