// Writing blocks into the airframe database and marking the last used airframe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>

#include "package/zip_io.hpp"
#include "support/full_disk.hpp"
#include "support/temp_dir.hpp"
#include "tdw/registry.hpp"

namespace tdw::registry {
namespace {

namespace fs = std::filesystem;

std::string uuid_of(int n) {
  std::string u = "00000000000000000000000";
  u += static_cast<char>('0' + n);
  return u;
}

StateEntry state(std::string name, std::int64_t created) {
  return StateEntry{0, std::move(name), created, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}};
}

RegistryBlock block_of(int n) {
  RegistryBlock b;
  b.uuid = uuid_of(n);
  b.reg = "N" + std::to_string(n) + "TW";
  b.msn = 6000 + n;
  b.selcal = "AB-CD";
  b.livery = "House";
  b.placard.texts = {PlacardText{0, "Line", 12, 1, 2}, PlacardText{3, "Other", 9, 0, 0}};
  b.states = {state("<latest state>", 100), state("Old", 50)};
  b.states[1].index = 1;
  return b;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A database of blocks 0..count-1, optionally with last_afm.
std::string database_of(int count, std::optional<int> last_afm) {
  conf::ConfMap map;
  for (int n = 0; n < count; ++n) EXPECT_TRUE(write_block(map, static_cast<std::uint32_t>(n), block_of(n)));
  if (last_afm) {
    EXPECT_TRUE(conf::set_int(map, "last_afm", *last_afm));
  }
  return conf::write(map, true);
}

std::vector<std::string> temp_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tdw-tmp-")) out.push_back(e.path().filename().string());
  return out;
}

TEST(RegistryInstall, ReplacesInPlaceOrAppends) {
  struct Case {
    int blocks;
    int uuid;
    bool flag;
    std::uint32_t index;
    bool replaced;
    std::optional<std::uint32_t> last_afm;
  };
  const Case cases[] = {
      {5, 3, false, 3, true, 1}, {5, 3, true, 3, true, 3}, {5, 8, false, 5, false, 1},
      {5, 8, true, 5, false, 5}, {0, 8, false, 0, false, std::nullopt}, {0, 8, true, 0, false, 0},
  };
  for (const auto& c : cases) {
    tdw::testing::TempDir dir("tdw-install");
    const fs::path db = dir.path() / "airframe.db";
    write_text(db, database_of(c.blocks, c.blocks ? std::optional<int>(1) : std::nullopt));
    RegistryBlock incoming = block_of(c.uuid);
    incoming.reg = "N-NEW";
    incoming.placard.texts = {PlacardText{7, "Only", 12, 0, 0}};
    incoming.states = {state("<latest state>", 200)};

    auto out = install_block(db, incoming, std::nullopt, c.flag);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->block_index, c.index);
    EXPECT_EQ(out->replaced, c.replaced);
    EXPECT_EQ(out->registry.last_afm, c.last_afm);
    const std::size_t expected_blocks = c.replaced ? c.blocks : c.blocks + 1;
    ASSERT_EQ(out->registry.blocks.size(), expected_blocks);
    for (std::size_t n = 0; n < expected_blocks; ++n) {
      if (n == c.index) {
        EXPECT_EQ(out->registry.blocks[n], incoming);
      } else {
        EXPECT_EQ(out->registry.blocks[n], block_of(static_cast<int>(n)));
      }
    }
    // No key of the old content of a replaced block survives.
    const std::string text = read_text(db);
    const std::string prefix = "airframe/" + std::to_string(c.index) + "/";
    EXPECT_EQ(text.find(prefix + "placard/0/"), std::string::npos);
    EXPECT_EQ(text.find(prefix + "state/1/"), std::string::npos);
    EXPECT_TRUE(text.starts_with("# libacfutils configuration file - DO NOT EDIT!\n"));
    auto reread = read_airframe_db(db);
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, out->registry);
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
  }
}

TEST(RegistryInstall, ValueForms) {
  RegistryBlock b = block_of(1);
  b.placard.bg_color = Color{0.5, std::nullopt, std::nan("")};
  b.placard.texts = {PlacardText{7, "Line", 12, 10.5, -0.0}};
  b.states = {StateEntry{0, "<latest state>", -3, "1.9", false, true, 250, 0.78, {47.5, -0.0, 12}}};
  conf::ConfMap map;
  ASSERT_TRUE(write_block(map, 4, b));
  const std::string text = conf::write(map, false);
  for (const char* line : {
           "airframe/4/placard/7/fontsz = 12\n", "airframe/4/placard/7/pos/x = 10.500000000000\n",
           "airframe/4/placard/7/pos/y = 0\n", "airframe/4/placard/bg_color/r = 0.500000000000\n",
           "airframe/4/placard/bg_color/g = nan\n", "airframe/4/placard/bg_color/b = nan\n",
           "airframe/4/placard/pos = 0\n", "airframe/4/state/0/ias = 250.000000000000\n",
           "airframe/4/state/0/mach = 0.780000000000\n", "airframe/4/state/0/pos/lat = 47.500000000000000\n",
           "airframe/4/state/0/pos/lon = -0.000000000000000\n", "airframe/4/state/0/pos/elev = 12.000000000000\n",
           "airframe/4/state/0/created = -3\n", "airframe/4/state/0/on_gnd = false\n",
           "airframe/4/state/0/parked = true\n", "airframe/4/msn = 6001\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(compact_number(1e15), "1000000000000000.000000000000");
  EXPECT_EQ(compact_number(-999999999999999.0), "-999999999999999");
  EXPECT_EQ(compact_number(std::nan("")), "nan");
  EXPECT_EQ(fixed12(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(RegistryInstall, Validation) {
  struct Case {
    std::function<void(RegistryBlock&)> change;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {[](RegistryBlock& b) { b.uuid = "0123456789ABCDEF01234567"; }, "uuid \"0123456789ABCDEF01234567\""},
      {[](RegistryBlock& b) { b.uuid = "../../etc"; }, "uuid \"../../etc\""},
      {[](RegistryBlock& b) { b.reg = " \t\u3000"; }, "empty registration"},
      {[](RegistryBlock& b) { b.states.clear(); }, "no states"},
      {[](RegistryBlock& b) { b.states[0].name = "Latest"; }, "state/0 must be <latest state>, found \"Latest\""},
      {[](RegistryBlock& b) { b.states[1].name = "<latest state>"; }, "more than one latest state"},
      {[](RegistryBlock& b) { b.states.push_back(state("Old", 1)); }, "state name \"Old\" appears twice"},
      {[](RegistryBlock& b) { b.states[1].name = ".."; }, "state 1 name \"..\""},
      {[](RegistryBlock& b) { b.states[1].name = "."; }, "state 1 name \".\""},
      {[](RegistryBlock& b) { b.states[1].name = "a/b"; }, "state 1 name \"a/b\""},
      {[](RegistryBlock& b) { b.states[1].name = "a\\b"; }, "state 1 name \"a\\\\b\""},
      {[](RegistryBlock& b) { b.states[1].name = "#1"; }, "state 1 name \"#1\""},
      {[](RegistryBlock& b) { b.states[1].name = "a`b"; }, "state 1 name \"a`b\""},
      {[](RegistryBlock& b) { b.states[1].name = ""; }, "state 1 name \"\""},
      {[](RegistryBlock& b) { b.states[1].name = " Old"; }, "state 1 name \" Old\""},
      {[](RegistryBlock& b) { b.states[1].name = "Old\u00a0"; }, "state 1 name \"Old\u00a0\""},
      {[](RegistryBlock& b) { b.states[1].name = "a\nb"; }, "state 1 name \"a\\nb\""},
      {[](RegistryBlock& b) { b.states[1].name = "a\u0085b"; }, "state 1 name \"a\\u{85}b\""},
      {[=](RegistryBlock& b) { b.states[1].pos.elev = inf; }, "state 1 has a non-finite number"},
      {[](RegistryBlock& b) { b.states[0].mach = std::nan(""); }, "state 0 has a non-finite number"},
      {[](RegistryBlock& b) { b.placard.texts[1].index = 0; }, "placard line 0 appears twice"},
      {[=](RegistryBlock& b) { b.placard.texts[1].y = -inf; }, "placard line 3 has a non-finite number"},
  };
  for (const auto& c : cases) {
    RegistryBlock b = block_of(1);
    c.change(b);
    auto v = validate_block(b);
    ASSERT_FALSE(v) << c.message;
    EXPECT_EQ(fmt_write_error(v.error()), "invalid registry block: " + c.message);
  }
  RegistryBlock ok = block_of(1);
  ok.states.push_back(state("old", 1));  // differs from "Old" only in case
  ok.states.push_back(state("Vor dem Start \u00e9", 1));
  EXPECT_TRUE(validate_block(ok));
}

TEST(RegistryInstall, StatesKeptFromTheFolder) {
  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "airframe.db";
  write_text(db, database_of(2, 0));
  const fs::path folder = dir.path() / uuid_of(7);
  fs::create_directories(folder / "states" / "Cruise");
  fs::create_directories(folder / "states" / "Taxi");  // a folder without its state.bin
  fs::create_directories(folder / "states" / "Gate" / "state.bin");  // a folder, not a file
  write_text(folder / "state.bin", "a = 1\n");
  write_text(folder / "states" / "Cruise" / "state.bin", "a = 1\n");
  write_text(folder / "states" / "Apron" / "state.bin", "a = 1\n");
  RegistryBlock b = block_of(7);
  b.states = {state("<latest state>", 10), state("Taxi", 90), state("Apron", 20), state("Gate", 99),
              state("Cruise", 20), state("Old", 30)};
  fs::create_directories(folder / "states" / "Apron");
  write_text(folder / "states" / "Apron" / "state.bin", "a = 1\n");

  auto prepared = prepare_block(b, folder);
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_EQ(prepared->states.size(), 3u);
  EXPECT_EQ(prepared->states[0].name, "<latest state>");
  EXPECT_EQ(prepared->states[1].name, "Apron");  // created ties are ordered by name
  EXPECT_EQ(prepared->states[2].name, "Cruise");
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(prepared->states[i].index, i);

  auto out = install_block(db, b, folder, true);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->block_index, 2u);
  EXPECT_EQ(out->registry.blocks[2].states, prepared->states);
  EXPECT_EQ(out->registry.last_afm, 2u);
}

TEST(RegistryInstall, FolderErrorsWriteNothing) {
  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "airframe.db";
  const std::string before = database_of(2, 1);
  write_text(db, before);
  std::string upper = uuid_of(7);
  upper[0] = 'A';
  const fs::path wrong = dir.path() / "ABCDEF0123456789abcdef01";
  const fs::path empty_folder = dir.path() / uuid_of(7);
  fs::create_directories(wrong);
  fs::create_directories(empty_folder);
  RegistryBlock b = block_of(7);
  struct Case {
    fs::path folder;
    std::string message;
  };
  const Case cases[] = {
      {wrong, "invalid registry block: folder " + wrong.string() + " is not named after uuid " + b.uuid},
      {empty_folder, "invalid registry block: " + empty_folder.string() + " has no state.bin"},
  };
  for (const auto& c : cases) {
    auto out = install_block(db, b, c.folder, true);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(read_text(db), before);
  }
  // An invalid block fails before the folder is looked at.
  b.states[1].name = "../../escape";
  auto hostile = install_block(db, b, empty_folder, false);
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().message(), "invalid registry block: state 1 name \"../../escape\"");
}

TEST(RegistryInstall, BrokenOrMissingDatabase) {
  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "airframe.db";
  auto missing = install_block(db, block_of(1), std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), db.string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(db));

  std::string broken = database_of(2, 0);
  broken.erase(broken.find("airframe/1/reg"), std::string("airframe/1/reg = N1TW\n").size());
  write_text(db, broken);
  auto out = install_block(db, block_of(5), std::nullopt, true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "missing key airframe/1/reg");
  EXPECT_EQ(read_text(db), broken);
}

TEST(RegistryInstall, FailedReadBackPutsThePreviousDatabaseBack) {
  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "airframe.db";
  const std::string before = database_of(1, 0);
  write_text(db, before);
  // The first read-back fails (a dropped drive); the one after putting the old text back works.
  int reads = 0;
  tdw::faults::set_hook([&](std::string_view step) {
    return step == "registry.read-back" && ++reads == 1 ? EIO : 0;
  });
  auto out = install_block(db, block_of(4), std::nullopt, true);
  tdw::faults::set_hook({});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().restored);
  EXPECT_EQ(out.error().message(), db.string() + ": " + tdw::os_error_text(EIO) +
                                       "; the previous airframe database was put back");
  EXPECT_EQ(read_text(db), before);
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

// A key holding "=" (possible in a percent line) keeps its name through an install.
// A database write that runs out of room leaves the old database and no temporary file.
TEST(RegistryInstall, FullDiskLeavesTheOldDatabaseAndNoTemporaryFile) {
  tdw::testing::TempDir dir("registry-full");
  const fs::path db = dir.path() / "airframe.db";
  const std::string before = database_of(2, 1);
  write_text(db, before);
  const auto outcome = tdw::testing::write_on_a_full_disk([&] {
    return install_block(db, block_of(3), std::nullopt, true).has_value();
  }, before.size());
  EXPECT_EQ(outcome, tdw::testing::FullDiskOutcome::failed);
  EXPECT_EQ(read_text(db), before);
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(RegistryInstall, KeyHoldingAnEqualsSignIsKept) {
  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "airframe.db";
  write_text(db, database_of(1, 0) + "airframe/0/msn=x %= 1\n");
  auto out = install_block(db, block_of(4), std::nullopt, true);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(read_text(db).find("\nairframe/0/msn=x %= 1\n"), std::string::npos) << read_text(db);
}

TEST(RegistryInstall, SetLastUsed) {
  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "airframe.db";
  write_text(db, database_of(3, 0));
  std::string upper = uuid_of(2);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto marked = set_last_used(db, upper);
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_EQ(*marked, 2u);
  EXPECT_EQ(read_airframe_db(db)->last_afm, 2u);

  const std::string before = read_text(db);
  struct stat st_before {};
  ASSERT_EQ(::stat(db.c_str(), &st_before), 0);
  auto unknown = set_last_used(db, uuid_of(9));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, std::nullopt);
  struct stat st_after {};
  ASSERT_EQ(::stat(db.c_str(), &st_after), 0);
  EXPECT_EQ(read_text(db), before);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
}

TEST(RegistryInstall, FindIndexAndWriteErrors) {
  auto map = conf::parse(database_of(3, std::nullopt));
  ASSERT_TRUE(map);
  EXPECT_EQ(find_index(*map, uuid_of(1)), 1u);
  EXPECT_EQ(find_index(*map, uuid_of(5)), std::nullopt);
  remove_block(*map, 1);
  EXPECT_TRUE(conf::keys_with_prefix(*map, "airframe/1/").empty());
  EXPECT_FALSE(conf::keys_with_prefix(*map, "airframe/2/").empty());

  tdw::testing::TempDir dir("tdw-install");
  const fs::path db = dir.path() / "no-such-folder" / "airframe.db";
  auto w = write_atomic(db, *map);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), db.string() + ": No such file or directory (os error 2)");
  const fs::path ok = dir.path() / "airframe.db";
  auto written = write_atomic(ok, *map);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_text(ok), *written);
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

}  // namespace
}  // namespace tdw::registry
