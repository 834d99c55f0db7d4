/*
 * Runs commands::copy_plugin_into_xplane against real temporary folders and checks either the
 * refusal text or the files that end up on disk. A stored tree with one folder per platform is the
 * source, and made-up X-Plane roots are the targets. Each test builds its own folders, so the
 * tests share no state and can run in any order.
 */
#include "plugin_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tdw {
namespace {

namespace fsys = std::filesystem;

// The parent folders come first because an ofstream doesn't create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before the caller goes on.
void write(const fsys::path& p, std::string_view text) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A stored tree with the given platform builds.
fsys::path tree_with(const fsys::path& dir, std::initializer_list<const char*> platforms) {
  const fsys::path tree = dir / "store" / "Tandemwing";
  // The text names its platform, for example "build for lin_x64", so a test can tell which build
  // arrived at a target.
  for (const char* p : platforms) write(tree / p / "Tandemwing.xpl", std::string("build for ") + p);
  return tree;
}

// With `plugins` false the root has Resources but no plugins folder in it, which the copy treats
// as no place to write to.
fsys::path xplane_root(const fsys::path& dir, const char* name, bool plugins = true) {
  const fsys::path root = dir / name;
  fsys::create_directories(plugins ? root / "Resources" / "plugins" : root / "Resources");
  return root;
}

// Each case takes away one precondition. The first two also pass a root without a plugins folder,
// yet expect the message about the tree, so the tree has to be checked before the roots.
TEST(PluginCopy, RefusalsNameWhatIsMissing) {
  testing::TempDir dir;
  const auto bare = xplane_root(dir.path(), "bare", false);
  struct Case {
    std::vector<const char*> platforms;
    std::vector<fsys::path> installs;
    std::string error;
  } cases[] = {
      {{}, {bare}, "no plugin ready at {tree}: install the plugin zip by hand"},
      {{"win_x64", "mac_x64"},
       {bare},
       "this plugin build has no Linux binary (it was built for Windows and macOS): wait for the "
       "next plugin release, or install a plugin zip for Linux by hand"},
      {{"lin_x64"},
       {},
       "no X-Plane 12 found on this PC: set the airframes folder in the settings first"},
      {{"lin_x64"},
       {bare},
       "no Resources/plugins folder found under the X-Plane installations on this PC"},
  };
  for (const auto& c : cases) {
    testing::TempDir store;
    const fsys::path tree = store.path() / "Tandemwing";
    // Created even when the case has no platforms, so the first case meets an empty folder and not
    // an absent one.
    fsys::create_directories(tree);
    for (const char* p : c.platforms) write(tree / p / "Tandemwing.xpl", "x");
    auto r = commands::copy_plugin_into_xplane(tree, std::nullopt, c.installs, "lin_x64");
    ASSERT_FALSE(r);
    std::string want = c.error;
    // The tree's path is known only at run time, so the six characters of "{tree}" are swapped for
    // it here.
    if (auto at = want.find("{tree}"); at != std::string::npos) want.replace(at, 6, tree.string());
    EXPECT_EQ(r.error().message(), want);
  }
}

TEST(PluginCopy, ReplacesEveryRootOnceAndCountsFiles) {
  testing::TempDir dir;
  const auto tree = tree_with(dir.path(), {"lin_x64", "win_x64"});
  const auto a = xplane_root(dir.path(), "XP12");
  const auto b = xplane_root(dir.path(), "XP12-beta");
  const auto none = xplane_root(dir.path(), "XP11", false);
  write(a / "Resources" / "plugins" / "Tandemwing" / "stale.txt", "old");
  const fsys::path airframes = a / "Output" / "CL650" / "airframes";
  fsys::create_directories(airframes);
  // The first root is named twice, once through the airframes folder three levels below it and
  // once with a trailing slash. The root without a plugins folder is passed over without failing
  // the copy, since others can be written.
  auto r = commands::copy_plugin_into_xplane(tree, airframes,
                                             {fsys::path(a.string() + "/"), none, b}, "lin_x64");
  ASSERT_TRUE(r) << r.error().message();
  // The X-Plane roots written to, not the plug-in folders in them.
  EXPECT_EQ(r->installed, (std::vector<std::string>{a.string(), b.string()}));
  // Two platform binaries into two roots make 4; a root handled twice would give 6.
  EXPECT_EQ(r->files, 4u);
  // The old folder is replaced, not merged into: a file that the stored tree lacks must be gone.
  EXPECT_FALSE(fsys::exists(a / "Resources" / "plugins" / "Tandemwing" / "stale.txt"));
  EXPECT_EQ(
      test::read_text(b / "Resources" / "plugins" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl"),
      "build for lin_x64");
}

// The tree holds one regular file, a link to a file, a link to a folder and a pipe. Just the
// regular file may reach the target, hence the count of 1.
TEST(PluginCopy, TakesRegularFilesAndFoldersOnlyAndNeverFollowsALink) {
  testing::TempDir dir;
  const auto tree = tree_with(dir.path(), {"lin_x64"});
  write(dir.path() / "private" / "id_rsa", "secret key");
  fsys::create_symlink(dir.path() / "private" / "id_rsa", tree / "lin_x64" / "key-link");
  fsys::create_directory_symlink(dir.path() / "private", tree / "folder-link");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);  // reading it would block for ever

  // The old plug-in folder is a link to a folder of the user's: the link goes, the folder stays.
  const auto root = xplane_root(dir.path(), "XP12");
  write(dir.path() / "mine" / "keep.txt", "keep");
  fsys::create_directory_symlink(dir.path() / "mine",
                                 root / "Resources" / "plugins" / "Tandemwing");

  auto r = commands::copy_plugin_into_xplane(tree, std::nullopt, {root}, "lin_x64");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files, 1u);
  const fsys::path target = root / "Resources" / "plugins" / "Tandemwing";
  EXPECT_FALSE(fsys::is_symlink(target));
  // symlink_status looks at the entry itself. A plain exists would follow a link and miss one that
  // was copied but dangles.
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(target / "lin_x64" / "key-link")));
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(target / "folder-link")));
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(target / "pipe")));
  EXPECT_EQ(test::read_text(dir.path() / "mine" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace tdw
