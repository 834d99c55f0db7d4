// Livery packing and unpacking, with archives crafted to break the rules.
#include "tdw/livery/livery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "livery/pack.hpp"
#include "package/zip_io.hpp"
#include "support/zip_writer.hpp"

namespace tdw::livery {
namespace {

namespace fs = std::filesystem;
using testing::raw_zip;
using testing::RawEntry;

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "tdw-livery-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Aircraft {
  TempDir dir;
  fs::path aircraft = dir.path() / "CL650";
  fs::path livery(const std::string& name) const { return aircraft / "liveries" / name; }
  fs::path archive = dir.path() / "livery-share-1.zip";
};

void write_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  auto bytes = raw_zip(entries);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(Livery, NamesAreCheckedFirst) {
  Aircraft a;
  write_file(a.archive, "x");
  for (std::string name : {std::string(81, 'a'), std::string(), std::string("."), std::string(".."),
                           std::string(".hidden"), std::string("a/b")}) {
    auto packed = pack_livery(a.aircraft, name, a.archive);
    ASSERT_FALSE(packed) << name;
    EXPECT_EQ(packed.error().kind, LiveryError::Kind::BadName);
    auto unpacked = unpack_livery_file(a.archive, a.aircraft, name);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind, LiveryError::Kind::BadName);
  }
  EXPECT_FALSE(fs::exists(a.aircraft));
  LiveryError e{LiveryError::Kind::BadName, "a\"b\\c\n", {}, 0, 0};
  EXPECT_EQ(e.message(), "a livery name is one folder name, not \"a\\\"b\\\\c\\n\"");
  // 80 portable bytes pass the name test (and fail on the missing folder).
  auto eighty = pack_livery(a.aircraft, std::string(80, 'n'), a.archive);
  ASSERT_FALSE(eighty);
  EXPECT_EQ(eighty.error().message(),
            "no livery folder at " + a.livery(std::string(80, 'n')).string());
}

TEST(Livery, PackThenUnpackElsewhere) {
  Aircraft a;
  write_file(a.livery("Blue") / "objects" / "fuselage.png", std::string(5000, 'f'));
  write_file(a.livery("Blue") / "icon.png", "icon");
  write_file(a.livery("Blue") / "empty", "");
  fs::create_directories(a.livery("Blue") / "nothing-here");
  fs::create_symlink("/etc/passwd", a.livery("Blue") / "link");
  fs::create_symlink(".", a.livery("Blue") / "loop");
  auto packed = pack_livery_file(a.archive, a.aircraft, "Blue");
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->files, 3u);
  EXPECT_EQ(packed->bytes, 5004u);
  EXPECT_EQ(packed->zip_bytes, fs::file_size(a.archive));
  EXPECT_EQ(packed->sha256, *hash_livery(a.archive));
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + a.archive.string() + "' >/dev/null").c_str()), 0);
  }

  Aircraft b;
  auto unpacked = unpack_livery_file(a.archive, b.aircraft, "Blue");
  ASSERT_TRUE(unpacked) << unpacked.error().message();
  EXPECT_EQ(*unpacked, (LiveryCounts{3, 5004}));
  EXPECT_EQ(read_file(b.livery("Blue") / "objects" / "fuselage.png"), std::string(5000, 'f'));
  EXPECT_FALSE(fs::exists(fs::symlink_status(b.livery("Blue") / "link")));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(b.aircraft / "liveries"), fs::directory_iterator()), 1);

  // Once there, it is not replaced.
  auto again = unpack_livery_file(a.archive, b.aircraft, "Blue");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "the livery " + b.livery("Blue").string() + " is already installed");
  // Only under the name it was packed with.
  auto renamed = unpack_livery_file(a.archive, b.aircraft, "Red");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message(), "livery/Blue/empty: not under livery/Red/");
  EXPECT_FALSE(fs::exists(b.aircraft / "liveries" / ".tdw-tmp-Red"));
}

TEST(Livery, TwoPacksAreByteIdentical) {
  Aircraft a;
  write_file(a.livery("L") / "b.png", "bbbb");
  write_file(a.livery("L") / "a.png", "aaaa");
  ASSERT_TRUE(pack_livery_file(a.archive, a.aircraft, "L"));
  const std::string first = read_file(a.archive);
  struct utimbuf t {
    1000000, 1000000
  };
  ASSERT_EQ(utime((a.livery("L") / "a.png").c_str(), &t), 0);
  ASSERT_TRUE(pack_livery_file(a.archive, a.aircraft, "L"));
  EXPECT_EQ(read_file(a.archive), first);
}

TEST(Livery, ArchiveIsTheSameWhateverTheThreadCount) {
  Aircraft a;
  std::string noise(300000, '\0');
  std::uint32_t x = 7;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  for (int i = 0; i < 40; ++i) {
    write_file(a.livery("L") / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)),
               i % 4 == 0 ? std::string()
               : i % 2    ? noise.substr(0, 1000u * static_cast<unsigned>(i))
                          : std::string(3000u * static_cast<unsigned>(i), 'z'));
  }
  std::vector<std::string> archives;
  for (unsigned threads : {1u, 3u, 8u}) {
    const fs::path path = a.dir.path() / ("t" + std::to_string(threads) + ".zip");
    auto r = detail::pack_livery_with(a.aircraft, "L", path, threads);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->files, 40u);
    archives.push_back(read_file(path));
  }
  EXPECT_EQ(archives[0], archives[1]);
  EXPECT_EQ(archives[0], archives[2]);
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    // Deflated entries with the fixed time, sorted names, no folder entries, content intact.
    write_file(
        a.dir.path() / "check.py",
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "names = [i.filename for i in z.infolist()]\n"
        "assert names == sorted(names, key=lambda n: n.encode()) and len(names) == 40, names\n"
        "for i in z.infolist():\n"
        "    assert i.compress_type == 8 and i.date_time == (1980, 1, 1, 0, 0, 0), i\n");
    EXPECT_EQ(std::system(("python3 '" + (a.dir.path() / "check.py").string() + "' '" +
                           (a.dir.path() / "t3.zip").string() + "'")
                              .c_str()),
              0);
  }
}

// A file larger than a block is deflated in blocks on several threads and joined into one
// Deflate stream: the archive is the same at any thread count and budget, readers take it, and
// it unpacks to the same bytes. The bytes in flight stay within the budget, one block at least.
TEST(Livery, LargeFilesAreDeflatedInBlocksJoinedIntoOneStream) {
  Aircraft a;
  std::string noise(3 * detail::block_size, '\0');
  std::uint32_t x = 11;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  std::string text;
  for (int i = 0; text.size() < 5 * detail::block_size; ++i) {
    text += "fuselage " + std::to_string(i * 7919 % 1000) + " rgba(12,34,56)\n";
  }
  const std::map<std::string, std::string> files = {
      {"big.dds", text.substr(0, 4 * detail::block_size + 17) + noise + text},
      {"two-blocks.dds", text.substr(0, 2 * detail::block_size)},
      {"one-more.dds", noise.substr(0, detail::block_size + 1)},
      {"one-block.dds", text.substr(0, detail::block_size)},
      {"small.txt", "small"},
      {"empty", ""},
  };
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : files) {
    write_file(a.livery("L") / "objects" / name, bytes);
    total += bytes.size();
  }
  const std::uint64_t cost = 4 * detail::block_size;  // within a block's buffers and more
  struct Run {
    unsigned threads;
    std::uint64_t budget;
  };
  std::vector<std::string> archives;
  for (const Run run : {Run{1, detail::in_flight_budget}, Run{3, detail::in_flight_budget},
                        Run{8, detail::in_flight_budget}, Run{8, 3 * cost}, Run{8, 0}}) {
    const fs::path path = a.dir.path() / ("t" + std::to_string(archives.size()) + ".zip");
    std::uint64_t peak = 0;
    auto r = detail::pack_livery_with(a.aircraft, "L", path, run.threads, run.budget, &peak);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (LiveryCounts{files.size(), total}));
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, std::max(run.budget, cost)) << run.threads << " threads";
    archives.push_back(read_file(path));
  }
  for (std::size_t i = 1; i < archives.size(); ++i) {
    EXPECT_EQ(archives[i], archives[0]) << "run " << i;
  }
  const fs::path archive = a.dir.path() / "t0.zip";
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + archive.string() + "' >/dev/null").c_str()), 0);
  }
  // libzip, checking each entry's CRC-32 as it reads, unpacks it to the same bytes.
  Aircraft b;
  auto unpacked = unpack_livery_file(archive, b.aircraft, "L");
  ASSERT_TRUE(unpacked) << unpacked.error().message();
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(read_file(b.livery("L") / "objects" / name), bytes) << name;
  }
}

// The archive written by hand is the one libzip writes, byte for byte, and its hash, taken while it
// is written, is the file's: entries whose local headers are completed in the buffer and in the
// file, data written around the buffer, names in UTF-8 and names that are not, empty files, a file
// of exactly one block. Packing into a file that holds older bytes leaves only the archive.
TEST(Livery, ArchiveWrittenByHandIsLibzipsAndItsHashTheFiles) {
  Aircraft a;
  std::string noise(5 * detail::block_size * 4, '\0');  // 2.5 MiB: more than the write buffer
  std::uint32_t x = 23;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const std::map<std::string, std::string> files = {
      {"a-noise.dds", noise},
      {"b-after.dds", noise.substr(0, 3 * detail::block_size) + std::string(70000, 'q')},
      {"caf\xc3\xa9.png", "e"},
      {"bad\xff.png", "ff"},
      {"empty", ""},
      {"one-block", noise.substr(0, detail::block_size)},
      {"sub/text.txt", std::string(200000, 't')},
  };
  for (const auto& [name, bytes] : files) write_file(a.livery("L") / name, bytes);
  for (int i = 0; i < 30; ++i) {
    write_file(a.livery("L") / "many" / ("f" + std::to_string(i)),
               noise.substr(static_cast<std::size_t>(i) * 4099, 3000u * static_cast<unsigned>(i)));
  }
  struct Run {
    detail::Writer writer;
    unsigned threads;
  };
  std::vector<std::string> archives;
  for (const Run run : {Run{detail::Writer::libzip, 3}, Run{detail::Writer::automatic, 1},
                        Run{detail::Writer::automatic, 8}}) {
    const fs::path path = a.dir.path() / ("w" + std::to_string(archives.size()) + ".zip");
    write_file(path, std::string(8 << 20, 'o'));  // older and longer than the archive
    std::string digest;
    auto r = detail::pack_livery_with(a.aircraft, "L", path, run.threads, detail::in_flight_budget,
                                      nullptr, &digest, run.writer);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->files, files.size() + 30);
    EXPECT_EQ(digest, *hash_livery(path)) << archives.size();
    archives.push_back(read_file(path));
  }
  ASSERT_GT(archives[0].size(), std::size_t{3} << 20);
  ASSERT_LT(archives[0].size(), std::size_t{8} << 20);
  // Compared whole, not shown: a diff of archives this large takes minutes to print.
  EXPECT_TRUE(archives[1] == archives[0]) << "1 thread, by hand";
  EXPECT_TRUE(archives[2] == archives[0]) << "8 threads, by hand";
  Aircraft b;
  auto unpacked = unpack_livery_file(a.dir.path() / "w1.zip", b.aircraft, "L");
  ASSERT_TRUE(unpacked) << unpacked.error().message();
  EXPECT_EQ(read_file(b.livery("L") / "bad\xef\xbf\xbd.png"), "ff");
  EXPECT_EQ(read_file(b.livery("L") / "a-noise.dds"), noise);
}

// A file is packed as large as it was when listed, even when it grows meanwhile: an archive
// written into the folder that it packs holds itself as the empty file it was, and the pack ends
// (the reads are counted, so that a pack reading its own growing output fails rather than runs).
TEST(Livery, AFileIsPackedAsLargeAsItWasWhenListed) {
  Aircraft a;
  std::string noise(4 << 20, '\0');
  std::uint32_t x = 3;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  write_file(a.livery("L") / "a.dds", noise);
  const fs::path inside = a.livery("L") / "z.zip";
  for (std::uint64_t budget : {std::uint64_t{0}, detail::in_flight_budget}) {
    write_file(inside, "");
    int reads = 0;
    faults::set_hook([&](std::string_view step) {
      return step == "livery.read" && ++reads > 1000 ? EIO : 0;
    });
    auto r = detail::pack_livery_with(a.aircraft, "L", inside, 2, budget);
    faults::set_hook({});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (LiveryCounts{2, noise.size()}));
    Aircraft b;
    ASSERT_TRUE(unpack_livery_file(inside, b.aircraft, "L"));
    EXPECT_EQ(fs::file_size(b.livery("L") / "z.zip"), 0u);
    EXPECT_TRUE(read_file(b.livery("L") / "a.dds") == noise);
  }
}

// A write that fails while the entries are written fails the pack with the file's error; one
// that fails while the archive is finished is the ZIP writer's. Either way the file is closed.
TEST(Livery, AFailedWriteFailsThePack) {
  Aircraft a;
  std::string noise(3 << 20, '\0');
  std::uint32_t x = 5;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  write_file(a.livery("Big") / "noise.dds", noise);
  write_file(a.livery("Small") / "a.png", "small");
  struct Case {
    std::string livery;
    int failing_write;
    std::string message;
  };
  const std::string eio = os_error_text(EIO);
  for (const Case& c :
       {Case{"Big", 1, "cannot write " + a.archive.string() + ": " + eio},
        Case{"Big", 3, "cannot write " + a.archive.string() + ": " + eio},
        Case{"Small", 1, zipio::error_text(ZIP_ER_WRITE, EIO)}}) {
    const auto open_before = std::distance(fs::directory_iterator("/proc/self/fd"), {});
    int writes = 0;
    faults::set_hook([&](std::string_view step) {
      return step == "livery.write" && ++writes == c.failing_write ? EIO : 0;
    });
    auto r = pack_livery(a.aircraft, c.livery, a.archive);
    faults::set_hook({});
    ASSERT_FALSE(r) << c.livery << " " << c.failing_write;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), {}), open_before);
  }
}

// A block that cannot be read fails the pack with the error of its own file, the first in entry
// order, whatever the threads were doing with the blocks around it.
TEST(Livery, AFailedReadIsTheErrorOfItsFile) {
  Aircraft a;
  const std::string large(3 * detail::block_size, 'a');
  write_file(a.livery("L") / "a.dds", large);
  write_file(a.livery("L") / "b.dds", "small");
  write_file(a.livery("L") / "c.dds", large);
  struct Case {
    int failing_read;  // the blocks are read in entry order: a.dds is reads 1 to 3
    std::string file;
  };
  for (const Case& c : {Case{2, "a.dds"}, Case{4, "b.dds"}, Case{6, "c.dds"}}) {
    for (unsigned threads : {1u, 8u}) {
      int reads = 0;  // the hook is called under the fault seam's own lock
      faults::set_hook([&](std::string_view step) {
        return step == "livery.read" && ++reads == c.failing_read ? EIO : 0;
      });
      auto r = detail::pack_livery_with(a.aircraft, "L", a.archive, threads);
      faults::set_hook({});
      ASSERT_FALSE(r) << c.file;
      EXPECT_EQ(r.error().message(),
                "cannot read " + (a.livery("L") / c.file).string() + ": " + os_error_text(EIO))
          << threads << " threads";
    }
  }
}

TEST(Livery, PackRefusals) {
  Aircraft a;
  fs::create_directories(a.livery("Empty") / "sub" / "deeper");
  auto empty = pack_livery(a.aircraft, "Empty", a.archive);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            a.livery("Empty").string() + ": no files in the livery folder");

  // Sizes are the file system's: sparse files make the limit cheap to pass.
  fs::create_directories(a.livery("Big"));
  for (auto [name, size] :
       {std::pair<std::string, off_t>{"a.bin", 400 * 1048576}, {"b.bin", 200 * 1048576 + 1}}) {
    int fd = ::open((a.livery("Big") / name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
  }
  auto big = pack_livery(a.aircraft, "Big", a.archive);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(),
            "the livery is 629145601 bytes, more than the 629145600 allowed");

  // Two names that read the same once made UTF-8 would be one entry twice, by hand or by libzip.
  write_file(a.livery("Twice") / "a\xfe", "1");
  write_file(a.livery("Twice") / "a\xff", "2");
  for (auto writer : {detail::Writer::automatic, detail::Writer::libzip}) {
    auto twice = detail::pack_livery_with(a.aircraft, "Twice", a.archive, 2,
                                          detail::in_flight_budget, nullptr, nullptr, writer);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, LiveryError::Kind::Zip);
    EXPECT_EQ(twice.error().message(), "Duplicate filename: livery/Twice/a\xef\xbf\xbd");
  }
}

// A name with a control character: the hand writer refuses what libzip refuses, with its words,
// and takes what libzip takes.
TEST(Livery, ControlCharactersInNamesAreTakenAsLibzipTakesThem) {
  Aircraft a;
  for (int c = 1; c < 0x80; ++c) {
    if (c >= 0x20 && c != 0x7f) continue;
    const std::string livery = "C" + std::to_string(c);
    write_file(a.livery(livery) / ("a" + std::string(1, static_cast<char>(c)) + "b.png"), "x");
    std::vector<std::string> outcomes;
    for (auto writer : {detail::Writer::libzip, detail::Writer::automatic}) {
      auto r = detail::pack_livery_with(a.aircraft, livery, a.archive, 2,
                                        detail::in_flight_budget, nullptr, nullptr, writer);
      outcomes.push_back(r ? std::string("packed ") + read_file(a.archive)
                           : "refused " + r.error().message());
    }
    EXPECT_EQ(outcomes[1], outcomes[0]) << "byte " << c;
  }
}

TEST(Livery, NonPortableNamePacksButDoesNotUnpack) {
  Aircraft a;
  write_file(a.livery("L") / "name.", "x");
  ASSERT_TRUE(pack_livery_file(a.archive, a.aircraft, "L"));
  Aircraft b;
  auto r = unpack_livery_file(a.archive, b.aircraft, "L");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "livery/L/name.: not a plain relative path");
}

TEST(Livery, CraftedArchives) {
  const std::string huge_entry = "the livery is 268435457 bytes, more than the 268435456 allowed";
  struct Case {
    std::string what;
    std::vector<RawEntry> entries;
    std::string message;
  };
  auto sized = [](std::string name, std::string data, std::uint32_t declared, bool deflate) {
    RawEntry e(std::move(name), std::move(data));
    e.declared_size = declared;
    e.deflate = deflate;
    return e;
  };
  const std::vector<Case> cases = {
      {"other livery", {{"livery/Other/a.png", "x"}}, "livery/Other/a.png: not under livery/L/"},
      {"traversal", {{"livery/L/../../x", "x"}}, "livery/L/../../x: not a plain relative path"},
      {"absolute", {{"/etc/x", "x"}}, "/etc/x: not under livery/L/"},
      {"double slash", {{"livery/L/a//b", "x"}}, "livery/L/a//b: not a plain relative path"},
      {"backslash", {{"livery/L/a\\b", "x"}}, "livery/L/a\\b: not a plain relative path"},
      {"the prefix itself",
       {{"livery/L/", ""}, {"livery/L", "x"}},
       "livery/L: not under livery/L/"},
      {"only folders",
       {{"livery/L/", ""}, {"livery/L/sub/", ""}},
       "livery/L/: no files in the zip"},
      {"inflates past its size",
       {sized("livery/L/a.png", "01234567890", 10, true)},
       "livery/L/a.png: inflates past its declared 10 bytes"},
      {"stored past its size",
       {sized("livery/L/a.png", "01234567890", 10, false)},
       "livery/L/a.png: inflates past its declared 10 bytes"},
      {"entry over its limit", {sized("livery/L/a.png", "x", 268435457, true)}, huge_entry},
      {"entry at its limit, total over",
       {sized("livery/L/a", "x", 268435456, true), sized("livery/L/b", "x", 268435456, true),
        sized("livery/L/c", "x", 92274689, true)},
       "the livery is 629145601 bytes, more than the 629145600 allowed"},
      {"no entries", {}, "livery/L/: no files in the zip"},
  };
  for (const auto& c : cases) {
    Aircraft a;
    write_zip(a.archive, c.entries);
    auto r = unpack_livery_file(a.archive, a.aircraft, "L");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_FALSE(fs::exists(a.aircraft / "liveries" / ".tdw-tmp-L")) << c.what;
    EXPECT_FALSE(fs::exists(a.livery("L"))) << c.what;
  }
}

// Archives large enough to be inflated on several threads answer as when their entries are
// unpacked one after the other: the first failure in archive order, whatever the threads met
// first, and entries that meet each other's paths in archive order.
TEST(Livery, LargeArchivesAnswerInArchiveOrder) {
  const std::string mib(1 << 20, 'm');
  auto entry = [](std::string name, std::string data, bool deflate = true) {
    RawEntry e(std::move(name), std::move(data));
    e.deflate = deflate;
    return e;
  };
  auto past = [&](std::string name) {
    RawEntry e = entry(std::move(name), mib + "x");
    e.declared_size = static_cast<std::uint32_t>(mib.size());
    return e;
  };
  auto bad_crc = [&](std::string name) {
    RawEntry e = entry(std::move(name), mib, false);
    e.crc = 0x12345678;
    return e;
  };
  struct Case {
    std::string what;
    std::vector<RawEntry> entries;
    std::string message;  // a prefix of it for a reader's own error
  };
  const std::vector<Case> cases = {
      {"a failure before a refusal",
       {entry("livery/L/a", mib), past("livery/L/b"), entry("livery/L/c", mib + mib),
        entry("livery/Other/d", "x")},
       "livery/L/b: inflates past its declared 1048576 bytes"},
      {"the first of two failures, the larger one later",
       {entry("livery/L/a", mib), past("livery/L/b"), entry("livery/L/c", mib),
        past("livery/L/d" + std::string(1, 'd')), entry("livery/L/e", mib + mib + mib)},
       "livery/L/b: inflates past its declared 1048576 bytes"},
      {"a refusal with nothing failing before it",
       {entry("livery/L/a", mib), entry("livery/L/b", mib), entry("livery/L/../c", "x"),
        past("livery/L/d")},
       "livery/L/../c: not a plain relative path"},
      {"a damaged entry",
       {entry("livery/L/a", mib), entry("livery/L/b", mib), bad_crc("livery/L/c"),
        entry("livery/L/d", mib)},
       "CRC error"},
  };
  for (const auto& c : cases) {
    Aircraft a;
    write_zip(a.archive, c.entries);
    auto r = unpack_livery_file(a.archive, a.aircraft, "L");
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message().starts_with(c.message))
        << c.what << ": " << r.error().message();
    EXPECT_FALSE(fs::exists(a.aircraft / "liveries" / ".tdw-tmp-L")) << c.what;
    EXPECT_FALSE(fs::exists(a.livery("L"))) << c.what;
  }

  // A file where a later entry needs a folder: that entry's folder cannot be made.
  {
    Aircraft a;
    write_zip(a.archive, {entry("livery/L/a", mib), entry("livery/L/b", mib + mib),
                          entry("livery/L/a/c", mib)});
    auto r = unpack_livery_file(a.archive, a.aircraft, "L");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LiveryError::Kind::Io);
    EXPECT_NE(r.error().message().find(os_error_text(ENOTDIR)), std::string::npos)
        << r.error().message();
    EXPECT_FALSE(fs::exists(a.aircraft / "liveries" / ".tdw-tmp-L"));
  }
  // And a good one, its files whole.
  {
    Aircraft a;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 12; ++i) {
      entries.push_back(entry("livery/L/d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                              std::string(static_cast<std::size_t>(i) * 100000, 'a' + i), i % 2));
    }
    write_zip(a.archive, entries);
    auto r = unpack_livery_file(a.archive, a.aircraft, "L");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->files, 12u);
    for (const auto& e : entries) {
      EXPECT_EQ(read_file(a.aircraft / "liveries" / e.name.substr(7)), e.data) << e.name;
    }
  }
}

TEST(Livery, NamesInCodePage437AndStaleStaging) {
  Aircraft a;
  fs::create_directories(a.aircraft / "liveries" / ".tdw-tmp-L" / "stale");
  write_file(a.dir.path() / "outside" / "keep", "x");
  fs::create_directory_symlink(a.dir.path() / "outside", a.aircraft / "liveries" / ".tdw-tmp-M");
  write_zip(a.archive, {{"livery/L/caf\x82.png", "e"}, {"livery/L/\xc3\xa9t\xc3\xa9.png", "u"}});
  auto r = unpack_livery_file(a.archive, a.aircraft, "L");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_file(a.livery("L") / "caf\xc3\xa9.png"), "e");
  EXPECT_EQ(read_file(a.livery("L") / "\xc3\xa9t\xc3\xa9.png"), "u");
  EXPECT_FALSE(fs::exists(a.livery("L") / "stale"));
  // A staging link is removed, never followed.
  write_zip(a.archive, {{"livery/M/x", "x"}});
  ASSERT_TRUE(unpack_livery_file(a.archive, a.aircraft, "M"));
  EXPECT_TRUE(fs::exists(a.dir.path() / "outside" / "keep"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(a.livery("M"))));
}

TEST(Livery, NotAnArchive) {
  Aircraft a;
  write_file(a.archive, "not a zip at all");
  auto r = unpack_livery_file(a.archive, a.aircraft, "L");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LiveryError::Kind::Zip);
  auto missing = unpack_livery_file(a.dir.path() / "missing.zip", a.aircraft, "L");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LiveryError::Kind::Io);
}

}  // namespace
}  // namespace tdw::livery
