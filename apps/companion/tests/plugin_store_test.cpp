/*
 * Follows a plug-in archive through plugin_store: checked and unpacked into the store by
 * install_zip, fetched over HTTP by fetch_latest, picked by newest_stored and copied into X-Plane
 * by put_into_xplane_job. Archives are built in memory, and their size and SHA-256 go into the
 * pointer that announces them. The fixtures set HOME to a fake home, and the fetch tests also set
 * TDW_API_URL to a local server before the first fetch. The placement tests use a probe with a
 * fixed answer in place of a look at X-Plane.
 */
#include "plugin_store.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>

#include "compat.hpp"
#include "plugin_copy.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/process.hpp"
#include "support/zip_maker.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw {
namespace {

namespace fsys = std::filesystem;
using plugin_store::FetchOutcome;
using test::ZipEntry;

// Creates the parent folders too, so callers can name a path deep in a store that doesn't exist
// yet.
void write_text(const fsys::path& p, std::string_view text) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Three files lie below Tandemwing/ and two outside it, so an install reports 3. The first entry
// is a bare folder and isn't counted. Passing another `binary` changes the archive's bytes and
// with them its digest.
std::vector<ZipEntry> good_entries(std::string binary = "ELF-linux") {
  return {{"Tandemwing/", "", std::nullopt},
          {"Tandemwing/lin_x64/Tandemwing.xpl", std::move(binary), std::nullopt},
          {"Tandemwing/win_x64/Tandemwing.xpl", "PE-windows", std::nullopt},
          {"Tandemwing/data/readme.txt", "hello", std::nullopt},
          {"README.txt", "outside the tree", std::nullopt},
          {"Other/file.txt", "another top folder", std::nullopt}};
}

std::vector<std::string> store_entries(const fsys::path& home) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing store folder give an empty list instead of an
  // exception.
  for (const auto& e : fsys::directory_iterator(plugin_store::store_folder(home), ec)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Every case goes through the same install_zip call and differs in its entries or in the digest
// announced. An empty `error` means the install must succeed; otherwise the message must begin
// with that text and the store must offer no version.
TEST(PluginStore, ArchivesAreCheckedBeforeAnythingIsUnpacked) {
  // The 64 KiB in the middle is the bound on unpacked bytes that the zip bomb case meets: its 256
  // KiB of zeros pack small but unpack to four times the limit.
  const plugin_store::Limits small{1 << 20, 64 * 1024, 100};
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::function<std::string(const std::string& zip)> digest;  // what the pointer announces
    std::string error;                                          // empty: installs
  } cases[] = {
      {"a good archive", good_entries(), [](const std::string& z) { return sha256::hex(z); }, ""},
      {"an upper-case digest with white space", good_entries(),
       [](const std::string& z) {
         // The announced digest may differ in letter case and have white space around it; neither
         // may make a matching archive fail.
         std::string d = sha256::hex(z);
         for (char& c : d) c = static_cast<char>(std::toupper(c));
         return " " + d + "\n";
       },
       ""},
      {"files at the root",
       {{"lin_x64/Tandemwing.xpl", "ELF", std::nullopt}},
       [](const std::string& z) { return sha256::hex(z); },
       "the plugin zip carries no lin_x64/Tandemwing.xpl"},
      {"a climbing entry",
       {{"Tandemwing/lin_x64/Tandemwing.xpl", "ELF", std::nullopt},
        {"Tandemwing/../../evil.so", "x", std::nullopt}},
       [](const std::string& z) { return sha256::hex(z); },
       "the plugin zip holds an entry outside its folder: \"Tandemwing/../../evil.so\""},
      {"an absolute entry",
       {{"Tandemwing/lin_x64/Tandemwing.xpl", "ELF", std::nullopt},
        {"/tmp/evil.so", "x", std::nullopt}},
       [](const std::string& z) { return sha256::hex(z); },
       "the plugin zip holds an entry outside its folder: \"/tmp/evil.so\""},
      {"a link",
       {{"Tandemwing/lin_x64/Tandemwing.xpl", "/usr/lib/libevil.so", S_IFLNK | 0777}},
       [](const std::string& z) { return sha256::hex(z); },
       "the plugin zip holds a link: \"Tandemwing/lin_x64/Tandemwing.xpl\""},
      {"a zip bomb",
       {{"Tandemwing/lin_x64/Tandemwing.xpl", std::string(256 * 1024, '\0'), std::nullopt}},
       [](const std::string& z) { return sha256::hex(z); },
       "the plugin zip unpacks to more than 65536 bytes"},
      {"a wrong digest", good_entries(), [](const std::string&) { return std::string(64, '0'); },
       "the plugin zip is not the one announced (SHA-256 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir home;
    const std::string zip = test::make_zip(c.entries);
    ASSERT_FALSE(zip.empty());
    // The archive lies inside the store folder under a .part name, next to where the version
    // folder will appear.
    const fsys::path part = plugin_store::store_folder(home.path()) / "1.4.2.zip.part";
    write_text(part, zip);
    auto files = plugin_store::install_zip(part, c.digest(zip), home.path(), "1.4.2", small);
    if (c.error.empty()) {
      ASSERT_TRUE(files) << files.error().message();
      EXPECT_EQ(*files, 3u);  // the two binaries and the read-me below the tree
      // An exact match: after a good install the .part file is gone and no staging folder is left
      // beside the version.
      EXPECT_EQ(store_entries(home.path()), std::vector<std::string>{"1.4.2"});
      auto stored = plugin_store::newest_stored(home.path());
      ASSERT_TRUE(stored);
      EXPECT_EQ(test::read_text(stored->tree / "lin_x64" / "Tandemwing.xpl"), "ELF-linux");
      EXPECT_FALSE(fsys::exists(home.path() / "plugins" / "1.4.2" / "README.txt"));
      continue;
    }
    ASSERT_FALSE(files);
    // Only the beginning is compared, because the wrong digest's message goes on with text that
    // depends on the archive.
    EXPECT_TRUE(files.error().message().starts_with(c.error)) << files.error().message();
    EXPECT_FALSE(plugin_store::newest_stored(home.path()));
    // Nothing was unpacked: no staging folder, no version folder, no file outside the store.
    for (const auto& name : store_entries(home.path())) EXPECT_EQ(name, "1.4.2.zip.part");
    EXPECT_FALSE(fsys::exists(home.path() / "evil.so"));
    // /tmp is shared with other programs, so a file of that name counts as a failure only when it
    // holds the entry's own "x".
    EXPECT_FALSE(fsys::exists("/tmp/evil.so") && test::read_text("/tmp/evil.so") == "x");
  }
}

// A source of `size` zero bytes made as libzip reads them, so that a test can pack a large entry
// without holding it.
struct Zeros {
  std::uint64_t size;
  // Bytes handed out since the last open. Opening sets it back to 0, so the source can be read
  // from the start more than once.
  std::uint64_t done = 0;
  zip_error_t error{};
};

// libzip's callback for a source made by the caller: `cmd` says what is wanted, `data` and `len`
// are the buffer for it, and the result is a byte count, 0 for done or -1 for failure.
zip_int64_t zeros_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      z->done = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Bounded by what is left, so the last read may be short and the one after it returns 0,
      // which libzip takes as the end of the data.
      const auto n = std::min<std::uint64_t>(len, z->size - z->done);
      std::memset(data, 0, static_cast<std::size_t>(n));
      z->done += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Marks the size as the one field filled in; libzip ignores the others.
      st->valid = ZIP_STAT_SIZE;
      st->size = z->size;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&z->error, data, len);
    // The list is variadic and ends at -1. No seek command is in it, so libzip reads the source
    // from front to back.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      return -1;
  }
}

// An archive, deflated, holding the Linux binary and an entry of `big` zero bytes.
std::string zip_with_zeros(std::uint64_t big) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Opening the archive hands the source over, and zip_close would free it. This extra reference
  // keeps the finished bytes readable below, and zip_source_free gives it back.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  // The source buffer points into this string without copying it, so the string has to live until
  // zip_close has run.
  const std::string binary = "ELF-linux";
  zip_file_add(za, "Tandemwing/lin_x64/Tandemwing.xpl",
               zip_source_buffer(za, binary.data(), binary.size(), 0), ZIP_FL_ENC_RAW);
  // Must also outlive zip_close: the callback keeps a pointer to it and is first read from there.
  Zeros zeros{big};
  zip_file_add(za, "Tandemwing/data/terrain.bin", zip_source_function(za, zeros_source, &zeros),
               ZIP_FL_ENC_RAW);
  // The entries are read, deflated and written here; until now they were just registered.
  zip_close(za);
  std::string bytes;
  zip_source_open(out);
  char buf[65536];
  // Ends at 0, the end of the data, and also at a negative result, which is an error.
  for (zip_int64_t n; (n = zip_source_read(out, buf, sizeof buf)) > 0;) {
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

long peak_rss_kib() {
  // ru_maxrss is in KiB on Linux. It is the highest value the process has reached and doesn't fall
  // when memory is freed.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PluginStore, ALargeEntryGoesToTheStagingFolderAsItInflates) {
  // 128 MiB of zeros deflate to a download of about a hundred kilobytes.
  constexpr std::uint64_t kBig = 128ull * 1024 * 1024;
  testing::TempDir home;
  const std::string zip = zip_with_zeros(kBig);
  ASSERT_FALSE(zip.empty());
  // Shows that the zeros really were deflated: 128 MiB has to fit in less than 1 MiB of archive.
  ASSERT_LT(zip.size(), 1024u * 1024);
  const fsys::path part = plugin_store::store_folder(home.path()) / "1.4.2.zip.part";
  write_text(part, zip);
  // Taken after the archive was built and written, so what that needed is already in the peak and
  // isn't charged to the install.
  const long before = peak_rss_kib();
  // No limits are passed, so the defaults apply, and they must let an entry of 128 MiB through.
  auto files = plugin_store::install_zip(part, sha256::hex(zip), home.path(), "1.4.2");
  const long grown_kib = peak_rss_kib() - before;
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, 2u);
  const auto stored = plugin_store::newest_stored(home.path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(fsys::file_size(stored->tree / "data" / "terrain.bin"), kBig);
  // Neither the entry nor a large part of it was held in memory on the way.
  EXPECT_LT(grown_kib, 32 * 1024) << "the peak grew by " << grown_kib << " KiB";
}

TEST(PluginStore, ArchiveAddressesMustBeHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://cdn.example.com/p.zip", true},
      {"http://127.0.0.1:8123/p.zip", true},
      {"http://127.1.2.3/p.zip", true},
      {"http://localhost:9/p.zip", true},
      {"http://[::1]:9/p.zip", true},
      {"http://cdn.example.com/p.zip", false},
      {"http://127.example.com/p.zip", false},
      {"ftp://127.0.0.1/p.zip", false},
      {"file:///tmp/p.zip", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto r = plugin_store::check_archive_url("1.4.2", c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (!r) {
      EXPECT_EQ(r.error().message(),
                fmt::format("the plugin 1.4.2 is offered at \"{}\", which is not an https address",
                            c.url));
    }
  }
}

TEST(PluginStore, VersionsAndPointerAddress) {
  EXPECT_EQ(plugin_store::check_version(" 1.4.2\t").value(), "1.4.2");
  EXPECT_EQ(plugin_store::check_version("v1.4.2").error().message(),
            "the plugin pointer names a bad version \"v1.4.2\"");
  EXPECT_EQ(plugin_store::check_version("1.4").error().message(),
            "the plugin pointer names a bad version \"1.4\"");
  EXPECT_EQ(plugin_store::pointer_url("https://x.example//", app::Channel::beta),
            "https://x.example/releases/beta/plugin.json");
  EXPECT_EQ(plugin_store::pointer_url("https://x.example", app::Channel::stable),
            "https://x.example/releases/stable/plugin.json");
}

// The higher versions each fail for a reason: 3.0.0 is a linked folder, 2.0.0 has a linked binary
// and 1.5.0 has no Linux build. "notaversion" isn't a version at all. That leaves 1.4.0 and
// 1.5.0-3, and the latter is newer.
TEST(PluginStore, OnlyRegularFilesCountAsStored) {
  testing::TempDir home;
  const fsys::path store = plugin_store::store_folder(home.path());
  write_text(store / "1.4.0" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl", "old");
  write_text(store / "1.5.0-3" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl", "build");
  write_text(store / "1.5.0" / "Tandemwing" / "win_x64" / "Tandemwing.xpl", "no linux build");
  write_text(home.path() / "elsewhere" / "Tandemwing.xpl", "outside");
  fsys::create_directories(store / "2.0.0" / "Tandemwing" / "lin_x64");
  fsys::create_symlink(home.path() / "elsewhere" / "Tandemwing.xpl",
                       store / "2.0.0" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl");
  fsys::create_directory_symlink(store / "1.4.0", store / "3.0.0");
  write_text(store / "notaversion" / "Tandemwing" / "lin_x64" / "Tandemwing.xpl", "x");
  auto newest = plugin_store::newest_stored(home.path());
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->version, "1.5.0-3");
}

// The stand-in platform serving a pointer and an archive on the beta channel.
class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    // publish() uploads through the /__control paths.
    options.control = true;
    platform_ = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform_->start());
    // The address is read after start(), once the platform is listening.
    env_.set("TDW_API_URL", platform_->url().c_str());
    env_.set("HOME", app_.home().c_str());
  }

  // Uploads the archive first and then the pointer, so the pointer doesn't announce bytes that
  // aren't there yet. Size and digest are computed from `zip`. Passing `url` changes just the
  // address in the pointer; the archive is still uploaded to the platform. A failed ASSERT here
  // leaves this helper, not the test that called it.
  void publish(std::string_view version, const std::string& zip, std::string url = "") {
    httplib::Client c(platform_->url());
    auto put = c.Put("/__control/releases/beta/plugin.zip", zip, "application/zip");
    ASSERT_TRUE(put && put->status == 200);
    if (url.empty()) url = platform_->url() + "/releases/beta/plugin.zip";
    const std::string pointer = fmt::format(
        R"({{"version": "{}", "notes": "n", "platforms": {{"linux-x86_64": {{"url": "{}", "size": {}, "sha256": "{}"}}}}}})",
        version, url, zip.size(), sha256::hex(zip));
    auto ptr = c.Put("/__control/releases/beta/plugin.json", pointer, "application/json");
    ASSERT_TRUE(ptr && ptr->status == 200);
  }

  // Counts requests for the archive's public path. The upload in publish() uses another path, so
  // it doesn't add to the number.
  int archive_downloads() {
    int n = 0;
    for (const auto& r : platform_->requests()) n += r.path == "/releases/beta/plugin.zip";
    return n;
  }

  test::Env env_;
  test::FakeApp app_;
  std::unique_ptr<standin::Platform> platform_;
};

// The second fetch finds the pointer's version already stored and downloads nothing, so the count
// stays at 1. Afterwards the pointer names a lower version, and the fetch has to take it: the
// pointer decides, not the higher number.
TEST_F(PlatformFixture, FetchStoresThePointersVersionOnceAndFollowsItBackwards) {
  publish("1.5.0", test::make_zip(good_entries()));
  EXPECT_EQ(plugin_store::fetch_latest(app_.state()),
            (FetchOutcome{FetchOutcome::Kind::Fetched, "1.5.0"}));
  EXPECT_EQ(plugin_store::fetch_latest(app_.state()),
            (FetchOutcome{FetchOutcome::Kind::Current, "1.5.0"}));
  EXPECT_EQ(archive_downloads(), 1);
  EXPECT_NE(app_.log_text().find("the plugin 1.5.0 (beta channel) was fetched from the platform"),
            std::string::npos);

  publish("1.4.9", test::make_zip(good_entries("older")));
  EXPECT_EQ(plugin_store::fetch_latest(app_.state()).kind, FetchOutcome::Kind::Fetched);
  // 1.5.0 is gone from the store. Had it stayed, newest_stored would keep preferring it to the
  // version the pointer names.
  EXPECT_EQ(store_entries(app_.home()), std::vector<std::string>{"1.4.9"});
}

TEST_F(PlatformFixture, AnHttpAddressElsewhereIsRefusedBeforeAnythingIsCreated) {
  publish("1.5.0", test::make_zip(good_entries()), "http://cdn.example.com/plugin.zip");
  auto out = plugin_store::fetch_latest(app_.state());
  EXPECT_EQ(out.kind, FetchOutcome::Kind::Failed);
  EXPECT_EQ(out.text,
            "the plugin 1.5.0 is offered at \"http://cdn.example.com/plugin.zip\", which is not an "
            "https address");
  // The missing store folder shows that the address is checked before the fetch writes anything.
  EXPECT_FALSE(fsys::exists(plugin_store::store_folder(app_.home())));
  EXPECT_NE(app_.log_text().find("WARN  the newest plugin was not fetched: the plugin 1.5.0"),
            std::string::npos);
}

TEST(PluginStoreLock, TwoFetchesNeverShareTheStore) {
  // A platform of our own whose archive download waits until a second pointer request comes in,
  // or a while has passed: with the store's lock the second fetch's pointer request can only come
  // after the first fetch has finished, so the wait always runs out.
  test::Env env;
  test::FakeApp app;
  const std::string zip = test::make_zip(good_entries());
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  int pointers = 0;
  // Captured by reference: the handler reads it when a request arrives, which is after the bind
  // below has set it.
  int port = 0;
  httplib::Server server;
  server.Get("/releases/beta/plugin.json", [&](const httplib::Request&, httplib::Response& res) {
    {
      // Held just for the two updates, so the waiting threads can take the mutex as soon as they
      // are notified.
      std::lock_guard l(m);
      ++pointers;
      order.push_back("pointer");
    }
    cv.notify_all();
    res.set_content(
        fmt::format(R"({{"version": "1.5.0", "platforms": {{"linux-x86_64": {{"url": )"
                    R"("http://127.0.0.1:{}/plugin.zip", "size": {}, "sha256": "{}"}}}}}})",
                    port, zip.size(), sha256::hex(zip)),
        "application/json");
  });
  server.Get("/plugin.zip", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock l(m);
    order.push_back("download");
    cv.notify_all();
    // Waiting releases the mutex, which lets the pointer handler in while this download is held
    // up. If the fetches overlapped, the second "pointer" would be recorded before "downloaded".
    cv.wait_for(l, std::chrono::seconds(2), [&] { return pointers >= 2; });
    order.push_back("downloaded");
    res.set_content(zip, "application/zip");
  });
  // Binding comes before the serving thread starts, so the port is known when the base address is
  // put together.
  port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  env.set("TDW_API_URL", base.c_str());

  FetchOutcome first, second;
  std::thread a([&] { first = plugin_store::fetch_latest(app.state()); });
  {
    // The second fetch may start only once "pointer" and "download" are both recorded; started
    // earlier, it could be the one that gets the lock first.
    std::unique_lock l(m);
    cv.wait(l, [&] { return order.size() >= 2; });  // the first fetch is downloading
  }
  std::thread b([&] { second = plugin_store::fetch_latest(app.state()); });
  // Both fetches have to end before the server stops. The joins also make it sound to read
  // `first`, `second` and `order` without the mutex below.
  a.join();
  b.join();
  // Makes listen_after_bind return; without it the join on the next line would wait for ever.
  server.stop();
  serving.join();
  EXPECT_EQ(order, (std::vector<std::string>{"pointer", "download", "downloaded", "pointer"}));
  EXPECT_EQ(first, (FetchOutcome{FetchOutcome::Kind::Fetched, "1.5.0"}));
  EXPECT_EQ(second, (FetchOutcome{FetchOutcome::Kind::Current, "1.5.0"}));
}

// Two X-Plane roots in the installation list of a fake home, and a stored plug-in.
class PlacementFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", app_.home().c_str());
    env_.set("TDW_AIRFRAMES_DIR", "");
    for (const char* name : {"XP12", "XP12-copy"}) {
      roots_.push_back(app_.home() / name);
      fsys::create_directories(roots_.back() / "Resources" / "plugins");
    }
    // The list names the first root twice and the second with a trailing slash, so three lines
    // have to come out as two roots.
    write_text(app_.home() / ".x-plane" / "x-plane_install_12.txt",
          roots_[0].string() + "\n" + roots_[1].string() + "/\n" + roots_[0].string() + "\n");
  }
  // Puts a Linux binary into the store directly, without an archive or a download.
  void store(std::string_view version, std::string_view binary) {
    write_text(plugin_store::store_folder(app_.home()) / version / "Tandemwing" / "lin_x64" /
              "Tandemwing.xpl",
          binary);
  }
  // Puts a binary where X-Plane would load the plug-in from, as if an earlier copy or the user had
  // left it there.
  void hold(const fsys::path& root, std::string_view binary) {
    write_text(plugin_store::plugin_binary_path(root), binary);
  }
  // Makes a new probe for each call, always answering with `form`. The form is captured by value
  // because the factory is used after this function has returned.
  static plugin_store::ProbeFactory probe(simwatch::FixedProbe::Form form) {
    return [form]() -> Result<std::unique_ptr<simwatch::SimProbe>> {
      return std::make_unique<simwatch::FixedProbe>(form);
    };
  }
  test::Env env_;
  test::FakeApp app_;
  std::vector<fsys::path> roots_;
};

// The job's result says whether it is settled: true when there is nothing stored or the build is
// already in place or has just been copied, false when a copy is needed but X-Plane is running.
TEST_F(PlacementFixture, TheJobCopiesOnlyWhileXPlaneIsClosedAndTheStoreWins) {
  using Form = simwatch::FixedProbe::Form;
  // Nothing stored: settled without looking at X-Plane.
  EXPECT_TRUE(plugin_store::put_into_xplane_job(app_, probe(Form::Running)));
  store("1.5.0", "new build");
  hold(roots_[0], "new build");
  // One root matches and the other doesn't, so the plug-in as a whole isn't in place yet.
  hold(roots_[1], "a newer build put there by hand");
  EXPECT_FALSE(plugin_store::plugin_state(app_.state()));
  // Planted so that the check further down can show that a successful copy clears it.
  app::set_plugin_behind(app_.state(), app::PluginBehind{"1.4.0", "1.5.0"});

  // A copy is needed but X-Plane runs, so the job isn't settled, the other binary stays as it is
  // and no notification is shown.
  EXPECT_FALSE(plugin_store::put_into_xplane_job(app_, probe(Form::Running)));
  EXPECT_EQ(test::read_text(plugin_store::plugin_binary_path(roots_[1])),
            "a newer build put there by hand");
  EXPECT_TRUE(app_.notifications().empty());

  EXPECT_TRUE(plugin_store::put_into_xplane_job(app_, probe(Form::Closed)));
  for (const auto& root : roots_) {
    EXPECT_EQ(test::read_text(plugin_store::plugin_binary_path(root)), "new build");
  }
  EXPECT_TRUE(plugin_store::plugin_state(app_.state()));
  EXPECT_FALSE(app_.state().plugin_behind.get());
  // One notification covers both roots, and its body lists the plug-in folders in the order of the
  // installation list.
  const auto shown = app_.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Corvane: the plugin 1.5.0 is in X-Plane");
  EXPECT_EQ(shown[0].body,
            fmt::format("The plugin 1.5.0 fetched from the platform was put into "
                        "{}, {}; it is the one the cockpit shows from the next start "
                        "of X-Plane.",
                        (roots_[0] / "Resources" / "plugins" / "Tandemwing").string(),
                        (roots_[1] / "Resources" / "plugins" / "Tandemwing").string()));
  // In place: settled, nothing copied, even while X-Plane runs.
  EXPECT_TRUE(plugin_store::put_into_xplane_job(app_, probe(Form::Running)));
  EXPECT_EQ(app_.notifications().size(), 1u);
}

TEST_F(PlacementFixture, AFifoOrADeviceInXPlanesPlaceIsAnotherBinaryAndIsNeverRead) {
  using Form = simwatch::FixedProbe::Form;
  store("1.5.0", "new build");
  const auto tree = plugin_store::newest_stored(app_.home())->tree;
  // The first root already matches, so the answer in every case depends on what is planted in the
  // second.
  hold(roots_[0], "new build");
  const fsys::path binary = plugin_store::plugin_binary_path(roots_[1]);
  fsys::create_directories(binary.parent_path());
  // The same bytes as the stored build, kept outside both roots as the target of the last case's
  // link.
  write_text(app_.home() / "elsewhere.xpl", "new build");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::optional<bool> in_place;
  } cases[] = {
      // Opening it for reading would wait for a writer for ever.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(binary.c_str(), 0600), 0); }, false},
      // Reading it would never end; unzip makes such a link from an archive.
      {"a link to /dev/zero", [&] { fsys::create_symlink("/dev/zero", binary); }, false},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((app_.home() / "pipe").c_str(), 0600), 0);
         fsys::create_symlink(app_.home() / "pipe", binary);
       },
       false},
      // A link to the same bytes is followed, as X-Plane follows it.
      {"a link to the same build",
       [&] { fsys::create_symlink(app_.home() / "elsewhere.xpl", binary); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the case before planted. For a link that is the link and not its target, and a
    // path that doesn't exist is no error, so the first round passes too.
    fsys::remove(binary);
    fsys::remove(app_.home() / "pipe");
    c.plant();
    EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, roots_), c.in_place);
    // plugin_state finds the roots by itself through the installation list and has to agree with
    // the direct call above.
    EXPECT_EQ(plugin_store::plugin_state(app_.state()), c.in_place == true);
  }
  // Once X-Plane is closed, the store's build takes the planted file's place.
  fsys::remove(binary);
  ASSERT_EQ(::mkfifo(binary.c_str(), 0600), 0);
  EXPECT_TRUE(plugin_store::put_into_xplane_job(app_, probe(Form::Closed)));
  // symlink_status doesn't follow links, so this passes only for a real file at that place.
  EXPECT_TRUE(fsys::is_regular_file(fsys::symlink_status(binary)));
  EXPECT_EQ(test::read_text(binary), "new build");
  EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, roots_), true);
}

// is_in_place has three answers: no value when no root can take the plug-in, false when a usable
// root lacks the stored binary or has another, true when each one holds it.
TEST_F(PlacementFixture, PlacementAnswers) {
  store("1.5.0", "new build");
  const auto tree = plugin_store::newest_stored(app_.home())->tree;
  EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, {}), std::nullopt);
  EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, {app_.home() / "nothing"}), std::nullopt);
  EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, roots_), false);
  hold(roots_[0], "new build");
  hold(roots_[1], "new build");
  EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, roots_), true);
  // Only the Linux binary is compared.
  write_text(tree / "win_x64" / "Tandemwing.xpl", "other files differ");
  EXPECT_EQ(plugin_store::is_in_place(tree, std::nullopt, roots_), true);
  EXPECT_TRUE(plugin_store::any_has_plugin(roots_));
  // The home folder contains both roots but isn't one itself; the search doesn't go down into
  // subfolders.
  EXPECT_FALSE(plugin_store::has_plugin_under(app_.home()));

  // Roots: the airframes folder's root first when it has Resources, repeats dropped; an airframes
  // folder only two levels deep gives none.
  const fsys::path airframes = roots_[1] / "Output" / "CL650" / "airframes";
  // The installation list alone would put roots_[0] first. The airframes folder moves roots_[1] to
  // the front, and its own line in the list, with the trailing slash, is dropped as a repeat.
  EXPECT_EQ(plugin_store::xplane_roots(airframes, plugin_store::installations()),
            (std::vector<fsys::path>{roots_[1], roots_[0]}));
  EXPECT_EQ(plugin_store::xplane_roots(fsys::path("/CL650/airframes"), {roots_[0]}),
            (std::vector<fsys::path>{roots_[0]}));
}

}  // namespace
}  // namespace tdw
