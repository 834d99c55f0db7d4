/*
 * Checks how sightings of the simulator become changes, when a loss has lasted long enough, and
 * how writes below a folder and counters that run backwards are noticed. `observe_sim` records the
 * last state and the moment of a loss in a `SimWatch`; `grace_over` and `grace_left` then work
 * from that moment, the last write and the grace set in the same object. The fake clock makes
 * those times exact. The folder tests use real files, whose events arrive in real time, so they
 * poll with `wait_for` before they check a result.
 */
#include "tdw/simwatch/watcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "package/zip_io.hpp"
#include "support/temp_dir.hpp"
#include "tdw/json.hpp"

namespace {

using namespace std::chrono_literals;
using tdw::FakeClock;
using tdw::simwatch::SimChange;
using tdw::simwatch::SimState;
using tdw::simwatch::SimWatch;
namespace watcher = tdw::simwatch::watcher;
namespace fs = std::filesystem;

// Each case feeds its states, one second apart, to a fresh watch. The same state can give
// different changes, because the answer depends on what was seen before: `closed` is `Nothing`
// while waiting, `Lost` after the simulator came up and `Nothing` again after that.
TEST(SimWatchTest, Transitions) {
  const SimState closed = SimState::closed(), unknown = SimState::running_unknown(),
                 cl650 = SimState::cl650(true), other = SimState::other_aircraft("B738");
  struct Case {
    std::string name;
    std::vector<SimState> states;
    std::vector<SimChange> changes;
  };
  const Case cases[] = {
      {"waits while closed", {closed, closed}, {SimChange::Nothing, SimChange::Nothing}},
      {"came up once", {unknown, cl650}, {SimChange::CameUp, SimChange::Nothing}},
      {"lost once", {cl650, closed, closed}, {SimChange::CameUp, SimChange::Lost, SimChange::Nothing}},
      {"other aircraft after the CL650 is a loss", {cl650, other}, {SimChange::CameUp, SimChange::Lost}},
      {"other aircraft, CL650 never seen, starts over",
       {unknown, other, unknown},
       {SimChange::CameUp, SimChange::OtherAircraft, SimChange::CameUp}},
      {"other aircraft during a loss, CL650 never seen",
       {unknown, closed, other, closed},
       {SimChange::CameUp, SimChange::Lost, SimChange::OtherAircraft, SimChange::Nothing}},
      {"back after a loss", {unknown, closed, cl650, closed},
       {SimChange::CameUp, SimChange::Lost, SimChange::Back, SimChange::Lost}},
      {"other aircraft while waiting", {other, closed}, {SimChange::Nothing, SimChange::Nothing}},
  };
  for (const auto& c : cases) {
    SimWatch watch;
    FakeClock clock;
    std::vector<SimChange> got;
    std::optional<tdw::Clock::Steady> first_loss;
    for (const auto& s : c.states) {
      got.push_back(watcher::observe_sim(watch, s, clock.steady_now()));
      // Holds the moment of the latest `Lost`. For cl650, closed, closed that is 1 s, and the
      // third observation at 2 s must not move `lost_since`; after a `Back`, a new loss counts
      // from its own moment, 3 s in the last but one case.
      if (got.back() == SimChange::Lost) first_loss = clock.steady_now();
      clock.advance(1s);
      EXPECT_EQ(watch.last_state, s);
    }
    EXPECT_EQ(got, c.changes) << c.name;
    if (watch.lost_since) {
      EXPECT_EQ(watch.lost_since, first_loss) << c.name << ": the first instant is kept";
    }
  }
}

// The grace runs from the later of the loss and the last write: lost 20 s ago and written 5 s ago
// leaves 15 - 5 = 10 s. Without a loss there is no grace to measure, even when a write is known.
TEST(SimWatchTest, GraceTimes) {
  FakeClock clock;
  const auto t0 = clock.steady_now();
  struct Case {
    std::string name;
    // Seconds before `now`; a negative `write_ago` puts the write in the future.
    std::optional<std::chrono::seconds> lost_ago, write_ago;
    bool over;
    // No value means that no loss is being timed, which differs from 0 s, a grace that has run
    // out.
    std::optional<std::chrono::seconds> left;
  };
  const Case cases[] = {
      {"no loss", std::nullopt, 1s, false, std::nullopt},
      {"write 5 s ago", 20s, 5s, false, 10s},
      {"write 16 s ago", 20s, 16s, true, 0s},
      {"no write known", 10s, std::nullopt, false, 5s},
      {"exactly the grace", 15s, std::nullopt, true, 0s},
      {"write in the future counts as now", 20s, -3s, false, 15s},
  };
  for (const auto& c : cases) {
    SimWatch watch;
    watch.grace = 15s;
    const auto now = t0 + 100s;
    if (c.lost_ago) watch.lost_since = now - *c.lost_ago;
    if (c.write_ago) watch.last_write = now - *c.write_ago;
    EXPECT_EQ(watcher::grace_over(watch, now), c.over) << c.name;
    auto left = watcher::grace_left(watch, now);
    if (c.left) {
      ASSERT_TRUE(left) << c.name;
      EXPECT_EQ(*left, *c.left) << c.name;
    } else {
      EXPECT_FALSE(left) << c.name;
    }
  }
}

// The quiet hold and the lost grace as a fly session meets them, at fake-clock speed: a loss at
// the 15 s grace, then the 900 s grace while lost in flight.
TEST(SimWatchTest, QuietHoldAndLostGraceUnderTheFakeClock) {
  FakeClock clock;
  SimWatch watch;
  ASSERT_EQ(watcher::observe_sim(watch, SimState::cl650(false), clock.steady_now()),
            SimChange::CameUp);
  ASSERT_EQ(watcher::observe_sim(watch, SimState::closed(), clock.steady_now()), SimChange::Lost);

  // The grace is read at each question, so changing it after the loss still applies to that loss.
  watch.grace = 900s;
  int ticks = 0;
  while (!watcher::grace_over(watch, clock.steady_now())) {
    clock.sleep_for(5s);
    ++ticks;
  }
  // 900 s in steps of 5 s; reaching the grace exactly counts as over, so there is no 181st tick.
  EXPECT_EQ(ticks, 180);
  EXPECT_EQ(clock.slept(), 900s);

  // Coming back ends the first loss. The next one is timed afresh, or its grace would already be
  // over by now.
  ASSERT_EQ(watcher::observe_sim(watch, SimState::cl650(true), clock.steady_now()), SimChange::Back);
  ASSERT_EQ(watcher::observe_sim(watch, SimState::closed(), clock.steady_now()), SimChange::Lost);
  watch.grace = 15s;
  clock.sleep_for(10s);
  watch.last_write = clock.steady_now();  // the airframe's files were written at the 10 s mark
  ticks = 0;
  while (!watcher::grace_over(watch, clock.steady_now())) {
    clock.sleep_for(5s);
    ++ticks;
  }
  // The write at 10 s moves the end from 15 s to 25 s after the loss, and 25 - 10 = 15 s takes
  // three ticks. Without it one tick would do.
  EXPECT_EQ(ticks, 3);
  // The time left stops at zero and does not go negative.
  EXPECT_EQ(watcher::grace_left(watch, clock.steady_now()), 0ns);
}

TEST(ClockTest, FakeSleepsAreInstantAndStoppable) {
  FakeClock clock;
  const auto wall = clock.wall_now();
  std::atomic<bool> stop{false};
  // False means that the sleep ran its full length, true that the flag stopped it. The fake clock
  // moves its wall time by the whole hour at once.
  EXPECT_FALSE(clock.sleep_for(3600s, &stop));
  EXPECT_EQ(clock.wall_now() - wall, 3600s);
  stop = true;
  EXPECT_TRUE(clock.sleep_for(1s, &stop));
  // The stopped sleep added nothing to the total.
  EXPECT_EQ(clock.slept(), 3600s);
  EXPECT_EQ(clock.wall_seconds(), 1767225600 + 3600);
  // The system clock honours a stop flag that is already set.
  EXPECT_TRUE(tdw::SystemClock::instance().sleep_for(3600s, &stop));
}

// The file is closed on return, so a watcher can see both the write and the close without further
// action by the test.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Waits (up to 10 s) for `done`; true when it came.
template <class F>
bool wait_for(F done) {
  // Sleeps in real time, since a `FakeClock` sleep returns at once and would give the watcher no
  // time to receive events.
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look, for a condition that came true during the last sleep.
  return done();
}

TEST(FolderWatcherTest, SeesWritesInSubfoldersMadeLater) {
  tdw::testing::TempDir dir("simwatch-watcher");
  fs::create_directories(dir.path() / "old");
  FakeClock clock;
  auto w = watcher::watch_folder(dir.path(), clock);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(watcher::last_write(**w), std::nullopt);
  // The folder itself and `old`.
  EXPECT_EQ((*w)->folders_watched(), 2u);

  write_file(dir.path() / "old" / "a.txt", "x");
  ASSERT_TRUE(wait_for([&] { return watcher::last_write(**w).has_value(); }));

  // The clock moves before each change, so `last_write` equal to the present can only come from
  // the change that follows, not from an earlier one.
  clock.advance(10s);
  // `deeper` may exist before `new` is being watched, so its creation need not be announced by an
  // event. The count still has to reach 4: the root, `old`, `new` and `deeper`.
  fs::create_directories(dir.path() / "new" / "deeper");
  ASSERT_TRUE(wait_for([&] { return (*w)->folders_watched() == 4; }));
  ASSERT_TRUE(wait_for([&] { return watcher::last_write(**w) == clock.steady_now(); }));

  clock.advance(10s);
  // Waiting for the count above ensures that `deeper` is watched before this write.
  write_file(dir.path() / "new" / "deeper" / "state.cfg", "y");
  EXPECT_TRUE(wait_for([&] { return watcher::last_write(**w) == clock.steady_now(); }));

  clock.advance(10s);
  // Removing a file counts as a write to the folder.
  fs::remove(dir.path() / "old" / "a.txt");
  EXPECT_TRUE(wait_for([&] { return watcher::last_write(**w) == clock.steady_now(); }));
}

TEST(FolderWatcherTest, ReadingIsNoWriteAndAMissingFolderFails) {
  tdw::testing::TempDir dir("simwatch-watcher");
  write_file(dir.path() / "a.txt", "x");
  FakeClock clock;
  auto w = watcher::watch_folder(dir.path(), clock);
  ASSERT_TRUE(w);
  {
    // The stream closes at the end of this block, before the clock moves on, so opening, reading
    // and closing all belong to the earlier time.
    std::ifstream in(dir.path() / "a.txt");
    std::string s;
    in >> s;
  }
  // A later write is the first event seen: the read before it changed nothing.
  clock.advance(5s);
  write_file(dir.path() / "b.txt", "y");
  ASSERT_TRUE(wait_for([&] { return watcher::last_write(**w).has_value(); }));
  EXPECT_EQ(watcher::last_write(**w), clock.steady_now());

  // The failure comes back as an error from the start itself, with the path and the system's text.
  auto missing = watcher::watch_folder(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot watch " + (dir.path() / "nope").string() +
                                           ": No such file or directory (os error 2)");
}

// Touching a file's mode or times, and opening it for writing and closing it unwritten, change
// nothing: the watcher sees those events and records no write.
TEST(FolderWatcherTest, AttributesAndAnUnwrittenCloseAreNoWrite) {
  tdw::testing::TempDir dir("simwatch-watcher");
  write_file(dir.path() / "a.txt", "x");
  FakeClock clock;
  auto w = watcher::watch_folder(dir.path(), clock);
  ASSERT_TRUE(w) << w.error().message();
  // Write permission stays, so the open for writing below still works.
  fs::permissions(dir.path() / "a.txt", fs::perms::owner_read, fs::perm_options::remove);
  // Counting events is the way to know that the watcher has handled this one, because `last_write`
  // is expected to stay empty. Without the wait the final check could pass before the event
  // arrived.
  ASSERT_TRUE(wait_for([&] { return (*w)->events_read() >= 1; }));
  // Opened without O_TRUNC or O_CREAT, so the open itself changes nothing.
  const int fd = ::open((dir.path() / "a.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(wait_for([&] { return (*w)->events_read() >= 2; }));
  EXPECT_EQ(watcher::last_write(**w), std::nullopt);
}

// The airframe's folder named through a link is watched; a folder below it that cannot be watched
// fails the start (so the session scans instead), and nothing is left running.
TEST(FolderWatcherTest, LinkedFolderIsWatchedAndAnUnwatchableSubfolderFails) {
  tdw::testing::TempDir dir("simwatch-watcher");
  fs::create_directories(dir.path() / "real" / "sub");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  FakeClock clock;
  {
    auto w = watcher::watch_folder(dir.path() / "link", clock);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ((*w)->folders_watched(), 2u);
    // Written by the real path and seen through the link, because both lead to the same folder.
    write_file(dir.path() / "real" / "sub" / "a.txt", "x");
    EXPECT_TRUE(wait_for([&] { return watcher::last_write(**w).has_value(); }));
  }
  int calls = 0;
  // The hook returns an error number to make a step fail, or 0 to let it go on. The test on the
  // name comes first, so `calls` counts just the `watcher.add` steps: the first is the linked
  // folder, the second `sub`.
  tdw::faults::set_hook([&](std::string_view step) {
    return step == "watcher.add" && ++calls == 2 ? ENOSPC : 0;
  });
  auto w = watcher::watch_folder(dir.path() / "link", clock);
  // Cleared before the assertions: a failing ASSERT leaves the test at once, and the hook would
  // keep a reference to the dead `calls`.
  tdw::faults::set_hook({});
  ASSERT_FALSE(w);
  // The message names the path as it was given, through the link, not the place it leads to.
  EXPECT_EQ(w.error().message(), "cannot watch " + (dir.path() / "link" / "sub").string() + ": " +
                                     tdw::os_error_text(ENOSPC));
}

TEST(ScanFolderTest, NewestRegularFile) {
  tdw::testing::TempDir dir("simwatch-watcher");
  EXPECT_EQ(watcher::scan_folder(dir.path()), std::nullopt);
  fs::create_directories(dir.path() / "a" / "b");
  EXPECT_EQ(watcher::scan_folder(dir.path()), std::nullopt) << "only folders";
  // A missing folder gives no time, the same as an empty one, and is no error.
  EXPECT_EQ(watcher::scan_folder(dir.path() / "missing"), std::nullopt);

  write_file(dir.path() / "old.txt", "1");
  write_file(dir.path() / "a" / "b" / "new.txt", "2");
  // Sets the time of the path itself without following a link, down to the nanosecond.
  auto set_time = [](const fs::path& p, long sec, long nsec) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Both files share the same second, so the nanoseconds decide: 900 beats 5.
  set_time(dir.path() / "old.txt", 1700000000, 5);
  set_time(dir.path() / "a" / "b" / "new.txt", 1700000000, 900);
  // A link to a newer file does not count itself (its own metadata is not a regular file).
  fs::create_symlink(dir.path() / "old.txt", dir.path() / "link");
  auto newest = watcher::scan_folder(dir.path());
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->time_since_epoch(), 1700000000s + 900ns);

  // Two links back up the tree would give 2^40 paths to walk; each folder is listed once.
  fs::create_directory_symlink(dir.path(), dir.path() / "a" / "up");
  // Together with `up` this makes two loops: `a/up` leads to the root and `a/b/back` leads to `a`.
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "a" / "b" / "back");
  newest = watcher::scan_folder(dir.path());
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->time_since_epoch(), 1700000000s + 900ns);
}

// Only a value smaller than the one before is reported, and a counter missing on either side is
// not compared. The braces fill `apu_hobbs_s`, `isi_run_time_s` and `abus_uptime_s` in that order,
// which is also the order of the texts.
TEST(CountersTest, WentBackAndItsText) {
  using tdw::events::Counters;
  struct Case {
    Counters now, before;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{900, 60, 7}, {1000, 50, std::nullopt}, {"apu_hobbs_s went from 1000 to 900"}},
      {{1200, 1, 2}, {1234.5, 3, 2}, {"apu_hobbs_s went from 1234.5 to 1200",
                                      "isi_run_time_s went from 3 to 1"}},
      {{std::nullopt, 5, 0.25}, {10, 5, 0.5}, {"abus_uptime_s went from 0.5 to 0.25"}},
      {{}, {1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& change : watcher::counters_went_back(c.now, c.before)) {
      texts.push_back(change.text());
    }
    EXPECT_EQ(texts, c.texts);
  }
  // A value that does not read as counters gives none of them, never some.
  for (const char* text : {"null", "\"x\"", "7", R"({"apu_hobbs_s":"12"})", "[1,2,3,4]",
                           R"([1,"2",3])"}) {
    // The texts are valid JSON on purpose: what is refused is their shape. One wrong element drops
    // the good ones too, as in `[1,"2",3]`, and so does a fourth number.
    auto value = tdw::json::parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(watcher::read_counters(*value), Counters{}) << text;
  }
  // Objects are read by name with unknown members ignored, arrays by position. Null or a missing
  // place leaves that counter empty without spoiling the others.
  const std::pair<const char*, Counters> read[] = {
      {R"({"apu_hobbs_s":12,"isi_run_time_s":null,"other":1})", {12, std::nullopt, std::nullopt}},
      {"[3600,1.5,12]", {3600, 1.5, 12}},
      {"[1,2]", {1, 2, std::nullopt}},
      {"[null,7]", {std::nullopt, 7, std::nullopt}},
  };
  for (const auto& [text, counters] : read) {
    auto value = tdw::json::parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(watcher::read_counters(*value), counters) << text;
  }
}

}  // namespace
