// Package path rules, the builder, verification against crafted archives, and extraction.
#include "tdw/package/package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "package/zip_io.hpp"
#include "support/zip_writer.hpp"
#include "tdw/livery/livery.hpp"

namespace tdw::package {
namespace {

namespace fs = std::filesystem;
using testing::raw_zip;
using testing::RawEntry;

// The airframe folder's name, the uuid in fixture_block and the path prefix all come from this
// value, so a package built here agrees with itself. It is 24 lower-case hex digits; the same
// digits with upper-case letters are refused in CraftedArchives.
const std::string kUuid = "0123456789abcdef01234567";
// The closing slash belongs to the prefix: the prefix alone is refused as having no file name, and
// path.substr(kPrefix.size()) gives the name relative to the airframe folder.
const std::string kPrefix = "airframe/" + kUuid + "/";

// Parent folders are made first because an ofstream creates a file but not its folders. The stream
// is a temporary, closed at the end of its statement, so callers can read, link or resize the file
// straight away.
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Every value is a constant, with no clock or random source, so two calls give equal blocks. The
// byte-for-byte comparison of two builds and the comparison with verified->block both depend on
// that.
registry::RegistryBlock fixture_block() {
  registry::RegistryBlock b;
  b.uuid = kUuid;
  b.reg = "N650TW";
  b.msn = 6089;
  b.states = {registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}}};
  return b;
}

// Owns a fresh folder for the lifetime of the object. Whatever a test puts below it goes away when
// the object does, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string of our own and not a literal or a path's internal buffer.
    std::string templ = (fs::temp_directory_path() / "tdw-package-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the link tests can point
  // links at other folders, or back at their own, without upsetting the cleanup.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An airframes folder with one airframe whose files are written in the given order.
struct Airframe {
  // Members are initialised in the order of declaration: airframes is derived from dir, and folder
  // from airframes. Reordering these three lines would read a path before it exists.
  TempDir dir;
  // Only the path is set here. Nothing is created on disk until a file is written below it, which
  // is why MissingFolderIsTheMetadataReadersError has to create this folder by hand.
  fs::path airframes = dir.path() / "airframes";
  fs::path folder = airframes / kUuid;
  void files(const std::vector<std::pair<std::string, std::string>>& list) {
    for (const auto& [name, content] : list) write_file(folder / name, content);
  }
  // The set covers a nested folder, an empty file and a non-ASCII name. Other tests count on it:
  // five files in all, and a state.bin of 6 bytes. Reversing the list changes the order of
  // creation but not the contents.
  void standard(bool reversed = false) {
    std::vector<std::pair<std::string, std::string>> list = {
        {"state.bin", "a = 1\n"},
        {"avionics/notes/info.txt", "sn = ISI 1\n"},
        {"states/Cruise/state.bin", "b = 2\n"},
        {"empty.dat", ""},
        {"Caf\xc3\xa9.txt", "accent"},
    };
    if (reversed) std::reverse(list.begin(), list.end());
    files(list);
  }
  // Block and creator string are fixed, so the folder's contents are the one input that varies
  // between two builds. The archive is appended to what out already holds; a refused build leaves
  // out as it was.
  PackageResult<BuiltPackage> build(std::vector<std::uint8_t>& out) const {
    return build_package(airframes, fixture_block(), "tdw-client 0.1.0", out);
  }
};

// Bytes that do not repeat, from a fixed seed.
std::string noise(std::size_t size, std::uint32_t seed) {
  // The length is set first and each byte is then overwritten, so the result has exactly size
  // bytes, zero bytes included.
  std::string out(size, '\0');
  for (auto& c : out) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined, so a seed gives the same bytes
    // on each platform. The byte is taken from the top because the low bits of such a generator
    // repeat after short cycles. From seed 0 the first state is 1013904223, whose top byte is
    // 0x3c.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Turns both outcomes into one string, so a table can expect "accepted" in the same column as the
// refusals. It also avoids asking a successful result for its error.
std::string message_of(const PackageResult<VerifiedPackage>& r) {
  return r ? std::string("accepted") : r.error().message();
}

// ---------------------------------------------------------------------------------------------
// Path rules.

TEST(PackagePaths, ValidatePath) {
  // Well formed in itself, with a 24-digit uuid and a file name, but under a different airframe.
  // It shows that the prefix is compared as a whole and not just by its shape.
  const std::string other = "airframe/ffffffffffffffffffffffff/x";
  struct Case {
    std::string path;
    std::string message;  // empty: accepted
  };
  // The cases sit on both sides of each rule. Reserved device names are refused in any letter case
  // and with an extension (nul.txt, Com1.bin), and in any segment (x/LPT9), while com0, com10,
  // .con and con_1.txt pass because they merely resemble one.
  const std::vector<Case> cases = {
      {kPrefix + "states/KJFK 10:30/state.bin", "path {} has forbidden characters"},
      {kPrefix + "a//b", "path {} has an invalid segment"},
      {kPrefix + "a/", "path {} has an invalid segment"},
      {kPrefix + "a/../b", "path {} has an invalid segment"},
      {kPrefix + "./b", "path {} has an invalid segment"},
      {kPrefix, "path {} has no file name"},
      {other, "path {} is outside " + kPrefix},
      {"../" + kPrefix + "x", "path {} is outside " + kPrefix},
      {"/" + kPrefix + "x", "path {} is outside " + kPrefix},
      {kPrefix + "a\\b", "path {} has forbidden characters"},
      {kPrefix + "tab\there", "path {} has forbidden characters"},
      {kPrefix + "del\x7f", "path {} has forbidden characters"},
      {kPrefix + "nul.txt", "path {} is not portable"},
      {kPrefix + "Com1.bin", "path {} is not portable"},
      {kPrefix + "x/LPT9", "path {} is not portable"},
      {kPrefix + "name.", "path {} is not portable"},
      {kPrefix + "name ", "path {} is not portable"},
      {kPrefix + "com10", ""},
      {kPrefix + ".con", ""},
      {kPrefix + "con_1.txt", ""},
      {kPrefix + "com0", ""},
      {kPrefix + ".hidden", ""},
      {kPrefix + "x\xc2\x85y", ""},  // U+0085 passes here, not in a livery name
  };
  for (const auto& c : cases) {
    auto r = validate_path(c.path, kPrefix);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message();
      continue;
    }
    // ASSERT and not EXPECT: the lines below read r.error(), which exists only when the path was
    // refused.
    ASSERT_FALSE(r) << c.path;
    std::string expected = c.message;
    // The first {} becomes the path under test. Each message that reaches this line must contain
    // one, since find would otherwise return npos and replace would throw.
    expected.replace(expected.find("{}"), 2, c.path);
    EXPECT_EQ(r.error().message(), "invalid package: " + expected);
  }
}

TEST(PackagePaths, RelativeName) {
  struct Case {
    fs::path path;
    std::string result;  // or the message
    bool ok;
  };
  // This step turns a path on disk into a package name and judges form, not portability: the colon
  // in "KJFK 10:30" passes here although validate_path refuses it. "./a" and "a/../b" are refused,
  // not tidied up, so a name is either taken as it stands or not at all.
  const std::vector<Case> cases = {
      {"states/KJFK 10:30/state.bin", "states/KJFK 10:30/state.bin", true},
      {"a/b.txt", "a/b.txt", true},
      {"/etc/passwd", "not a plain relative path", false},
      {"a/../b", "not a plain relative path", false},
      {"./a", "not a plain relative path", false},
      {"bad\xff", "the name is not UTF-8", false},
      {"a\\b", "the name contains a separator", false},
      {"", "empty path", false},
  };
  for (const auto& c : cases) {
    auto r = relative_name(c.path);
    if (c.ok) {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(*r, c.result);
    } else {
      ASSERT_FALSE(r) << c.path;
      // For the empty path this expects "cannot package : empty path", with nothing between the
      // space and the colon.
      EXPECT_EQ(r.error().message(), "cannot package " + c.path.string() + ": " + c.result);
    }
  }
}

TEST(PackagePaths, Clashes) {
  auto files = [](std::vector<std::string> paths) {
    std::vector<ManifestFile> out;
    // Size and hash are left at zero and empty, because a clash depends on the paths alone.
    for (auto& p : paths) out.push_back({kPrefix + p, 0, {}});
    return out;
  };
  struct Case {
    std::vector<std::string> paths;
    std::string message;
  };
  // A clash of case or form names the later path of the pair; a clash of file and folder names the
  // file, in whichever order they come. The second case sets a precomposed é against e plus a
  // combining accent. The third sets capital sigmas against the two small forms, which fold to the
  // same letter. "a/b.c" and "a/bc" merely begin like "a/b" and are no clash.
  const std::vector<Case> cases = {
      {{"a/File.txt", "a/file.TXT"},
       "path {P}a/file.TXT differs from another only by case or Unicode form"},
      {{"a/\xc3\xa9", "a/e\xcc\x81"},
       "path {P}a/e\xcc\x81 differs from another only by case or Unicode form"},
      {{"\xce\xa3\xce\xa3", "\xcf\x83\xcf\x82"},
       "path {P}\xcf\x83\xcf\x82 differs from another only by case or Unicode form"},
      {{"a/b", "a/b/c"}, "path {P}a/b is both a file and a folder"},
      {{"a/b/c", "a/b"}, "path {P}a/b is both a file and a folder"},
      {{"a/b/c", "a/B"}, "path {P}a/B is both a file and a folder"},
      {{"a/b", "a/b.c", "a/bc"}, ""},
      {{"a/b", "a/b/c", "a/B"}, "path {P}a/B differs from another only by case or Unicode form"},
  };
  for (const auto& c : cases) {
    auto r = check_path_clashes(files(c.paths));
    if (c.message.empty()) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    std::string expected = c.message;
    // Only the leading prefix has to be filled in. The rest of the path is spelled out in the
    // table because its exact bytes, such as the decomposed accent, are part of what is checked.
    expected.replace(expected.find("{P}"), 3, kPrefix);
    EXPECT_EQ(r.error().message(), "invalid package: " + expected);
  }
}

TEST(PackagePaths, PortableNames) {
  // A livery name is a single segment, so a slash is refused here, as are the empty name and the
  // two dot names. The control character U+0085 is refused too, although validate_path lets it
  // through.
  for (std::string name : {"", ".", "..", "x.", "x ", "a:b", "a\tb", "AUX", "aux.png", "lpt5.zip",
                           "a/b", "x\xc2\x85y", "q\"", "nul"}) {
    EXPECT_FALSE(livery::is_portable_name(name)) << name;
  }
  // These stay allowed: digits 0 and 10 are outside the reserved com names, a leading dot is no
  // device name, and inner spaces and UTF-8 letters are fine.
  for (std::string name : {"com0", ".aux", "Livery 1", "caf\xc3\xa9", "com10"}) {
    EXPECT_TRUE(livery::is_portable_name(name)) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Builder.

TEST(PackageBuilder, SameFolderGivesTheSameBytesWhateverOrderAndTimes) {
  Airframe one;
  one.standard(false);
  Airframe two;
  two.standard(true);  // other creation order, so other directory order
  struct utimbuf t {
    1000000, 1000000
  };
  // The time and the mode of one folder are changed while its contents stay equal. If either
  // reached the archive, the comparison of a and b below would fail.
  ASSERT_EQ(utime((two.folder / "state.bin").c_str(), &t), 0);
  ASSERT_EQ(chmod((two.folder / "empty.dat").c_str(), 0600), 0);
  std::vector<std::uint8_t> a, b;
  auto ra = one.build(a);
  auto rb = two.build(b);
  ASSERT_TRUE(ra) << ra.error().message();
  ASSERT_TRUE(rb) << rb.error().message();
  EXPECT_EQ(a, b);
  EXPECT_EQ(ra->sha256, rb->sha256);
  // Size and digest in the result describe the finished archive; here the buffer started empty, so
  // they match the whole of a.
  EXPECT_EQ(ra->bytes, a.size());
  EXPECT_EQ(ra->sha256, sha256_file(std::span<const std::uint8_t>(a)));
  std::vector<std::string> paths;
  for (const auto& f : ra->manifest.files) paths.push_back(f.path.substr(kPrefix.size()));
  // The order is that of the raw bytes, not of a dictionary: "C" comes before "a", and "state.bin"
  // before "states/..." because "." is a smaller byte than "s". The expected list therefore does
  // not depend on the locale or on the order of the directory.
  EXPECT_EQ(paths, (std::vector<std::string>{"Caf\xc3\xa9.txt", "avionics/notes/info.txt",
                                             "empty.dat", "state.bin", "states/Cruise/state.bin"}));
  // Index 2 is empty.dat in the order just checked. An empty file still gets its line in the
  // manifest, with size zero and the digest of no bytes.
  EXPECT_EQ(ra->manifest.files[2].bytes, 0u);
  EXPECT_EQ(ra->manifest.files[2].sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ra->manifest.created_by_companion, "tdw-client 0.1.0");

  // The round trip: verification reads the bytes alone and must come back with the manifest, the
  // block and the digest that the builder reported.
  auto verified = verify_package(a, package_limit);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->manifest, ra->manifest);
  EXPECT_EQ(verified->block, fixture_block());
  EXPECT_EQ(verified->sha256, ra->sha256);
}

TEST(PackageBuilder, OtherZipReadersAcceptThePackage) {
  Airframe f;
  f.standard();
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(f.build(out));
  const fs::path file = f.dir.path() / "package.tdwpkg";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // The check is skipped where the tool is not installed, so a pass on such a machine says nothing
  // about other readers. std::system returns 0 when the command succeeded.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + file.string() + "' >/dev/null").c_str()), 0);
  }
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    // Stored entries, the fixed time, Unix mode 0o100644, and the UTF-8 flag only on the non-ASCII
    // name.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "names = [i.filename for i in z.infolist()]\n"
        "assert names[:3] == ['manifest.json', 'registry-block.json', 'metadata.json'], names\n"
        "for i in z.infolist():\n"
        "    assert i.compress_type == 0 and i.date_time == (1980, 1, 1, 0, 0, 0), i\n"
        "    assert i.create_system == 3 and (i.external_attr >> 16) == 0o100644, i\n"
        "    assert bool(i.flag_bits & 0x800) == (not i.filename.isascii()), i\n";
    const fs::path py = f.dir.path() / "check.py";
    write_file(py, script);
    // Paths are quoted for the shell in case the temporary folder has a space in its name. A
    // failed assert makes python3 exit with a nonzero status, which makes this comparison fail.
    EXPECT_EQ(std::system(("python3 '" + py.string() + "' '" + file.string() + "'").c_str()), 0);
  }
}

// The builder lays its archive out by hand: libzip, given the same entries in the same order,
// writes the same bytes.
TEST(PackageBuilder, ArchiveIsTheOneLibzipWritesForTheSameEntries) {
  Airframe f;
  f.standard();
  // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
  // and "be" would count as such. The large file adds content well beyond the few bytes of the
  // standard set.
  f.files({{"textures/\xc3\xbc" "ber/large.bin", noise(700000, 7)}});
  // One byte already in the buffer shifts the archive to offset 1. Offsets inside the archive must
  // count from its own start and not from the start of the buffer, or stored_entries would not
  // find them in the span below.
  std::vector<std::uint8_t> ours = {5};
  auto built = f.build(ours);
  ASSERT_TRUE(built) << built.error().message();
  const std::span<const std::uint8_t> archive(ours.data() + 1, ours.size() - 1);
  auto entries = zipio::stored_entries(archive);
  ASSERT_TRUE(entries);
  // The three extra entries are manifest.json, registry-block.json and metadata.json, which the
  // manifest itself does not list.
  ASSERT_EQ(entries->size(), 3 + built->manifest.files.size());

  std::vector<std::uint8_t> theirs;
  zipio::MemoryWriter writer;
  ASSERT_TRUE(writer.start(theirs, archive.size()));
  for (const auto& entry : *entries) {
    // The view points into ours, as archive does, so ours must not grow or change until the
    // comparison below is done.
    const std::string_view data(reinterpret_cast<const char*>(archive.data() + entry.data_at),
                                static_cast<std::size_t>(entry.size));
    ASSERT_TRUE(writer.add_stored(std::string(entry.name), data));
  }
  auto written = writer.finish();
  ASSERT_TRUE(written);
  // With both end iterators given, std::equal also compares the lengths, so an archive that is
  // merely the beginning of the other does not pass.
  EXPECT_TRUE(std::equal(archive.begin(), archive.end(), written->begin(), written->end()));
  // The leading byte is not counted: size and digest cover the archive, not the buffer it was
  // appended to.
  EXPECT_EQ(built->bytes, archive.size());
  EXPECT_EQ(built->sha256, sha256_file(archive));
}

TEST(PackageBuilder, LinksAreLeftOut) {
  Airframe f;
  f.standard();
  fs::create_directories(f.dir.path() / "elsewhere");
  write_file(f.dir.path() / "elsewhere" / "secret", "x");
  fs::create_symlink(f.dir.path() / "elsewhere" / "secret", f.folder / "file-link");
  fs::create_symlink(f.dir.path() / "elsewhere", f.folder / "folder-link");
  // A link to its own folder: a walk that followed it would come back to the same folder again and
  // again.
  fs::create_symlink(".", f.folder / "loop");
  std::vector<std::uint8_t> out;
  auto r = f.build(out);
  ASSERT_TRUE(r) << r.error().message();
  // Exactly the five files of standard(): neither the links nor what they lead to is listed, and
  // their presence does not make the build fail.
  EXPECT_EQ(r->manifest.files.size(), 5u);
}

// An airframe folder that is itself a link (to ~/.ssh, say) is refused by name, before anything
// is read through it; a real folder beside it still packs.
TEST(PackageBuilder, AnAirframeFolderThatIsALinkIsRefused) {
  Airframe f;
  f.standard();
  const fs::path real = f.dir.path() / "real";
  // The contents move aside and a link takes the folder's old name, so the path handed to the
  // builder still leads to readable files. What is refused is the link, not a missing folder.
  fs::rename(f.folder, real);
  write_file(real / "id_ed25519", "private key");
  fs::create_symlink(real, f.folder);
  std::vector<std::uint8_t> out;
  auto r = f.build(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot package " + f.folder.string() +
                                     ": the airframe folder is a symbolic link; only a real "
                                     "folder is packed");
  EXPECT_TRUE(out.empty());
  // fs::remove takes away the link and leaves the folder behind it, which then gets its old name
  // back. The same files now pack, so the link was the sole reason for the refusal.
  fs::remove(f.folder);
  fs::rename(real, f.folder);
  auto built = f.build(out);
  ASSERT_TRUE(built) << built.error().message();
  // The five standard files plus the one added above.
  EXPECT_EQ(built->manifest.files.size(), 6u);
}

// Megabytes of files are read, checked and unpacked on several threads: the bytes, the manifest
// and the unpacked files are the same as ever.
TEST(PackageBuilder, LargeAirframeOnSeveralThreads) {
  std::vector<std::pair<std::string, std::string>> list = {{"state.bin", "a = 1\n"}};
  for (int i = 0; i < 12; ++i) {
    // Files 0, 3, 6 and 9 go to the top folder and the others to avionics/1/ and avionics/2/. File
    // 4, for instance, becomes avionics/1/file4.bin.
    const std::string folder = i % 3 == 0 ? "" : "avionics/" + std::to_string(i % 3) + "/";
    list.emplace_back(
        folder + "file" + std::to_string(i) + ".bin",
        noise(300000 + static_cast<std::size_t>(i) * 1000, static_cast<std::uint32_t>(i)));
  }
  Airframe one;
  one.files(list);
  Airframe two;
  // The same files created in reverse order, so that neither directory order nor the timing of
  // threads may show in the archive.
  two.files({list.rbegin(), list.rend()});
  std::vector<std::uint8_t> a = {9, 9};
  std::vector<std::uint8_t> b;
  auto ra = one.build(a);
  auto rb = two.build(b);
  ASSERT_TRUE(ra) << ra.error().message();
  ASSERT_TRUE(rb) << rb.error().message();
  // Appended behind what the buffer held.
  ASSERT_EQ(a.size(), b.size() + 2);
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a[1], 9);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin() + 2));
  EXPECT_EQ(ra->sha256, rb->sha256);
  EXPECT_EQ(rb->sha256, sha256_file(std::span<const std::uint8_t>(b)));
  ASSERT_EQ(rb->manifest.files.size(), list.size());
  // Looks up contents by relative path, for the manifest and for the unpacked files. Since at()
  // throws on an unknown key, a file that should not be there fails the test.
  std::map<std::string, std::string> by_path(list.begin(), list.end());
  for (const auto& line : rb->manifest.files) {
    const std::string& content = by_path.at(line.path.substr(kPrefix.size()));
    EXPECT_EQ(line.bytes, content.size()) << line.path;
    EXPECT_EQ(line.sha256, sha256_file(content)) << line.path;
  }

  auto verified = verify_package(b, package_limit);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->sha256, rb->sha256);
  EXPECT_EQ(verified->manifest, rb->manifest);
  TempDir dest;
  auto extracted = extract_package(b, *verified, dest.path() / kUuid);
  ASSERT_TRUE(extracted) << extracted.error().message();
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest.path() / kUuid)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // istreambuf_iterator takes the raw bytes, whitespace and zero bytes included, where the
    // formatted >> operator would skip some of them.
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    const auto rel = fs::relative(entry.path(), dest.path() / kUuid).generic_string();
    EXPECT_EQ(content, by_path.at(rel)) << rel;
    ++seen;
  }
  // The loop above checks what was unpacked; this count catches a file that was not.
  EXPECT_EQ(seen, list.size());
}

TEST(PackageBuilder, RefusalsLeaveTheBufferAlone) {
  struct Case {
    std::vector<std::string> extra;
    // A function and not a string, because one message contains the full path of a temporary
    // folder that does not exist until the case runs.
    std::function<std::string(const Airframe&)> message;
  };
  // The refusals come from different steps: the path rules applied to a single file, the clash
  // check over the whole list, and the conversion of a name on disk. The last one reports the bare
  // relative name and not the full path. The cases need a file system that tells upper from lower
  // case and accepts names that are not UTF-8.
  const std::vector<Case> cases = {
      {{"a:b.txt"},
       [](const Airframe& f) {
         return "cannot package " + (f.folder / "a:b.txt").string() + ": path " + kPrefix +
                "a:b.txt has forbidden characters";
       }},
      {{"Notes.txt", "notes.txt"},
       [](const Airframe&) {
         return "invalid package: path " + kPrefix +
                "notes.txt differs from another only by case or Unicode form";
       }},
      {{"bad\xff"},
       [](const Airframe&) {
         return std::string("cannot package bad\xff: the name is not UTF-8");
       }},
  };
  for (const auto& c : cases) {
    Airframe f;
    f.standard();
    for (const auto& name : c.extra) write_file(f.folder / name, "x");
    std::vector<std::uint8_t> out = {1, 2, 3};
    auto r = f.build(out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message(f));
    // The three bytes were there before the build, so this shows both that nothing was appended
    // and that the buffer was not cleared.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

TEST(PackageBuilder, RefusesAPackageNobodyCouldCheckOut) {
  Airframe f;
  f.standard();
  // Random bytes do not shrink; together they pass the limit by one byte.
  write_file(f.folder / "big.bin", noise(static_cast<std::size_t>(package_limit) + 1, 12345));
  std::vector<std::uint8_t> out;
  auto r = f.build(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackageError::Kind::TooLarge);
  EXPECT_TRUE(out.empty());
  // Only the beginning is compared, because how much had been read when the build stopped is not
  // fixed.
  EXPECT_TRUE(r.error().message().starts_with(
      "package is larger than the limit of 20971520 bytes (stopped after "))
      << r.error().message();
}

// A huge (sparse) file is refused after the limit's worth of reading, without holding it whole.
TEST(PackageBuilder, HugeFileIsRefusedWithoutReadingItWhole) {
  Airframe f;
  f.standard();
  const fs::path huge = f.folder / "huge.bin";
  write_file(huge, "");
  // truncate extends the empty file to 64 GiB without writing data, so the test needs hardly any
  // disk space. The cast comes before the shift because the result does not fit in a 32-bit int.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(64) << 30), 0);
  std::vector<std::uint8_t> out;
  auto r = f.build(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackageError::Kind::TooLarge);
  // Reading may overshoot the limit by up to 8 MiB, so at most 29360128 bytes of the 64 GiB may
  // have been read.
  EXPECT_LE(r.error().read, package_limit + (std::uint64_t{8} << 20));
  EXPECT_TRUE(out.empty());
}

TEST(PackageBuilder, MissingFolderIsTheMetadataReadersError) {
  Airframe f;
  // The airframes folder exists but the one named after the uuid does not. The error must carry
  // the metadata kind and not a general reading error.
  fs::create_directories(f.airframes);
  std::vector<std::uint8_t> out;
  auto r = f.build(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackageError::Kind::Metadata);
}

// ---------------------------------------------------------------------------------------------
// Verification of crafted archives.

struct Parts {
  // The manifest stays a structure until assemble() turns it into text, while block and metadata
  // are text already. A case can thus change one part and leave the others as they were, which is
  // how contradictions get into an archive.
  Manifest manifest;
  std::string block = registry::serialize_registry_block(fixture_block());
  std::string metadata;
  std::vector<RawEntry> files;
};

// The parts of a valid package of two files, to be spoiled one way or another.
Parts valid_parts() {
  Airframe f;
  f.standard();
  // The metadata comes from a real folder whose files differ from the two listed below. The
  // "valid" case is accepted all the same, so what has to agree is the uuid and not the file list.
  auto meta = metadata::read_airframe_folder(f.airframes, fixture_block());
  // EXPECT because gtest's ASSERT macros return without a value and do not compile in a function
  // that returns something.
  EXPECT_TRUE(meta);
  Parts p;
  p.metadata = metadata::serialize_metadata_pretty(*meta) + "\n";
  p.manifest.created_by_companion = "tdw-client 0.1.0";
  for (std::string name : {"a.txt", "b/c.txt"}) {
    // The lengths matter later: "content of a.txt" is 16 bytes, the number in the message about a
    // size that differs from the manifest.
    std::string content = "content of " + name;
    p.manifest.files.push_back({kPrefix + name, content.size(), sha256_file(content)});
    p.files.push_back({kPrefix + name, content});
  }
  return p;
}

// Nothing is recomputed here: hashes, sizes and names go in as the parts state them, so a mismatch
// made by a case survives. The three fixed members come first, then the files in their given
// order.
std::vector<std::uint8_t> assemble(const Parts& p) {
  std::vector<RawEntry> entries = {{"manifest.json", serialize_manifest(p.manifest) + "\n"},
                                   {"registry-block.json", p.block},
                                   {"metadata.json", p.metadata}};
  entries.insert(entries.end(), p.files.begin(), p.files.end());
  return raw_zip(entries);
}

TEST(PackageVerify, CraftedArchives) {
  struct Case {
    std::string what;
    std::function<void(Parts&)> spoil;
    std::string message;
  };
  const std::string upper_uuid = "0123456789ABCDEF01234567";
  // Each case spoils one rule and names the exact answer. Some break a second rule as a side
  // effect and so pin the order of the checks: "case clash" and "listed twice" add a manifest line
  // without an entry, yet the clash or the repetition is reported and not a missing file.
  const std::vector<Case> cases = {
      {"valid", [](Parts&) {}, "accepted"},
      {"traversal entry",
       [](Parts& p) {
         p.files.push_back({"../x", "x"});
       },
       "invalid package: path ../x is outside " + kPrefix},
      {"absolute entry",
       [](Parts& p) {
         p.files.push_back({"/etc/x", "x"});
       },
       "invalid package: path /etc/x is outside " + kPrefix},
      {"traversal inside the prefix",
       [](Parts& p) {
         p.files.push_back({kPrefix + "../../x", "x"});
       },
       "invalid package: path " + kPrefix + "../../x has an invalid segment"},
      {"backslash in the manifest",
       [](Parts& p) {
         p.manifest.files[0].path = kPrefix + "a\\..\\x";
         p.files[0].name = p.manifest.files[0].path;
       },
       "invalid package: path " + kPrefix + "a\\..\\x has forbidden characters"},
      {"listed twice", [](Parts& p) { p.manifest.files.push_back(p.manifest.files[0]); },
       "invalid package: path " + kPrefix + "a.txt listed twice in the manifest"},
      {"file and folder",
       [](Parts& p) {
         p.manifest.files.push_back({kPrefix + "b", 1, sha256_file(std::string_view("x"))});
         p.files.push_back({kPrefix + "b", "x"});
       },
       "invalid package: path " + kPrefix + "b is both a file and a folder"},
      {"case clash",
       [](Parts& p) {
         p.manifest.files.push_back({kPrefix + "A.txt", 1, sha256_file(std::string_view("x"))});
       },
       "invalid package: path " + kPrefix +
           "A.txt differs from another only by case or Unicode form"},
      {"longer than declared",
       [](Parts& p) {
         // The header keeps the true length, 16, while the data grows to 17 bytes, so the surplus
         // is found by reading and not by comparing the declared sizes.
         p.files[0].declared_size = static_cast<std::uint32_t>(p.files[0].data.size());
         p.files[0].data += "!";
       },
       "invalid package: entry " + kPrefix + "a.txt is longer than declared"},
      {"size differs from the manifest", [](Parts& p) { p.manifest.files[0].bytes += 1; },
       "invalid package: entry " + kPrefix + "a.txt is 16 bytes, manifest says 17"},
      {"crc error", [](Parts& p) { p.files[0].crc = 0xdeadbeef; }, "CRC error"},
      {"wrong hash",
       [](Parts& p) { p.manifest.files[0].sha256 = sha256_file(std::string_view("other")); },
       "invalid package: sha256 mismatch for " + kPrefix + "a.txt"},
      {"upper-case hash",
       [](Parts& p) {
         for (auto& c : p.manifest.files[0].sha256) c = static_cast<char>(std::toupper(c));
       },
       "invalid package: bad sha256 for " + kPrefix + "a.txt"},
      {"compressed", [](Parts& p) { p.files[1].deflate = true; },
       "invalid package: entry " + kPrefix + "b/c.txt is compressed"},
      {"folder entry",
       [](Parts& p) {
         p.files.push_back({kPrefix, ""});
       },
       "invalid package: directory entry " + kPrefix},
      {"not in the manifest",
       [](Parts& p) {
         p.files.push_back({kPrefix + "extra", "x"});
       },
       "invalid package: entry " + kPrefix + "extra is not in the manifest"},
      {"missing from the package", [](Parts& p) { p.files.pop_back(); },
       "invalid package: manifest file " + kPrefix + "b/c.txt is missing from the package"},
      {"members listed as files",
       [](Parts& p) {
         p.manifest.files.push_back({"manifest.json", 1, sha256_file(std::string_view("x"))});
       },
       "invalid package: path manifest.json is outside " + kPrefix},
      {"format 2", [](Parts& p) { p.manifest.format = 2; },
       "invalid package: manifest format 2 is not 1"},
      {"upper-case uuid",
       [&](Parts& p) {
         auto b = fixture_block();
         b.uuid = upper_uuid;
         p.block = registry::serialize_registry_block(b);
       },
       "invalid package: registry block uuid " + upper_uuid + " is not a uuid"},
      {"metadata of another airframe",
       [](Parts& p) {
         auto b = fixture_block();
         // The block changes and the metadata keeps kUuid. The file paths still carry kUuid as
         // well, yet the answer is the disagreement between block and metadata.
         b.uuid = "ffffffffffffffffffffffff";
         p.block = registry::serialize_registry_block(b);
       },
       "invalid package: metadata uuid " + kUuid +
           " differs from registry block uuid ffffffffffffffffffffffff"},
      {"no airframe files",
       [](Parts& p) {
         p.manifest.files.clear();
         p.files.clear();
       },
       "invalid package: the package carries no airframe files"},
  };
  // Once as they are, once behind megabytes of valid files, whose contents are then checked on
  // several threads: the answer is the same.
  std::vector<std::string> pads;
  for (std::uint32_t i = 0; i < 3; ++i) pads.push_back(noise(800000, i));
  for (bool padded : {false, true}) {
    for (const auto& c : cases) {
      Parts p = valid_parts();
      // Spoiling comes before padding because the cases address the files by index; files[0] must
      // still be a.txt at this point.
      c.spoil(p);
      // The case without airframe files stays unpadded, since any pad would give it files and undo
      // what it tests.
      if (padded && !p.manifest.files.empty()) {
        for (int i = 0; i < 3; ++i) {
          const std::string name = kPrefix + "pad/" + std::to_string(i);
          const std::string& content = pads[static_cast<std::size_t>(i)];
          p.manifest.files.push_back({name, content.size(), sha256_file(content)});
          // Pads go to the front of the entries, in order 0, 1, 2, but to the end of the manifest.
          // The padded "valid" case is accepted, so the two orders need not agree.
          p.files.insert(p.files.begin() + i, RawEntry{name, content});
        }
      }
      auto bytes = assemble(p);
      auto r = verify_package(bytes, package_limit);
      const std::string got = message_of(r);
      if (c.what == "crc error") {
        // The wording around "CRC error" is not pinned, so the text is searched for it and the
        // kind is checked instead. The kind is Io: this failure comes from reading the entry and
        // not from a rule of the package.
        EXPECT_NE(got.find(c.message), std::string::npos) << c.what << ": " << got;
        EXPECT_EQ(r.error().kind, PackageError::Kind::Io);
      } else {
        EXPECT_EQ(got, c.message) << c.what << (padded ? " (padded)" : "");
      }
    }
  }
}

// Several refusals in one package: the first in entry order is the answer, whichever thread meets
// it first.
TEST(PackageVerify, FirstRefusalInEntryOrder) {
  Parts p = valid_parts();
  for (int i = 0; i < 6; ++i) {
    const std::string name = kPrefix + "pad/" + std::to_string(i);
    std::string content = noise(500000, static_cast<std::uint32_t>(i));
    p.manifest.files.push_back({name, content.size(), sha256_file(content)});
    p.files.push_back({name, std::move(content)});
  }
  // a.txt and b/c.txt hold indexes 0 and 1, so pad/n is at n + 2: index 4 is pad/2 and index 6 is
  // pad/4.
  p.manifest.files[4].sha256 = sha256_file(std::string_view("other"));  // pad/2
  p.files[6].crc = 0xdeadbeef;                                          // pad/4
  // An unlisted entry can be recognised by its name, without reading its contents. It stands last,
  // and the mismatch in pad/2 must still be the answer.
  p.files.push_back({kPrefix + "extra", "x"});
  EXPECT_EQ(message_of(verify_package(assemble(p), package_limit)),
            "invalid package: sha256 mismatch for " + kPrefix + "pad/2");
}

TEST(PackageVerify, ArchivesThatAreNotPackages) {
  Parts p = valid_parts();
  std::vector<RawEntry> no_manifest = {{"registry-block.json", p.block},
                                       {"metadata.json", p.metadata}};
  EXPECT_EQ(message_of(verify_package(raw_zip(no_manifest), package_limit)),
            "invalid package: manifest.json is missing");
  std::vector<RawEntry> bad_json = {{"manifest.json", "{\"format\": 1"}};
  EXPECT_TRUE(message_of(verify_package(raw_zip(bad_json), package_limit)).starts_with("json: "));
  // Two entries of one name: refused as an inconsistent archive, whatever they hold.
  Parts dup = valid_parts();
  dup.files.push_back(dup.files[0]);
  auto r = verify_package(assemble(dup), package_limit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PackageError::Kind::Zip);
  std::vector<std::uint8_t> junk = {'P', 'K', 3, 4, 0, 0};
  // Six bytes that begin like a local header but have no directory are a broken archive, of kind
  // Zip.
  EXPECT_EQ(verify_package(junk, package_limit).error().kind, PackageError::Kind::Zip);
  // No bytes at all count as an archive without entries, so the answer is the missing manifest and
  // not a zip error.
  EXPECT_EQ(message_of(verify_package({}, package_limit)),
            "invalid package: manifest.json is missing");
}

// A package whose local headers disagree with its central directory is refused as libzip's
// consistency-checked open refuses it, although the central directory alone reads well.
TEST(PackageVerify, LocalHeadersThatDisagreeAreRefusedAsLibzipRefusesThem) {
  Airframe f;
  f.standard();
  std::vector<std::uint8_t> pristine;
  ASSERT_TRUE(f.build(pristine));
  auto entries = zipio::stored_entries(pristine);
  ASSERT_TRUE(entries);
  const auto& entry = entries->back();
  // A local header has 30 fixed bytes, then the name, then the data, as these entries have no
  // extra field. Going back from the data by 30 and the length of the name gives the header's
  // first byte.
  const std::size_t local = entry.data_at - 30 - entry.name.size();
  struct Patch {
    const char* what;
    std::size_t at;  // within the local header
    std::uint8_t value;
  };
  for (const Patch patch : {Patch{"version needed", 4, 0xff}, Patch{"time", 10, 0x01},
                            Patch{"crc", 14, 0x5a}, Patch{"size", 22, 0x7f}}) {
    auto bytes = pristine;
    // XOR with a nonzero value is certain to change the byte, whatever it held. Each patch starts
    // from a fresh copy, so one field is wrong at a time.
    bytes[local + patch.at] ^= patch.value;
    auto libzip = zipio::open_memory(bytes);
    ASSERT_FALSE(libzip) << patch.what;
    EXPECT_FALSE(zipio::stored_entries(bytes)) << patch.what;
    // The expected text is libzip's own message for the same bytes, so the test does not depend on
    // the wording of a particular libzip.
    EXPECT_EQ(message_of(verify_package(bytes, package_limit)), "zip: " + libzip.error().message())
        << patch.what;
  }
}

TEST(PackageVerify, SizeLimitAtEachSide) {
  Parts p = valid_parts();
  // Brings the archive to between 64 and 128 KiB, which the two assertions below confirm. It is
  // then read in exactly two steps, and the numbers in the messages can be predicted.
  p.files.push_back({kPrefix + "pad", std::string(70000, 'p')});
  p.manifest.files.push_back({kPrefix + "pad", 70000, sha256_file(std::string(70000, 'p'))});
  auto bytes = assemble(p);
  const std::uint64_t size = bytes.size();
  ASSERT_GT(size, 65536u);
  ASSERT_LT(size, 131072u);
  // The limit is inclusive: a package of exactly that many bytes is accepted.
  auto at = verify_package(bytes, size);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(at->bytes, size);
  // The read that crosses the limit counts whole: 64 KiB, then the rest.
  EXPECT_EQ(message_of(verify_package(bytes, size - 1)),
            "package is larger than the limit of " + std::to_string(size - 1) +
                " bytes (stopped after " + std::to_string(size) + ")");
  // The first read of 65536 bytes already passes 65535, so the count stops there and the rest is
  // not read.
  EXPECT_EQ(message_of(verify_package(bytes, 65535)),
            "package is larger than the limit of 65535 bytes (stopped after 65536)");
}

// ---------------------------------------------------------------------------------------------
// Extraction.

TEST(PackageExtract, TempFolderNames) {
  auto t = temp_folder("/x/air/0123", "dir");
  // The temporary folder lies beside the target, hence normally on the same file system, where a
  // rename can put it in place without copying.
  EXPECT_EQ(t.parent_path(), fs::path("/x/air"));
  const std::string name = t.filename().string();
  // The name holds the purpose, the target's name and the process id. Something more follows the
  // last dash, which the test leaves open.
  const std::string lead = ".tdw-tmp-dir-0123-" + std::to_string(getpid()) + "-";
  EXPECT_TRUE(name.starts_with(lead)) << name;
  // A target without a folder part must give "." and not an empty parent path.
  EXPECT_EQ(temp_folder("plain", "old").parent_path(), fs::path("."));
}

TEST(PackageExtract, ReplacesTheTargetAndKeepsThePreviousAside) {
  Airframe f;
  f.standard();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(f.build(bytes));
  auto verified = verify_package(bytes, package_limit);
  ASSERT_TRUE(verified);
  TempDir dest;
  const fs::path target = dest.path() / kUuid;
  write_file(target / "old.txt", "old");
  auto extracted = extract_package(bytes, *verified, target);
  ASSERT_TRUE(extracted) << extracted.error().message();
  // The old folder is moved aside and not deleted, and its place is reported. The caller then
  // settles the extraction: undo_extract puts it back, finish_extract gives it up.
  ASSERT_TRUE(extracted->previous);
  EXPECT_TRUE(fs::exists(*extracted->previous / "old.txt"));
  EXPECT_EQ(fs::file_size(target / "state.bin"), 6u);
  EXPECT_FALSE(fs::exists(target / "old.txt"));
  auto undone = undo_extract(*extracted);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_TRUE(fs::exists(target / "old.txt"));
  // A single entry, the target itself: neither the new files nor a temporary folder may stay
  // behind after undoing.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.path()), fs::directory_iterator()), 1);

  auto again = extract_package(bytes, *verified, target);
  ASSERT_TRUE(again);
  // The extraction is moved in, so it must not be used for undoing afterwards.
  auto finished = finish_extract(std::move(*again));
  EXPECT_TRUE(finished.replaced);
  EXPECT_FALSE(finished.left_over);
  // One entry again: the previous folder is gone, as left_over being unset also says.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.path()), fs::directory_iterator()), 1);
}

TEST(PackageExtract, BytesThatDifferFromTheVerifiedOnesLeaveTheTarget) {
  Airframe f;
  f.standard();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(f.build(bytes));
  auto verified = verify_package(bytes, package_limit);
  ASSERT_TRUE(verified);
  // Changing the expected hash after verification has the same effect as bytes that changed in
  // between: extraction must hash what it unpacks and not rely on the earlier check. Index 1 is
  // avionics/notes/info.txt in manifest order.
  verified->manifest.files[1].sha256 = sha256_file(std::string_view("something else"));
  TempDir dest;
  const fs::path target = dest.path() / kUuid;
  write_file(target / "old.txt", "old");
  auto r = extract_package(bytes, *verified, target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid package: sha256 mismatch while extracting " +
                                     verified->manifest.files[1].path);
  EXPECT_TRUE(fs::exists(target / "old.txt"));
  // The half-unpacked temporary folder has been removed, and the target with its old file is all
  // that remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.path()), fs::directory_iterator()), 1);
}

// A name stored in code page 437 (no UTF-8 flag) is read the same way by verification and by
// extraction, whether the entries are taken where they lie or read through libzip.
TEST(PackageExtract, ANameInCodePage437ExtractsAsItVerified) {
  for (const bool through_libzip : {false, true}) {
    SCOPED_TRACE(through_libzip ? "through libzip" : "stored entries");
    Parts p = valid_parts();
    // 0x81 is "ü" in code page 437; the manifest names the file in UTF-8.
    const std::string content = "grüße";
    p.manifest.files.push_back({kPrefix + "\xC3\xBC"
                                          "ber.txt",
                                content.size(), sha256_file(content)});
    p.files.push_back({kPrefix + "\x81"
                                 "ber.txt",
                       content});
    if (through_libzip) {
      // What could be a second end record inside a file: the archive is read through libzip.
      const std::string odd = std::string("PK\x05\x06", 4) + std::string(18, 'x');
      p.manifest.files.push_back({kPrefix + "odd.bin", odd.size(), sha256_file(odd)});
      p.files.push_back({kPrefix + "odd.bin", odd});
    }
    const auto bytes = assemble(p);
    // Makes sure that each round really takes the route it is meant to test; otherwise both could
    // quietly run the same one.
    ASSERT_EQ(zipio::stored_entries(bytes).has_value(), !through_libzip);
    auto verified = verify_package(bytes, package_limit);
    ASSERT_TRUE(verified) << verified.error().message();
    TempDir dest;
    const fs::path target = dest.path() / kUuid;
    auto extracted = extract_package(bytes, *verified, target);
    ASSERT_TRUE(extracted) << extracted.error().message();
    std::ifstream in(target /
                         "\xC3\xBC"
                         "ber.txt",
                     std::ios::binary);
    // Opening the file by its UTF-8 name shows that it was written under the manifest's name and
    // not under the stored byte 0x81.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  }
}

// The central directory read once gives every stored entry's bytes where libzip finds them; an
// archive of any other shape gives none, so that it is read through libzip.
TEST(PackageExtract, StoredEntriesAreFoundWhereLibzipFindsThem) {
  Airframe f;
  f.standard();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(f.build(bytes));
  auto entries = zipio::stored_entries(bytes);
  ASSERT_TRUE(entries);
  auto archive = zipio::open_memory(bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(entries->size(), static_cast<std::size_t>(zip_get_num_entries(archive->get(), 0)));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& e = (*entries)[i];
    // ZIP_FL_ENC_RAW asks libzip for the stored bytes of the name without conversion, which is
    // what stored_entries is compared on.
    EXPECT_EQ(e.name, zip_get_name(archive->get(), i, ZIP_FL_ENC_RAW));
    zipio::EntryFile file(zip_fopen_index(archive->get(), i, 0));
    ASSERT_TRUE(file);
    // One byte more than expected, so an entry longer than e.size would read too much and fail the
    // next check instead of being cut to fit.
    std::string content(e.size + 1, '\0');
    const auto got = zip_fread(file.get(), content.data(), content.size());
    ASSERT_EQ(got, static_cast<zip_int64_t>(e.size));
    content.resize(e.size);
    EXPECT_EQ(content,
              std::string_view(reinterpret_cast<const char*>(bytes.data() + e.data_at), e.size));
  }

  using tdw::testing::RawEntry;
  std::vector<RawEntry> plain = {{"a", "one"}, {"b/c", "two"}};
  EXPECT_TRUE(zipio::stored_entries(tdw::testing::raw_zip(plain)));
  auto deflated = plain;
  deflated[1].deflate = true;
  EXPECT_FALSE(zipio::stored_entries(tdw::testing::raw_zip(deflated)));
  auto cut = tdw::testing::raw_zip(plain);
  // With its last byte gone the end record is incomplete, so no entries are given, although the
  // contents of the files are still whole.
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(zipio::stored_entries(cut));
  EXPECT_FALSE(zipio::stored_entries(std::vector<std::uint8_t>(10, 0)));
  // What could be a second end record, before the last one: libzip weighs every one it finds.
  std::vector<RawEntry> signature = {{"a", std::string("PK\x05\x06", 4) + std::string(18, 'x')}};
  EXPECT_FALSE(zipio::stored_entries(tdw::testing::raw_zip(signature)));
  // One changed byte breaks the signature and the same archive is read directly again, so it was
  // the four bytes together that counted and not the length of the file.
  signature[0].data[3] = '\x07';
  EXPECT_TRUE(zipio::stored_entries(tdw::testing::raw_zip(signature)));
}

}  // namespace
}  // namespace tdw::package
