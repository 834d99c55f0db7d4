/*
 * Exercises the companion's log against real files in a temporary home: formatting, opening,
 * size-based rotation, listing, the hand-off to a writer thread and reading the tail. Tests open a
 * log over a fake clock, write through it, then read the files back to compare bytes, sizes or
 * permission bits. Some also overwrite the log file behind the open log, to bring it to the
 * rotation size without writing a mebibyte of lines. In the hand-off tests the naming of the
 * handing thread comes before its first line, and a flush, a poll or the log's destruction comes
 * before the file is checked.
 */
#include "logs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tdw/util.hpp"

namespace tdw::logs {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk. A file that can't be opened reads as an
// empty string, so a poll may call this before the file has content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates an existing file in place, so it keeps its inode and permission bits and a log that
// has it open goes on writing to the same file. The temporary stream closes at the end of the
// statement, so the bytes are in the file on return.
void spit(const fs::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

// The level is padded to five characters before the separating space. CR and LF each turn into one
// space, so "a\r\nb" gets two, and a message can't break into a second line. The byte 0xFF is not
// valid UTF-8 and comes out as U+FFFD, three bytes long.
TEST(LogLine, FormatsLevelAndCleansTheMessage) {
  struct Case {
    std::string_view level, message, line;
  } cases[] = {
      {"INFO", "ready", "T INFO  ready\n"},
      {"WARN", "a\r\nb", "T WARN  a  b\n"},
      {"ERROR", "x\ny", "T ERROR x y\n"},
      {"INFO", "bad \xff byte", "T INFO  bad \xEF\xBF\xBD byte\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line("T", c.level, c.message), c.line) << c.message;
}

TEST(LogFile, WritesTimedLinesAndClampsTimesBefore1970) {
  testing::TempDir home;
  FakeClock clock(Clock::Wall(std::chrono::seconds(-5)));
  auto log = open_log(home.path(), clock);
  ASSERT_TRUE(log) << log.error().message();
  info(**log, "first");
  clock.set_wall(Clock::Wall(std::chrono::seconds(1767225600)));
  error(**log, "second");
  EXPECT_EQ(slurp(home.path() / "logs" / "companion.log"),
            "1970-01-01T00:00:00Z INFO  first\n2026-01-01T00:00:00Z ERROR second\n");
}

TEST(LogFile, OpenFailsWhenTheHomeCannotHoldALogsFolder) {
  testing::TempDir dir;
  // A regular file stands where the home folder should be, so no "logs" folder can be created
  // beneath it.
  spit(dir.path() / "home", "a file, not a folder");
  EXPECT_FALSE(open_log(dir.path() / "home"));
}

TEST(LogFile, RotatesRightAfterTheLineThatReachesOneMebibyte) {
  testing::TempDir home;
  FakeClock clock;
  auto log = open_log(home.path(), clock);
  ASSERT_TRUE(log);
  const fs::path dir = home.path() / "logs";
  // One byte short of the limit, so the next line crosses it. The log wrote none of these bytes
  // itself, so its rotation has to take the file's real size into account.
  spit(dir / "companion.log", std::string(kRotateAt - 1, 'x'));
  info(**log, "the last line");
  // The crossing line stays whole at the end of the old file; rotation follows the write and
  // leaves an empty live file for the next line.
  EXPECT_TRUE(slurp(dir / "companion.1.log").ends_with("INFO  the last line\n"));
  EXPECT_EQ(fs::file_size(dir / "companion.log"), 0u);
  info(**log, "next");
  EXPECT_TRUE(slurp(dir / "companion.log").ends_with("INFO  next\n"));
}

TEST(LogFile, IsTheUsersAloneWhenOpenedAndAfterARotation) {
  testing::TempDir home;
  // Under umask 022 a file created with the usual 0666 would end up 0644, so the 0600 expected
  // below has to come from the log's own code.
  const mode_t old_umask = ::umask(022);
  const fs::path dir = home.path() / "logs";
  fs::create_directories(dir);
  spit(dir / "companion.1.log", "older\n");
  ::chmod((dir / "companion.1.log").c_str(), 0644);  // left by an older run: rotated as it is
  auto mode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
  };
  {
    FakeClock clock;
    auto log = open_log(home.path(), clock);
    ASSERT_TRUE(log);
    EXPECT_EQ(mode("companion.log"), 0600u);
    // Overwriting keeps the mode, so the 0600 found on companion.1.log after the rotation was
    // carried over from the live file. The older 0644 file has moved on from that name by then.
    spit(dir / "companion.log", std::string(kRotateAt, 'x'));
    info(**log, "rotated");
    EXPECT_EQ(mode("companion.log"), 0600u);
    EXPECT_EQ(mode("companion.1.log"), 0600u);
  }
  // A log that an older run left readable by all is narrowed when it is opened again.
  ::chmod((dir / "companion.log").c_str(), 0644);
  FakeClock clock;
  EXPECT_TRUE(open_log(home.path(), clock));
  EXPECT_EQ(mode("companion.log"), 0600u);
  ::umask(old_umask);
}

TEST(LogFile, KeepsThreeOlderFilesAcrossRotations) {
  testing::TempDir home;
  const fs::path dir = home.path() / "logs";
  fs::create_directories(dir);
  // Five rotations for three kept places: run 5 ends in .1, run 4 in .2 and run 3 in .3, while
  // runs 1 and 2 drop off the end. The live file, empty after the last rotation, makes the fourth
  // in the list.
  for (int i = 1; i <= 5; ++i) {
    spit(dir / "companion.log", "run " + std::to_string(i) + "\n");
    auto fd = rotate(dir / "companion.log");
    ASSERT_TRUE(fd) << fd.error().message();
  }
  EXPECT_EQ(list_log_files(home.path()).size(), 4u);
  EXPECT_EQ(slurp(dir / "companion.1.log"), "run 5\n");
  EXPECT_EQ(slurp(dir / "companion.3.log"), "run 3\n");
  EXPECT_EQ(slurp(dir / "companion.log"), "");
}

TEST(LogFile, ListsExistingFilesInFixedOrder) {
  testing::TempDir home;
  const fs::path dir = home.path() / "logs";
  fs::create_directories(dir / "companion.1.log");  // a folder is not a log file
  // Created before the live file and with no .2 beside it: the order comes from the names, newest
  // first, and a gap doesn't end the list.
  spit(dir / "companion.3.log", "");
  spit(dir / "companion.log", "");
  EXPECT_EQ(list_log_files(home.path()),
            (std::vector<fs::path>{dir / "companion.log", dir / "companion.3.log"}));
}

// The main loop hands its lines to the writer thread; a line written on another thread afterwards
// must still come after them in the file.
TEST(LogHandOff, KeepsTheOrderOfLinesFromTheHandingThreadAndOthers) {
  testing::TempDir home;
  FakeClock clock;
  auto log = open_log(home.path(), clock);
  ASSERT_TRUE(log);
  hand_off_from(**log, std::this_thread::get_id());
  // Computed once for all lines because the fake clock stands still; the lower bound of 0 mirrors
  // the log's own clamp.
  const std::string t = util::format_utc(std::max<std::int64_t>(0, clock.wall_seconds()));
  std::string want;
  for (int i = 0; i < 200; ++i) {
    info(**log, fmt::format("main {}", i));
    // Joining in each round fixes the expected order: "pool 0" is written after "main 0" was
    // handed over and before "main 1" is. The other thread's line must therefore wait for, or
    // first write out, what is still queued.
    std::thread([&] { warn(**log, fmt::format("pool {}", i)); }).join();
    want += fmt::format("{0} INFO  main {1}\n{0} WARN  pool {1}\n", t, i);
  }
  flush(**log);
  EXPECT_EQ(slurp(home.path() / "logs" / "companion.log"), want);
}

TEST(LogHandOff, TheWriterWritesHandedLinesWithoutBeingAsked) {
  testing::TempDir home;
  FakeClock clock;
  auto log = open_log(home.path(), clock);
  ASSERT_TRUE(log);
  hand_off_from(**log, std::this_thread::get_id());
  info(**log, "on its own");
  // No flush here, since it would hide a writer that only wakes on request.
  EXPECT_TRUE(tdw::test::wait_until([&] {
    return slurp(home.path() / "logs" / "companion.log").ends_with("INFO  on its own\n");
  }));
}

TEST(LogHandOff, FlushAndTheEndOfTheLogLoseNoLineAndStillRotate) {
  testing::TempDir home;
  FakeClock clock;
  const fs::path dir = home.path() / "logs";
  {
    auto log = open_log(home.path(), clock);
    ASSERT_TRUE(log);
    hand_off_from(**log, std::this_thread::get_id());
    spit(dir / "companion.log", std::string(kRotateAt - 1, 'x'));
    info(**log, "the last line");
    // After the flush both the handed line and the rotation it triggers must be finished, as the
    // files are checked at once.
    flush(**log);
    EXPECT_TRUE(slurp(dir / "companion.1.log").ends_with("INFO  the last line\n"));
    EXPECT_EQ(fs::file_size(dir / "companion.log"), 0u);
    // Left unflushed on purpose: leaving the scope destroys the log, which has to write out what
    // is still queued. A hundred short lines stay far below the rotation size, so they are all
    // expected in the one live file.
    for (int i = 0; i < 100; ++i) info(**log, fmt::format("line {}", i));
  }
  const std::string rest = slurp(dir / "companion.log");
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 100);
  EXPECT_TRUE(rest.ends_with("INFO  line 99\n"));
}

TEST(LogTail, AnswersTheLastLinesOldestFirst) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    std::size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {"a\nb\nc\n", 2, {"b", "c"}},
      {"a\r\nb", 5, {"a", "b"}},  // CRLF and a last line without a line feed
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 2000,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"", 3, {}},
  };
  for (const auto& c : cases) {
    spit(dir.path() / "companion.log", c.content);
    auto tail = tail_lines(dir.path() / "companion.log", c.n);
    ASSERT_TRUE(tail) << tail.error().message();
    EXPECT_EQ(*tail, c.want) << c.content;
  }
  // A missing file counts as an empty log, not an error.
  auto missing = tail_lines(dir.path() / "none.log", 3);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Reading is stricter than writing: format_line replaces an invalid byte, while tail_lines fails
  // on it.
  spit(dir.path() / "bad.log", "ok\n\xff\n");
  EXPECT_FALSE(tail_lines(dir.path() / "bad.log", 3));
}

}  // namespace
}  // namespace tdw::logs
