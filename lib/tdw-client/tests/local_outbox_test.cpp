/*
 * These tests drive the outbox through a temporary home: they pack returns, list them, hold them
 * as conflicts and remove them, then read the folders directly to see what is on disk. A return is
 * a folder under "outbox" with a package, an entry.json and optional recorder copies and track.
 * Its entry.json makes it visible to listings, so many cases turn on that file being absent,
 * damaged or not updated. Failures are provoked through the process-wide file fault hook, which
 * HookGuard installs and clears. The fixed clock makes the generated names predictable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tdw/clock.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/sha256.hpp"

namespace {

namespace sfs = std::filesystem;
namespace local = tdw::local;

// 2026-12-14T08:15:00Z
tdw::FakeClock clock_at_0815() {
  return tdw::FakeClock(tdw::Clock::Wall(std::chrono::seconds(1797236100)));
}

// The id and the uuid are set independently, so a test may pair an id with an airframe it does not
// name. The metadata repeats the uuid and registration, keeping the two parts of the entry in
// agreement.
local::Entry entry_named(std::string id, std::string hs_uuid = "1a2b3c4d5e6f") {
  local::Entry e;
  e.id = std::move(id);
  e.hs_uuid = std::move(hs_uuid);
  e.reg = "D-CTWA";
  e.platform_id = "af-1";
  e.lease_id = "l-1";
  e.lease_token = 7;
  e.created_at = "2026-12-14T08:15:00Z";
  e.metadata.uuid = e.hs_uuid;
  e.metadata.reg = e.reg;
  return e;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A failed read yields a marker instead of throwing, so a missing file shows up as a plain
// mismatch in the assertion.
std::string read_text(const sfs::path& path) {
  auto text = tdw::fs::read_file(path);
  return text ? *text : std::string("<unreadable>");
}

// This writes straight to disk, past the outbox's own writers and the fault hook, so tests can
// plant damaged or foreign files.
void write_text(const sfs::path& path, std::string_view text) {
  sfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An entry.json whose one recorder copy has the given name.
std::string with_recorder_named(std::string name) {
  // Serializing does not check the name, which is what lets the tests produce entries that reading
  // must refuse.
  auto e = entry_named("2026-12-14T081500Z-bbbbbbbb");
  e.fdr.push_back({std::move(name), 3, std::string(64, 'a'), std::nullopt});
  return local::serialize_entry(e);
}

// Ensures the hook is cleared whatever the test's end.
struct HookGuard {
  // The hook is shared by the whole process. It is asked at each file step: an error makes that
  // step fail, and nullopt lets it go ahead.
  explicit HookGuard(local::FileFaultHook hook) { local::set_file_fault_hook(std::move(hook)); }
  ~HookGuard() { local::set_file_fault_hook({}); }
};

TEST(ReturnName, TakenNamesInEitherFolderGetTheNextSuffix) {
  tdw::testing::TempDir home("outbox");
  auto clock = clock_at_0815();
  const std::string base = "2026-12-14T081500Z-1a2b3c4d";
  // The name is the clock's time without colons, followed by the first eight characters of the
  // uuid: 1a2b3c4d5e6f gives 1a2b3c4d.
  EXPECT_EQ(local::new_return_name(home.path(), "1a2b3c4d5e6f", clock), base);

  sfs::create_directories(home.path() / "outbox" / base);
  EXPECT_EQ(local::new_return_name(home.path(), "1a2b3c4d5e6f", clock), base + "-1");
  // A name held only in conflicts is not reused either; a file counts as taken too.
  sfs::create_directories(home.path() / "conflicts" / (base + "-1"));
  write_text(home.path() / "outbox" / (base + "-2"), "x");
  // By now the plain name is taken in the outbox, -1 in conflicts and -2 by a file in the outbox,
  // so the first free suffix is -3. Looking in the outbox alone would hand out -1, and that return
  // would share its name with a held conflict.
  EXPECT_EQ(local::new_return_name(home.path(), "1a2b3c4d5e6f", clock), base + "-3");

  // A uuid shorter than eight characters is used whole.
  EXPECT_EQ(local::new_return_name(home.path(), "abc", clock), "2026-12-14T081500Z-abc");
}

TEST(ReturnName, AnAirframePartThatIsNoFolderNameNeverLeavesTheOutbox) {
  tdw::testing::TempDir home("outbox");
  auto clock = clock_at_0815();
  for (const std::string& uuid :
       std::vector<std::string>{"../../x", std::string("ab\ncd", 5), std::string("a\0b", 3)}) {
    SCOPED_TRACE(uuid);
    const std::string name = local::new_return_name(home.path(), uuid, clock);
    // Naming does not clean the uuid, so the name it returns can be unusable as a folder. The
    // refusal comes from write_package_file, which must check the id before it creates anything;
    // the checks after the loop find not even an outbox folder.
    EXPECT_FALSE(tdw::flow::is_safe_component(name));
    auto written = local::write_package_file(home.path(), entry_named(name, uuid), bytes_of("pk"));
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("is not one folder name"), std::string::npos);
  }
  EXPECT_FALSE(sfs::exists(home.path() / "outbox"));
  EXPECT_EQ(std::distance(sfs::directory_iterator(home.path()), sfs::directory_iterator()), 0);
}

TEST(SafeComponent, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The explicit length keeps the NUL inside the string; without it the name would be just "a" and
  // pass.
  const std::vector<Case> cases = {{"2026-12-14T081500Z-1a2b3c4d", true},
                                   {"a.b", true},
                                   {"...", true},
                                   {"", false},
                                   {".", false},
                                   {"..", false},
                                   {"a/b", false},
                                   {std::string("a\0b", 3), false},
                                   {"a\tb", false},
                                   {"a\x7f", false}};
  for (const auto& c : cases) EXPECT_EQ(tdw::flow::is_safe_component(c.name), c.safe) << c.name;
}

TEST(Outbox, PackedReturnHoldsExactBytesAndAFreshEntry) {
  tdw::testing::TempDir home("outbox");
  const auto entry = entry_named("2026-12-14T081500Z-1a2b3c4d");
  auto folder = local::write_package_file(home.path(), entry, bytes_of("the package"));
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, home.path() / "outbox" / entry.id);
  EXPECT_EQ(read_text(*folder / "package.tdwpkg"), "the package");
  const std::string text = read_text(*folder / "entry.json");
  // Fields without a value are left out of the JSON entirely, while the attempt counter is written
  // even when it is 0.
  for (const char* absent : {"\"uploaded\"", "\"last_error\"", "\"conflict\"", "\"committed_seq\""})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_NE(text.find("\"attempts\": 0"), std::string::npos);

  // The index picks the file name, so 2 gives fdr-2.csv.gz. The size and hash describe the bytes
  // written, and there is no s3_key yet, as nothing has been uploaded.
  auto copy = local::copy_recorder_file(*folder, 2, bytes_of("0123456789"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "fdr-2.csv.gz");
  EXPECT_EQ(copy->bytes, 10u);
  EXPECT_EQ(copy->sha256, tdw::sha256::hex("0123456789"));
  EXPECT_FALSE(copy->s3_key);
  EXPECT_EQ(read_text(*folder / "fdr-2.csv.gz"), "0123456789");

  auto found = local::find_outbox_entry(home.path(), entry.hs_uuid);
  ASSERT_TRUE(found && *found);
  // Copying a recording does not touch entry.json: the entry read back is still the one that was
  // packed. A caller has to add the copy to the entry's fdr list and write the entry again.
  EXPECT_EQ((*found)->second, entry);
}

TEST(Outbox, TrackRoundTripAndUnreadableTracksReadAsNone) {
  tdw::testing::TempDir home("outbox");
  EXPECT_FALSE(local::read_track(home.path()));
  tdw::events::Track track;
  track.t = {1, 2};
  track.lat = {1.5, 2.5};
  track.on_ground = {true, false};
  ASSERT_TRUE(local::write_track(home.path(), track));
  auto back = local::read_track(home.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->t, track.t);
  EXPECT_EQ(back->on_ground, track.on_ground);
  const std::string text = read_text(home.path() / "track.json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Half of the text is broken JSON. It reads as no track, just like a missing file, so a damaged
  // track cannot block a return.
  write_text(home.path() / "track.json", text.substr(0, text.size() / 2));
  EXPECT_FALSE(local::read_track(home.path()));
}

TEST(Outbox, ListingSkipsWhatIsNoReturnAndSortsById) {
  tdw::testing::TempDir home("outbox");
  EXPECT_TRUE(local::pending_returns(home.path())->empty());  // no outbox at all
  const sfs::path outbox = home.path() / "outbox";
  // Created in an order other than the ids'; two ids differ only in the airframe part.
  for (const char* id : {"2026-12-14T081500Z-bbbbbbbb", "2026-12-14T081500Z-aaaaaaaa",
                         "2026-12-13T000000Z-cccccccc"}) {
    // The stamp and its dash take 19 characters, so the rest of the id, such as "bbbbbbbb", serves
    // as the uuid.
    auto e = entry_named(id, std::string(id).substr(19));
    sfs::create_directories(outbox / id);
    ASSERT_TRUE(local::write_entry(outbox / id, e));
  }
  auto committed = entry_named("2026-12-12T000000Z-dddddddd", "dddddddd");
  // A committed sequence number marks a return that the platform already has. read_entries still
  // lists it, but pending_returns and find_outbox_entry must skip it, or it would be sent a second
  // time.
  committed.committed_seq = 4;
  sfs::create_directories(outbox / committed.id);
  ASSERT_TRUE(local::write_entry(outbox / committed.id, committed));
  // Neither a loose file nor a folder without an entry.json is a return. Both are skipped without
  // an error, unlike a damaged entry.json, which makes the listing fail.
  write_text(outbox / "stray-file", "x");
  sfs::create_directories(outbox / "no-entry");

  auto all = local::read_entries(outbox);
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> ids;
  for (const auto& [folder, e] : *all) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "2026-12-12T000000Z-dddddddd", "2026-12-13T000000Z-cccccccc",
                     "2026-12-14T081500Z-aaaaaaaa", "2026-12-14T081500Z-bbbbbbbb"}));
  auto pending = local::pending_returns(home.path());
  ASSERT_TRUE(pending);
  // Four entries were listed above; the committed one is left out here.
  EXPECT_EQ(pending->size(), 3u);
  // The first star unwraps a lookup that succeeded, and the value inside is an empty optional:
  // finding nothing is not an error. The next line shows that the uuid is compared with regard to
  // case.
  EXPECT_FALSE(*local::find_outbox_entry(home.path(), "dddddddd"));
  EXPECT_FALSE(*local::find_outbox_entry(home.path(), "AAAAAAAA"));
}

TEST(Outbox, ADamagedEntryFailsTheListingNamingItsFile) {
  struct Case {
    std::string what;
    std::string text;
  };
  auto hostile = entry_named("../../escape");
  const std::vector<Case> cases = {
      {"not JSON", "{"},
      {"an id that leaves the folder", local::serialize_entry(hostile)},
      {"an id with a line feed", local::serialize_entry(entry_named("a\nb"))},
      // A recorder copy's name is read from the entry's folder: a path would read any file.
      {"an absolute recorder name", with_recorder_named("/root/secret.txt")},
      {"a recorder name that climbs out", with_recorder_named("../../secret.txt")},
      {"a recorder name with a separator", with_recorder_named("sub/fdr-0.csv.gz")},
      {"a recorder name that is the folder", with_recorder_named("..")},
      {"an empty recorder name", with_recorder_named("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tdw::testing::TempDir home("outbox");
    // A sound return lies beside the damaged one. The listing fails as a whole instead of
    // returning the sound one alone, so a damaged return cannot drop out of sight unnoticed.
    const sfs::path good = home.path() / "outbox" / "2026-12-14T081500Z-aaaaaaaa";
    sfs::create_directories(good);
    ASSERT_TRUE(local::write_entry(good, entry_named("2026-12-14T081500Z-aaaaaaaa")));
    const sfs::path bad = home.path() / "outbox" / "damaged" / "entry.json";
    write_text(bad, c.text);
    auto pending = local::pending_returns(home.path());
    ASSERT_FALSE(pending);
    // The message starts with the full path of the entry.json, which tells the user which file to
    // look at.
    EXPECT_TRUE(pending.error().message().starts_with(bad.string() + ": "))
        << pending.error().message();
    if (c.what.find("recorder") != std::string::npos) {
      EXPECT_NE(pending.error().message().find(" is not a plain file name of the return's folder"),
                std::string::npos)
          << pending.error().message();
    }
    EXPECT_TRUE(sfs::exists(bad));  // neither removed nor repaired
  }
  // The names the packing gives are read as they are.
  tdw::testing::TempDir home("outbox");
  const sfs::path good = home.path() / "outbox" / "2026-12-14T081500Z-aaaaaaaa";
  sfs::create_directories(good);
  auto plain = entry_named("2026-12-14T081500Z-aaaaaaaa");
  plain.fdr.push_back({"fdr-0.csv.gz", 3, std::string(64, 'a'), std::nullopt});
  ASSERT_TRUE(local::write_entry(good, plain));
  auto pending = local::pending_returns(home.path());
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().second.fdr, plain.fdr);
}

TEST(Conflicts, HoldingMovesTheWholeFolderToTheFirstFreeName) {
  tdw::testing::TempDir home("outbox");
  auto clock = clock_at_0815();
  auto entry = entry_named("2026-12-14T081500Z-1a2b3c4d");
  auto folder = local::write_package_file(home.path(), entry, bytes_of("pk"));
  ASSERT_TRUE(folder);
  // The plain name and -1 are taken in conflicts, so the held folder gets -2. These two folders
  // are empty and hold no entry.json, which is why only one conflict is listed below.
  sfs::create_directories(home.path() / "conflicts" / entry.id);
  sfs::create_directories(home.path() / "conflicts" / (entry.id + "-1"));

  auto held = local::hold_conflict(home.path(), *folder, entry, "stale_lease", "c-9", clock);
  ASSERT_TRUE(held) << held.error().message();
  // Only the folder gets the suffix; the entry keeps its id. The folder's name therefore cannot be
  // worked out from the id, and callers need the path that hold_conflict returns.
  EXPECT_EQ(*held, home.path() / "conflicts" / (entry.id + "-2"));
  EXPECT_FALSE(sfs::exists(*folder));
  EXPECT_EQ(read_text(*held / "package.tdwpkg"), "pk");
  // hold_conflict changes the caller's entry, adding the reason, the conflict id and the clock's
  // time. The listing below shows that the same mark reached the file.
  ASSERT_TRUE(entry.conflict);
  EXPECT_EQ(*entry.conflict, (local::LocalConflict{"stale_lease", "c-9", "2026-12-14T08:15:00Z"}));

  auto listed = local::held_conflicts(home.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().second, entry);
  EXPECT_TRUE(local::pending_returns(home.path())->empty());
}

TEST(Conflicts, AFailedMoveLeavesTheReturnInTheOutbox) {
  tdw::testing::TempDir home("outbox");
  auto clock = clock_at_0815();
  auto entry = entry_named("2026-12-14T081500Z-1a2b3c4d");
  auto folder = local::write_package_file(home.path(), entry, bytes_of("pk"));
  ASSERT_TRUE(folder);
  // Only the move fails; the other file steps go through. This is the state in which the conflict
  // is known but the folder cannot be put away.
  HookGuard guard([](local::FileStep step, const sfs::path&) -> std::optional<tdw::Error> {
    if (step == local::FileStep::move_to_conflicts) return tdw::Error("the drive went away");
    return std::nullopt;
  });
  auto held = local::hold_conflict(home.path(), *folder, entry, "superseded", {}, clock);
  ASSERT_FALSE(held);
  EXPECT_TRUE(entry.conflict);  // kept in memory
  // The return must still be found as pending, or a failed move would hide it from both listings.
  auto found = local::find_outbox_entry(home.path(), entry.hs_uuid);
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE((*found)->second.conflict);  // its file still without the mark
}

TEST(Outbox, AFailedEntryWriteLeavesThePreviousEntry) {
  tdw::testing::TempDir home("outbox");
  auto entry = entry_named("2026-12-14T081500Z-1a2b3c4d");
  auto folder = local::write_package_file(home.path(), entry, bytes_of("pk"));
  ASSERT_TRUE(folder);
  const std::string before = read_text(*folder / "entry.json");
  // The hook is set only after the first entry has been written, so it hits the rewrite alone.
  HookGuard guard([](local::FileStep step, const sfs::path&) -> std::optional<tdw::Error> {
    if (step == local::FileStep::entry) return tdw::Error("No space left on device (os error 28)");
    return std::nullopt;
  });
  entry.attempts = 3;
  entry.last_error = "503";
  EXPECT_FALSE(local::write_entry(*folder, entry));
  // The file has to be the old one byte for byte. A writer that truncated it before failing would
  // leave a return that no listing can read.
  EXPECT_EQ(read_text(*folder / "entry.json"), before);
}

TEST(Outbox, RemovingAFolderInPlaceOfALinkRemovesTheLinkOnly) {
  tdw::testing::TempDir home("outbox");
  const sfs::path elsewhere = home.path() / "elsewhere";
  write_text(elsewhere / "keep.txt", "keep");
  const sfs::path link = home.path() / "outbox" / "2026-12-14T081500Z-1a2b3c4d";
  sfs::create_directories(link.parent_path());
  sfs::create_directory_symlink(elsewhere, link);
  ASSERT_TRUE(local::remove_return_folder(link));
  // symlink_status looks at the link itself. A plain exists(link) would follow it, and so would
  // also be false for a link whose target had been deleted.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(link)));
  EXPECT_EQ(read_text(elsewhere / "keep.txt"), "keep");

  // The same id can be packed again now that the link is gone. This time the path is a real
  // folder, and it is removed together with its contents.
  auto entry = entry_named("2026-12-14T081500Z-1a2b3c4d");
  auto folder = local::write_package_file(home.path(), entry, bytes_of("pk"));
  ASSERT_TRUE(folder);
  ASSERT_TRUE(local::remove_return_folder(*folder));
  EXPECT_FALSE(sfs::exists(*folder));
}

// A packing cut off before its first entry.json leaves a folder nothing lists; the airframe's next
// return removes it, and nothing else: not a packing under way, not another airframe's folder, not
// a folder that holds more than a packing writes, not what a link points to.
TEST(Outbox, UnfinishedPackingsOfTheAirframeAreRemovedAndNothingElse) {
  tdw::testing::TempDir home("outbox");
  const sfs::path outbox = home.path() / "outbox";
  const std::string uuid = "1a2b3c4d5e6f";
  const std::string stamp = "2026-12-14T081500Z-";

  // A packing that failed before its entry.json: what it wrote, and temporary files of writes cut
  // off.
  {
    // The package is written before the entry, so failing at the entry step leaves a folder that
    // holds a package and nothing to list it by. The enclosing block ends the guard early, because
    // the pending return packed further down has to succeed.
    HookGuard guard([](local::FileStep step, const sfs::path&) -> std::optional<tdw::Error> {
      if (step == local::FileStep::entry) return tdw::Error("No space left on device");
      return std::nullopt;
    });
    ASSERT_FALSE(local::write_package_file(home.path(), entry_named(stamp + "1a2b3c4d"),
                                           bytes_of("PK package")));
  }
  // Leftover temporary files come in two name forms, this one and the .tdw-tmp- one below. Both
  // must be recognized as a packing's own, or a single leftover would keep the folder for good.
  write_text(outbox / (stamp + "1a2b3c4d") / ".entry.json.tmp-4242", "{\"id\"");
  write_text(outbox / (stamp + "1a2b3c4d") / "track.json", "{");
  write_text(outbox / (stamp + "1a2b3c4d") / "fdr-0.csv.gz", "recording");
  write_text(outbox / (stamp + "1a2b3c4d") / ".fdr-2.csv.gz.tmp-4242", "reco");
  write_text(outbox / (stamp + "1a2b3c4d") / ".tdw-tmp-entry.json.4242.1797236100000000000.0", "{");
  sfs::create_directories(outbox / (stamp + "1a2b3c4d-1"));  // cut off before the package
  // Left alone: a pending return, another airframe's cut-off packing, a folder that is no
  // packing's, a name that is no return's, and a link to a folder that looks like a cut-off one.
  ASSERT_TRUE(local::write_package_file(home.path(), entry_named(stamp + "1a2b3c4d-2"),
                                        bytes_of("PK kept")));
  write_text(outbox / (stamp + "ffff0000") / "package.tdwpkg", "PK other");
  // The name fits this airframe, but state.bin is nothing a packing writes. One such file is
  // enough to keep the whole folder.
  write_text(outbox / (stamp + "1a2b3c4d-3") / "package.tdwpkg", "PK");
  write_text(outbox / (stamp + "1a2b3c4d-3") / "state.bin", "the aircraft's own file");
  write_text(outbox / "1a2b3c4d" / "package.tdwpkg", "PK");
  write_text(home.path() / "elsewhere" / "package.tdwpkg", "PK");
  // The link's name fits as well and its target holds only a package, so it is kept solely because
  // it is a link.
  sfs::create_directory_symlink(home.path() / "elsewhere", outbox / (stamp + "1a2b3c4d-4"));

  // The two are the folder ending in 1a2b3c4d, with its leftovers, and the empty one ending in -1.
  // The uuid is matched by its first eight characters, as they appear in the names.
  EXPECT_EQ(local::remove_unfinished_returns(home.path(), uuid), 2u);
  std::vector<std::string> left;
  for (const auto& item : sfs::directory_iterator(outbox)) {
    left.push_back(item.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1a2b3c4d", stamp + "1a2b3c4d-2", stamp + "1a2b3c4d-3",
                                            stamp + "1a2b3c4d-4", stamp + "ffff0000"}));
  EXPECT_EQ(read_text(home.path() / "elsewhere" / "package.tdwpkg"), "PK");
  auto pending = local::pending_returns(home.path());
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(read_text(pending->front().first / "package.tdwpkg"), "PK kept");
}

// The record of a flight whose booking was lost in flight reads back as written, is the
// airframe's only (another airframe's, and a folder that became a return, are not), and is neither
// a return to any listing nor a cut-off packing to remove.
TEST(Outbox, ARecordedLostFlightIsListedAloneAndNeverRemovedAsACutOffPacking) {
  tdw::testing::TempDir home("outbox");
  const auto clock = clock_at_0815();
  local::LostFlight flight;
  flight.hs_uuid = "1a2b3c4d5e6f";
  flight.platform_id = "af-1";
  flight.lease = tdw::state::LeaseState{
      "l-1", -7, "2026-12-14T07:00:00Z", "2026-12-14T09:00:00Z", "2026-12-14T12:00:00Z", "v-3"};
  // This is 3300 seconds before the clock's time, 07:20 UTC, and so inside the lease that began at
  // 07:00. The negative token above checks that the sign survives the file.
  flight.from = 1797232800;
  auto recorded = local::record_lost_flight(home.path(), flight, clock);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(recorded->filename(), "2026-12-14T081500Z-1a2b3c4d");
  local::LostFlight other = flight;
  // Folder names carry only those eight characters, so they cannot tell the two airframes apart.
  // The full uuid inside the record has to decide whose flight it is.
  other.hs_uuid = "1a2b3c4dffff";  // the same first eight characters
  other.from.reset();
  auto elsewhere = local::record_lost_flight(home.path(), other, clock);
  ASSERT_TRUE(elsewhere);
  auto packed = local::record_lost_flight(home.path(), flight, clock);
  ASSERT_TRUE(packed);
  // An entry.json turns the folder into a return, whatever else it holds. From then on it no
  // longer counts as a lost flight, so one recorded flight is left for this airframe.
  write_text(*packed / "entry.json", "{}");  // what is no record any more

  // These folders carry the airframe's name and two of them have no entry.json, yet none may go:
  // the record is all that is left of the lost booking.
  EXPECT_EQ(local::remove_unfinished_returns(home.path(), flight.hs_uuid), 0u);
  auto listed = local::lost_flights(home.path(), flight.hs_uuid);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().first, *recorded);
  EXPECT_EQ(listed->front().second.lease, flight.lease);
  EXPECT_EQ(listed->front().second.platform_id, "af-1");
  EXPECT_EQ(listed->front().second.from, flight.from);
  auto theirs = local::lost_flights(home.path(), other.hs_uuid);
  // The other airframe sees its own flight alone, and the start time that was never set reads back
  // as absent, not as 0.
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->size(), 1u);
  EXPECT_FALSE(theirs->front().second.from);

  // A record cut off in the middle makes the listing fail with the file's path in the message;
  // skipping it would lose the flight without a word.
  write_text(*recorded / local::lost_flight_file_name, "{\"hs_uuid\"");
  auto damaged = local::lost_flights(home.path(), flight.hs_uuid);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find((*recorded / "lost-booking.json").string()),
            std::string::npos);
}

TEST(Outbox, APackingUnderWayIsNotTakenForACutOffOne) {
  tdw::testing::TempDir home("outbox");
  const std::string id = "2026-12-14T081500Z-1a2b3c4d";
  local::FolderLock packing;
  // The caller's lock is taken along with the creation of the folder and must be held until
  // entry.json exists. Up to then it is the only thing that sets this folder apart from an
  // abandoned one.
  auto folder = local::create_return_folder(home.path(), id, packing);
  ASSERT_TRUE(folder) << folder.error().message();
  write_text(*folder / "fdr-0.csv.gz", "recording");
  // The folder holds just a recording, which would otherwise make it a cut-off packing. The lock
  // alone keeps it, even though the cleanup runs in the same process.
  EXPECT_EQ(local::remove_unfinished_returns(home.path(), "1a2b3c4d5e6f"), 0u);
  EXPECT_TRUE(sfs::exists(*folder / "fdr-0.csv.gz"));
  // Once the packing is gone (its process ended) without an entry.json, the folder goes.
  packing.release();
  EXPECT_EQ(local::remove_unfinished_returns(home.path(), "1a2b3c4d5e6f"), 1u);
  EXPECT_FALSE(sfs::exists(*folder));
}

}  // namespace
