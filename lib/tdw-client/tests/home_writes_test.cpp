// What another program of this user may have put in the companion home in the way of its writers
// (a link to a file elsewhere, a named pipe) changes nothing outside the home and holds no writer:
// the sign-out's state write, an outbox entry, its track and an upload record. Each write runs in
// a child process of its own, so that a writer that would hang is seen as hanging and ended.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tdw/clock.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace sfs = std::filesystem;
namespace local = tdw::local;
namespace state = tdw::state;

constexpr std::string_view kUuid = "1a2b3c4d5e6f7a8b9c0d1e2f";
constexpr std::string_view kEntryId = "2026-12-14T081500Z-1a2b3c4d";

enum class Planted { link, fifo };

struct Outcome {
  bool finished = false;  // false: still writing after the allowance, and ended
  bool succeeded = false;
};

// Runs `write` in a child process once `plant` (given the child's process id) has run, and waits
// for the child to end, at most `allowance`.
Outcome run_in_child(const std::function<void(pid_t)>& plant, const std::function<bool()>& write,
                     std::chrono::milliseconds allowance = std::chrono::seconds(30)) {
  int go[2];
  if (::pipe(go) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    char c = 0;
    ::close(go[1]);
    if (::read(go[0], &c, 1) != 1) ::_exit(3);
    ::_exit(write() ? 0 : 1);
  }
  ::close(go[0]);
  plant(child);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  (void)!::write(go[1], "g", 1);
  ::close(go[1]);
  pollfd ended{pidfd, POLLIN, 0};
  const bool done = pidfd >= 0 && ::poll(&ended, 1, static_cast<int>(allowance.count())) == 1;
  if (pidfd >= 0) ::close(pidfd);
  if (!done) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {done, done && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::string slurp(const sfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Kind {
  mode_t type = 0;
  unsigned mode = 0;
};

Kind kind_of(const sfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_mode & 07777u};
}

// The old writer's temporary name: ".{name}.tmp-{pid}" beside the target.
sfs::path old_temporary(const sfs::path& target, pid_t pid) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(pid));
}

class HomeWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    sfs::create_directories(home_);
    sfs::create_directories(elsewhere_);
    std::ofstream(outside_) << "someone else's file";
    sfs::permissions(outside_, sfs::perms(0644));

    // A member signed in with a booking, an outbox entry with its package, and the uploads folder.
    state::LocalState signed_in;
    signed_in.api_url = "https://p.example";
    signed_in.user = tdw::condition::UserRef{"u-1", "kim", "", "", std::nullopt};
    state::airframe_entry(signed_in, std::string(kUuid), "af-1", "D-CTWA").lease =
        state::LeaseState{
            "l-1",       77, "2026-12-15T05:00:00Z", "2026-12-15T07:00:00Z", "2026-12-15T17:00:00Z",
            std::nullopt};
    ASSERT_TRUE(state::save(signed_in, home_));
    signed_in_ = slurp(home_ / "state.json");

    entry_.id = std::string(kEntryId);
    entry_.hs_uuid = std::string(kUuid);
    entry_.reg = "D-CTWA";
    entry_.metadata.uuid = entry_.hs_uuid;
    entry_.metadata.reg = entry_.reg;
    const std::string package = "the package";
    auto folder = local::write_package_file(
        home_, entry_, {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
    ASSERT_TRUE(folder) << folder.error().message();
    folder_ = *folder;
    sfs::create_directories(home_ / local::uploads_folder_name);
  }
  void TearDown() override { ::umask(old_umask_); }

  void plant(Planted what, const sfs::path& at) const {
    if (what == Planted::link) {
      sfs::create_symlink(outside_, at);
    } else {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
    }
  }

  // The sign-out's write: the member and every booking forgotten, under the state file's lock.
  bool sign_out() const {
    return state::update(home_, [](state::LocalState& s) { state::forget_user(s); }).has_value();
  }

  bool signed_out() const {
    auto now = state::read(home_);
    return now && !now->user && now->api_url == "https://p.example" &&
           now->airframes.count(std::string(kUuid)) == 1 &&
           !now->airframes.at(std::string(kUuid)).lease;
  }

  tdw::testing::TempDir dir_{"home-writes"};
  sfs::path home_ = dir_.path() / "home";
  sfs::path elsewhere_ = dir_.path() / "elsewhere";
  sfs::path outside_ = elsewhere_ / "notes.txt";
  std::string signed_in_;
  local::Entry entry_;
  sfs::path folder_;
  mode_t old_umask_ = 0;
};

TEST_F(HomeWrites, ALinkOrAPipeInAWritersWayChangesNothingOutsideAndHoldsNothing) {
  const tdw::FakeClock clock(tdw::Clock::Wall(std::chrono::seconds(1797236100)));
  tdw::api::CommitResponse commit;
  commit.version.seq = 3;
  const sfs::path record =
      home_ / local::uploads_folder_name / (std::string(kUuid) + "-000003.json");

  struct Case {
    std::string what;
    sfs::path target;  // the file the writer writes
    bool at_target;    // planted at the target itself, else at the old writer's temporary name
    std::function<bool()> write;
    std::function<bool()> written;  // what the target holds afterwards is the writer's
  };
  const std::vector<Case> cases = {
      {"the sign-out", home_ / "state.json", false, [&] { return sign_out(); },
       [&] { return signed_out(); }},
      {"an outbox entry", folder_ / local::entry_file_name, false,
       [&] { return local::write_entry(folder_, entry_).has_value(); },
       [&] { return slurp(folder_ / local::entry_file_name) == local::serialize_entry(entry_); }},
      {"an outbox track", folder_ / local::track_file_name, true,
       [&] {
         tdw::events::Track track;
         track.t = {1, 2};
         return local::write_track(folder_, track).has_value();
       },
       [&] { return local::read_track(folder_).has_value(); }},
      {"an upload record", record, false,
       [&] {
         return local::record_upload(home_, kUuid, "D-CTWA", commit, std::nullopt, clock)
             .has_value();
       },
       [&] { return slurp(record).find("\"recorded_at\"") != std::string::npos; }},
  };
  for (const auto& c : cases) {
    for (const Planted what : {Planted::link, Planted::fifo}) {
      const std::string row = c.what + (what == Planted::link ? ", a link" : ", a pipe") +
                              (c.at_target ? " at the file" : " at the temporary name");
      SCOPED_TRACE(row);
      sfs::path at;
      const Outcome outcome = run_in_child(
          [&](pid_t child) {
            at = c.at_target ? c.target : old_temporary(c.target, child);
            plant(what, at);
          },
          c.write);
      ASSERT_TRUE(outcome.finished) << "the writer hung";
      EXPECT_TRUE(outcome.succeeded);
      EXPECT_TRUE(c.written());
      EXPECT_EQ(slurp(outside_), "someone else's file");
      EXPECT_EQ(kind_of(outside_).mode, 0644u);
      EXPECT_EQ(kind_of(c.target).type, S_IFREG);
      EXPECT_EQ(kind_of(c.target).mode, 0600u);
      if (!c.at_target) {
        // What stood in the way is left as it was.
        EXPECT_EQ(kind_of(at).type, what == Planted::link ? S_IFLNK : S_IFIFO);
        sfs::remove(at);
      }
      sfs::remove(c.target);
      if (c.target == home_ / "state.json") std::ofstream(c.target) << signed_in_;
    }
  }
  EXPECT_FALSE(sfs::exists(home_ / state::lock_file_name));
}

// The state file itself replaced by a link or a pipe: a link is replaced by the new file, never
// written through; a pipe makes the sign-out fail at once, with the lock given back.
TEST_F(HomeWrites, AStateFileThatIsALinkOrAPipeIsNeverWrittenThrough) {
  const sfs::path file = home_ / "state.json";
  sfs::remove(file);
  std::ofstream(outside_) << signed_in_;
  Outcome outcome =
      run_in_child([&](pid_t) { plant(Planted::link, file); }, [&] { return sign_out(); });
  ASSERT_TRUE(outcome.finished) << "the sign-out hung";
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_TRUE(signed_out());
  EXPECT_EQ(kind_of(file).type, S_IFREG);
  EXPECT_EQ(slurp(outside_), signed_in_);
  EXPECT_EQ(kind_of(outside_).mode, 0644u);

  sfs::remove(file);
  outcome = run_in_child([&](pid_t) { plant(Planted::fifo, file); }, [&] { return sign_out(); });
  ASSERT_TRUE(outcome.finished) << "the sign-out hung";
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(kind_of(file).type, S_IFIFO);
  EXPECT_FALSE(sfs::exists(home_ / state::lock_file_name));
}

}  // namespace
