/*
 * Exercises the file helpers on a real temporary folder: atomic replacement, reading, folder
 * creation and the names of temporary files. The Fs fixture fixes the umask and lists the folder,
 * so tests can check modes and see that no temporary file stays behind after success or failure.
 * Two tests run several writers on one path, and one of them reads at the same time, to show that
 * a file is seen whole or not at all.
 */
#include "tdw/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/full_disk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;

class Fs : public ::testing::Test {
 protected:
  // Modes of new files and folders depend on the umask. With 022, a requested 0666 becomes 0644
  // and 0777 becomes 0755, whatever the shell that started the tests had set.
  void SetUp() override {
    old_umask_ = ::umask(022);
    dir_ = tmp_.path();
  }
  // The umask belongs to the whole process, so leaving 022 in place would reach into other tests.
  void TearDown() override { ::umask(old_umask_); }
  // Gives the permission bits with set-id and sticky bits, or 0 if the path cannot be examined, so
  // a missing file fails a mode comparison without a separate check.
  static unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Names come in directory order, unsorted, so comparing against a list is only dependable for a
  // single entry. Hidden files are included, which is what makes leftover .tdw-tmp- files visible.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  tdw::testing::TempDir tmp_{"fs-test"};
  stdfs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(Fs, AtomicWriteCreatesAndReplaces) {
  auto file = dir_ / "state.json";
  ASSERT_TRUE(tdw::fs::write_atomic(file, "first").has_value());
  EXPECT_EQ(tdw::fs::read_file(file).value(), "first");
  EXPECT_EQ(mode_of(file), 0644u);  // 0666 less the umask
  // The length 7 is passed because the text holds a zero byte; without it the string would end
  // after "sec".
  ASSERT_TRUE(tdw::fs::write_atomic(file, std::string("sec\0ond", 7)).has_value());
  EXPECT_EQ(tdw::fs::read_file(file).value(), std::string("sec\0ond", 7));
  ASSERT_TRUE(tdw::fs::write_atomic(file, "").has_value());
  EXPECT_EQ(tdw::fs::read_file(file).value(), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});  // no temporary file left
}

TEST_F(Fs, AtomicWriteWithAModeNeverWidensIt) {
  auto file = dir_ / "credentials.json";
  ASSERT_TRUE(tdw::fs::write_atomic(file, "old", 0644).has_value());
  // The replacement takes the mode of this call, not that of the file it replaces: 0644 before,
  // 0600 after.
  ASSERT_TRUE(tdw::fs::write_atomic(file, "secret", 0600).has_value());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(tdw::fs::read_file(file).value(), "secret");
}

TEST_F(Fs, AtomicWriteFailuresLeaveTheOldFile) {
  // The parent folder does not exist either, and the message must name the file the caller asked
  // for, not a temporary one.
  auto missing = dir_ / "no" / "such.json";
  auto r = tdw::fs::write_atomic(missing, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "cannot write " + missing.string() + ": No such file or directory (os error 2)");
  // The target is a folder: the rename fails, the folder and its content stay, no temp is left.
  auto folder = dir_ / "folder";
  stdfs::create_directories(folder / "inner");
  r = tdw::fs::write_atomic(folder, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(stdfs::is_directory(folder / "inner"));
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

TEST_F(Fs, AtomicWriteOnAFullDiskRemovesItsTemporaryFile) {
  const stdfs::path file = dir_ / "state.json";
  ASSERT_TRUE(tdw::fs::write_atomic(file, "old").has_value());
  const auto outcome = tdw::testing::write_on_a_full_disk(
      [&] { return tdw::fs::write_atomic(file, std::string(4096, 'x')).has_value(); });
  EXPECT_EQ(outcome, tdw::testing::FullDiskOutcome::failed);
  // The old content proves that the target was not truncated or written in place before the
  // failure.
  EXPECT_EQ(tdw::fs::read_file(file).value(), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

TEST_F(Fs, ConcurrentWritersOfOnePathNeverMix) {
  auto file = dir_ / "shared.json";
  std::vector<std::string> contents;
  // Each writer has its own letter and its own length, 20000 to 20007, so a file mixed from two
  // writers equals none of the eight contents.
  for (int t = 0; t < 8; ++t)
    contents.push_back(std::string(20000 + t, static_cast<char>('a' + t)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!tdw::fs::write_atomic(file, contents[static_cast<std::size_t>(t)])) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final = tdw::fs::read_file(file).value();
  // Which rename comes last is not fixed, so any one of the eight complete contents is right.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
  EXPECT_EQ(entries(), std::vector<std::string>{"shared.json"});
}

TEST_F(Fs, AReaderNeverSeesATornFileWhileThreadsWriteIt) {
  const stdfs::path file = dir_ / "state.json";
  constexpr int writers = 4;
  constexpr std::size_t size = 256 * 1024;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto seen = tdw::fs::read_contents(file);
      if (!seen || seen->empty()) continue;  // not written yet
      // A whole file has at least size bytes, all of one letter. A shorter one, or one with a byte
      // that differs from its first, is a partial or mixed write.
      if (seen->size() < size || seen->find_first_not_of((*seen)[0]) != std::string::npos) ++torn;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&, t] {
      const std::string content(size + static_cast<std::size_t>(t), static_cast<char>('a' + t));
      for (int i = 0; i < 10; ++i) {
        if (!tdw::fs::write_atomic(file, content, 0600)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Set only after the writers have ended, so the reader keeps checking through all 40 writes; it
  // is joined before torn is compared.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  const std::string final = tdw::fs::read_file(file).value();
  ASSERT_GE(final.size(), size);
  EXPECT_EQ(final.find_first_not_of(final[0]), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

TEST(FsTempNames, TellTheFileATemporaryFileWasToReplace) {
  // A temporary name is the prefix, the target's name and three dot-separated numbers. The numbers
  // are taken from the end, so a target may contain dots itself: fdr-2.csv.gz.1.2.37 gives
  // fdr-2.csv.gz. An empty or non-numeric part, or no target name left, gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {".tdw-tmp-state.json.4242.1797236100000000000.0", "state.json"},
      {".tdw-tmp-fdr-2.csv.gz.1.2.37", "fdr-2.csv.gz"},
      {".tdw-tmp-entry.json.4242.17972361.", std::nullopt},
      {".tdw-tmp-entry.json.4242.x.0", std::nullopt},
      {".tdw-tmp-.4242.1.0", std::nullopt},
      {".tdw-tmp-4242.1.0", std::nullopt},
      {".entry.json.tmp-4242", std::nullopt},
      {"state.json", std::nullopt},
  };
  for (const auto& [name, target] : cases) {
    const auto found = tdw::fs::temp_file_target(name);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, target) << name;
  }
}

TEST_F(Fs, CreatesFoldersWithTheirModes) {
  auto deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(tdw::fs::create_folders(deep).has_value());
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_EQ(mode_of(dir_ / "a"), 0755u);
  EXPECT_EQ(mode_of(deep), 0755u);
  EXPECT_TRUE(tdw::fs::create_folders(deep).has_value());  // existing is fine
  // The path goes up through .. and back into a folder that already exists, leaving only d to
  // create.
  EXPECT_TRUE(tdw::fs::create_folders(dir_ / "a" / ".." / "a" / "d").has_value());
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a" / "d"));

  std::ofstream(dir_ / "file") << "x";
  auto r = tdw::fs::create_folders(dir_ / "file" / "sub");
  ASSERT_FALSE(r.has_value());
  // The message names the whole requested path, although the obstacle is the plain file above it.
  EXPECT_EQ(r.error().message(), "cannot create " + (dir_ / "file" / "sub").string() +
                                     ": Not a directory (os error 20)");
  // A plain file at the requested path itself is an error too; only an existing folder counts as
  // success.
  r = tdw::fs::create_folders(dir_ / "file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "cannot create " + (dir_ / "file").string() + ": Not a directory (os error 20)");

  ASSERT_TRUE(tdw::fs::create_folder(dir_ / "one").has_value());
  EXPECT_EQ(mode_of(dir_ / "one"), 0755u);
  // Unlike create_folders, create_folder fails when the folder exists, so a caller can tell that
  // it was the one to make it.
  r = tdw::fs::create_folder(dir_ / "one");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "cannot create " + (dir_ / "one").string() + ": File exists (os error 17)");
}

TEST_F(Fs, ReadFileErrors) {
  auto r = tdw::fs::read_file(dir_ / "missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot read " + (dir_ / "missing").string() +
                                     ": No such file or directory (os error 2)");
  // A folder exists but has no content to read, so this must be an error and not an empty string.
  r = tdw::fs::read_file(dir_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot read " + dir_.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(tdw::fs::sync_folder(dir_).has_value());
}

}  // namespace
