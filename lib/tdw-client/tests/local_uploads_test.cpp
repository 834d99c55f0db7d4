/*
 * Checks the records that an upload leaves under a home folder: JSON files in uploads, named from
 * the airframe's uuid and the version's seq. Each test writes records with record_upload, using a
 * commit made by commit_of, and reads them back through list_uploads or, where the layout matters,
 * as raw text through record_text. Where times are compared, a fake clock fixes the recording
 * time, so the expected values are exact. Every test has a temporary home of its own, so nothing
 * carries over to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tdw/clock.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"
#include "tdw/local/uploads.hpp"

namespace {

namespace sfs = std::filesystem;
namespace local = tdw::local;

const std::string uuid = "1a2b3c4d5e6f";

// Only id and seq follow the argument. The two flight counts differ, 1 and 2, so a record that
// mixed them up would fail the checks.
tdw::api::CommitResponse commit_of(std::int64_t seq) {
  tdw::api::CommitResponse c;
  c.version.id = "v-" + std::to_string(seq);
  c.version.seq = seq;
  c.version.kind = "commit";
  c.version.created_at = "2026-12-14T08:15:00Z";
  c.flights_added = 1;
  c.flights_attributed = 2;
  c.lease_state = "available";
  return c;
}

std::string record_text(const sfs::path& path) {
  auto text = tdw::fs::read_file(path);
  return text ? *text : std::string("<unreadable>");
}

TEST(UploadRecords, FileNamesCarryTheSeqPaddedToSixDigits) {
  tdw::testing::TempDir home("uploads");
  // 1797236100 is 2026-12-14T08:15:00Z, the recorded_at expected below.
  tdw::FakeClock clock(tdw::Clock::Wall(std::chrono::seconds(1797236100)));
  local::UploadedPackage pkg{"ab12", 4096, {{"airframe/" + uuid + "/a.cfg", 3, "cd34"}}};
  auto small = local::record_upload(home.path(), uuid, "D-CTWA", commit_of(7), pkg, clock);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(*small, home.path() / "uploads" / (uuid + "-000007.json"));
  // Six digits are a minimum width: 7 becomes 000007, while 1234567 keeps all seven. The empty
  // package makes this record metadata_only, with no files, 0 bytes and an empty digest.
  auto big = local::record_upload(home.path(), uuid, "D-CTWA", commit_of(1234567), {}, clock);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->filename(), uuid + "-1234567.json");

  auto records = local::list_uploads(home.path(), uuid);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  const auto& meta = (*records)[0];
  EXPECT_EQ(meta.version.seq, 1234567);
  EXPECT_TRUE(meta.metadata_only);
  EXPECT_TRUE(meta.files.empty());
  EXPECT_EQ(meta.package_bytes, 0u);
  EXPECT_EQ(meta.package_sha256, "");
  EXPECT_EQ(meta.recorded_at, "2026-12-14T08:15:00Z");
  const auto& full = (*records)[1];
  EXPECT_FALSE(full.metadata_only);
  EXPECT_EQ(full.package_sha256, "ab12");
  EXPECT_EQ(full.package_bytes, 4096u);
  EXPECT_EQ(full.files, pkg.files);
  EXPECT_EQ(full.flights_added, 1);
  EXPECT_EQ(full.flights_attributed, 2);
  // Pretty, keys in the record's order, all ten always written.
  const std::string text = record_text(*small);
  std::size_t at = 0;
  for (const char* key :
       {"hs_uuid", "reg", "version", "flights_added", "flights_attributed", "files",
        "package_bytes", "package_sha256", "metadata_only", "recorded_at"}) {
    // The line break and exactly two spaces before the quote match members of the outer object,
    // not those nested deeper. Each search starts at the last hit, so a key out of order comes
    // back as npos.
    auto found = text.find("\n  \"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
}

TEST(UploadRecords, ListingIsNewestFirstAndSkipsWhatIsNoRecord) {
  tdw::testing::TempDir home("uploads");
  tdw::FakeClock clock;
  EXPECT_TRUE(local::list_uploads(home.path(), uuid)->empty());  // no folder yet
  for (std::int64_t seq : {3, 12, 5}) {
    ASSERT_TRUE(local::record_upload(home.path(), uuid, "D-CTWA", commit_of(seq), {}, clock));
  }
  // Another airframe's record in the same folder, which the listing for uuid must leave out.
  ASSERT_TRUE(local::record_upload(home.path(), "ffff0000", "D-OTHR", commit_of(9), {}, clock));
  const sfs::path folder = home.path() / "uploads";
  const std::string good = record_text(folder / (uuid + "-000003.json"));
  // Writes straight into the folder, which exists by now because record_upload created it.
  auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  };
  put(uuid + "-000007.json.bak", good);
  // Still a complete JSON object, but x stands where recorded_at was, so a member is missing.
  put(uuid + "-000020.json", good.substr(0, good.rfind("\"recorded_at\"")) + "\"x\": 1}");
  put(uuid + "-000021.json", good + "\n");  // white space after the object is fine
  put(uuid + "-000022.json", good + good);  // a second object is not
  put(uuid + "-000023.json", "[]");
  sfs::create_directories(folder / (uuid + "-000024.json"));  // unreadable as a file

  auto records = local::list_uploads(home.path(), uuid);
  ASSERT_TRUE(records) << records.error().message();
  std::vector<std::int64_t> seqs;
  for (const auto& r : *records) seqs.push_back(r.version.seq);
  // By file name the copy, -000021, would come first. Its place at the end shows that the order
  // follows the seq inside the record.
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{12, 5, 3, 3}));  // the copy of seq 3 as -000021
  EXPECT_TRUE(local::list_uploads(home.path(), "0000")->empty());
}

// A record of a return that had a pending return carries when it was packed, after the ten
// members; a record without one (the numbers only) leaves it out, and reads as a record of an
// older program does: with none.
TEST(UploadRecords, ThePackingTimeFollowsTheTenMembersAndIsLeftOutWhenNone) {
  tdw::testing::TempDir home("uploads");
  tdw::FakeClock clock(tdw::Clock::Wall(std::chrono::seconds(1797236100)));
  local::UploadedPackage pkg{"ab12", 4096, {}};
  // The packing time is the caller's and recorded_at is the clock's, ten minutes later, so the two
  // cannot be confused below.
  auto packed = local::record_upload(home.path(), uuid, "D-CTWA", commit_of(2), pkg, clock,
                                     "2026-12-14T08:05:00Z");
  ASSERT_TRUE(packed) << packed.error().message();
  auto numbers = local::record_upload(home.path(), uuid, "D-CTWA", commit_of(1), {}, clock);
  ASSERT_TRUE(numbers) << numbers.error().message();

  const std::string text = record_text(*packed);
  const auto recorded = text.find("\n  \"recorded_at\":");
  const auto packed_at = text.find("\n  \"packed_at\": \"2026-12-14T08:05:00Z\"");
  ASSERT_NE(recorded, std::string::npos);
  ASSERT_NE(packed_at, std::string::npos) << text;
  EXPECT_LT(recorded, packed_at);
  EXPECT_EQ(record_text(*numbers).find("packed_at"), std::string::npos);
  auto records = local::list_uploads(home.path(), uuid);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].packed_at, "2026-12-14T08:05:00Z");
  EXPECT_EQ((*records)[0].recorded_at, "2026-12-14T08:15:00Z");
  EXPECT_EQ((*records)[1].packed_at, std::nullopt);
}

}  // namespace
