// The program's own update against a loopback HTTPS release stand-in with a certificate authority
// of the test's own: the signature formats, the semantic-version order, the three commands through
// the dispatcher, and the install's hand-over to a runner that records what would run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands.hpp"
#include "support/fake_app.hpp"
#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "tdw/base64.hpp"
#include "tdw/json.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/release.hpp"
#include "update/semver.hpp"

namespace tdw::update {
namespace {

namespace fs = std::filesystem;
using test::Reply;

// The length is passed in because keys, digests and signatures may hold zero bytes, at which a C
// string would end early.
std::string bytes_of(const unsigned char* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// The trusted comment that a release's signature carries.
std::string release_comment(std::string_view version, std::string_view kind) {
  return fmt::format("timestamp:1767225600\tfile:corvane-companion\tversion:{}\tkind:{}", version,
                     kind);
}
// The default comment binds the same version and kind that the fixture's default pointer offers to
// a Debian install, 0.2.0-90 and deb. A test that offers another version or runs as an AppImage
// and expects the download to pass must sign with its own comment.
const std::string kRelease = release_comment("0.2.0-90", "deb");

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A minisign key pair made for the test, and signature files made with it.
struct TestKey {
  // The raw parts of a minisign key. The id is random bytes and is not derived from the key, so
  // two keys can be given the same id, which the forged-signature case uses.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];

  TestKey() {
    // sodium_init answers 0 the first time, 1 when the library is already set up and -1 on
    // failure. Several keys are made in one process, so 1 must pass as well. It has to come before
    // any other libsodium call.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // The configured form: the base64 of the key file.
  [[nodiscard]] std::string setting() const {
    std::array<std::uint8_t, 8> key_id;
    std::copy(std::begin(id), std::end(id), key_id.begin());
    // The key line encodes "Ed", 8 bytes of id and 32 bytes of key: 42 bytes, so 56 base64
    // characters. With the 39 characters before the id, an id text of 16 and two newlines, the
    // file has 113 bytes, and its own base64 has 152 characters, the size that the first signature
    // test expects.
    const std::string file =
        fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_text(key_id),
                    base64::encode("Ed" + bytes_of(id, 8) + bytes_of(pk, 32)));
    return base64::encode(file);
  }
  // Signs the bytes exactly as given with Ed25519. The signature always has crypto_sign_BYTES (64)
  // bytes, which is why the length output can be null.
  [[nodiscard]] std::string sign_raw(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);
    return bytes_of(sig, sizeof sig);
  }
  // The signature file's text (not yet base64).
  [[nodiscard]] std::string signature_file(std::string_view archive,
                                           const std::string& comment = kRelease,
                                           bool prehashed = true) const {
    std::string signature;
    // The prehashed form signs the 64-byte unkeyed BLAKE2b digest of the archive, and the legacy
    // form signs the archive itself. The tag "ED" or "Ed" in the signature line below tells the
    // verifier which of the two to recompute, so the tag and this branch must agree.
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest,
                         reinterpret_cast<const unsigned char*>(archive.data()), archive.size(),
                         nullptr, 0);
      signature = sign_raw(bytes_of(digest, sizeof digest));
    } else {
      signature = sign_raw(archive);
    }
    // The second signature covers the first signature's 64 raw bytes followed by the trusted
    // comment. A changed comment therefore breaks this signature while the archive's own still
    // matches, and a comment cannot be moved to another archive's signature.
    const std::string global = sign_raw(signature + comment);
    // Four lines in a fixed order: untrusted comment, signature, trusted comment, global
    // signature. The signature line holds 2 + 8 + 64 = 74 bytes, so 100 base64 characters. The
    // cut-off cases below find their cutting points by this layout.
    return fmt::format(
        "untrusted comment: signature from minisign secret key\n{}\ntrusted comment: "
        "{}\n{}\n",
        base64::encode((prehashed ? "ED" : "Ed") + bytes_of(id, 8) + signature), comment,
        base64::encode(global));
  }
  [[nodiscard]] std::string signature(std::string_view archive,
                                      const std::string& comment = kRelease,
                                      bool prehashed = true) const {
    // The release pointer carries the whole signature file as one string, so the file is base64
    // encoded once more around the base64 lines it already contains.
    return base64::encode(signature_file(archive, comment, prehashed));
  }
};

// ---- signatures ----

TEST(UpdateSignature, BothFormsOfTheKeysOwnSignatureVerify) {
  TestKey key;
  auto parsed = parse_public_key(key.setting());
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(key.setting().size(), 152u);
  const std::string archive = "!<arch>\ndebian-binary   the package";
  // The verifier has to accept both forms, and in both it hands back the trusted comment, from
  // which the version and kind are read later.
  for (bool prehashed : {true, false}) {
    auto ok = verify(archive, key.signature(archive, kRelease, prehashed), *parsed);
    ASSERT_TRUE(ok) << prehashed << " " << ok.error().message();
    EXPECT_EQ(*ok, kRelease);
    // The same from a file, whatever its offset.
    testing::TempDir dir;
    std::ofstream(dir.path() / "a", std::ios::binary) << archive;
    const int fd = ::open((dir.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The offset is moved off the start on purpose. If verify_file read on from the current
    // position, it would miss the first 5 bytes and the signature would not match.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    auto from_file = verify_file(fd, key.signature(archive, kRelease, prehashed), *parsed);
    EXPECT_TRUE(from_file) << prehashed << " " << from_file.error().message();
    ::close(fd);
  }
}

TEST(UpdateSignature, RefusesEveryChangeOfTheArchiveTheKeyOrTheSignatureFile) {
  TestKey key;
  TestKey other;
  const auto pk = *parse_public_key(key.setting());
  const std::string archive = "the archive's bytes, all of them";
  const std::string file = key.signature_file(archive);
  // The same key id with another key: only the signature itself can tell.
  TestKey forger;
  // With the id copied, the comparison of key ids passes, and the refusal has to come from the
  // Ed25519 check itself. The other foreign key keeps its own id and is refused by name.
  std::copy(std::begin(key.id), std::end(key.id), std::begin(forger.id));
  std::string changed_comment = file;
  // Ten is the length of "timestamp:", so the replacement puts a 9 before the number: 1767225600
  // becomes 91767225600. The archive and its signature stay untouched, which leaves only the
  // global signature to notice.
  changed_comment.replace(changed_comment.find("timestamp:"), 10, "timestamp:9");

  // The search for "\ntrusted comment:" starts with the newline because "untrusted comment:"
  // contains the same words. Adding 1 keeps the newline that ends the signature line. The rfind
  // starts at size - 2 to pass over the file's last newline, so it finds the one before the global
  // signature. The cut at 80 keeps the 54 bytes of the first line and 26 of the signature line's
  // 100 characters.
  struct Case {
    std::string name;
    std::string bytes;
    std::string signature;  // base64 of the file
    std::string error;      // the whole sentence, or its beginning
  } cases[] = {
      {"tampered archive", "the archive's bytes, all of them!", base64::encode(file),
       "the update archive does not match its signature"},
      {"legacy form, tampered", "the archive's Bytes, all of them",
       key.signature(archive, kRelease, false), "the update archive does not match its signature"},
      {"another key", archive, other.signature(archive),
       fmt::format("the update is signed with another key ({}) than this program's update key",
                   key_id_text(std::to_array(other.id)))},
      {"another key under the same id", archive, forger.signature(archive),
       "the update archive does not match its signature"},
      {"changed trusted comment", archive, base64::encode(changed_comment),
       "the trusted comment of the update's signature does not match its signature"},
      {"cut after the signature line", archive,
       base64::encode(file.substr(0, file.find("\ntrusted comment:") + 1)),
       "the update's signature cannot be read: the trusted comment is missing"},
      {"cut before the global signature", archive,
       base64::encode(file.substr(0, file.rfind('\n', file.size() - 2) + 1)),
       "the update's signature cannot be read: the global signature is missing"},
      {"cut inside the signature line", archive, base64::encode(file.substr(0, 80)),
       "the update's signature cannot be read: the signature line is malformed"},
      {"only the comment", archive, base64::encode(file.substr(0, file.find('\n') + 1)),
       "the update's signature cannot be read: the signature line is missing"},
      {"empty", archive, "", "the update's signature cannot be read"},
      {"not base64", archive, "#not base64#", "the update's signature cannot be read"},
  };
  for (const auto& c : cases) {
    auto got = verify(c.bytes, c.signature, pk);
    // An assertion and not an expectation, since the next line reads the error, which exists only
    // when verification failed.
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.error))
        << c.name << ": " << got.error().message();
  }
}

TEST(UpdateSignature, AKeySettingThatIsNoKeyIsRefused) {
  TestKey key;
  const std::string file = *base64::decode(key.setting());
  // Four ways to be no key: text that is not base64, a file with the comment line only, a file
  // with the key line only, and a key line that decodes to 2 + 30 = 32 bytes where 42 are needed.
  for (const std::string& text :
       {std::string("not base64!"), base64::encode("untrusted comment: x\n"),
        base64::encode(file.substr(file.find('\n') + 1)),
        base64::encode("untrusted comment: x\n" + base64::encode("Ed" + std::string(30, 'k')))}) {
    auto got = parse_public_key(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().message().starts_with(
        "the update key of this build is not a minisign public key: "))
        << got.error().message();
  }
}

// ---- versions ----

TEST(UpdateVersion, OrdersReleasesPreReleasesAndBuilds) {
  // Each is older than the next.
  const char* ordered[] = {"0.1.9",         "0.2.0-9",      "0.2.0-89",      "0.2.0-89+1",
                           "0.2.0-89+2",    "0.2.0-90",     "0.2.0-alpha",   "0.2.0-alpha.1",
                           "0.2.0-alpha.b", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0",
                           "0.2.0+1",       "0.10.0",       "1.0.0"};
  // Each neighbouring pair is compared in both directions. The list pins the less obvious rules:
  // numeric parts compare as numbers (9 before 89, though "9" sorts after "8" as text), a number
  // comes before a word (90 before alpha), a pre-release before its release, and 0.10.0 after
  // 0.2.0. Build metadata counts here too, so 0.2.0-89 is older than 0.2.0-89+1, although semantic
  // versioning itself ignores it for precedence.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]);
    auto b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << ordered[i + 1];
    EXPECT_EQ(compare(*a, *a), std::strong_ordering::equal) << ordered[i];
  }
  // Refused are missing or extra parts, a prefix or leading space, leading zeros, empty
  // identifiers and a non-number. The last entry has twenty digits and is above
  // 18446744073709551615, the largest 64-bit value, so a parser that let it wrap round would
  // accept a wrong version.
  for (const char* bad : {"1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3+", " 1.2.3", "1.2.3-a..b",
                          "1.2.3-01", "1.2.3.4", "1.2.x", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// ---- the commands against the release stand-in ----

// Records what would run, and the package file's bytes as they were when it ran.
class RecordingRunner final : public Runner {
 public:
  Result<void> run(const std::vector<std::string>& argv) override {
    std::lock_guard l(mutex_);
    // The call is recorded before the answer is chosen, so a run that is made to fail still counts
    // as a run.
    calls.push_back(argv);
    // For apt the last argument is the package's path. It has to be read during the call, because
    // the install removes the package's folder afterwards and a test could no longer compare the
    // bytes.
    std::ifstream in(argv.back(), std::ios::binary);
    handed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!answer.empty()) return fail(answer);
    return {};
  }
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls;
  std::string handed;
  std::string answer;  // a failure to answer, when not empty
};

// The defaults describe a failure with no text, so a command that never answered cannot pass for a
// successful one.
struct Answered {
  bool ok = false;
  std::string text;
};

class UpdateCommands : public ::testing::Test {
 protected:
  // Starts each test with a complete working release: the updater trusts this test's key and
  // authority, the settings point at the server, and a newer version with a valid signature is on
  // the beta channel. A test then changes only the part it is about.
  UpdateCommands()
      : ca_(test::TestCa::create("Release test CA")),
        server_(test::TestServerOptions{.tls = ca_.issue("127.0.0.1")}) {
    runner_ = std::make_shared<RecordingRunner>();
    auto setup = std::make_shared<update::Setup>();
    setup->public_key = key_.setting();
    setup->trusted_ca_pem = ca_.cert_pem;
    setup->runner = runner_;
    setup_ = setup;
    // The dispatcher reaches the updater through the app's state, so the setup must be put there
    // before the first command. setup_ keeps the same object for set_setup to start from and for
    // the test that calls download directly.
    app_.state().updater = setup_;
    use_platform(server_.base_url());
    serve_archive(archive_);
    publish("beta", pointer("0.2.0-90", key_.signature(archive_)));
  }

  void use_platform(const std::string& url) {
    app_.state().settings.with([&](app::Settings& s) { s.api_url = url; });
  }
  void set_setup(std::function<void(update::Setup&)> change) {
    // The shared setup is const, so a change is made in a copy that then takes its place in both
    // setup_ and the app's state. The copy starts from the current setup, so earlier changes of
    // the same test stay in force.
    auto setup = std::make_shared<update::Setup>(*setup_);
    change(*setup);
    setup_ = setup;
    app_.state().updater = setup_;
  }
  std::string archive_url() const { return server_.base_url() + "/files/corvane-companion.deb"; }
  std::string pointer(const std::string& version, const std::string& signature,
                      std::optional<std::string> url = std::nullopt) const {
    // The strings go through the JSON writer, which quotes and escapes them, so the template has
    // no quotes round its {} fields. The doubled braces are fmt's way to write a literal one. The
    // only platform entry is the general linux-x86_64, so the default release also serves as the
    // fallback for every package kind.
    return fmt::format(
        R"({{"version":{},"notes":"Faster returns","pub_date":"2026-12-01T10:00:00Z","platforms":{{"linux-x86_64":{{"url":{},"signature":{}}}}}}})",
        json::write_compact(version), json::write_compact(url.value_or(archive_url())),
        json::write_compact(signature));
  }
  void publish(const std::string& channel, std::string body) {
    // The body is captured by value because the server calls the handler long after this method
    // has returned. Tests publish again on the same channel to change what the next check finds.
    server_.on("GET", "/releases/" + channel + "/latest.json",
               [body](const auto&) { return Reply::json(200, body); });
  }
  void serve_archive(std::string bytes, Reply::Framing framing = Reply::Framing::content_length) {
    server_.on("GET", "/files/corvane-companion.deb", [bytes, framing](const auto&) {
      Reply r = Reply::text(200, "application/octet-stream", bytes);
      // With until_close the reply gives no length, so the client learns the size only when the
      // connection ends. The tests of progress and of the size cap use this.
      r.framing = framing;
      // Small chunks let the archive of 300008 bytes arrive in many pieces, so that progress can
      // be watched between the first and the last byte.
      r.chunk_size = 4096;
      return r;
    });
  }

  // Runs one command to its end. The callback writes to a local variable, so the scheduler's ready
  // work has to run before this method returns, and the answer is expected by then.
  Answered call(std::string_view name) {
    std::optional<commands::Answer> answer;
    EXPECT_TRUE(commands::dispatch(app_, name, "{}", [&](commands::Answer a) { answer = a; }));
    app_.scheduler().run_ready();
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? Answered{answer->ok, answer->text} : Answered{};
  }

  std::vector<json::Value> transfers() const {
    std::vector<json::Value> out;
    for (const auto& e : app_.emitted()) {
      // Other channels also carry events, so only "transfer" is kept. The order of emission is
      // preserved, and the progress test relies on it.
      if (e.channel == "transfer") out.push_back(*json::parse(e.payload));
    }
    return out;
  }
  // Nothing of a download is left in the home's tmp folder.
  bool nothing_kept() const {
    const fs::path tmp = app_.home() / "tmp";
    // A missing folder counts as empty, because a download refused early may never have created
    // it.
    return !fs::exists(tmp) || fs::is_empty(tmp);
  }
  bool nothing_installed() {
    std::lock_guard l(runner_->mutex_);
    // Looks only at the runner and at the kept download. It cannot see an AppImage being
    // overwritten, so the tests with an AppImage also read that file and count the entries beside
    // it.
    return runner_->calls.empty() && !app_.state().downloaded_update.get().has_value();
  }

  // update_download fails with `answer` (its beginning); the update stays pending for another
  // try, and nothing was kept or run.
  void expect_refused_download(const std::string& name, const std::string& answer) {
    // Needs a successful update_check before it, since without a pending update the command would
    // answer "check for updates first" instead of the expected refusal.
    auto got = call("update_download");
    EXPECT_FALSE(got.ok) << name;
    EXPECT_TRUE(got.text.starts_with(answer)) << name << ": " << got.text;
    EXPECT_TRUE(app_.state().pending_update.get()) << name;
    // Asking for the install shows that the refused archive is not reachable for it. It has to
    // come before nothing_installed, which then also covers this attempt.
    EXPECT_EQ(call("update_install").text, "download the update first") << name;
    EXPECT_TRUE(nothing_installed()) << name;
    EXPECT_TRUE(nothing_kept()) << name;
  }

  // Members are initialised in the order they are declared. ca_ has to stay above server_, whose
  // certificate it issues, and key_ and archive_ are ready when the constructor's body signs the
  // release.
  TestKey key_;
  test::TestCa ca_;
  test::HttpTestServer server_;
  test::FakeApp app_;
  std::shared_ptr<RecordingRunner> runner_;
  std::shared_ptr<const update::Setup> setup_;
  // Big enough for several progress steps.
  std::string archive_ = std::string("!<arch>\n") + std::string(300000, 'p');
};

TEST_F(UpdateCommands, ACheckFindsANewerSignedReleaseOnTheChosenChannel) {
  auto got = call("update_check");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(
      got.text,
      R"({"channel":"beta","current_version":"0.2.0-89","found":{"version":"0.2.0-90","notes":"Faster returns"}})");
  // Requests are counted from 0 over the whole test, so the check of the stable channel further
  // down is request 1.
  const auto request = server_.wait_request(0);
  EXPECT_EQ(request.path, "/releases/beta/latest.json");
  EXPECT_EQ(request.header("accept"), "application/json");
  const auto pending = app_.state().pending_update.get();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->url, archive_url());

  // The stable channel asks its own pointer; without notes the answer says null.
  app_.state().settings.with([](app::Settings& s) { s.channel = app::Channel::stable; });
  // This signature is far too short to be a signature file, yet the release is found. A check only
  // compares versions and remembers the entry, and the signature is first judged at the download.
  publish("stable", R"({"version":"0.3.0","url":")" + archive_url() + R"(","signature":"c2ln"})");
  got = call("update_check");
  EXPECT_EQ(
      got.text,
      R"({"channel":"stable","current_version":"0.2.0-89","found":{"version":"0.3.0","notes":null}})");
  EXPECT_EQ(server_.wait_request(1).path, "/releases/stable/latest.json");
}

TEST_F(UpdateCommands, NoContentAnEqualAndAnOlderVersionAreNoUpdateAndDropAnEarlierOne) {
  struct Case {
    std::string name;
    Reply reply;
  } cases[] = {
      {"204", Reply::text(204, "text/plain", "")},
      {"equal", Reply::json(200, pointer("0.2.0-89", key_.signature(archive_)))},
      {"older pre-release", Reply::json(200, pointer("0.2.0-88", key_.signature(archive_)))},
      {"older release", Reply::json(200, pointer("0.1.9", key_.signature(archive_)))},
  };
  for (const auto& c : cases) {
    // A pending update is planted before each case, so its absence afterwards shows that the check
    // itself removed it. A release that is no longer offered must not stay downloadable.
    app_.state().pending_update.set(app::PendingUpdate{"9.9.9", archive_url(), "x", {}, {}});
    server_.on("GET", "/releases/beta/latest.json", [r = c.reply](const auto&) { return r; });
    auto got = call("update_check");
    EXPECT_TRUE(got.ok) << c.name << ": " << got.text;
    EXPECT_EQ(got.text, R"({"channel":"beta","current_version":"0.2.0-89","found":null})")
        << c.name;
    EXPECT_FALSE(app_.state().pending_update.get()) << c.name;
  }
}

TEST_F(UpdateCommands, AFailedCheckNamesTheChannelAndKeepsWhatWasFound) {
  // Planted once, outside the loop, because it has to survive all three failures. A check that
  // failed says nothing about the release found before, unlike one that answered "no update".
  app_.state().pending_update.set(app::PendingUpdate{"0.2.0-95", archive_url(), "x", {}, {}});
  struct Case {
    std::string name;
    Reply reply;
    std::string answer;
  } cases[] = {
      {"500", Reply::json(500, "{}"),
       "cannot read the beta channel: Could not fetch a valid release JSON from the remote"},
      {"not a version", Reply::json(200, pointer("latest", "x")),
       "cannot read the beta channel: the release pointer cannot be read: latest is not a "
       "semantic version"},
      {"no entry for this system",
       Reply::json(
           200,
           R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})"),
       "cannot read the beta channel: the release pointer cannot be read: the release has no "
       "entry for linux-x86_64"},
  };
  for (const auto& c : cases) {
    // The three replies fail at different stages: the HTTP status, the version, and the choice of
    // platform entry. Each answer must still begin with the channel's name.
    server_.on("GET", "/releases/beta/latest.json", [r = c.reply](const auto&) { return r; });
    auto got = call("update_check");
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_TRUE(got.text.starts_with(c.answer)) << c.name << ": " << got.text;
    EXPECT_EQ(app_.state().pending_update.get()->version, "0.2.0-95") << c.name;
  }
}

TEST_F(UpdateCommands, APointerOverHttpIsRefusedBeforeAnyRequest) {
  // Without TLS options the server speaks plain HTTP. It would answer with a valid newer release,
  // so the request count of 0 below shows that the address was refused before anything was sent.
  test::HttpTestServer plain;
  plain.always(Reply::json(200, pointer("0.2.0-90", key_.signature(archive_))));
  use_platform(plain.base_url());
  auto got = call("update_check");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_FALSE(app_.state().pending_update.get());
  EXPECT_EQ(call("update_download").text, "check for updates first");
  EXPECT_TRUE(nothing_installed());
}

TEST_F(UpdateCommands, OnlyTheTestAuthorityIsTrusted) {
  // The same stand-in under a certificate no authority of the updater signed.
  test::HttpTestServer stranger(test::TestServerOptions{.tls = test::self_signed("127.0.0.1")});
  // The pointer is valid, newer and signed with the right key, so the certificate is the only
  // thing left that can make the check fail.
  stranger.always(Reply::json(200, pointer("0.2.0-90", key_.signature(archive_))));
  use_platform(stranger.base_url());
  auto got = call("update_check");
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.text.starts_with("cannot read the beta channel: ")) << got.text;
  EXPECT_FALSE(app_.state().pending_update.get());
}

TEST_F(UpdateCommands, TheEntryOfThisPackageKindIsPreferred) {
  const std::string body = fmt::format(
      R"({{"version":"0.2.1","platforms":{{"linux-x86_64":{{"url":"https://x/plain","signature":"a"}},"linux-x86_64-deb":{{"url":"https://x/deb","signature":"b"}},"linux-x86_64-appimage":{{"url":"https://x/appimage","signature":"c"}}}}}})");
  publish("beta", body);
  // With no AppImage set, the program counts as a Debian install and takes the -deb entry although
  // the general one is there too. The second check replaces the pending update, which then holds
  // the AppImage entry's address.
  ASSERT_TRUE(call("update_check").ok);
  EXPECT_EQ(app_.state().pending_update.get()->url, "https://x/deb");
  set_setup([](update::Setup& s) { s.appimage = "/opt/Corvane.AppImage"; });
  ASSERT_TRUE(call("update_check").ok);
  EXPECT_EQ(app_.state().pending_update.get()->url, "https://x/appimage");
}

TEST_F(UpdateCommands, ADownloadVerifiesReportsTransferProgressAndIsKeptForTheInstall) {
  ASSERT_TRUE(call("update_check").ok);
  auto got = call("update_download");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, R"({"version":"0.2.0-90","notes":"Faster returns"})");
  EXPECT_EQ(server_.wait_request(1).header("accept"), "application/octet-stream");

  const auto messages = transfers();
  ASSERT_GE(messages.size(), 2u);
  // Starting from 0 with a strict comparison demands that every message reports more bytes than
  // the one before, so neither an empty first step nor a repeated last one passes. The last must
  // reach the full 300008.
  std::uint64_t last = 0;
  for (const auto& m : messages) {
    EXPECT_EQ(*m.find("hs_uuid")->as_string(), "companion");
    EXPECT_EQ(*m.find("what")->as_string(), "update");
    EXPECT_EQ(*m.find("direction")->as_string(), "download");
    EXPECT_EQ(*m.find("total")->as_u64(), archive_.size());
    EXPECT_GT(*m.find("done")->as_u64(), last);
    last = *m.find("done")->as_u64();
  }
  EXPECT_EQ(last, archive_.size());

  // The archive waits in a folder of this user's alone in the home's tmp folder.
  const auto downloaded = app_.state().downloaded_update.get();
  ASSERT_TRUE(downloaded);
  const fs::path file = downloaded->archive->file;
  // The file lies two levels below tmp: each download has a folder of its own, which can be
  // removed whole.
  EXPECT_EQ(file.parent_path().parent_path(), app_.home() / "tmp");
  EXPECT_EQ(read_file(file), archive_);
  EXPECT_EQ(downloaded->archive->bytes, archive_.size());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission and special bits, so a
  // stray setuid or sticky bit would fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Success moves the update from pending to downloaded. A second download therefore has nothing
  // to fetch and asks for a new check.
  EXPECT_FALSE(app_.state().pending_update.get());
  EXPECT_EQ(call("update_download").text, "check for updates first");
  EXPECT_NE(app_.log_text().find("INFO  companion 0.2.0-90 downloaded and verified (300008 bytes); "
                                 "waiting for the click to install"),
            std::string::npos);
}

TEST_F(UpdateCommands, WithoutALengthEveryChunkReportsItselfAsTheWhole) {
  serve_archive(archive_, Reply::Framing::until_close);
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(call("update_download").ok);
  const auto messages = transfers();
  ASSERT_FALSE(messages.empty());
  // Without a Content-Length the total is unknown, so each message gives the bytes received so far
  // as both done and total.
  for (const auto& m : messages) EXPECT_EQ(*m.find("done")->as_u64(), *m.find("total")->as_u64());
}

TEST_F(UpdateCommands, ARefusedDownloadInstallsNothingAndCanBeTriedAgain) {
  TestKey other;
  const std::string file = key_.signature_file(archive_);
  struct Case {
    std::string name;
    std::string pointer;
    // Runs after the good archive has been put back, so one case's reply does not reach the next.
    // A null function leaves the good archive in place, and then only the pointer is at fault.
    std::function<void()> serve;  // what the archive's address answers instead, if anything
    std::string answer;           // the whole sentence, or its beginning
  } cases[] = {
      {"tampered archive", pointer("0.2.0-90", key_.signature(archive_)),
       [&] { serve_archive(archive_ + "x"); }, "the update archive does not match its signature"},
      {"another key", pointer("0.2.0-90", other.signature(archive_)), nullptr,
       "the update is signed with another key"},
      {"truncated signature file",
       pointer("0.2.0-90", base64::encode(file.substr(0, file.find("\ntrusted comment:") + 1))),
       nullptr, "the update's signature cannot be read: the trusted comment is missing"},
      {"archive over http",
       pointer("0.2.0-90", key_.signature(archive_), "http://127.0.0.1:9/corvane-companion.deb"),
       nullptr, "the update's download address must use https: http://127.0.0.1:9/"},
      {"archive moved to http", pointer("0.2.0-90", key_.signature(archive_)),
       [&] {
         server_.on("GET", "/files/corvane-companion.deb", [](const auto&) {
           Reply r = Reply::text(302, "text/plain", "");
           r.headers.emplace_back("Location", "http://127.0.0.1:9/corvane-companion.deb");
           return r;
         });
       },
       "error following a redirect: the redirect leaves https"},
      {"missing archive", pointer("0.2.0-90", key_.signature(archive_)),
       [&] {
         server_.on("GET", "/files/corvane-companion.deb",
                    [](const auto&) { return Reply::json(404, "{}"); });
       },
       "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    serve_archive(archive_);
    if (c.serve) c.serve();
    publish("beta", c.pointer);
    // The check succeeds in every case, even with a foreign signature or an http address: both are
    // judged only at the download.
    ASSERT_TRUE(call("update_check").ok) << c.name;
    expect_refused_download(c.name, c.answer);
  }
  // The last one, tried again once the archive is back, goes through.
  serve_archive(archive_);
  // No new check is made here. The pending update of the 404 case is still there, and its
  // signature was good, so putting the archive back is enough.
  EXPECT_TRUE(call("update_download").ok);
}

TEST(UpdateSignedRelease, TheTrustedCommentNamesVersionAndKindOnce) {
  struct Case {
    std::string comment;
    std::string version, kind;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"timestamp:1767225600\tfile:c.deb\tversion:0.2.1\tkind:deb", "0.2.1", "deb", ""},
      {"  kind:appimage   version:1.0.0-rc.1+7 hashed", "1.0.0-rc.1+7", "appimage", ""},
      {"timestamp:1767225600\tfile:c.deb", "", "",
       "the update's signature does not name its version and package kind (its trusted comment "
       "is \"timestamp:1767225600\\tfile:c.deb\")"},
      {"version: kind:deb", "", "",
       "the update's signature does not name its version and package kind"},
      {"version:0.1.9 kind:deb version:9.9.9", "", "",
       "the update's signature names its version twice"},
      {"version:0.2.1 kind:deb kind:appimage", "", "",
       "the update's signature names its kind twice"},
  };
  // The fields may come in any order, divided by tabs or spaces, and unknown words such as
  // "hashed" are skipped. An empty value as in "version: kind:deb" counts as not named. A field
  // named twice is refused and neither value is picked, so 0.1.9 followed by 9.9.9 yields no
  // version at all.
  for (const auto& c : cases) {
    auto got = read_trusted_comment(c.comment);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.comment << ": " << got.error().message();
      EXPECT_EQ(got->version, c.version);
      EXPECT_EQ(got->kind, c.kind);
    } else {
      ASSERT_FALSE(got) << c.comment;
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
}

TEST_F(UpdateCommands, AnArchiveSignedForAnotherVersionOrKindIsRefused) {
  testing::TempDir dir;
  const fs::path appimage = dir.path() / "Corvane.AppImage";
  std::ofstream(appimage, std::ios::binary) << "the running AppImage";
  struct Case {
    std::string name;
    std::string version;  // what the pointer offers
    std::string comment;  // what the signature says
    bool from_appimage;
    std::string answer;
  } cases[] = {
      {"an older release offered as newer", "9.9.9", release_comment("0.2.0-88", "deb"), false,
       "the update is signed as version 0.2.0-88 but offered as version 9.9.9"},
      {"a pre-release offered as its release", "0.2.0", release_comment("0.2.0-90", "deb"), false,
       "the update is signed as version 0.2.0-90 but offered as version 0.2.0"},
      {"an AppImage for the Debian install", "0.2.0-90", release_comment("0.2.0-90", "appimage"),
       false, "the update is signed as kind appimage but this program is installed as kind deb"},
      {"a Debian package for the AppImage", "0.2.0-90", release_comment("0.2.0-90", "deb"), true,
       "the update is signed as kind deb but this program is installed as kind appimage"},
      {"a signature that binds nothing", "0.2.0-90", "timestamp:1767225600", false,
       "the update's signature does not name its version and package kind"},
  };
  for (const auto& c : cases) {
    // The AppImage path is set or cleared for each case, so no case inherits the package kind of
    // the one before.
    set_setup([&](update::Setup& s) {
      s.appimage = c.from_appimage ? std::optional(appimage) : std::nullopt;
    });
    // The signature is valid for these archive bytes in all the cases, and only its comment
    // disagrees with the offer or the installation. In the first, the 9.9.9 in the pointer passes
    // the check as newer, and the signed 0.2.0-88 stops it at the download.
    publish("beta", pointer(c.version, key_.signature(archive_, c.comment)));
    ASSERT_TRUE(call("update_check").ok) << c.name;
    expect_refused_download(c.name, c.answer);
    EXPECT_EQ(read_file(appimage), "the running AppImage") << c.name;
  }
  // The AppImage is still the only entry, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateCommands, ADownloadPastTheCapIsStoppedAndNothingIsKept) {
  set_setup([](update::Setup& s) { s.max_archive_bytes = 100000; });
  // With a length the excess is known from the header, and without one it shows only when the
  // received bytes are counted. The archive's 300008 bytes are past the cap of 100000 in both.
  for (auto framing : {Reply::Framing::content_length, Reply::Framing::until_close}) {
    serve_archive(archive_, framing);
    ASSERT_TRUE(call("update_check").ok);
    expect_refused_download("past the cap", "the update archive is larger than 100000 bytes");
  }
  // At the cap exactly it goes through.
  set_setup([&](update::Setup& s) { s.max_archive_bytes = archive_.size(); });
  serve_archive(archive_);
  EXPECT_TRUE(call("update_download").ok);
}

TEST_F(UpdateCommands, TheArchiveGoesToDiskAsItComesAndIsRemovedWithItsLastHolder) {
  // A folder that an earlier run left with a kept download goes at the next download.
  const fs::path left = app_.home() / "tmp" / "companion-update-1-AbCdEf";
  fs::create_directories(left);
  std::ofstream(left / "corvane-companion.deb") << "an earlier run's download";
  ASSERT_TRUE(call("update_check").ok);
  const auto pending = *app_.state().pending_update.get();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // (done, bytes on disk)
  // Called directly and not through the command, so that the callback can look at the disk while
  // the download is still running.
  auto archive =
      download(*setup_, pending, app_.home(), std::chrono::seconds(60),
               [&](std::uint64_t done, std::uint64_t) {
                 for (const auto& e : fs::recursive_directory_iterator(app_.home() / "tmp")) {
                   // Each pair must be equal further down, which means that the bytes are in the
                   // file before they are reported. Data still held in memory would show a smaller
                   // file, and a leftover file from the earlier run would add a pair that does not
                   // match.
                   if (e.is_regular_file()) seen.emplace_back(done, e.file_size());
                 }
               });
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_FALSE(fs::exists(left));
  ASSERT_GE(seen.size(), 2u);
  for (const auto& [done, on_disk] : seen) EXPECT_EQ(on_disk, done);
  EXPECT_EQ(read_file((*archive)->file), archive_);
  // Drops the pointer inside the result, the last one to the archive. The file and its folder have
  // to go with it, without a separate clean-up call.
  archive->reset();
  EXPECT_TRUE(nothing_kept());
}

TEST_F(UpdateCommands, InstallWaitsForTheSessionThenHandsTheVerifiedPackageToApt) {
  EXPECT_EQ(call("update_install").text, "download the update first");
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(call("update_download").ok);

  app_.state().session.set(app::SessionHandle{"uuid-1", "N650CV"});
  auto got = call("update_install");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "a session on N650CV is running; stop it first (This PC)");
  // A refusal because of a running session keeps the download, so the same archive can be
  // installed once the session has ended. A failed verification or a failed tool drops it.
  EXPECT_TRUE(app_.state().downloaded_update.get());
  EXPECT_TRUE(runner_->calls.empty());

  app_.state().session.set(std::nullopt);
  got = call("update_install");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, R"("0.2.0-90")");
  ASSERT_EQ(runner_->calls.size(), 1u);
  const auto& argv = runner_->calls[0];
  // apt-get reads no answer: it takes new dependencies and refuses to remove anything.
  ASSERT_EQ(argv.size(), 6u);
  // Only the sixth argument varies, so the first five are compared as a whole and the path is
  // examined on its own.
  EXPECT_EQ((std::vector<std::string>(argv.begin(), argv.begin() + 5)),
            (std::vector<std::string>{"pkexec", "apt-get", "install", "-y", "--no-remove"}));
  const fs::path package = argv[5];
  // apt-get treats an argument as a local package file only when it is written as a path. A bare
  // name would be looked up in the package lists instead.
  EXPECT_TRUE(package.is_absolute());
  EXPECT_EQ(package.extension(), ".deb");
  EXPECT_EQ(runner_->handed, archive_);
  // The package's folder was this user's alone, and it is gone after the install.
  EXPECT_FALSE(fs::exists(package.parent_path()));
  EXPECT_FALSE(app_.state().downloaded_update.get());
  EXPECT_NE(app_.log_text().find("INFO  installing companion 0.2.0-90; the companion exits"),
            std::string::npos);
}

TEST_F(UpdateCommands, TheKeptArchiveIsVerifiedAgainRightBeforeTheInstall) {
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(call("update_download").ok);
  {
    // The inner block closes the stream before the install, so the changed byte is in the file
    // when it is verified again. Opening for both reading and writing keeps the content, and the
    // last 'p' becomes 'q' with the size unchanged, so only the signature can tell.
    const fs::path file = app_.state().downloaded_update.get()->archive->file;
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(-1, std::ios::end);
    f.put('q');
  }
  auto got = call("update_install");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "the update archive does not match its signature");
  // This also demands that the altered download is gone from the state, so a second try cannot
  // pick it up again.
  EXPECT_TRUE(nothing_installed());
}

TEST_F(UpdateCommands, AKeptDebianPackageIsNeverWrittenOverTheAppImage) {
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(call("update_download").ok);  // verified as the Debian package it is signed as
  testing::TempDir dir;
  const fs::path appimage = dir.path() / "Corvane.AppImage";
  std::ofstream(appimage, std::ios::binary) << "the running AppImage";
  // The switch comes after the download, which had already accepted the kind deb. The install
  // therefore has to compare the kind again with the setup as it is now.
  set_setup([&](update::Setup& s) { s.appimage = appimage; });
  auto got = call("update_install");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "the update is signed as kind deb but this program is installed as kind "
            "appimage");
  EXPECT_EQ(read_file(appimage), "the running AppImage");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(nothing_installed());
  EXPECT_TRUE(nothing_kept());
}

TEST_F(UpdateCommands, AFailedInstallAnswersTheToolsErrorAndDropsTheDownload) {
  runner_->answer = "pkexec ended with status 126";
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(call("update_download").ok);
  auto got = call("update_install");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "pkexec ended with status 126");
  // The download had already cleared the pending update, so after a failed install the way back
  // starts with a new check.
  EXPECT_FALSE(app_.state().downloaded_update.get());
}

TEST_F(UpdateCommands, AnAppImageIsReplacedBesideItselfAndNothingRuns) {
  testing::TempDir dir;
  const fs::path appimage = dir.path() / "Corvane.AppImage";
  std::ofstream(appimage, std::ios::binary) << "the running AppImage";
  // Set before the download, because the kind in the signature is compared with the installation
  // there as well. The release is signed as appimage to match.
  set_setup([&](update::Setup& s) { s.appimage = appimage; });
  publish("beta",
          pointer("0.2.0-90", key_.signature(archive_, release_comment("0.2.0-90", "appimage"))));
  ASSERT_TRUE(call("update_check").ok);
  ASSERT_TRUE(call("update_download").ok);
  auto got = call("update_install");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_TRUE(runner_->calls.empty());
  std::ifstream in(appimage, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            archive_);
  // The test created the file through a stream, which gives no execute permission. The bit must
  // therefore come from the install, and without it the replaced program could not be started.
  EXPECT_NE(fs::status(appimage).permissions() & fs::perms::owner_exec, fs::perms::none);
  // One entry in the folder means that the new file took the old one's name and that nothing was
  // left over from the exchange.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The Debian package that scripts/package built, published as a release: it is downloaded,
// verified against the update key and handed to apt whole. The package test then installs the
// package of the recorded command line and starts the installed program; this test leaves that
// command (one argument a line) and the package as the runner was handed it in
// $TDW_UPDATE_HANDED.
TEST_F(UpdateCommands, TheBuiltPackageIsVerifiedAndHandedWholeToApt) {
  const char* deb = std::getenv("TDW_UPDATE_PACKAGE");
  const char* handed = std::getenv("TDW_UPDATE_HANDED");
  // Both variables are needed, one for the package to read and one for the folder to write. An
  // ordinary test run sets neither and skips.
  if (deb == nullptr || handed == nullptr) {
    GTEST_SKIP() << "run by scripts/package-test with the package it built";
  }
  std::ifstream in(deb, std::ios::binary);
  const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as an empty string, and the test would then publish and
  // install nothing of use. The lower bound stops it here.
  ASSERT_GT(package.size(), 1000u) << deb;
  serve_archive(package);
  publish("beta", pointer("0.2.0-90", key_.signature(package)));

  ASSERT_TRUE(call("update_check").ok);
  auto got = call("update_download");
  ASSERT_TRUE(got.ok) << got.text;
  got = call("update_install");
  ASSERT_TRUE(got.ok) << got.text;
  ASSERT_EQ(runner_->calls.size(), 1u);
  const auto& argv = runner_->calls[0];
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(argv.begin(), argv.begin() + 5)),
            (std::vector<std::string>{"pkexec", "apt-get", "install", "-y", "--no-remove"}));
  EXPECT_EQ(runner_->handed, package);

  const fs::path out = handed;
  fs::create_directories(out);
  // Written before the package but checked last: the flush at the end turns a failed write into a
  // test failure, where the package test would otherwise read a command that is cut short.
  std::ofstream command(out / "command");
  for (const auto& a : argv) command << a << '\n';
  std::ofstream(out / fs::path(argv[5]).filename(), std::ios::binary) << runner_->handed;
  ASSERT_TRUE(command.flush());
}

TEST(UpdateSetup, ABuildWithoutAKeyInstallsNothing) {
  update::Setup setup;
  testing::TempDir dir;
  std::ofstream(dir.path() / "archive", std::ios::binary) << "bytes";
  const int fd = ::open((dir.path() / "archive").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The signature given here is no valid one either, so the expected message shows that the
  // missing key is reported before the signature is looked at.
  auto got = verify_archive(setup, fd, app::PendingUpdate{"1.0.0", "https://x", "c2ln", {}, {}});
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "this build has no update key: updates cannot be verified, so none is installed");
}

}  // namespace
}  // namespace tdw::update
