// The files of the companion home that hold the member's flights and data are the user's alone,
// whatever the umask lets others have.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tdw/app/settings.hpp"
#include "tdw/clock.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace sfs = std::filesystem;
namespace local = tdw::local;

// The test writes settings, state, a held return and an upload record through their real writers,
// then walks the home and lists each regular file whose mode is not exactly 0600. The fixture sets
// the umask first, so the files' modes depend on the writers and not on the machine running the
// test.
unsigned mode_of(const sfs::path& path) {
  struct stat st {};
  // A failed stat gives 0, which differs from 0600, so such a file is listed and not passed over.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class HomeFiles : public ::testing::Test {
 protected:
  // Under 022 a file created with the usual 0666 ends up as 0644. A writer that does not ask for
  // 0600 is therefore caught. The umask belongs to the whole process, so TearDown restores it.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  // Every regular file under the home with a mode other than 0600.
  std::vector<std::string> readable_by_others() const {
    std::vector<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(home_.path())) {
      if (e.is_regular_file() && mode_of(e.path()) != 0600) {
        // The mode is printed in decimal: 420 stands for 0644.
        out.push_back(sfs::relative(e.path(), home_.path()).string() + " " +
                      std::to_string(mode_of(e.path())));
      }
    }
    return out;
  }

  tdw::testing::TempDir home_{"home-files"};
  mode_t old_umask_ = 0;
};

TEST_F(HomeFiles, AHeldReturnAndTheRecordsAroundItAreTheUsersAlone) {
  const sfs::path& home = home_.path();
  const tdw::FakeClock clock(tdw::Clock::Wall(std::chrono::seconds(1797236100)));

  tdw::app::Settings settings;
  settings.airframes_dir = sfs::path("/x/airframes");
  ASSERT_TRUE(tdw::app::save_settings(settings, home));

  tdw::state::LocalState state;
  tdw::state::airframe_entry(state, "1a2b3c4d5e6f", "af-1", "D-CTWA");
  ASSERT_TRUE(tdw::state::save(state, home, tdw::SystemClock::instance()));

  local::Entry entry;
  entry.id = "2026-12-14T081500Z-1a2b3c4d";
  entry.hs_uuid = "1a2b3c4d5e6f";
  entry.reg = "D-CTWA";
  entry.metadata.uuid = entry.hs_uuid;
  entry.metadata.reg = entry.reg;
  const std::string package = "the package";
  auto folder = local::write_package_file(
      home, entry, {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  ASSERT_TRUE(folder) << folder.error().message();
  const std::string recording = "0123456789";
  ASSERT_TRUE(local::copy_recorder_file(
      *folder, 0, {reinterpret_cast<const std::uint8_t*>(recording.data()), recording.size()}));
  tdw::events::Track track;
  track.t = {1, 2};
  ASSERT_TRUE(local::write_track(*folder, track));
  // The whole folder moves, track and recording included, so *folder is gone afterwards and later
  // checks must use *held.
  auto held = local::hold_conflict(home, *folder, entry, "diverged", std::nullopt, clock);
  ASSERT_TRUE(held) << held.error().message();

  tdw::api::CommitResponse commit;
  commit.version.seq = 3;
  ASSERT_TRUE(local::record_upload(home, entry.hs_uuid, entry.reg, commit, std::nullopt, clock));

  // These two checks make sure that there were files to inspect; an empty home would pass the last
  // check too.
  EXPECT_TRUE(sfs::exists(*held / "track.json"));
  EXPECT_TRUE(sfs::exists(home / "settings.json"));
  EXPECT_EQ(readable_by_others(), std::vector<std::string>{});
}

}  // namespace
