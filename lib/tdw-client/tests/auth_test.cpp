/*
 * Checks the browser sign-in from end to end: where a token is kept, how the credential file
 * behaves, how a login starts, and how the text handed back becomes a stored token. The store is
 * picked from an environment variable that each call reads anew, so tests set or unset it before
 * they call choose_token_store. A started login leaves its verifier in a PendingLogin; completing
 * it sends that verifier with the code, checks the new token against the platform, stores it,
 * records the user and then clears the verifier. The completion tests share a fixture with a local
 * HTTP server, a temporary home folder and hooks that single tests replace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "tdw/auth/login.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/json.hpp"

namespace tdw::auth {
namespace {

using test::HttpTestServer;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the earlier content, since an ofstream truncates by default. A failed write is not
// reported.
void write_file(const stdfs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Selects the file store for as long as the object lives, so that a test does not touch the
// system's credential store. The destructor unsets the variable and does not bring back an earlier
// value.
struct FileStoreEnv {
  FileStoreEnv() { ::setenv("TDW_TOKEN_STORE", "file", 1); }
  ~FileStoreEnv() { ::unsetenv("TDW_TOKEN_STORE"); }
};

// ---- choosing the store ----

TEST(ChooseTokenStore, FileOnlyForTheExactWord) {
  // A null pointer means that the variable is unset, which is a different case from set but empty.
  // The word is compared exactly: a capital letter or a leading space is enough to miss the file
  // store.
  const std::pair<const char*, bool> cases[] = {
      {"file", true}, {"File", false}, {" file", false}, {"", false}, {nullptr, false},
  };
  for (const auto& [value, file] : cases) {
    if (value) {
      ::setenv("TDW_TOKEN_STORE", value, 1);
    } else {
      ::unsetenv("TDW_TOKEN_STORE");
    }
    auto store = choose_token_store("/home/x/Tandemwing", "https://platform.example");
    // Streaming a null char pointer is undefined, so the unset case gets a text of its own.
    EXPECT_EQ(store.kind == TokenStore::Kind::File, file) << (value ? value : "(unset)");
    if (file) {
      EXPECT_EQ(store.path, "/home/x/Tandemwing/credentials.json");
      EXPECT_EQ(store.describe(), "file /home/x/Tandemwing/credentials.json");
    }
  }
  ::unsetenv("TDW_TOKEN_STORE");
}

TEST(ChooseTokenStore, AccountIsTheHostAndAnyOtherPort) {
  ::unsetenv("TDW_TOKEN_STORE");
  const std::pair<const char*, const char*> cases[] = {
      {"http://platform.example:8080", "platform.example:8080"},
      {"http://platform.example:80/api", "platform.example"},
      {"HTTPS://Platform.EXAMPLE:443/", "platform.example"},
      {"https://user:pw@platform.example:8443", "platform.example:8443"},
      {"http://[::1]:9000/", "[::1]:9000"},
      {"http://b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"platform.example", "platform.example"},
      {"localhost:8080", "localhost:8080"},
      {"not a url at all", "not a url at all"},
  };
  for (const auto& [base, account] : cases) {
    auto store = choose_token_store("/h", base);
    EXPECT_EQ(store.kind, TokenStore::Kind::System) << base;
    EXPECT_EQ(store.account, account) << base;
  }
  EXPECT_EQ(choose_token_store("/h", "http://h:81").describe(), "system credential store (h:81)");
}

// ---- the credential file ----

TEST(FileStore, ReadsTheTokenOrNone) {
  tdw::testing::TempDir home{"tdw-auth"};
  // Built by hand rather than chosen, so this test does not depend on the environment variable.
  // The account stays empty because the file store is found by its path.
  TokenStore store{TokenStore::Kind::File, "", home.path() / "credentials.json"};
  auto missing = get_token(store);
  ASSERT_TRUE(missing);
  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // there is a token. A missing file is a success without a token.
  EXPECT_EQ(*missing, std::nullopt);

  // Well-formed JSON without a non-empty string under "token" counts as no token, not as an error.
  // That covers an empty string, a number, and a top level that is no object.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"token":"abc"})", "abc"},     {R"( {"other":1,"token":"a\"b"} )", "a\"b"},
      {R"({"token":""})", std::nullopt}, {R"({"token":5})", std::nullopt},
      {R"(["token"])", std::nullopt},    {R"({})", std::nullopt},
      {R"("abc")", std::nullopt},
  };
  for (const auto& [content, token] : cases) {
    write_file(store.path, content);
    auto got = get_token(store);
    ASSERT_TRUE(got) << content << ": " << got.error().message();
    EXPECT_EQ(*got, token) << content;
  }
  // Content that is not valid JSON is an error and must not pass for "not signed in". The message
  // starts with the path, so the user can find the file.
  for (const char* bad : {"not json", "{\"token\":\"abc\"", "\xFF\xFE"}) {
    write_file(store.path, bad);
    auto got = get_token(store);
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error().message(), StartsWith("credential file " + store.path.string() + ": "));
  }
  stdfs::remove(store.path);
  // Only a missing file may read as "no token"; a folder in its place has to surface as an error.
  stdfs::create_directory(store.path);
  auto folder = get_token(store);
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message(), HasSubstr("Is a directory"));
}

TEST(FileStore, StoresOwnerOnlyCompactAndWhole) {
  tdw::testing::TempDir home{"tdw-auth"};
  FileStoreEnv env;
  // Neither "new" nor "home" exists yet, so set_token has to create the parent folders itself.
  auto store = choose_token_store(home.path() / "new" / "home", "https://p.example");
  ASSERT_EQ(store.kind, TokenStore::Kind::File);
  mode_t old = ::umask(0);  // the file's mode must not depend on the umask
  // The umask belongs to the whole process, so it is put back right after this call, before an
  // ASSERT can leave the test early.
  auto stored = set_token(store, "tok\"en/\xC3\xA9");
  ::umask(old);
  ASSERT_TRUE(stored) << stored.error().message();
  // Of the token's characters only the quote is escaped; the slash and the UTF-8 bytes are written
  // as they are.
  EXPECT_EQ(read_file(store.path), "{\"token\":\"tok\\\"en/\xC3\xA9\"}");
  struct stat st {};
  ASSERT_EQ(::stat(store.path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(get_token(store).value(), "tok\"en/\xC3\xA9");
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(store.path.parent_path()), {}), 1);

  ASSERT_TRUE(delete_token(store));
  EXPECT_FALSE(stdfs::exists(store.path));
  // Deleting a token that is already gone succeeds, so a sign-out can be repeated.
  EXPECT_TRUE(delete_token(store));
  EXPECT_EQ(get_token(store).value(), std::nullopt);
}

TEST(FileStore, ReplacesALinkWithoutWritingThroughIt) {
  tdw::testing::TempDir home{"tdw-auth"};
  TokenStore store{TokenStore::Kind::File, "", home.path() / "credentials.json"};
  // A link where the file should be: the link is replaced, its target left alone.
  write_file(home.path() / "elsewhere", "untouched");
  stdfs::create_symlink(home.path() / "elsewhere", store.path);

  ASSERT_TRUE(set_token(store, "T"));
  EXPECT_EQ(read_file(home.path() / "elsewhere"), "untouched");
  // This has to be checked on its own: stat below follows links and would report the mode of a
  // target just as readily.
  EXPECT_FALSE(stdfs::is_symlink(store.path));
  EXPECT_EQ(read_file(store.path), R"({"token":"T"})");
  struct stat st {};
  ASSERT_EQ(::stat(store.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home.path()), {}), 2);
}

// Each writer's token is 4096 copies of one letter, "a" to "d". A mix of two writes would show as
// a second letter, a cut-off one as a shorter token or broken JSON.
TEST(FileStore, ConcurrentWritersLeaveOneWholeToken) {
  tdw::testing::TempDir home{"tdw-auth"};
  TokenStore store{TokenStore::Kind::File, "", home.path() / "credentials.json"};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the threads are already
    // running.
    writers.emplace_back([&, t] {
      std::string token(4096, static_cast<char>('a' + t));
      for (int i = 0; i < 8; ++i) EXPECT_TRUE(set_token(store, token));
    });
  }
  for (auto& w : writers) w.join();
  auto token = get_token(store);
  ASSERT_TRUE(token);
  ASSERT_TRUE(*token);
  EXPECT_EQ((*token)->size(), 4096u);
  EXPECT_EQ(std::count((*token)->begin(), (*token)->end(), (*token)->front()), 4096);
}

TEST(FileStore, FailuresNameTheFile) {
  tdw::testing::TempDir home{"tdw-auth"};
  write_file(home.path() / "plain", "x");
  // The parent is a regular file, so the path cannot be resolved. Unlike a permission setting,
  // this fails for root too.
  TokenStore store{TokenStore::Kind::File, "", home.path() / "plain" / "credentials.json"};
  auto stored = set_token(store, "T");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().message(),
              StartsWith("credential file " + store.path.string() + ": "));
  // "Not a directory" must not be mistaken for the missing file that delete_token accepts.
  auto removed = delete_token(store);
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().message(), HasSubstr("Not a directory"));
}

// ---- verifier, challenge, start address ----

TEST(Pkce, VerifierAndChallenge) {
  auto a = new_verifier();
  auto b = new_verifier();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  // Both are 32 bytes in unpadded base64url: 256 bits at 6 bits a character need 43 characters.
  // The alphabet has "-" and "_", so the values fit into a URL unescaped.
  for (const std::string& v : {*a, challenge_for(*a)}) {
    EXPECT_EQ(v.size(), 43u);
    EXPECT_EQ(
        v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << v;
  }
  // The S256 example of RFC 7636.
  EXPECT_EQ(challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Known bytes give a known verifier.
  auto fixed = new_verifier([](std::span<std::uint8_t> out) -> Result<void> {
    // Counting up from 0 makes the result checkable by hand: the bytes 0, 1, 2 become "AAEC", the
    // start of the expected text.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    return {};
  });
  EXPECT_EQ(fixed.value(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
}

TEST(Pkce, FailingRandomSourceFailsTheStart) {
  PendingLogin pending;
  pending.replace("older");
  LoginHooks hooks;
  bool opened = false;
  hooks.open_url = [&](const std::string&) -> Result<void> {
    opened = true;
    return {};
  };
  // The random source fails before anything else may happen: no browser opens, and the older
  // verifier stays pending so that a login already under way can still be completed.
  hooks.random = [](std::span<std::uint8_t>) -> Result<void> { return fail(os_error(ENOSYS)); };
  auto r = start_login(pending, "https://p.example", hooks);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("the OS random generator failed: "));
  EXPECT_FALSE(opened);
  EXPECT_EQ(pending.copy(), "older");
}

TEST(StartLogin, KeepsTheVerifierAndOpensTheStartAddress) {
  PendingLogin pending;
  std::string opened;
  std::vector<std::string> logged;
  LoginHooks hooks;
  hooks.open_url = [&](const std::string& url) -> Result<void> {
    opened = url;
    return {};
  };
  hooks.log_info = [&](std::string_view line) { logged.emplace_back(line); };
  // The base address ends in two slashes to show that they are trimmed before the path is added.
  auto address = start_login(pending, "https://p.example//", hooks);
  ASSERT_TRUE(address);
  auto verifier = pending.copy();
  ASSERT_TRUE(verifier);
  // The address carries only the challenge, which is derived from the verifier; the verifier
  // itself stays in pending until the exchange.
  EXPECT_EQ(*address,
            "https://p.example/api/v1/auth/discord/start?client=companion&code_challenge=" +
                challenge_for(*verifier));
  EXPECT_EQ(opened, *address);
  // The one log line holds neither the address nor the verifier.
  EXPECT_EQ(logged, std::vector<std::string>{"login started in the browser"});

  hooks.open_url = [](const std::string&) -> Result<void> { return fail("no handler"); };
  auto failed = start_login(pending, "https://p.example", hooks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot open the browser: no handler");
  EXPECT_NE(pending.copy(), verifier);  // the new verifier is pending all the same
}

// ---- reading what was handed back ----

TEST(ParseLoginInput, ReadsLinksAndBareCodes) {
  const std::string c16(16, 'a');
  const std::string code = "Abc-123._~xyzXYZ0";
  // A code has 16 to 256 characters, letters, digits and "-._~", and surrounding blanks, even a
  // no-break space, are trimmed. Percent escapes are decoded in a link, so "abcdefgh%2Dijklmnop"
  // gives a code with "-", but a bare code holding "%" is refused. The first "code" parameter
  // decides: a short one is not skipped in favour of a good one after it. A fragment is ignored.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {std::string(15, 'a'), std::nullopt},
      {c16, c16},
      {std::string(256, 'b'), std::string(256, 'b')},
      {std::string(257, 'b'), std::nullopt},
      {"abcdefghij+klmnopqrs", std::nullopt},
      {"abcdefghij klmnopqrs", std::nullopt},
      {"abcdefghij%2Dklmnopqrs", std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {" \xC2\xA0" + code + "\n", code},
      {"  tandemwing://auth?code=" + code + "  ", code},
      {"auth?code=" + code, code},
      {"/auth?code=" + code, code},
      {"//auth?code=" + code, std::nullopt},
      {"TANDEMWING://AUTH?code=" + code, code},
      {"https://auth?code=" + code, std::nullopt},
      {"https://platform.example/auth?code=" + code, std::nullopt},
      {"tandemwing://auth/?code=" + code, code},
      // Whatever the host and the path, the code is read: the verifier binds it to the sign-in.
      {"tandemwing://elsewhere/path?code=" + code, code},
      {"tandemwing://127.0.0.1:8123/auth?code=" + code, code},
      {"tandemwing://auth:8123?code=" + code, code},
      {"tandemwing://user@auth?code=" + code, code},
      {"tandemwing://auth/elsewhere?code=" + code, code},
      {"tandemwing://authx?code=" + code, code},
      {"tandemwing:auth?code=" + code, std::nullopt},
      {"tandemwing://auth?state=x&code=" + code, code},
      {"tandemwing://auth?code=" + code + "&code=" + c16, code},
      {"tandemwing://auth?code=short&code=" + code, std::nullopt},
      {"tandemwing://auth?code=abcdefgh%2Dijklmnop", "abcdefgh-ijklmnop"},
      {"tandemwing://auth?code=abcdefgh+ijklmnop", std::nullopt},
      {"tandemwing://auth?code=" + code + "#code=zzz", code},
      {"tandemwing://auth?codes=" + code, std::nullopt},
      {"tandemwing://auth", std::nullopt},
      {"tandemwing://a b/?code=" + code, std::nullopt},
      {"auth?x=1", std::nullopt},
  };
  for (const auto& [input, result] : cases) {
    EXPECT_EQ(parse_login_input(input), result) << input;
  }
}

// ---- completing the sign-in ----

class CompleteLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on("POST", "/api/v1/auth/companion/token", [this](const test::ReceivedRequest& r) {
      // Runs while the client still waits for its answer, which lets a test change the pending
      // login in the middle of an exchange.
      if (on_exchange) on_exchange();
      auto body = json::parse(r.body);
      const json::Value* code = body ? body->find("code") : nullptr;
      if (!code || !code->as_string() || *code->as_string() != good_code) {
        return Reply::json(400,
                           R"({"error":{"code":"invalid_code","message":"that code expired"}})");
      }
      // This user differs on purpose from the one of /api/v1/me below, so a test can tell that the
      // result comes from the checked token and not from this answer.
      return Reply::json(200, R"({"token":"fresh-token","expires_at":"2030-01-01T00:00:00Z",)"
                              R"("user":{"id":"other","handle":"other"}})");
    });
    server.on("GET", "/api/v1/me", [this](const test::ReceivedRequest& r) {
      // Only the token handed out above is accepted; refuse_token makes the check fail after a
      // successful exchange.
      if (r.header("authorization") != "Bearer fresh-token" || refuse_token) {
        return Reply::json(401, R"({"error":{"code":"unauthenticated","message":"bad token"}})");
      }
      return Reply::json(200, R"({"user":{"id":"u1","handle":"jo","name":"Jo"},"session":"s"})");
    });
  }

  Result<condition::UserRef> complete(std::string_view input) {
    // The added slash makes these completions also cover a base address that ends in one.
    return complete_login(pending, home.path(), server.base_url() + "/", input, record, hooks);
  }

  std::optional<std::string> stored() {
    return get_token(choose_token_store(home.path(), server.base_url())).value();
  }

  // Declared first, so it is set before the other members are built and outlives them.
  FileStoreEnv env;
  tdw::testing::TempDir home{"tdw-auth"};
  HttpTestServer server;
  PendingLogin pending;
  LoginHooks hooks;
  std::string good_code = "good-code-1234567890";
  bool refuse_token = false;
  std::function<void()> on_exchange;
  std::vector<condition::UserRef> recorded;
  // Stands for the caller's step of saving the user. By default it collects the users; a test can
  // assign one that fails.
  std::function<Result<void>(const condition::UserRef&)> record =
      [this](const condition::UserRef& u) -> Result<void> {
    recorded.push_back(u);
    return {};
  };
};

TEST_F(CompleteLogin, StoresTheCheckedTokenAndClearsTheVerifier) {
  pending.replace("the-verifier");
  auto user = complete("tandemwing://auth?code=" + good_code);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->id, "u1");
  EXPECT_EQ(user->name, "Jo");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].handle, "jo");
  EXPECT_EQ(stored(), "fresh-token");
  EXPECT_EQ(pending.copy(), std::nullopt);

  // Requests are numbered in order of arrival: 0 is the exchange, 1 the check of the new token.
  auto exchange = server.wait_request(0);
  EXPECT_EQ(exchange.body, R"({"code":"good-code-1234567890","code_verifier":"the-verifier"})");
  EXPECT_FALSE(exchange.header("authorization"));
  EXPECT_EQ(exchange.header("x-tdw-client"), "tdw-client/0.1.0");
  EXPECT_EQ(server.wait_request(1).header("x-tdw-client"), "tdw-client/0.1.0");

  // The same code again: nothing is pending any more, and the platform is not asked.
  auto again = complete(good_code);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), nothing_pending_text);
  // Still the two requests of the first completion: without a pending verifier the call ends
  // before the network.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(CompleteLogin, RefusedCodeKeepsTheVerifierForAnotherCode) {
  pending.replace("v");
  auto refused = complete("expired-code-123456789");
  ASSERT_FALSE(refused);
  // The message is built from the HTTP status, the platform's error code and its text.
  EXPECT_EQ(refused.error().message(), "400 (invalid_code): that code expired");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(pending.copy(), "v");
  EXPECT_TRUE(recorded.empty());

  // Works without a new start, because the refused attempt left "v" pending.
  auto ok = complete(good_code);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(stored(), "fresh-token");
}

TEST_F(CompleteLogin, FailuresStoreNothing) {
  pending.replace("v");
  struct Case {
    const char* name;
    std::string input;
    std::string base;
    bool refuse_token;
    std::string message;
  };
  // The cases stop at different stages: on reading the input, on the base address, and after the
  // exchange when the new token is checked. None may store a token or use up the verifier, so the
  // next case starts from the same state.
  const Case cases[] = {
      {"refused text", "https://auth?code=" + good_code, server.base_url(), false,
       std::string(refused_input_text)},
      {"bad base URL", good_code, "ftp://p", false, "bad API URL ftp://p"},
      {"token refused", good_code, server.base_url(), true, "not signed in: bad token"},
  };
  for (const auto& c : cases) {
    refuse_token = c.refuse_token;
    auto r = complete_login(pending, home.path(), c.base, c.input, record, hooks);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(stored(), std::nullopt) << c.name;
    EXPECT_EQ(pending.copy(), "v") << c.name;
  }
  EXPECT_TRUE(recorded.empty());

  PendingLogin none;
  auto r = complete_login(none, home.path(), server.base_url(), good_code, record, hooks);
  EXPECT_EQ(r.error().message(), nothing_pending_text);
}

TEST_F(CompleteLogin, ANewerStartDuringTheExchangeWins) {
  pending.replace("first");
  // Simulates a second login started while the first one's code is being exchanged. The first
  // still completes, but it may clear only the verifier it used itself, so "second" must survive.
  on_exchange = [this] { pending.replace("second"); };
  ASSERT_TRUE(complete(good_code));
  EXPECT_EQ(pending.copy(), "second");
}

TEST_F(CompleteLogin, StateWriteFailureEndsTheCompletionAfterTheTokenIsStored) {
  pending.replace("v");
  // Fixes the order of the last steps: the token is stored, then the user is recorded, then the
  // verifier is cleared. A failure in the middle step therefore leaves the token in place and "v"
  // still pending.
  record = [](const condition::UserRef&) -> Result<void> {
    return fail("cannot write state.json");
  };
  auto r = complete(good_code);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot write state.json");
  EXPECT_EQ(stored(), "fresh-token");
  EXPECT_EQ(pending.copy(), "v");
}

}  // namespace
}  // namespace tdw::auth
