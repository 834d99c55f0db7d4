/*
 * Checks how simulator installations are read from a list under the home folder, and how the
 * airframes folder and the aircraft's own folder are found inside them. The tests build real
 * folders and links in temporary directories, so the results depend on the file system's own
 * behaviour. HOME and the working folder belong to the whole process, so a test that changes one
 * has to put it back for those that follow.
 */
#include "tdw/conf/install.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct TempDir : tdw::testing::TempDir {
  TempDir() : tdw::testing::TempDir("conf-install") {}
  // The parent folders come first because opening a stream does not create them. The path must be
  // relative: joining an absolute one would drop the temporary folder and write elsewhere.
  void file(const fs::path& rel, std::string_view text = "x") const {
    fs::create_directories((path() / rel).parent_path());
    std::ofstream(path() / rel, std::ios::binary) << text;
  }
};

// Sets HOME for one test and puts it back.
struct HomeGuard {
  // Empty means that HOME was not set, which differs from being set to an empty text. It holds a
  // copy, since a later setenv may invalidate the pointer from getenv.
  std::optional<std::string> saved;
  HomeGuard() {
    if (const char* h = std::getenv("HOME")) saved = h;
  }
  // Runs on an early return from a failed assertion too.
  ~HomeGuard() {
    if (saved) {
      ::setenv("HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
};

TEST(InstallListTest, ParsesLines) {
  TempDir dir;
  fs::create_directories(dir.path() / "X-Plane 12");
  fs::create_directories(dir.path() / "Other");
  dir.file("a-file");
  fs::create_directory_symlink(dir.path() / "Other", dir.path() / "linked");
  const std::string base = dir.path().string();
  // Covers surrounding blanks, CR LF, closing slashes and backslashes, blank lines and a last line
  // without LF. The missing folder and the plain file are dropped; order and duplicates are kept.
  // The link stays under its own name, and "/" is not trimmed away to nothing.
  dir.file("list.txt", "  " + base + "/X-Plane 12/  \r\n" + base + "/X-Plane 12\\\n\n   \n" + base +
                           "/missing\n" + base + "/a-file\n" + base + "/linked//\n/\n" + base +
                           "/Other");
  auto list = tdw::conf::read_install_list(dir.path() / "list.txt");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<fs::path>{dir.path() / "X-Plane 12", dir.path() / "X-Plane 12",
                                          dir.path() / "linked", "/", dir.path() / "Other"}));

  // A relative line is not taken against the working folder, even where it would name one.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  dir.file("relative.txt", "X-Plane 12\n./Other\n" + base + "/Other\n");
  auto relative = tdw::conf::read_install_list("relative.txt");
  // Goes back before the assertion, which could otherwise leave the process in a folder that is
  // about to be removed.
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(*relative, (std::vector<fs::path>{dir.path() / "Other"}));

  // A list that does not exist counts as empty, unlike one that exists but cannot be read.
  auto missing = tdw::conf::read_install_list(dir.path() / "none.txt");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // A failing read(2) (here: the list's name is a folder) is an error value.
  fs::create_directories(dir.path() / "folder.txt");
  auto folder = tdw::conf::read_install_list(dir.path() / "folder.txt");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "cannot read " + base + "/folder.txt: Is a directory (os error 21)");

  dir.file("bad.txt", "\xff\xfe\n");
  auto bad = tdw::conf::read_install_list(dir.path() / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("cannot read " + base + "/bad.txt: "));
}

TEST(InstallListTest, FindsTheAirframesFolder) {
  // Has to come before HOME is changed, as it saves the value it finds when constructed.
  HomeGuard guard;
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(tdw::conf::install_list_path(), home.path() / ".x-plane" / "x-plane_install_12.txt");
  auto none = tdw::conf::find_airframes_folders();
  ASSERT_TRUE(none);
  // There are two layers: the call succeeded, but the optional inside it holds no folder.
  EXPECT_FALSE(*none) << "no install list";

  fs::create_directories(home.path() / "A" / "Output" / "CL650" / "airframes");  // no airframe.db
  home.file("B/Output/CL650/airframes/airframe.db");
  home.file("C/Output/CL650/airframes/airframe.db");
  home.file(".x-plane/x-plane_install_12.txt", (home.path() / "A").string() + "\n" +
                                                   (home.path() / "B").string() + "\n" +
                                                   (home.path() / "C").string() + "\n");
  auto found = tdw::conf::find_airframes_folders();
  ASSERT_TRUE(found);
  // A is passed over for want of the file, and B wins over C because it comes first in the list.
  EXPECT_EQ(*found, home.path() / "B" / "Output" / "CL650" / "airframes");

  ::unsetenv("HOME");
  EXPECT_FALSE(tdw::conf::install_list_path());
  auto without_home = tdw::conf::find_airframes_folders();
  ASSERT_TRUE(without_home);
  EXPECT_FALSE(*without_home);
}

TEST(AircraftFolderTest, SearchDepthAndOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // under <install>/Aircraft
    std::optional<std::string> folder;
  };
  // The file itself counts as a level: a/b/c/CL650.acf is at level 4. Depth goes before name, so Z
  // beats A/B. At equal depth A/x wins though B/x was created first. The last case includes a
  // folder that bears the file's name.
  const Case cases[] = {
      {"upper case", {"X/CL650/CL650.ACF"}, "X/CL650"},
      {"level 4 is found", {"a/b/c/CL650.acf"}, "a/b/c"},
      {"level 5 is not", {"a/b/c/d/CL650.acf"}, std::nullopt},
      {"shallower wins", {"A/B/CL650.acf", "Z/cl650.acf"}, "Z"},
      {"same depth: byte order", {"B/x/CL650.acf", "A/x/CL650.acf"}, "A/x"},
      {"look-alikes", {"a/CL650.acf.bak", "b/CL650.acf/inner.txt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) dir.file(fs::path("Aircraft") / f);
    // The missing installation in front must be passed over without ending the search.
    auto folder = tdw::conf::find_aircraft_folder({dir.path() / "missing", dir.path()});
    if (c.folder) {
      ASSERT_TRUE(folder) << c.name;
      EXPECT_EQ(*folder, dir.path() / "Aircraft" / *c.folder) << c.name;
    } else {
      EXPECT_FALSE(folder) << c.name;
    }
  }
  // Links below Aircraft are not followed.
  TempDir dir, elsewhere;
  elsewhere.file("CL650/CL650.acf");
  fs::create_directories(dir.path() / "Aircraft");
  fs::create_directory_symlink(elsewhere.path() / "CL650", dir.path() / "Aircraft" / "linked");
  fs::create_symlink(elsewhere.path() / "CL650" / "CL650.acf",
                     dir.path() / "Aircraft" / "CL650.acf");
  // Following either link, to the folder or to the file, would give a hit here.
  EXPECT_FALSE(tdw::conf::find_aircraft_folder({dir.path()}));
  // An installation without a hit passes on to the next.
  TempDir second;
  second.file("Aircraft/Laminar/CL650.acf");
  // The first installation still holds just the links from the check above, which is why it has no
  // hit.
  EXPECT_EQ(tdw::conf::find_aircraft_folder({dir.path(), second.path()}),
            second.path() / "Aircraft" / "Laminar");
}

}  // namespace
