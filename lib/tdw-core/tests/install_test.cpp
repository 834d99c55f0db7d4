// Version install with its fault sweep, folder hashes, and the dated backups.
#include "tdw/install/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "package/zip_io.hpp"
#include "tdw/clock.hpp"
#include "tdw/conf.hpp"

namespace tdw::install {
namespace {

namespace fs = std::filesystem;

const std::string kUuid = "0123456789abcdef01234567";

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

registry::RegistryBlock fixture_block() {
  registry::RegistryBlock b;
  b.uuid = kUuid;
  b.reg = "N650TW";
  b.msn = 6089;
  b.states = {registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}}};
  return b;
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "tdw-install-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Everything under a folder, links as their targets' text: the state an install must keep.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      out[rel + "/"] = "";
    }
  }
  return out;
}

// A package of the fixture airframe with the given extra file (and, when given, serial number).
std::vector<std::uint8_t> package_with(const std::string& marker,
                                       std::optional<std::int64_t> msn = std::nullopt) {
  TempDir src;
  const fs::path folder = src.path() / kUuid;
  write_file(folder / "state.bin", "a = 1\n");
  write_file(folder / "notes" / "marker.txt", marker);
  std::vector<std::uint8_t> out;
  registry::RegistryBlock block = fixture_block();
  if (msn) block.msn = *msn;
  auto built = package::build_package(src.path(), block, "tdw-client 0.1.0", out);
  EXPECT_TRUE(built) << built.error().message();
  return out;
}

// A package of the fixture airframe with many files in several folders, unpacked on several
// threads.
std::vector<std::uint8_t> package_of_many(const std::string& marker) {
  TempDir src;
  const fs::path folder = src.path() / kUuid;
  write_file(folder / "state.bin", "a = 1\n");
  for (int i = 0; i < 12; ++i) {
    write_file(folder / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
               marker + std::string(static_cast<std::size_t>(1000 * i), 'x'));
  }
  std::vector<std::uint8_t> out;
  auto built = package::build_package(src.path(), fixture_block(), "tdw-client 0.1.0", out);
  EXPECT_TRUE(built) << built.error().message();
  return out;
}

struct Installed {
  TempDir dir;
  fs::path airframes = dir.path() / "airframes";
  Installed() {
    write_file(airframes / "airframe.db", conf::write(conf::ConfMap{}, true));
    auto bytes = package_with("version 1");
    auto verified =
        check_download(bytes, kUuid, package::sha256_file(std::span<const std::uint8_t>(bytes)), 1);
    EXPECT_TRUE(verified);
    auto r = install_package(airframes, kUuid, bytes, *verified, true);
    EXPECT_TRUE(r) << r.error().message();
  }
};

class FaultGuard {
 public:
  explicit FaultGuard(std::vector<std::string> steps) {
    faults::set_hook([steps = std::move(steps)](std::string_view step) {
      return std::find(steps.begin(), steps.end(), step) != steps.end() ? EIO : 0;
    });
  }
  ~FaultGuard() { faults::set_hook({}); }
};

TEST(Install, FirstInstallThenReplacement) {
  TempDir dir;
  const fs::path airframes = dir.path() / "airframes";
  write_file(airframes / "airframe.db", conf::write(conf::ConfMap{}, true));
  auto bytes = package_with("version 1");
  const std::string sha = package::sha256_file(std::span<const std::uint8_t>(bytes));
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  auto verified = check_download(bytes, kUuid, upper, 1);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_FALSE(is_registered(airframes, kUuid));
  auto first = install_package(airframes, kUuid, bytes, *verified, true);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->replaced_folder);
  EXPECT_FALSE(first->replaced_block);
  EXPECT_TRUE(first->last_used);
  EXPECT_EQ(first->files, 2u);
  EXPECT_EQ(first->hashes.at("notes/marker.txt"),
            package::sha256_file(std::string_view("version 1")));
  EXPECT_TRUE(is_registered(airframes, "0123456789ABCDEF01234567"));
  EXPECT_TRUE(hash_folder(airframes / kUuid, first->hashes));

  auto bytes2 = package_with("version 2");
  auto verified2 =
      check_download(bytes2, kUuid, package::sha256_file(std::span<const std::uint8_t>(bytes2)), 2);
  ASSERT_TRUE(verified2);
  auto second = install_package(airframes, kUuid, bytes2, *verified2, false);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->replaced_folder);
  EXPECT_TRUE(second->replaced_block);
  EXPECT_FALSE(second->left_over);
  EXPECT_EQ(read_file(airframes / kUuid / "notes" / "marker.txt"), "version 2");
  // Only the airframe folder and the database remain.
  EXPECT_EQ(snapshot(airframes).size(), 5u);
}

TEST(Install, DownloadChecks) {
  auto bytes = package_with("v");
  const std::string sha = package::sha256_file(std::span<const std::uint8_t>(bytes));
  auto wrong = check_download(bytes, "ffffffffffffffffffffffff", sha, 3);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "the package carries the airframe " + kUuid + ", not ffffffffffffffffffffffff");
  const std::string other(64, 'a');
  auto mismatch = check_download(bytes, kUuid, other, 3);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "the download of version 3 does not match the platform's hash (expected " + other +
                ", got " + sha + "); nothing was installed");
  std::vector<std::uint8_t> junk(10, 'x');
  auto invalid = check_download(junk, kUuid, sha, 3);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message().starts_with("the package is not valid: zip: "))
      << invalid.error().message();
}

// The digest computed while downloading stands for the package's own: it is what the platform's
// hash is compared with, and the package is still proved entry by entry.
TEST(Install, DownloadChecksWithTheDigestOfTheDownload) {
  auto bytes = package_with("v");
  const std::string sha = package::sha256_file(std::span<const std::uint8_t>(bytes));
  auto verified = check_download(bytes, kUuid, sha, 3, sha);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->sha256, sha);

  // Bytes that changed after they were hashed do not match what was hashed.
  const std::string hashed_before(64, 'b');
  auto changed = check_download(bytes, kUuid, sha, 3, hashed_before);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "the download of version 3 does not match the platform's hash (expected " + sha +
                ", got " + hashed_before + "); nothing was installed");

  // A damaged entry is refused whatever digest comes with the bytes.
  auto damaged = package_with("marker to damage");  // a file's content, stored as it is
  const std::string content = "marker to damage";
  auto at = std::search(damaged.begin(), damaged.end(), content.begin(), content.end());
  ASSERT_NE(at, damaged.end());
  at[0] = 'M';
  const std::string damaged_sha = package::sha256_file(std::span<const std::uint8_t>(damaged));
  auto refused = check_download(damaged, kUuid, damaged_sha, 3, damaged_sha);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("the package is not valid: "))
      << refused.error().message();
}

// The entries' digests taken as the bytes arrive, in pieces of any size, are those of the bytes
// at each entry's place; the verify takes them in place of reading the entries, takes what a scan
// left undone from the bytes, and a damaged entry is refused either way.
std::vector<package::EntryDigest> scanned(std::span<const std::uint8_t> bytes, std::size_t piece,
                                          std::size_t stop_at) {
  package::EntryScan crcs(package::EntryScan::What::crc);
  package::EntryScan shas(package::EntryScan::What::sha256);
  for (std::size_t n = 0; n < stop_at;) {
    n = std::min(stop_at, n + piece);
    crcs.advance(bytes.first(n));
    shas.advance(bytes.first(n));
  }
  return package::join_digests(crcs.finish(), shas.finish());
}

TEST(Install, EntriesDigestedAsTheyArriveProveThePackage) {
  const auto bytes = package_of_many("arrived");
  const std::string sha = package::sha256_file(std::span<const std::uint8_t>(bytes));
  auto entries = zipio::stored_entries(bytes);
  ASSERT_TRUE(entries);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
    const auto digests = scanned(bytes, piece, bytes.size());
    ASSERT_EQ(digests.size(), entries->size()) << piece;
    for (std::size_t i = 0; i < digests.size(); ++i) {
      const auto& entry = (*entries)[i];
      const auto data = std::span<const std::uint8_t>(bytes).subspan(
          static_cast<std::size_t>(entry.data_at), static_cast<std::size_t>(entry.size));
      EXPECT_EQ(digests[i].data_at, entry.data_at) << piece;
      EXPECT_EQ(digests[i].size, entry.size) << piece;
      EXPECT_EQ(digests[i].crc, entry.crc) << piece;
      EXPECT_EQ(digests[i].sha256, package::sha256_file(data)) << piece;
    }
    auto verified = check_download(bytes, kUuid, sha, 3, sha, digests);
    ASSERT_TRUE(verified) << piece << ": " << verified.error().message();
  }

  // A scan ended part way: the verify reads the entries it did not finish.
  const auto half = scanned(bytes, 4096, bytes.size() / 2);
  ASSERT_GT(half.size(), 0u);
  ASSERT_LT(half.size(), entries->size());
  EXPECT_TRUE(check_download(bytes, kUuid, sha, 3, sha, half));

  // A damaged byte, whether the scan reached it or the verify reads it, refuses the package.
  auto damaged = bytes;
  const std::string content = "arrived";
  auto at = std::search(damaged.begin(), damaged.end(), content.begin(), content.end());
  ASSERT_NE(at, damaged.end());
  at[0] = 'A';
  const std::string damaged_sha = package::sha256_file(std::span<const std::uint8_t>(damaged));
  for (std::size_t stop_at : {damaged.size(), std::size_t{0}}) {
    auto refused = check_download(damaged, kUuid, damaged_sha, 3, damaged_sha,
                                  scanned(damaged, 4096, stop_at));
    ASSERT_FALSE(refused) << stop_at;
    EXPECT_TRUE(refused.error().message().starts_with("the package is not valid: "))
        << refused.error().message();
  }
  // The digests stand for the bytes: those of damaged bytes refuse the intact ones.
  EXPECT_FALSE(check_download(bytes, kUuid, sha, 3, sha, scanned(damaged, 4096, damaged.size())));
}

TEST(Install, UuidIsCheckedBeforeAnyPathIsJoined) {
  Installed f;
  const auto before = snapshot(f.dir.path());
  auto bytes = package_with("v2");
  auto verified = package::verify_package(bytes, package::package_limit);
  ASSERT_TRUE(verified);
  for (std::string uuid :
       {"../../escape", "0123456789ABCDEF01234567", "ffffffffffffffffffffffff", ""}) {
    auto r = install_package(f.airframes, uuid, bytes, *verified, false);
    ASSERT_FALSE(r) << uuid;
    EXPECT_EQ(r.error().kind, InstallError::Kind::WrongAirframe);
  }
  EXPECT_EQ(snapshot(f.dir.path()), before);
}

// A failure at any step leaves the previous folder and the database exactly as they were.
TEST(Install, FaultAtEachStepKeepsThePreviousAirframe) {
  for (std::string step :
       {"extract.create", "extract.write", "extract.writeback", "extract.fsync",
        "extract.fsync-folder", "extract.move-aside", "extract.move-in", "install.registry",
        "registry.read-back"}) {
    Installed f;
    const auto before = snapshot(f.airframes);
    auto bytes = package_with("version 2");
    auto verified = package::verify_package(bytes, package::package_limit);
    ASSERT_TRUE(verified);
    FaultGuard guard({step});
    auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
    ASSERT_FALSE(r) << step;
    EXPECT_EQ(snapshot(f.airframes), before) << step;
    if (step == "install.registry" || step == "registry.read-back") {
      EXPECT_EQ(r.error().kind, InstallError::Kind::RegistryRestored);
      EXPECT_TRUE(r.error().message().ends_with("; the previous folder was put back"))
          << r.error().message();
    } else {
      EXPECT_EQ(r.error().kind, InstallError::Kind::InvalidPackage) << step;
    }
  }
}

// A write or a flush failing at any one file of many, while the others are written on other
// threads, leaves the previous folder and the database as they were and nothing beside them.
TEST(Install, FaultAtOneFileOfManyKeepsThePreviousAirframe) {
  // Thirteen files in five folders; the first and the last call of each step.
  const std::vector<std::pair<std::string, int>> faults = {
      {"extract.write", 1},     {"extract.write", 13},       {"extract.fsync", 1},
      {"extract.fsync", 13},    {"extract.fsync-folder", 1}, {"extract.fsync-folder", 5},
      {"extract.writeback", 1}, {"extract.writeback", 13}};
  for (const auto& [step, nth] : faults) {
    {
      Installed f;
      const auto before = snapshot(f.airframes);
      auto bytes = package_of_many("version 2");
      auto verified = package::verify_package(bytes, package::package_limit);
      ASSERT_TRUE(verified);
      auto calls = std::make_shared<std::atomic<int>>(0);
      faults::set_hook([step = step, nth = nth, calls](std::string_view at) {
        return at == step && calls->fetch_add(1) + 1 == nth ? EIO : 0;
      });
      auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
      faults::set_hook({});
      ASSERT_FALSE(r) << step << " " << nth;
      EXPECT_EQ(r.error().kind, InstallError::Kind::InvalidPackage) << step << " " << nth;
      EXPECT_NE(r.error().message().find("Input/output error"), std::string::npos)
          << r.error().message();
      EXPECT_EQ(snapshot(f.airframes), before) << step << " " << nth;
    }
  }
}

// Every file and every folder of the new tree is flushed before the tree is renamed into place.
TEST(Install, EveryFileAndFolderIsFlushedBeforeTheRename) {
  Installed f;
  auto bytes = package_of_many("version 2");
  auto verified = package::verify_package(bytes, package::package_limit);
  ASSERT_TRUE(verified);
  std::mutex mutex;
  std::vector<std::string> steps;
  faults::set_hook([&](std::string_view at) {
    std::lock_guard lock(mutex);
    steps.emplace_back(at);
    return 0;
  });
  auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
  faults::set_hook({});
  ASSERT_TRUE(r) << r.error().message();
  const auto move_in = std::find(steps.begin(), steps.end(), "extract.move-in");
  ASSERT_NE(move_in, steps.end());
  // state.bin and twelve files; the new folder and its four sub-folders.
  EXPECT_EQ(std::count(steps.begin(), move_in, "extract.fsync"), 13);
  // Each file's writeback is started as it is written, before any file is waited for.
  const auto first_flush = std::find(steps.begin(), steps.end(), "extract.fsync");
  EXPECT_EQ(std::count(steps.begin(), first_flush, "extract.writeback"), 13);
  EXPECT_EQ(std::count(steps.begin(), move_in, "extract.fsync-folder"), 5);
  EXPECT_EQ(std::count(move_in, steps.end(), "extract.fsync"), 0);
  EXPECT_TRUE(hash_folder(f.airframes / kUuid, r->hashes));
}

// A database that cannot be read (its read(2) fails; here it is a folder) is a registry failure
// like any other: the install is undone and the caller gets the error value.
TEST(Install, UnreadableDatabaseUndoesTheInstall) {
  Installed f;
  fs::remove(f.airframes / "airframe.db");
  fs::create_directory(f.airframes / "airframe.db");
  const auto before = snapshot(f.airframes);
  auto bytes = package_with("version 2");
  auto verified = package::verify_package(bytes, package::package_limit);
  ASSERT_TRUE(verified);
  auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, InstallError::Kind::RegistryRestored);
  EXPECT_NE(r.error().message().find("Is a directory (os error 21)"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(snapshot(f.airframes), before);
}

// The one sibling of the airframe folder whose name starts with `prefix`, or an empty path.
fs::path sibling(const fs::path& airframes, const std::string& prefix) {
  fs::path found;
  for (const auto& entry : fs::directory_iterator(airframes)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      EXPECT_TRUE(found.empty()) << "two folders " << prefix;
      found = entry.path();
    }
  }
  return found;
}

// When the undo itself fails, the previous content still exists, in place or under its old name,
// and the message says where each folder now is.
TEST(Install, FailedUndoSaysWhereTheFoldersAre) {
  for (std::string step : {"undo.move-new", "undo.restore", "undo.remove"}) {
    Installed f;
    const std::string db_before = read_file(f.airframes / "airframe.db");
    auto bytes = package_with("version 2");
    auto verified = package::verify_package(bytes, package::package_limit);
    ASSERT_TRUE(verified);
    FaultGuard guard({"install.registry", step});
    auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallError::Kind::RegistryNotRestored) << step;
    EXPECT_EQ(read_file(f.airframes / "airframe.db"), db_before);
    const fs::path target = f.airframes / kUuid;
    const fs::path old = sibling(f.airframes, ".tdw-tmp-old-" + kUuid + "-");
    const fs::path undo = sibling(f.airframes, ".tdw-tmp-undo-" + kUuid + "-");
    const std::string marker = "notes/marker.txt";
    const std::string head = "the registry " + (f.airframes / "airframe.db").string() + ": ";
    std::string expected;
    if (step == "undo.move-new") {
      EXPECT_EQ(read_file(target / marker), "version 2");
      EXPECT_EQ(read_file(old / marker), "version 1");
      EXPECT_TRUE(undo.empty());
      expected = "; look for a `.tdw-tmp-old-` sibling of the uuid folder: " + old.string();
    } else if (step == "undo.restore") {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(read_file(old / marker), "version 1");
      EXPECT_EQ(read_file(undo / marker), "version 2");
      expected = "; it is kept as " + old.string() + ", the new folder as " + undo.string() +
                 ", and " + target.string() + " is missing";
    } else {
      EXPECT_EQ(read_file(target / marker), "version 1");
      EXPECT_TRUE(old.empty());
      EXPECT_EQ(read_file(undo / marker), "version 2");
      expected = "; it is left as " + undo.string();
    }
    const std::string message = r.error().message();
    EXPECT_TRUE(message.starts_with(head)) << message;
    EXPECT_TRUE(message.ends_with(expected)) << step << ": " << message;
  }
}

// The entries of the airframes folder that an install makes for itself.
std::vector<std::string> ours(const fs::path& airframes) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(airframes)) {
    if (entry.path().filename().string().starts_with(".tdw-tmp-")) {
      out.push_back(entry.path().filename().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Which version the airframe folder holds and which its block in airframe.db is ("none" for
// neither): version 1 has the serial number 6089, version 2 has 6090.
std::pair<std::string, std::string> versions_of(const fs::path& airframes) {
  const fs::path marker = airframes / kUuid / "notes" / "marker.txt";
  std::string folder = fs::exists(marker) ? read_file(marker) : "none";
  std::string block = "none";
  auto db = registry::read_airframe_db(airframes / "airframe.db");
  EXPECT_TRUE(db);
  for (const auto& b : db ? db->blocks : std::vector<registry::RegistryBlock>{}) {
    if (b.uuid == kUuid) block = "version " + std::to_string(b.msn - 6088);
  }
  return {folder, block};
}

// A process that installs version 2 and holds still at `step` until `release` is closed, then
// ends there; or dies at the step at once without one. Waits until it has reached the step (or
// finished) and, without `release`, until it has died: it is then left unreaped, as a process
// whose parent has not collected it yet.
pid_t install_stopping_at(const fs::path& airframes, const std::string& step,
                          std::array<int, 2> release = {-1, -1}) {
  auto bytes = package_with("version 2", 6090);
  auto verified = package::verify_package(bytes, package::package_limit);
  EXPECT_TRUE(verified);
  int reached[2];
  EXPECT_EQ(::pipe(reached), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(reached[0]);
    if (release[1] >= 0) ::close(release[1]);
    faults::set_hook([&](std::string_view at) {
      if (at != step) return 0;
      char c = 1;
      (void)!::write(reached[1], &c, 1);
      while (release[0] >= 0 && ::read(release[0], &c, 1) != 0) {
      }
      ::_exit(0);
    });
    auto r = install_package(airframes, kUuid, bytes, *verified, true);
    ::_exit(r ? 2 : 3);
  }
  ::close(reached[1]);
  char c = 0;
  while (::read(reached[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::close(reached[0]);
  if (release[0] < 0) {
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  }
  return child;
}

int reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A process killed at any step of an install, and not yet reaped, leaves nothing of the install
// behind once the recovery has run, and the airframe folder and its block in airframe.db are of
// one version: the previous one until the database is in place, the new one from then on.
TEST(Install, RecoveryAfterAKillAtEachStepLeavesOneVersionAndNothingElse) {
  struct Row {
    std::string step;
    bool first_install;  // no folder of the airframe before
    std::string after;
  };
  const std::vector<Row> rows = {
      {"extract.writeback", false, "version 1"},   // unpacking
      {"extract.move-aside", false, "version 1"},  // the new database staged
      {"extract.move-in", false, "version 1"},     // the previous folder aside, no airframe folder
      {"install.registry", false, "version 1"},    // the new folder in place, the old database
      {"registry.read-back", false, "version 2"},  // the new database in place
      {"finish.remove", false, "version 2"},       // only the previous folder left
      {"", false, "version 2"},                    // not stopped: the install completes
      {"extract.move-in", true, "none"},
      {"install.registry", true, "none"},
      {"registry.read-back", true, "version 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step + (row.first_install ? " (first install)" : ""));
    Installed f;
    if (row.first_install) {
      fs::remove_all(f.airframes / kUuid);
      write_file(f.airframes / "airframe.db", conf::write(conf::ConfMap{}, true));
    }
    const pid_t child = install_stopping_at(f.airframes, row.step);
    (void)recover_interrupted(f.airframes);
    EXPECT_EQ(ours(f.airframes), std::vector<std::string>{});
    EXPECT_EQ(versions_of(f.airframes), std::pair(row.after, row.after));
    const int status = reap(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (row.step.empty() ? 2 : 0));
  }
}

// While the installing process runs, its folders and its staged database are its own, however
// long it takes; once it has ended (reaped or not) they are the recovery's.
TEST(Install, AnInstallInProgressIsLeftAloneUntilItsProcessEnds) {
  Installed f;
  std::array<int, 2> release{};
  ASSERT_EQ(::pipe(release.data()), 0);
  const pid_t child = install_stopping_at(f.airframes, "install.registry", release);
  ::close(release[0]);
  const auto during = ours(f.airframes);
  ASSERT_EQ(during.size(), 2u);  // the previous folder and the staged database
  EXPECT_TRUE(recover_interrupted(f.airframes).steps.empty());
  EXPECT_EQ(ours(f.airframes), during);
  EXPECT_EQ(versions_of(f.airframes), (std::pair<std::string, std::string>("version 2", "version 1")));

  ::close(release[1]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(recover_interrupted(f.airframes).restored(),
            std::vector<fs::path>{f.airframes / kUuid});
  EXPECT_EQ(ours(f.airframes), std::vector<std::string>{});
  EXPECT_EQ(versions_of(f.airframes), (std::pair<std::string, std::string>("version 1", "version 1")));
  reap(child);
}

// Leftovers as they are found, each put back or removed by what it is: a previous folder comes
// back only where the airframe folder is missing (the newest of them), and goes otherwise;
// staging and undo folders go; so do temporary databases, staged or of a plain write, empty or
// not. What is not an install's (another name, a link) and what this process has under way stay.
// A first install's staged database never takes away a folder that airframe.db names. Each
// leftover removed or put back is reported, in the order done.
TEST(Install, RecoveryPutsBackOrRemovesEachLeftoverByWhatItIs) {
  // No process has an id above the kernel's limit (at most 2^22): these are gone.
  const std::string gone = "2147483647";
  const std::string self = std::to_string(::getpid());
  struct Row {
    std::string what;
    bool target_missing;
    std::vector<std::pair<std::string, std::string>> leftovers;  // name, marker ("" for a file)
    std::string folder_after;
    std::vector<std::string> kept;
    std::vector<std::string> done;   // "removed {name}" or "put back {name}"
    std::string database = "named";  // airframe.db: "named" (the fixture's), "none", "broken"
  };
  const std::string old_100 = ".tdw-tmp-old-" + kUuid + "-" + gone + "-100";
  const std::string old_99 = ".tdw-tmp-old-" + kUuid + "-" + gone + "-99";
  const std::string dbnew = ".tdw-tmp-dbnew-" + kUuid + "-" + gone + "-8";
  const std::vector<Row> rows = {
      {"a previous folder beside the airframe folder",
       false,
       {{".tdw-tmp-old-" + kUuid + "-" + gone + "-5", "version 0"}},
       "version 1",
       {},
       {"removed .tdw-tmp-old-" + kUuid + "-" + gone + "-5"}},
      {"previous folders where the airframe folder is missing",
       true,
       {{old_100, "version 0"}, {old_99, "version -1"}},
       "version 0",
       {},
       {"put back " + old_100, "removed " + old_99}},
      {"staging and undo folders",
       false,
       {{".tdw-tmp-dir-" + kUuid + "-" + gone + "-101", "half"},
        {".tdw-tmp-undo-" + kUuid + "-" + gone + "-102", "version 2"}},
       "version 1",
       {},
       {"removed .tdw-tmp-dir-" + kUuid + "-" + gone + "-101",
        "removed .tdw-tmp-undo-" + kUuid + "-" + gone + "-102"}},
      {"an empty temporary database of a plain write",
       false,
       {{".tdw-tmp-" + gone + "-0-1797215936000000000", ""}},
       "version 1",
       {},
       {"removed .tdw-tmp-" + gone + "-0-1797215936000000000"}},
      {"an empty staged database with no folder of its install",
       false,
       {{".tdw-tmp-db-" + kUuid + "-" + gone + "-7", ""}},
       "version 1",
       {},
       {"removed .tdw-tmp-db-" + kUuid + "-" + gone + "-7"}},
      {"a first install's staged database beside an airframe that airframe.db names",
       false,
       {{dbnew, "any content"}},
       "version 1",
       {},
       {"removed " + dbnew}},
      {"a first install's staged database beside a folder airframe.db cannot tell",
       false,
       {{dbnew, ""}},
       "version 1",
       {},
       {"removed " + dbnew},
       "broken"},
      {"a first install's staged database and its folder that airframe.db does not name",
       false,
       {{dbnew, "the new database"}},
       "",
       {},
       {"removed " + dbnew, "removed " + kUuid},
       "none"},
      {"this process's own and what is not an install's",
       false,
       {{".tdw-tmp-dir-" + kUuid + "-" + self + "-102", "busy"},
        {".tdw-tmp-" + self + "-0-1", ""},
        {".tdw-tmp-dir-not-a-uuid-" + gone + "-1", "other"},
        {".tdw-tmp-notes", ""}},
       "version 1",
       {".tdw-tmp-" + self + "-0-1", ".tdw-tmp-dir-" + kUuid + "-" + self + "-102",
        ".tdw-tmp-dir-not-a-uuid-" + gone + "-1", ".tdw-tmp-notes"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installed f;
    if (row.target_missing) fs::remove_all(f.airframes / kUuid);
    if (row.database == "none") {
      write_file(f.airframes / "airframe.db", conf::write(conf::ConfMap{}, true));
    } else if (row.database == "broken") {
      write_file(f.airframes / "airframe.db", "airframe/0/uuid = \x01\n\xff\xfe");
    }
    for (const auto& [name, marker] : row.leftovers) {
      if (marker.empty()) {
        write_file(f.airframes / name, "");
      } else if (name.starts_with(".tdw-tmp-dbnew-")) {
        write_file(f.airframes / name, marker);  // a file, whatever it holds
      } else {
        write_file(f.airframes / name / "notes" / "marker.txt", marker);
      }
    }
    const auto recovery = recover_interrupted(f.airframes);
    std::vector<std::string> done;
    for (const auto& step : recovery.steps) {
      if (step.action == RecoveryStep::Action::put_back) {
        EXPECT_EQ(step.to, f.airframes / kUuid);
        done.push_back("put back " + step.leftover.filename().string());
      } else {
        done.push_back("removed " + step.leftover.filename().string());
      }
      EXPECT_EQ(step.leftover.parent_path(), f.airframes);
    }
    // The leftovers of a folder are taken in directory order, the previous folders newest first.
    if (!row.target_missing) std::sort(done.begin(), done.end());
    EXPECT_EQ(done, row.done);
    EXPECT_EQ(recovery.restored().size(), row.target_missing ? 1u : 0u);
    EXPECT_EQ(ours(f.airframes), row.kept);
    EXPECT_EQ(read_file(f.airframes / kUuid / "notes" / "marker.txt"), row.folder_after);
    if (row.database == "named") {
      EXPECT_EQ(versions_of(f.airframes).second, "version 1");
    }
  }
  TempDir none;
  EXPECT_TRUE(recover_interrupted(none.path() / "missing").steps.empty());
}

// The lines the program's start logs for what its recovery did.
TEST(Install, RecoveryStepsReadAsLogLines) {
  using Action = RecoveryStep::Action;
  using What = RecoveryStep::What;
  const fs::path af = "/xp/airframes";
  const fs::path target = af / kUuid;
  const fs::path old = af / (".tdw-tmp-old-" + kUuid + "-7-5");
  EXPECT_EQ(
      (RecoveryStep{Action::put_back, What::previous, old, target}).message(),
      target.string() + " was put back from " + old.string() + ": an install was interrupted");
  EXPECT_EQ((RecoveryStep{Action::removed, What::previous, old, {}}).message(),
            old.string() + " was removed: an install was interrupted");
  EXPECT_EQ(
      (RecoveryStep{Action::removed, What::new_folder, target, {}}).message(),
      target.string() + " was removed: its install was interrupted before airframe.db was written");
  EXPECT_EQ(
      (RecoveryStep{Action::removed, What::database_write, af / ".tdw-tmp-7-0-1", {}}).message(),
      "/xp/airframes/.tdw-tmp-7-0-1 was removed: a write of airframe.db was interrupted");
}

// A previous folder that cannot be put back where the airframe folder is missing is the only copy
// of the aircraft in the airframes folder: it stays for the next start, which puts it back.
TEST(Install, APreviousFolderThatCannotBePutBackStays) {
  Installed f;
  fs::remove_all(f.airframes / kUuid);
  const std::string old = ".tdw-tmp-old-" + kUuid + "-2147483647-5";
  write_file(f.airframes / old / "notes" / "marker.txt", "version 0");
  {
    FaultGuard fault({"recover.restore"});
    EXPECT_TRUE(recover_interrupted(f.airframes).steps.empty());
  }
  EXPECT_EQ(ours(f.airframes), std::vector<std::string>{old});
  EXPECT_EQ(recover_interrupted(f.airframes).restored(),
            std::vector<fs::path>{f.airframes / kUuid});
  EXPECT_EQ(read_file(f.airframes / kUuid / "notes" / "marker.txt"), "version 0");
}

// The next install runs the recovery first: an airframe folder missing after a crash between the
// renames is put back and then replaced, with nothing left beside it.
TEST(Install, TheNextInstallPutsRightWhatACrashLeft) {
  Installed f;
  const fs::path old = f.airframes / (".tdw-tmp-old-" + kUuid + "-2147483647-100");
  fs::rename(f.airframes / kUuid, old);
  auto bytes = package_with("version 2");
  auto verified = package::verify_package(bytes, package::package_limit);
  ASSERT_TRUE(verified);
  auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->replaced_folder);
  EXPECT_FALSE(r->left_over);
  EXPECT_EQ(read_file(f.airframes / kUuid / "notes" / "marker.txt"), "version 2");
  EXPECT_EQ(ours(f.airframes), std::vector<std::string>{});
}

TEST(Install, PreviousFolderThatCannotBeRemovedIsReported) {
  Installed f;
  auto bytes = package_with("version 2");
  auto verified = package::verify_package(bytes, package::package_limit);
  ASSERT_TRUE(verified);
  FaultGuard guard({"finish.remove"});
  auto r = install_package(f.airframes, kUuid, bytes, *verified, true);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->left_over);
  EXPECT_TRUE(r->left_over->filename().string().starts_with(".tdw-tmp-old-" + kUuid + "-"));
  EXPECT_EQ(read_file(*r->left_over / "notes" / "marker.txt"), "version 1");
}

TEST(Install, HashFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "a";
  write_file(folder / "x", "1");
  write_file(folder / "sub" / "y", "2");
  const std::map<std::string, std::string> hashes = {
      {"x", package::sha256_file(std::string_view("1"))},
      {"sub/y", package::sha256_file(std::string_view("2"))}};
  EXPECT_TRUE(hash_folder(folder, hashes));
  auto upper = hashes;
  for (auto& [k, v] : upper)
    for (auto& c : v) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(hash_folder(folder, upper));
  auto fewer = hashes;
  fewer.erase("x");
  EXPECT_FALSE(hash_folder(folder, fewer));  // a file was added
  auto more = hashes;
  more["z"] = package::sha256_file(std::string_view("3"));
  EXPECT_FALSE(hash_folder(folder, more));  // a file is missing
  auto changed = hashes;
  changed["x"] = package::sha256_file(std::string_view("9"));
  EXPECT_FALSE(hash_folder(folder, changed));
  EXPECT_FALSE(hash_folder(dir.path() / "missing", {}));
  fs::create_directories(dir.path() / "empty");
  EXPECT_TRUE(hash_folder(dir.path() / "empty", {}));
  // A link loop is not walked; the links are not among the folder's files.
  fs::create_symlink(".", folder / "loop");
  fs::create_symlink("x", folder / "x-link");
  EXPECT_TRUE(hash_folder(folder, hashes));
}

// ---------------------------------------------------------------------------------------------
// Backups.

TEST(Backup, DatedFoldersWithCounters) {
  Installed f;
  const fs::path home = f.dir.path() / "home";
  FakeClock clock(Clock::Wall(std::chrono::seconds(1797215936)));  // 2026-12-14T02:38:56Z
  fs::create_symlink("state.bin", f.airframes / kUuid / "link");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto r = backup_airframe(home, f.airframes, kUuid, clock);
    ASSERT_TRUE(r) << r.error().message();
    names.push_back(r->filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2026-12-14T023856Z", "2026-12-14T023856Z-1",
                                             "2026-12-14T023856Z-2"}));
  const fs::path first = home / "backups" / names[0];
  EXPECT_EQ(fs::status(first).permissions(), fs::perms::owner_all);  // the user's alone
  EXPECT_EQ(read_file(first / "airframe.db"), read_file(f.airframes / "airframe.db"));
  EXPECT_EQ(read_file(first / kUuid / "notes" / "marker.txt"), "version 1");
  EXPECT_FALSE(fs::exists(fs::symlink_status(first / kUuid / "link")));

  TempDir empty;
  auto none = backup_airframe(empty.path() / "home", empty.path() / "airframes", kUuid, clock);
  ASSERT_TRUE(none);
  EXPECT_TRUE(fs::is_empty(*none));
}

TEST(Backup, PruneKeepsTheTenNewestByName) {
  TempDir dir;
  const fs::path backups = dir.path() / "backups";
  std::vector<std::string> names;
  for (int i = 0; i <= 10; ++i) names.push_back("2026-12-14T023856Z-" + std::to_string(i));
  names[0] = "2026-12-14T023856Z";
  for (const auto& n : names) fs::create_directories(backups / n);
  write_file(backups / "a-file", "x");
  fs::create_directories(dir.path() / "precious");
  write_file(dir.path() / "precious" / "keep", "x");
  fs::create_directory_symlink(dir.path() / "precious", backups / "0000-link");
  auto removed = prune_backups(dir.path(), 10);
  ASSERT_TRUE(removed);
  // Twelve folders by name: the link first, then the plain name; "-10" sorts before "-2".
  ASSERT_EQ(removed->size(), 2u);
  EXPECT_EQ((*removed)[0].filename(), "0000-link");
  EXPECT_EQ((*removed)[1].filename(), "2026-12-14T023856Z");
  auto again = prune_backups(dir.path(), 8);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].filename(), "2026-12-14T023856Z-1");
  EXPECT_EQ((*again)[1].filename(), "2026-12-14T023856Z-10");
  EXPECT_TRUE(fs::exists(backups / "2026-12-14T023856Z-2"));
  EXPECT_TRUE(fs::exists(backups / "a-file"));
  EXPECT_TRUE(fs::exists(dir.path() / "precious" / "keep"));  // the link went, not its target
  EXPECT_TRUE(prune_backups(dir.path() / "nowhere", 10)->empty());
}

TEST(Backup, ElevenEarlierBackupsLeaveTheTenNewest) {
  Installed f;
  const fs::path home = f.dir.path() / "home";
  for (int i = 0; i < 11; ++i)
    fs::create_directories(
        home / "backups" /
        ("2020-01-01T00000" + std::to_string(i % 10) + "Z" + (i >= 10 ? "-1" : "")));
  FakeClock clock(Clock::Wall(std::chrono::seconds(1797215936)));
  auto r = backup_airframe(home, f.airframes, kUuid, clock);
  ASSERT_TRUE(r);
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(home / "backups")) count += e.is_directory() ? 1 : 0;
  EXPECT_EQ(count, 10u);
  EXPECT_TRUE(fs::exists(*r));
}

// Backups made while the clock was ahead carry later names than the one made now: the new backup is
// kept all the same, with the nine newest of the others.
TEST(Backup, TheBackupJustMadeIsNeverPruned) {
  Installed f;
  const fs::path home = f.dir.path() / "home";
  for (int i = 0; i < 10; ++i)
    fs::create_directories(home / "backups" / ("2099-01-01T00000" + std::to_string(i) + "Z"));
  FakeClock clock(Clock::Wall(std::chrono::seconds(1797215936)));
  auto r = backup_airframe(home, f.airframes, kUuid, clock);
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::exists(*r / kUuid / "notes" / "marker.txt"));
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(home / "backups")) count += e.is_directory() ? 1 : 0;
  EXPECT_EQ(count, 10u);
  EXPECT_FALSE(fs::exists(home / "backups" / "2099-01-01T000000Z"));
  EXPECT_TRUE(fs::exists(home / "backups" / "2099-01-01T000001Z"));
}

TEST(Backup, FailureNamesWhatAndWhere) {
  TempDir dir;
  write_file(dir.path() / "home" / "backups", "a file where the folder belongs");
  auto r = backup_airframe(dir.path() / "home", dir.path() / "airframes", kUuid);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("cannot back up the backup folder into " +
                                              (dir.path() / "home" / "backups").string() + ": "))
      << r.error().message();
}

}  // namespace
}  // namespace tdw::install
