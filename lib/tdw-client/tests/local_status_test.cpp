// The status rows of this PC from the airframe database's blocks, the folders' metadata, the
// local state and the platform's lists; and the leases the lists show as no longer ours.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/flow_platform.hpp"
#include "support/temp_dir.hpp"
#include "tdw/local/status.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace api = tdw::api;
namespace local = tdw::local;
namespace state = tdw::state;
namespace stdfs = std::filesystem;
using local::Classification;

// The version set here comes back in the row of an airframe that has no block on this PC, which
// shows that such a row takes its version from the list. The lease stays unset, so a summary
// counts as not leased unless it goes through leased_by.
api::AirframeSummary summary(std::string uuid, std::string reg, std::string id) {
  api::AirframeSummary s;
  s.id = std::move(id);
  s.hs_uuid = std::move(uuid);
  s.reg = std::move(reg);
  s.msn = 7;
  s.livery = "Plain";
  s.cl650_version = "1.9.3";
  return s;
}

api::AirframeSummary leased_by(api::AirframeSummary s, std::string holder) {
  s.lease = api::LeaseGlance{};
  s.lease->holder.id = std::move(holder);
  return s;
}

// Sets the access and modification times together, and on a symbolic link itself rather than its
// target. A failed ASSERT_EQ leaves only this helper: the failure is recorded, but the calling
// test carries on with the old time.
void set_mtime(const stdfs::path& path, std::int64_t sec, long nsec) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = sec;
  times[0].tv_nsec = times[1].tv_nsec = nsec;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test gets its own fixture object and so its own folder. Members initialise in declaration
// order, so dir_ must stay above airframes_, which is built from its path.
class StatusRows : public ::testing::Test {
 protected:
  tdw::testing::TempDir dir_{"tdw-status"};
  stdfs::path airframes_ = dir_.path() / "airframes";
  const std::string mine_ = "aa0000000000000000000000";
  const std::string known_ = "bb0000000000000000000000";
  const std::string personal_ = "cc0000000000000000000000";
  const std::string shared_ = "dd0000000000000000000000";
  const std::string member_only_ = "ee0000000000000000000000";
};

TEST_F(StatusRows, EachAirframeOnceWithItsClassification) {
  std::vector<tdw::registry::RegistryBlock> blocks = {
      tdw::test::write_airframe(airframes_, mine_, "D-MINE", 1, 10),
      tdw::test::write_airframe(airframes_, known_, "D-KNOW", 1, 10),
      tdw::test::write_airframe(airframes_, personal_, "D-SELF", 1, 10),
      tdw::test::write_airframe(airframes_, shared_, "D-PUBL", 1, 10),
  };
  // The block stays in the list while its folder goes, so the row still counts as on the machine
  // but carries an error and no version.
  blocks[2].states.clear();  // no latest state
  stdfs::remove_all(airframes_ / personal_);
  tdw::flow::ScopeLists lists;
  lists.mine = {summary(mine_, "D-MINE", "af-1")};
  // mine_ stands in all three lists and among the blocks, yet must give one row, with the
  // ownership from the first list winning. shared_ is only in the public list, which fills its
  // platform part but does not classify it.
  lists.member = {summary(member_only_, "D-MEMB", "af-5"), summary(mine_, "D-MINE", "af-1")};
  lists.public_ = {summary(shared_, "D-PUBL", "af-4"), summary(mine_, "D-MINE", "af-1")};
  state::LocalState s;
  state::airframe_entry(s, known_, "", "D-KNOW");
  state::airframe_entry(s, member_only_, "af-5", "D-MEMB");

  auto rows = local::collect_rows(airframes_, blocks, lists, s);
  // Four blocks plus the one listed airframe without a block make five; the repeats of mine_ and
  // shared_ in the lists add nothing.
  ASSERT_EQ(rows.size(), 5u);
  struct Expect {
    std::string uuid;
    Classification classification;
    std::uint32_t index;
    bool on_machine;
    bool is_parked;
    bool platform;
    bool local;
    bool error;
  };
  // Rows follow the order of the blocks, then come airframes known only from the lists. A local
  // entry with no platform match gives unknown, and neither of the two gives personal. The last
  // row repeats index 0, which mine_ also has, so an index identifies a block only when on_machine
  // is true.
  const std::vector<Expect> expected = {
      {mine_, Classification::shared_by_me, 0, true, true, true, false, false},
      {known_, Classification::unknown, 1, true, true, false, true, false},
      {personal_, Classification::personal, 2, true, false, false, false, true},
      {shared_, Classification::unknown, 3, true, true, true, false, false},
      {member_only_, Classification::shared_with_me, 0, false, true, true, true, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.uuid);
    EXPECT_EQ(r.uuid, e.uuid);
    EXPECT_EQ(r.classification, e.classification);
    EXPECT_EQ(r.index, e.index);
    EXPECT_EQ(r.on_machine, e.on_machine);
    EXPECT_EQ(r.is_parked, e.is_parked);
    EXPECT_EQ(r.platform.has_value(), e.platform);
    EXPECT_EQ(r.local.has_value(), e.local);
    EXPECT_EQ(r.error.has_value(), e.error);
  }
  EXPECT_EQ(rows[2].cl650_version, std::nullopt);
  EXPECT_EQ(*rows[2].error, "airframe folder " + (airframes_ / personal_).string() + " is missing");
  EXPECT_EQ(rows[4].flights, 0u);
  EXPECT_EQ(rows[4].cl650_version, "1.9.3");

  tdw::json::Writer w(tdw::json::Style::compact);
  // The error text contains the temporary folder's path, which differs between runs, so only the
  // parts before and after it are compared.
  local::json_write(w, rows[2]);
  EXPECT_TRUE(w.text().starts_with(
      R"({"uuid":"cc0000000000000000000000","reg":"D-SELF","msn":6001,"livery":"House","index":2,)"
      R"("classification":"personal","is_parked":false,"cl650_version":null,"flights":0,)"
      R"("platform":null,"local":null,"error":"airframe folder )"))
      << w.text();
  EXPECT_TRUE(
      w.text().ends_with(R"(is missing","on_machine":true,"changed_since_install":false})"));

  // The platform unreadable: what would be unknown is offline with the error; personal stays.
  auto offline = local::status_rows(airframes_, blocks, s, "cannot reach the API");
  // With no lists, member_only_ gets no row although the local state has an entry for it: an entry
  // alone makes none. mine_ has no entry, so it falls back from shared_by_me to personal. The
  // missing folder's own error is not replaced by the platform's.
  ASSERT_EQ(offline.size(), 4u);
  EXPECT_EQ(offline[0].classification, Classification::personal);
  EXPECT_EQ(offline[1].classification, Classification::offline);
  EXPECT_EQ(offline[1].error, "cannot reach the API");
  EXPECT_EQ(offline[2].classification, Classification::personal);
  EXPECT_NE(offline[2].error, "cannot reach the API");
}

TEST_F(StatusRows, ChangedSinceInstallCountsMoreThanTwoSeconds) {
  (void)tdw::test::write_airframe(airframes_, mine_, "D-MINE", 1, 10);
  const stdfs::path deep = airframes_ / mine_ / "avionics" / "file0.bin";
  // Everything else older than the install.
  for (const auto& e : stdfs::recursive_directory_iterator(airframes_ / mine_)) {
    // This is 600 seconds before the install and applies to directories too, so the one file
    // touched below decides the result. That file lies two levels down, so the search has to
    // descend.
    set_mtime(e.path(), 1767225000, 0);
  }
  const std::string installed_at = "2026-01-01T00:00:00Z";  // 1767225600
  set_mtime(deep, 1767225602, 0);
  EXPECT_FALSE(local::changed_since_install(airframes_, mine_, installed_at));
  // Exactly 2 seconds after the install is still unchanged, while 2.001 seconds is a change: the
  // limit is exclusive and fractions of a second count.
  set_mtime(deep, 1767225602, 1000000);
  EXPECT_TRUE(local::changed_since_install(airframes_, mine_, installed_at));
  // A time that cannot be parsed and a folder that does not exist both give false. The second
  // check depends on known_ being written only further down.
  EXPECT_FALSE(local::changed_since_install(airframes_, mine_, "yesterday"));
  EXPECT_FALSE(local::changed_since_install(airframes_, known_, installed_at));

  // Only a record with an installed version can be changed.
  auto block = tdw::test::write_airframe(airframes_, known_, "D-KNOW", 1, 10);
  state::LocalState s;
  state::airframe_entry(s, known_, "", "D-KNOW");
  auto meta = std::expected<tdw::metadata::AirframeMetadata, std::string>(
      tdw::metadata::AirframeMetadata{});
  EXPECT_FALSE(local::block_row(airframes_, block, 0, meta, {}, s).changed_since_install);
  // The files were written moments ago, far later than this install time, so the installed record
  // is all that separates this call from the one before.
  s.airframes.at(known_).installed =
      state::InstalledState{"v", 1, "x", 1, "2000-01-01T00:00:00Z", {}};
  EXPECT_TRUE(local::block_row(airframes_, block, 0, meta, {}, s).changed_since_install);
}

TEST_F(StatusRows, LeasesThePlatformShowsAsNoLongerOursAreDropped) {
  state::LocalState s;
  const auto lease = state::LeaseState{"l", 1, "a", "b", "c", {}};
  // All four start with the same lease, so what happens to each depends on the lists and the
  // signed-in user alone.
  for (const auto& uuid : {mine_, known_, personal_, shared_}) {
    state::airframe_entry(s, uuid, "", "R").lease = lease;
  }
  tdw::flow::ScopeLists lists;
  lists.mine = {leased_by(summary(mine_, "R", "af-1"), "m-me"),
                leased_by(summary(known_, "R", "af-2"), "m-else")};
  lists.member = {summary(shared_, "R", "af-4")};  // no lease at all
  // personal_ is in no list: its lease stays.

  auto signed_out = s;
  // Without a user there is nobody to compare the holders with, so nothing is dropped and the
  // state stays equal to its copy.
  EXPECT_TRUE(local::state_airframes(signed_out, lists).empty());
  EXPECT_EQ(signed_out, s);

  s.user = tdw::condition::UserRef{"m-me", "me", "", "", std::nullopt};
  // The call clears leases in place and returns the uuids it cleared. mine_ keeps its lease
  // because the holder m-me is the user; known_ loses it to another holder, and shared_ because
  // its listing shows no lease.
  auto dropped = local::state_airframes(s, lists);
  EXPECT_EQ(dropped, (std::vector<std::string>{known_, shared_}));
  EXPECT_TRUE(s.airframes.at(mine_).lease.has_value());
  EXPECT_FALSE(s.airframes.at(known_).lease.has_value());
  EXPECT_TRUE(s.airframes.at(personal_).lease.has_value());
  EXPECT_FALSE(s.airframes.at(shared_).lease.has_value());
}

}  // namespace
