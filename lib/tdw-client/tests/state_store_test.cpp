// The companion home and the local state file: resolution of the home, reading and writing
// state.json, the lock file's rules (under the fake clock, so its 10 s, 15 ms and 5 s run at once),
// its writes, and two real processes storing into one file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/full_disk.hpp"
#include "support/temp_dir.hpp"
#include "tdw/clock.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace state = tdw::state;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Only the id varies; the token and the three times are the same in every lease, so comparing two
// of them comes down to the id. The last member, base_version_id, is unset.
state::LeaseState lease(std::string id) {
  return {std::move(id),          77,          "2026-12-15T05:00:00Z", "2026-12-15T07:00:00Z",
          "2026-12-15T17:00:00Z", std::nullopt};
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because directory_iterator returns names in no set order.
std::vector<std::string> sorted_names_in(const stdfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets a file's modification time to the given wall instant.
void set_mtime(const stdfs::path& path, tdw::Clock::Wall at) {
  // Splits the instant into whole seconds and the rest: 1.5 s is 1500000000 ns, so tv_sec is 1 and
  // tv_nsec 500000000. The instant must not lie before 1970, as the remainder would then be
  // negative, which utimensat refuses.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A new fixture, and so a new folder, is made for each test. home_ is only a path at first: the
// code under test or hold_lock_since has to create it. The members must stay in this order, since
// home_ is built from dir_ and lock_ from home_.
class StateStore : public ::testing::Test {
 protected:
  tdw::testing::TempDir dir_{"tdw-state"};
  stdfs::path home_ = dir_.path() / "home";
  stdfs::path lock_ = home_ / "state.json.lock";
  // The fake clock stands at the real time, so that the lock file's real modification time and
  // the clock's wall time can be compared.
  tdw::FakeClock clock_{std::chrono::system_clock::now()};

  // Plays another command that took the lock at the given instant. If the lock file is already
  // there, it is kept and only gets the new date.
  void hold_lock_since(tdw::Clock::Wall at) {
    stdfs::create_directories(home_);
    std::ofstream(lock_).flush();
    set_mtime(lock_, at);
  }
};

TEST(StateHome, ResolvesFromTheEnvironment) {
  struct Case {
    state::HomeEnv env;
    std::string home;
  };
  // The first value is taken as it stands, even when relative. The second gets Tandemwing
  // appended, but a relative one is passed over. The third, or the fourth when the third is empty,
  // gets .local/share/Tandemwing. An empty value counts as unset, and with no value at all the
  // home is ./Tandemwing.
  const std::vector<Case> cases = {
      {{"/h/custom", "/xdg", "/home/kim", std::nullopt}, "/h/custom"},
      {{"relative/home", std::nullopt, "/home/kim", std::nullopt}, "relative/home"},
      {{"", "/xdg", "/home/kim", std::nullopt}, "/xdg/Tandemwing"},
      {{std::nullopt, "rel/xdg", "/home/kim", std::nullopt}, "/home/kim/.local/share/Tandemwing"},
      {{std::nullopt, "", "", "/var/lib/kim"}, "/var/lib/kim/.local/share/Tandemwing"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "./Tandemwing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::resolve_home(c.env), stdfs::path(c.home)) << c.home;
  }
}

TEST_F(StateStore, AMissingFileIsTheEmptyStateAndAStoreWritesJustTheOneAirframe) {
  // The home folder itself does not exist yet either; that too must read as the empty state, not
  // as an error.
  auto empty = state::read(home_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, state::LocalState{});

  state::LocalState mine;
  state::airframe_entry(mine, "aa00", "af-1", "D-CTWA").lease = lease("l-1");
  ASSERT_TRUE(state::store_airframe(mine, home_, "aa00", clock_).has_value());
  // The text is compared whole, so key order, indentation and the lack of a final line break all
  // count. Unset plain members appear as null, while the unset installed and condition members
  // leave no key at all.
  EXPECT_EQ(slurp(home_ / "state.json"), R"({
  "api_url": null,
  "user": null,
  "airframes": {
    "aa00": {
      "platform_id": "af-1",
      "reg": "D-CTWA",
      "platform_name": null,
      "flown_seq": null,
      "lease": {
        "id": "l-1",
        "token": 77,
        "acquired_at": "2026-12-15T05:00:00Z",
        "expires_at": "2026-12-15T07:00:00Z",
        "max_until": "2026-12-15T17:00:00Z",
        "base_version_id": null
      },
      "last_checkin_seq": null
    }
  }
})");
  EXPECT_FALSE(stdfs::exists(lock_));
  // A free lock is taken at the first try, without a single wait.
  EXPECT_EQ(clock_.slept(), 0ns);
}

TEST_F(StateStore, StoringReplacesOrRemovesOneRecordAndKeepsTheRest) {
  state::LocalState file;
  file.api_url = "https://p.example";
  file.user = tdw::condition::UserRef{"u-1", "kim", "Kim", "", std::nullopt};
  state::airframe_entry(file, "aa00", "af-1", "D-CTWA");
  state::airframe_entry(file, "bb00", "af-2", "D-CTWB").lease = lease("l-2");
  // Written as a whole, so that the file starts with a user, an api_url and two airframes for the
  // stores below to keep or change.
  ASSERT_TRUE(state::save(file, home_, clock_).has_value());

  // A flow's copy knows only its own airframe; the other records and the user stay as stored.
  state::LocalState flow;
  state::airframe_entry(flow, "aa00", "af-1", "D-CTWA").lease = lease("l-1");
  ASSERT_TRUE(state::store_airframe(flow, home_, "aa00", clock_).has_value());
  // Storing an airframe that the copy lacks removes it from the file.
  ASSERT_TRUE(state::store_airframe(flow, home_, "bb00", clock_).has_value());

  auto now = state::read(home_).value();
  // flow has neither api_url nor user. Had the store written flow itself and not merged one record
  // into the file, both would be gone.
  EXPECT_EQ(now.api_url, file.api_url);
  EXPECT_EQ(now.user, file.user);
  ASSERT_EQ(now.airframes.size(), 1u);
  EXPECT_EQ(now.airframes.at("aa00").lease, lease("l-1"));
}

TEST_F(StateStore, LockRulesUnderTheFakeClock) {
  struct Case {
    const char* name;
    std::chrono::milliseconds lock_age;  // negative: dated in the future
    bool stored;
    std::chrono::milliseconds slept_at_least;
    std::chrono::milliseconds slept_at_most;
  };
  // The upper bounds leave room for two waits of 15 ms. A lock 7 s old needs 3000 ms, or 200
  // waits, to reach 10 s. The 5 s budget runs out after 334 waits, at 5010 ms, when the live lock
  // is about 6 s old and still short of 10 s.
  const std::vector<Case> cases = {
      // Left over 11 s ago: taken over at once, no wait.
      {"stale", 11000ms, true, 0ms, 0ms},
      // 7 s old: taken over once its age passes 10 s, after about 3 s of 15 ms waits.
      {"ageing", 7000ms, true, 3000ms, 3030ms},
      // Taken 1 s ago by a live writer: given up after a little over 5 s.
      {"live", 1000ms, false, 5000ms, 5030ms},
      // Dated in the future: never old, given up after a little over 5 s.
      {"future", -60000ms, false, 5000ms, 5030ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock for each row, so that slept() starts from zero and the bounds apply to this row
    // alone.
    tdw::FakeClock clock(std::chrono::system_clock::now());
    // The negative age of the last row turns this into a date 60 s ahead.
    hold_lock_since(clock.wall_now() - c.lock_age);
    state::LocalState flow;
    state::airframe_entry(flow, "aa00", "af-1", "D-CTWA");
    auto stored = state::store_airframe(flow, home_, "aa00", clock);
    EXPECT_EQ(stored.has_value(), c.stored);
    EXPECT_GE(clock.slept(), c.slept_at_least);
    EXPECT_LE(clock.slept(), c.slept_at_most);
    if (c.stored) {
      EXPECT_FALSE(stdfs::exists(lock_));
      EXPECT_EQ(state::read(home_).value().airframes.count("aa00"), 1u);
    } else {
      EXPECT_EQ(stored.error().message(),
                "state file " + lock_.string() + ": another tdw command holds the state file");
      EXPECT_EQ(stored.error().io.code, EWOULDBLOCK);
      // The holder's lock stays; nothing was written.
      EXPECT_TRUE(stdfs::exists(lock_));
      EXPECT_FALSE(stdfs::exists(home_ / "state.json"));
    }
    // The rows share one home. A state.json left by a row that stored would fail the check for its
    // absence in a later row that must not write.
    stdfs::remove(lock_);
    stdfs::remove(home_ / "state.json");
  }
}

TEST_F(StateStore, AStaleLockThatCannotBeRemovedIsGivenUpOnAfterTheBudget) {
  // A folder in the lock's place cannot be unlinked, whoever runs the test (root included): it
  // stands for a read-only home or a lock of another user's.
  stdfs::create_directories(lock_);
  // With an entry inside, the folder cannot be removed by rmdir either.
  std::ofstream(lock_ / "held").flush();
  // The date is set last, because creating the entry inside changes the folder's modification
  // time. At 60 s the lock is well past the 10 s limit, so a removal is tried and fails.
  set_mtime(lock_, clock_.wall_now() - 60s);
  state::LocalState flow;
  state::airframe_entry(flow, "aa00", "af-1", "D-CTWA");
  auto stored = state::store_airframe(flow, home_, "aa00", clock_);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message(),
            "state file " + lock_.string() + ": another tdw command holds the state file");
  // The budget also covers a lock that is old enough to take but cannot be removed; without it the
  // attempts would never end.
  EXPECT_GE(clock_.slept(), 5000ms);
  EXPECT_LE(clock_.slept(), 5030ms);
  EXPECT_FALSE(stdfs::exists(home_ / "state.json"));
}

TEST_F(StateStore, AWholeFileSaveWaitsForTheLockLikeAStore) {
  hold_lock_since(clock_.wall_now() - 1s);
  state::LocalState whole;
  whole.api_url = "https://p.example";
  auto saved = state::save(whole, home_, clock_);
  ASSERT_FALSE(saved.has_value());
  // The error names the lock file, not state.json, as the lock is what stood in the way.
  EXPECT_EQ(saved.error().path, lock_);
  EXPECT_FALSE(stdfs::exists(home_ / "state.json"));

  // The lock has to be dated again because the failed save moved the fake clock on by about 5 s.
  // Left alone it would be about 6 s old, pass 10 s after some 4 s of waiting and be taken over
  // within the budget, so the update would succeed.
  hold_lock_since(clock_.wall_now() - 1s);  // still a live holder
  auto changed = state::update(
      home_, [](state::LocalState& s) { s.api_url = "x"; }, clock_);
  EXPECT_FALSE(changed.has_value());
  EXPECT_FALSE(stdfs::exists(home_ / "state.json"));
}

TEST_F(StateStore, AnUpdateChangesTheFileAsReadUnderTheLock) {
  state::LocalState stored;
  state::airframe_entry(stored, "aa00", "af-1", "D-CTWA").lease = lease("l-1");
  stored.user = tdw::condition::UserRef{"u-1", "kim", "Kim", "", std::nullopt};
  ASSERT_TRUE(state::store_airframe(stored, home_, "aa00", clock_).has_value());

  // update reads the file, applies forget_user to that state and writes it, all under the lock.
  // The result it returns is the state as written, which the comparison with a fresh read
  // confirms.
  auto signed_out = state::update(home_, state::forget_user, clock_);
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_FALSE(signed_out->user.has_value());
  EXPECT_EQ(state::read(home_).value(), *signed_out);
  // Forgetting the user takes the leases of the airframes along.
  EXPECT_FALSE(state::read(home_).value().airframes.at("aa00").lease.has_value());
  EXPECT_FALSE(stdfs::exists(lock_));
}

TEST_F(StateStore, AnInvalidFileIsNotWrittenAndTheLockGoes) {
  stdfs::create_directories(home_);
  // Well-formed JSON with the wrong type for api_url, so the file can be read but is not a valid
  // state. A store has to read it before merging its record and must not replace what it cannot
  // understand.
  std::ofstream(home_ / "state.json") << "{\"api_url\": 5}";
  state::LocalState flow;
  state::airframe_entry(flow, "aa00", "af-1", "D-CTWA");
  auto stored = state::store_airframe(flow, home_, "aa00", clock_);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, state::StateError::Kind::Invalid);
  // Only the start is compared; what follows is the reader's own account of the fault.
  EXPECT_TRUE(stored.error().message().starts_with("state file " + (home_ / "state.json").string() +
                                                   " is not valid: "))
      << stored.error().message();
  EXPECT_EQ(slurp(home_ / "state.json"), "{\"api_url\": 5}");
  // The lock has to go on the error path as well, or the next command would wait for a holder that
  // has already given up.
  EXPECT_FALSE(stdfs::exists(lock_));
}

TEST_F(StateStore, AHomeThatCannotBeCreatedNamesTheHome) {
  // A regular file in the middle of the path makes creating the home fail with ENOTDIR, whatever
  // rights the test runs with.
  std::ofstream(dir_.path() / "file") << "x";
  const stdfs::path home = dir_.path() / "file" / "home";
  state::LocalState flow;
  state::airframe_entry(flow, "aa00", "af-1", "D-CTWA");
  auto stored = state::store_airframe(flow, home, "aa00", clock_);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().path, home);
  EXPECT_EQ(stored.error().message(),
            "state file " + home.string() + ": " + tdw::os_error_text(ENOTDIR));
}

TEST_F(StateStore, AStaleLockIsRemovedOnlyWhenItIsStillTheOneJudged) {
  // 20 s is past the 10 s limit, so a waiter would judge this lock stale.
  hold_lock_since(clock_.wall_now() - 20s);
  auto judged = state::lock_identity(lock_);
  ASSERT_TRUE(judged.has_value());

  // Another waiter took the stale lock over meanwhile: removed it and took a fresh one.
  stdfs::remove(lock_);
  std::ofstream(lock_).flush();
  EXPECT_FALSE(state::remove_stale_lock(lock_, *judged));
  EXPECT_TRUE(stdfs::exists(lock_));

  // The counterpart: with the identity of the lock now in place the removal works, so the refusal
  // above was due to the identity and not to some failure to unlink.
  auto fresh = state::lock_identity(lock_);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(state::remove_stale_lock(lock_, *fresh));
  EXPECT_FALSE(stdfs::exists(lock_));
}

TEST_F(StateStore, RecordsAreChangedInMemory) {
  state::LocalState s;
  s.api_url = "https://p.example";
  s.user = tdw::condition::UserRef{"u-1", "kim", "Kim", "", std::nullopt};
  auto& a = state::airframe_entry(s, "aa00", "af-1", "D-CTWA");
  a.lease = lease("l-1");
  a.installed = state::InstalledState{"v-1", 1, "ab", 10, "2026-12-15T05:00:00Z", {}};
  a.condition = tdw::condition::ConditionSummary{};
  a.platform_name = "Ice Queen";

  // A second entry replaces the names and keeps the rest.
  auto& again = state::airframe_entry(s, "aa00", "af-9", "D-CTWZ");
  EXPECT_EQ(again.platform_id, "af-9");
  EXPECT_EQ(again.reg, "D-CTWZ");
  EXPECT_EQ(again.lease, lease("l-1"));
  EXPECT_TRUE(again.installed.has_value());
  EXPECT_TRUE(again.condition.has_value());
  EXPECT_EQ(again.platform_name, "Ice Queen");

  // Leases go with the user, while the installed version and the condition stay, as does api_url.
  state::forget_user(s);
  EXPECT_FALSE(s.user.has_value());
  EXPECT_EQ(s.api_url, "https://p.example");
  EXPECT_FALSE(s.airframes.at("aa00").lease.has_value());
  EXPECT_TRUE(s.airframes.at("aa00").installed.has_value());
  EXPECT_TRUE(s.airframes.at("aa00").condition.has_value());

  s.airframes.at("aa00").lease = lease("l-2");
  state::clear_lease(s, "aa00");
  // An unknown uuid must be passed over without adding a record, which the size of 1 below
  // confirms.
  state::clear_lease(s, "missing");
  EXPECT_FALSE(s.airframes.at("aa00").lease.has_value());
  EXPECT_EQ(s.airframes.size(), 1u);
}

TEST_F(StateStore, ASaveLeavesA0600FileAndNoTemporaryOne) {
  // Under a umask of 022 a file created with the usual 0666 would end up as 0644, so finding 0600
  // shows that the store sets the mode itself. The umask belongs to the whole process and is put
  // back afterwards.
  const mode_t old_umask = ::umask(022);
  state::LocalState s;
  s.api_url = "https://p.example";
  ASSERT_TRUE(state::save(s, home_, clock_).has_value());
  ::umask(old_umask);
  const stdfs::path file = home_ / "state.json";
  struct stat st {};
  // lstat does not follow a symbolic link, so S_ISREG holds only if state.json is itself a regular
  // file.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(state::read(home_).value().api_url, "https://p.example");
  EXPECT_EQ(sorted_names_in(home_), std::vector<std::string>{"state.json"});

  // A rename that fails (state.json is a folder that is not empty) leaves no temporary file.
  stdfs::remove(file);
  stdfs::create_directories(file / "inside");
  auto refused = state::save(s, home_, clock_);
  ASSERT_FALSE(refused.has_value());
  // The error names the target of the rename, not the temporary file.
  EXPECT_EQ(refused.error().path, file);
  EXPECT_EQ(sorted_names_in(home_), std::vector<std::string>{"state.json"});
}

// A write that runs out of room removes its temporary file and leaves the old file whole.
TEST_F(StateStore, AFullDiskLeavesTheOldFileAndNoTemporaryOne) {
  state::LocalState s;
  s.api_url = "https://old.example";
  ASSERT_TRUE(state::save(s, home_, clock_).has_value());
  const std::string before = slurp(home_ / "state.json");
  // The new address has 4112 characters against 19 before, so the new text is 4093 bytes longer
  // than the old one. The room given below, the old size plus 8, is enough to begin the write but
  // not to finish it.
  s.api_url = "https://" + std::string(4096, 'x') + ".example";
  const auto outcome = tdw::testing::write_on_a_full_disk(
      [&] { return state::save(s, home_, clock_).has_value(); }, before.size() + 8);
  EXPECT_EQ(outcome, tdw::testing::FullDiskOutcome::failed);
  EXPECT_EQ(slurp(home_ / "state.json"), before);
  EXPECT_EQ(sorted_names_in(home_), std::vector<std::string>{"state.json"});
}

TEST_F(StateStore, TwoProcessesStoringAtOnceBothLand) {
  constexpr int per_process = 8;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Runs in both processes after the fork. The read blocks until the parent has written a byte for
  // each, so neither can finish its stores before the other begins.
  auto store_all = [&](const std::string& prefix) {
    char c = 0;
    if (::read(go[0], &c, 1) != 1) return false;  // both start together
    for (int i = 0; i < per_process; ++i) {
      std::string uuid = prefix + std::to_string(i);
      state::LocalState mine;
      state::airframe_entry(mine, uuid, "af-" + uuid, "D-" + uuid).lease = lease("l-" + uuid);
      // No clock is passed. After the fork each process would have its own copy of clock_, and its
      // waits would pass at once without giving the other process time to release the lock.
      if (!state::store_airframe(mine, home_, uuid)) return false;
    }
    return true;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child here; going on would run the fixture's destructors and the remaining
  // tests a second time. A failed check in the child would not reach the parent, so the result
  // travels as the exit status.
  if (child == 0) _exit(store_all("child") ? 0 : 1);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  // The parent stores before it waits for the child; the other way round the two would run one
  // after the other and never compete for the lock.
  bool mine = store_all("parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(mine);
  // The exit status has a meaning only if the child ended normally, hence this check first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto both = state::read(home_).value();
  // All 16 records are there only if each store reads the file again under the lock. A process
  // that merged into an older reading would wipe out what the other had just added.
  EXPECT_EQ(both.airframes.size(), 2u * per_process);
  for (int i = 0; i < per_process; ++i) {
    for (std::string prefix : {"child", "parent"}) {
      auto uuid = prefix + std::to_string(i);
      ASSERT_EQ(both.airframes.count(uuid), 1u) << uuid;
      EXPECT_EQ(both.airframes.at(uuid).lease, lease("l-" + uuid));
    }
  }
  EXPECT_FALSE(stdfs::exists(lock_));
}

}  // namespace
