/*
 * Exercises the API client end to end against HTTP servers run inside the test process, from
 * building a client to decoding answers and errors. Most tests give a server a canned reply, send
 * a call through get_health, send_json or an account function, then compare the result and the
 * requests the server recorded. Failures are checked by their kind and often by their exact
 * display text, so wording changes in the client show up here. The HttpClient tests go one layer
 * lower and call perform directly for certificates, redirects, deadlines and connection reuse.
 * Request indexes count from 0 in order of arrival.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "tdw/api/account.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/health.hpp"

namespace tdw::api {
namespace {

using test::HttpTestServer;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The streamed error
// text is evaluated only when the check fails, so error() is not touched on a client that was
// built.
ApiClient client_of(const HttpTestServer& server, std::optional<std::string> token = {}) {
  auto c = new_client(server.base_url(), std::move(token));
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// The smallest answer that get_health accepts here: both keys are required strings. Its length of
// 33 bytes matters, because the "second value" row of the SendJson table expects an error at
// column 35, so a longer version text would change that column.
const char* kHealthy = R"({"status":"ok","version":"1.4.0"})";

// ---- building the client ----

TEST(NewClient, TrimsTheBaseUrlOrRefusesIt) {
  // Pairs an input with the base URL kept from it. Surrounding whitespace goes, including the
  // no-break space written as C2 A0, and so do trailing slashes, while a path, user info and the
  // letter case of scheme and host stay as given.
  const std::pair<const char*, const char*> accepted[] = {
      {" http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"https://platform.example/api/", "https://platform.example/api"},
      {"HTTPS://Platform.Example", "HTTPS://Platform.Example"},
      {"\xC2\xA0http://user:pw@h:1/\t\n", "http://user:pw@h:1"},
  };
  for (const auto& [in, base] : accepted) {
    auto c = new_client(in, std::nullopt);
    ASSERT_TRUE(c) << in;
    EXPECT_EQ(c->base_url, base);
    EXPECT_EQ(c->client, "tdw-client/0.1.0");
    // The two transports differ in their time limit: 30 seconds for ordinary calls against 10
    // minutes for transfers.
    EXPECT_EQ(c->rest_client->timeout(), std::chrono::seconds(30));
    EXPECT_EQ(c->transfer_client->timeout(), std::chrono::seconds(600));
    EXPECT_EQ(c->rest_client->user_agent(), "tdw-client/0.1.0");
  }
  // Covers inputs with nothing left after trimming, a scheme other than http or https, no scheme
  // at all, a missing host and a space inside the host. A bare "example.com:8080" is refused too;
  // no scheme is filled in for it.
  const char* refused[] = {"",
                           "   ",
                           "///",
                           "ftp://platform.example",
                           "example.com:8080",
                           "127.0.0.1:8080",
                           "http://",
                           "mailto:a@b",
                           " http:// bad host/ "};
  for (const char* in : refused) {
    auto c = new_client(in, std::nullopt);
    ASSERT_FALSE(c) << in;
    ASSERT_TRUE(c.error().get<ApiClientError::BadUrl>()) << in;
    // The message quotes the input exactly as it came in, outer spaces included, not the trimmed
    // form.
    EXPECT_EQ(c.error().message(), std::string("bad API URL ") + in);
  }
}

// ---- requests ----

TEST(Requests, CarryExactlyTheClientHeaders) {
  HttpTestServer server;
  server.always(Reply::json(200, kHealthy));
  auto signed_in = client_of(server, "tok-123");
  ASSERT_TRUE(get_health(signed_in));
  auto anonymous = client_of(server);
  // Overrides only the text sent as x-tdw-client. The user agent was set when the transport was
  // built, which is why the second request below still reports tdw-client/0.1.0.
  anonymous.client = "companion/2.3.4";
  ASSERT_TRUE(get_health(anonymous));

  // Both calls have already returned, one after the other, so index 0 is surely the signed-in
  // request and index 1 the anonymous one.
  auto first = server.wait_request(0);
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/healthz");
  EXPECT_EQ(first.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(first.header("accept"), "application/json");
  EXPECT_EQ(first.header("x-tdw-client"), "tdw-client/0.1.0");
  EXPECT_EQ(first.header("user-agent"), "tdw-client/0.1.0");
  // header() yields a single value and would not reveal a duplicate, so the count is checked
  // separately. A transport that added its own Accept or User-Agent beside the client's would fail
  // here.
  for (const char* name : {"authorization", "accept", "x-tdw-client", "user-agent"}) {
    EXPECT_EQ(first.header_count(name), 1u) << name;
  }
  // A GET without a body must not announce a content type.
  EXPECT_FALSE(first.header("content-type"));

  auto second = server.wait_request(1);
  EXPECT_FALSE(second.header("authorization"));
  EXPECT_EQ(second.header("x-tdw-client"), "companion/2.3.4");
  EXPECT_EQ(second.header("user-agent"), "tdw-client/0.1.0");
}

TEST(Requests, ControlBytesInHeaderValuesNeverReachTheNetwork) {
  HttpTestServer server;
  server.always(Reply::json(200, kHealthy));
  struct Case {
    std::optional<std::string> token;
    std::string client_text;
  };
  // CR, LF, NUL and DEL are tried in the token, and a line break in the client text. A line break
  // would end the header and turn the rest into a header of its own, here X-Injected. The NUL case
  // passes the length 5 explicitly, since a std::string built from the bare literal would stop
  // after "tok".
  const Case cases[] = {
      {"tok\r\nX-Injected: 1", "tdw-client/0.1.0"},     {"tok\n", "tdw-client/0.1.0"},
      {std::string("tok\0x", 5), "tdw-client/0.1.0"},   {"tok\x7f", "tdw-client/0.1.0"},
      {std::nullopt, "companion/1.0\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    auto client = client_of(server, c.token);
    client.client = c.client_text;
    auto health = get_health(client);
    ASSERT_FALSE(health);
    // A value that cannot be sent is reported as Unreachable, the same kind as a failed
    // connection, so callers have one case to handle for a request that got no answer.
    ASSERT_TRUE(health.error().get<ApiClientError::Unreachable>());
    EXPECT_THAT(health.error().message(),
                StartsWith("cannot reach the API at " + server.base_url() + "/healthz: "));
    // The error must not repeat the rejected value, or the token would end up wherever messages
    // are shown or logged.
    EXPECT_THAT(health.error().message(), Not(HasSubstr("tok")));
  }
  // A tab is allowed.
  auto client = client_of(server, "a\tb");
  EXPECT_TRUE(get_health(client));
  // The tab request is the only one counted, which proves that the rejected ones above failed
  // before anything was sent.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.wait_request(0).header("authorization"), "Bearer a\tb");
}

TEST(Requests, IdsStayInsideTheirSegment) {
  HttpTestServer server;
  // A body of null is what NoValue accepts, so each call succeeds and only the request target is
  // under test.
  server.always(Reply::json(200, "null"));
  auto client = client_of(server, "t");
  // Characters with a meaning in URLs are percent-encoded byte by byte: "/" becomes %2F, and the
  // two UTF-8 bytes of "é" become %C3%A9. In "../me" the encoded slash keeps the dots from
  // standing alone as a segment, so that id is allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"abc-123", "/api/v1/airframes/abc-123/lease"},
      {"a/b", "/api/v1/airframes/a%2Fb/lease"},
      {"a?b#c", "/api/v1/airframes/a%3Fb%23c/lease"},
      {"../me", "/api/v1/airframes/..%2Fme/lease"},
      {"x y\xC3\xA9", "/api/v1/airframes/x%20y%C3%A9/lease"},
  };
  std::size_t n = 0;
  for (const auto& [id, target] : cases) {
    auto p = path("/api/v1/airframes/{}/lease", {id});
    EXPECT_FALSE(p.refused) << id;
    auto r = send_json<NoValue>(client, build_request(client, "POST", p), p.text);
    ASSERT_TRUE(r) << r.error().message();
    // Requests are made one at a time, so the n-th case is the n-th request the server recorded.
    EXPECT_EQ(server.wait_request(n++).target, target);
  }
}

TEST(Requests, IdsThatWouldNameAnotherEndpointAreRefusedUnsent) {
  HttpTestServer server;
  server.always(Reply::json(200, "null"));
  auto client = client_of(server, "secret-token");
  // Percent-encoding cannot help with these. The dots are unreserved characters, and URL
  // normalisation removes "." and lets ".." swallow the segment before it, so the request would go
  // to a different endpoint.
  for (const char* id : {"", ".", ".."}) {
    auto p = path("/api/v1/airframes/{}/lease", {id});
    EXPECT_TRUE(p.refused) << id;
    // The refusal travels with the path into build_request and surfaces only when the request is
    // sent. Building therefore needs no error check of its own.
    auto r = send_json<NoValue>(client, build_request(client, "POST", p), p.text);
    ASSERT_FALSE(r) << id;
    ASSERT_TRUE(r.error().get<ApiClientError::Unreachable>());
    EXPECT_THAT(r.error().message(),
                StartsWith("cannot reach the API at " + server.base_url() + "/api/v1/airframes/"));
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(Requests, AUrlThatDoesNotParseIsUnreachableUnsent) {
  HttpTestServer server;
  auto client = client_of(server);
  // The base URL already ends in a port, so appending ":99999/x" gives a second one and the whole
  // no longer parses. The error still shows the joined text, to let the caller see what was
  // attempted.
  auto r = send_json<NoValue>(client, build_request(client, "GET", ":99999/x"), ":99999/x");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<ApiClientError::Unreachable>());
  EXPECT_THAT(r.error().message(),
              StartsWith("cannot reach the API at " + server.base_url() + ":99999/x: "));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(Requests, QueryAndJsonBody) {
  HttpTestServer server;
  server.always(Reply::json(200, "null"));
  auto client = client_of(server);
  // Query values use form encoding, so "a b&c" turns into a+b%26c: the space becomes a plus, and
  // the ampersand is escaped so that it does not start a new parameter. Parameters keep the order
  // in which they were given.
  auto req = build_request(client, "PUT", "/api/v1/things")
                 .query({{"q", "a b&c"}, {"page", "2"}})
                 .json(TokenRequest{"the-code", "the \"verifier\""});
  ASSERT_TRUE(send_json<NoValue>(client, req, "/api/v1/things"));
  auto got = server.wait_request(0);
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/api/v1/things?q=a+b%26c&page=2");
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.header_count("content-type"), 1u);
  EXPECT_EQ(got.body, R"({"code":"the-code","code_verifier":"the \"verifier\""})");
  EXPECT_EQ(got.header("content-length"), std::to_string(got.body.size()));

  // A Content-Type already set is kept.
  auto own = build_request(client, "POST", "/x");
  // The header has to be in place before json_text runs, because json_text adds application/json
  // only when no Content-Type is there yet.
  own.http().headers.push_back({"Content-Type", "text/plain"});
  own.json_text("{}");
  ASSERT_TRUE(send_json<NoValue>(client, own, "/x"));
  EXPECT_EQ(server.wait_request(1).header("content-type"), "text/plain");
  EXPECT_EQ(server.wait_request(1).header_count("content-type"), 1u);
}

TEST(Requests, GoToTheBaseUrlsPathFollowedByThePath) {
  HttpTestServer server;
  server.always(Reply::json(200, kHealthy));
  // The base URL's own path is a prefix, not something the call's path replaces: "/platform/"
  // loses its trailing slash and yields /platform/healthz. The last row shows that an upper-case
  // scheme still connects and that the path keeps its case.
  const std::pair<std::string, const char*> cases[] = {
      {" " + server.base_url() + "//", "/healthz"},
      {server.base_url() + "/platform/", "/platform/healthz"},
      {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/A", "/A/healthz"},
  };
  std::size_t n = 0;
  for (const auto& [base, target] : cases) {
    auto client = new_client(base, std::nullopt);
    ASSERT_TRUE(client);
    ASSERT_TRUE(get_health(*client));
    EXPECT_EQ(server.wait_request(n++).target, target) << base;
  }
}

TEST(Requests, FollowOnlyHttpAndHttps) {
  HttpTestServer server;
  HttpTestServer other;
  other.always(Reply::json(200, kHealthy));
  // Builds a 302 to the given target. The handlers below capture this helper and the second server
  // by reference, so both have to outlive the calls.
  auto redirect = [](std::string to) {
    Reply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", std::move(to)}};
    return r;
  };
  server.on("GET", "/ok/healthz", [&](const auto&) { return redirect(other.base_url() + "/h"); });
  server.on("GET", "/file/healthz", [&](const auto&) { return redirect("file:///etc/hostname"); });
  // The dict target points at the port of a server that is really listening, so the zero count
  // below shows that the scheme was refused and not merely that nobody answered.
  server.on("GET", "/dict/healthz", [&](const auto&) {
    return redirect("dict://127.0.0.1:" + std::to_string(other.port()) + "/d");
  });
  for (const char* bad : {"/file", "/dict"}) {
    auto client = new_client(server.base_url() + bad, std::nullopt);
    auto r = get_health(*client);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().get<ApiClientError::Unreachable>()) << r.error().message();
  }
  EXPECT_EQ(other.request_count(), 0u);

  // Within the platform's own origin a redirect is followed, the method, headers and body kept.
  server.on("GET", "/same/healthz", [&](const auto&) { return redirect("/same/moved"); });
  server.on("GET", "/same/moved", [](const auto&) { return Reply::json(200, kHealthy); });
  auto same = new_client(server.base_url() + "/same", "secret");
  ASSERT_TRUE(get_health(*same));
  // The last recorded request is the one made to /same/moved, so this shows the token surviving
  // the hop. That is acceptable only because the origin is unchanged.
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer secret");

  // To another origin (here another port) it is not: the call fails and nothing goes there.
  auto client = new_client(server.base_url() + "/ok", "secret");
  auto moved = get_health(*client);
  ASSERT_FALSE(moved);
  // The message names the origin alone: the redirect went to "/h" on the other server, but the
  // text closes right after the base URL.
  EXPECT_THAT(moved.error().message(),
              HasSubstr("a redirect to another origin (" + other.base_url() + ") is refused"));
  EXPECT_EQ(other.request_count(), 0u);

  // And the transport itself refuses other schemes outright.
  auto http = HttpClient::create("ua", std::chrono::seconds(5));
  ASSERT_TRUE(http);
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1/", "gopher://127.0.0.1:1/"}) {
    HttpRequest req;
    req.url = url;
    EXPECT_FALSE((*http)->perform(req)) << url;
  }
}

// ---- answers and errors ----

struct AnswerCase {
  const char* name;
  Reply reply;
  std::string message;  // the error's display text; empty: success
  // The expected error code. It stays unset for success and for unexpected answers, which carry no
  // code from the platform.
  std::optional<std::string> code = std::nullopt;
};

Reply with_status(int status, std::string content_type, std::string body) {
  return Reply::text(status, std::move(content_type), std::move(body));
}

TEST(SendJson, TurnsEveryAnswerIntoTheRecordOrOneError) {
  HttpTestServer server;
  const std::string url = server.base_url() + "/healthz";
  // 613 characters in total, so the error must cut it to the first 500.
  std::string html = "<html>" + std::string(600, 'x') + "</html>";
  std::string long_text(10000, 'z');
  // 400 characters in 800 bytes. The expected message contains all of it, which shows that the
  // limit of 500 counts characters and not bytes; a byte limit would cut it at 250 characters.
  std::string two_byte;
  for (int i = 0; i < 400; ++i) two_byte += "\xC3\xA9";
  // An empty body is read as the JSON text null, hence the error at column 4. In "second value"
  // the record ends at column 33, a space follows, and the stray brace is column 35. An error body
  // counts as an envelope only if it is an object whose code and message are both strings;
  // otherwise the raw text is reported. In the Latin-1 row byte 80 becomes the euro sign, so that
  // label is decoded as windows-1252, as browsers do.
  const AnswerCase cases[] = {
      {"record", Reply::json(200, kHealthy), ""},
      {"record with extra keys", Reply::json(200, R"({"x":[1],"status":"ok","version":"1"})"), ""},
      {"empty body", Reply::json(200, ""),
       "unexpected answer 200 from " + url +
           ": invalid type: null, expected struct PlatformHealth at line 1 column 4: "},
      // The platform's records are objects; the array form of a record is no answer.
      {"record as an array", Reply::json(200, R"(["ok","1"])"),
       "unexpected answer 200 from " + url +
           R"(: invalid type: sequence, expected struct PlatformHealth at line 1 column 10: ["ok","1"])"},
      {"envelope as an array", Reply::json(404, R"({"error":["not_found","gone"]})"),
       "unexpected answer 404 from " + url + R"(: {"error":["not_found","gone"]})"},
      {"second value", Reply::json(201, std::string(kHealthy) + " {}"),
       "unexpected answer 201 from " + url +
           ": trailing characters at line 1 column 35: " + kHealthy + " {}"},
      {"401 envelope",
       Reply::json(401,
                   R"({"error":{"code":"bad_token","message":"token expired","details":{"a":1}}})"),
       "not signed in: token expired", "unauthenticated"},
      {"401 html", with_status(401, "text/html", html),
       "unexpected answer 401 from " + url + ": " + html.substr(0, 500)},
      {"401 empty", Reply::json(401, ""), "unexpected answer 401 from " + url + ": "},
      {"404 envelope",
       Reply::json(404, R"({"error":{"code":"not_found","message":"no such thing"}})"),
       "404 (not_found): no such thing", "not_found"},
      {"500 long text", with_status(500, "text/plain", long_text),
       "unexpected answer 500 from " + url + ": " + long_text.substr(0, 500)},
      {"500 two-byte text", with_status(500, "text/plain; charset=utf-8", two_byte),
       "unexpected answer 500 from " + url + ": " + two_byte},
      {"envelope without message", Reply::json(409, R"({"error":{"code":"x"}})"),
       "unexpected answer 409 from " + url + R"(: {"error":{"code":"x"}})"},
      {"envelope with a number code", Reply::json(409, R"({"error":{"code":1,"message":"m"}})"),
       "unexpected answer 409 from " + url + R"(: {"error":{"code":1,"message":"m"}})"},
      {"latin-1 envelope",
       with_status(400, "application/json; charset=ISO-8859-1",
                   "{\"error\":{\"code\":\"c\",\"message\":\"caf\xE9 \x80\"}}"),
       "400 (c): caf\xC3\xA9 \xE2\x82\xAC", "c"},
  };
  for (const auto& c : cases) {
    // Replaces the reply of the previous round, so each row is served only its own answer.
    server.always(c.reply);
    auto client = client_of(server);
    auto r = get_health(client);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // For the 401 envelope the code is "unauthenticated" and not the "bad_token" that was sent: a
    // refused sign-in becomes its own kind of error with a fixed code.
    EXPECT_EQ(r.error().code(), c.code) << c.name;
    // The 401 envelope does carry {"a":1} in its details, yet nothing comes back, because the
    // signed-out error keeps only the message.
    EXPECT_EQ(r.error().detail({"a"}), std::nullopt) << c.name;
  }
}

TEST(SendJson, AnswersWithoutValueAcceptOnlyNull) {
  HttpTestServer server;
  auto client = client_of(server);
  // Whitespace alone counts as no value, and whitespace around null is ignored. Any other JSON
  // value is refused even with status 200, as is the truncated "nul".
  const std::pair<const char*, bool> cases[] = {
      {"", true},    {"  \n", true}, {"null", true}, {" null ", true},
      {"{}", false}, {"0", false},   {"nul", false},
  };
  for (const auto& [body, ok] : cases) {
    server.always(Reply::json(200, body));
    auto r = send_json<NoValue>(client, build_request(client, "POST", "/crew/me"), "/crew/me");
    EXPECT_EQ(r.has_value(), ok) << body;
    if (!ok) {
      EXPECT_TRUE(r.error().get<ApiClientError::UnexpectedAnswer>()) << body;
    }
  }
}

TEST(SendJson, ReadsChunkedBodiesAndFailsOnBrokenOnes) {
  HttpTestServer server;
  auto client = client_of(server);
  const std::string url = server.base_url() + "/healthz";

  // The same 33-byte record in different framings. Chunks of 3 bytes split it in the middle of
  // keys and values, so the pieces must be joined before parsing.
  Reply chunked = Reply::json(200, kHealthy);
  chunked.framing = Reply::Framing::chunked;
  chunked.chunk_size = 3;
  Reply until_close = Reply::json(200, kHealthy);
  until_close.framing = Reply::Framing::until_close;
  // Announces 500 bytes but carries 33. The body received is valid JSON on its own, so the call
  // must fail on the missing bytes and not hand over what arrived.
  Reply short_body = Reply::json(200, kHealthy);
  short_body.content_length = 500;
  // Copied after the framing and chunk size were set, so it differs from the good reply only in
  // where the connection is closed.
  Reply cut_chunks = chunked;
  cut_chunks.close_after = 10;
  Reply garbage;
  garbage.raw = "this is not HTTP\r\n\r\n";
  Reply nothing;
  nothing.raw = "";

  const std::pair<Reply, bool> cases[] = {
      {chunked, true},     {until_close, true}, {short_body, false},
      {cut_chunks, false}, {garbage, false},    {nothing, false},
  };
  for (const auto& [reply, ok] : cases) {
    server.always(reply);
    auto r = get_health(client);
    // The message picks its text by the expected outcome: if success was expected and the check
    // fails, there is an error to print, but if failure was expected there is none, and error()
    // must not be read.
    ASSERT_EQ(r.has_value(), ok) << (ok ? r.error().message() : "");
    if (!ok) {
      ASSERT_TRUE(r.error().get<ApiClientError::Unreachable>()) << r.error().message();
      EXPECT_THAT(r.error().message(), StartsWith("cannot reach the API at " + url + ": "));
    }
  }
}

TEST(SendJson, BodiesAreReadUpToSixteenMebibytes) {
  HttpTestServer server;
  auto client = client_of(server);
  // The padding alone is 16 << 20 = 16777216 bytes, exactly the limit, so the JSON around it
  // pushes the body over. The unknown key "pad" would otherwise be ignored, which leaves size as
  // the only reason to fail.
  std::string big = R"({"status":"ok","version":"1","pad":")" + std::string(16 << 20, 'p') + "\"}";
  server.always(Reply::json(200, big));
  auto r = get_health(client);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<ApiClientError::Unreachable>());
  EXPECT_THAT(r.error().message(), HasSubstr("larger than 16777216 bytes"));

  // 15 << 20 is 15728640 bytes, which leaves ample room for the surrounding JSON.
  std::string fits = R"({"status":"ok","version":"1","pad":")" + std::string(15 << 20, 'p') + "\"}";
  server.always(Reply::json(200, fits));
  EXPECT_TRUE(get_health(client));
}

TEST(SendJson, NoPlatformIsUnreachable) {
  std::string base;
  {
    // The inner scope destroys the server before the call, which leaves an address where it no
    // longer listens.
    HttpTestServer gone;
    base = gone.base_url();
  }
  auto client = new_client(base, std::nullopt);
  ASSERT_TRUE(client);
  auto r = get_health(*client);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<ApiClientError::Unreachable>());
  EXPECT_THAT(r.error().message(), StartsWith("cannot reach the API at " + base + "/healthz: "));
  EXPECT_EQ(r.error().code(), std::nullopt);
  // No answer arrived, so there is no HTTP status to report, unlike an unexpected answer, which
  // keeps its status.
  EXPECT_EQ(r.error().status(), std::nullopt);
}

TEST(SendJson, ManyCallsAtOnceOnOneClient) {
  HttpTestServer server;
  server.always(Reply::json(200, kHealthy));
  auto client = client_of(server, "tok");
  std::vector<std::thread> callers;
  // Atomic because six threads increment it. The checks run on the main thread after the joins: 6
  // threads with 10 calls each give 60 successes, and the server must have seen as many requests.
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (get_health(client)) ++ok;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(ok.load(), 60);
  EXPECT_EQ(server.request_count(), 60u);
}

TEST(Requests, TheSignInCodeNeverFollowsARedirectToAnotherOrigin) {
  HttpTestServer server;
  HttpTestServer other;
  // Answers with a valid token record, so if a redirect were followed the exchange would succeed
  // and the check for failure would catch it.
  other.always(
      Reply::json(200, R"({"token":"T","expires_at":"e","user":{"id":"u","handle":"h"}})"));
  // 307 and 308 tell a client to repeat the POST with its body, which holds the sign-in code. The
  // localhost row has the same port and very likely the same machine as the base URL, but origins
  // are compared by host text, so it differs from 127.0.0.1.
  const std::pair<int, std::string> redirects[] = {
      {307, other.base_url() + "/api/v1/auth/companion/token"},
      {308, "http://localhost:" + std::to_string(server.port()) + "/api/v1/auth/companion/token"},
      {302, other.base_url() + "/elsewhere"},
  };
  for (const auto& [status, location] : redirects) {
    server.on("POST", "/api/v1/auth/companion/token", [&](const auto&) {
      Reply r = Reply::text(status, "text/plain", "moved");
      r.headers.emplace_back("Location", location);
      return r;
    });
    auto client = client_of(server);
    auto r = exchange_code(client, {"code-1234567890123", "verifier"});
    ASSERT_FALSE(r) << location;
    EXPECT_TRUE(r.error().get<ApiClientError::Unreachable>()) << r.error().message();
    EXPECT_THAT(r.error().message(), HasSubstr("another origin")) << location;
  }
  EXPECT_EQ(other.request_count(), 0u);
}

TEST(HttpClient, ConnectionsStayWithTheThreadThatOpenedThem) {
  HttpTestServer server;
  server.always(Reply::json(200, "{}"));
  auto http = HttpClient::create("ua", std::chrono::seconds(10));
  ASSERT_TRUE(http);
  // Two threads take turns on one client, each finding the other's idle connection there.
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;
  auto run = [&](int me) {
    for (int round = 0; round < 3; ++round) {
      std::unique_lock lock(mu);
      // Even turns belong to thread 0 and odd ones to thread 1. The lock can be released during
      // the request, since turn advances only once the thread whose turn it is has finished.
      cv.wait(lock, [&] { return turn % 2 == me; });
      lock.unlock();
      HttpRequest req;
      req.url = server.base_url() + "/x";
      req.headers.push_back({"x-thread", std::to_string(me)});
      EXPECT_TRUE((*http)->perform(req));
      lock.lock();
      ++turn;
      cv.notify_all();
    }
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  std::map<std::string, std::set<std::size_t>> connections;
  // Groups the server's connection ids by the thread number sent in the header, so a set of size 1
  // means that all three rounds of a thread reused one connection.
  for (const auto& r : server.requests()) connections[*r.header("x-thread")].insert(r.connection);
  // Must stop the test on failure, because the lines below dereference the first element of each
  // set.
  ASSERT_EQ(connections.size(), 2u);
  // Each thread kept one connection of its own.
  EXPECT_EQ(connections["0"].size(), 1u);
  EXPECT_EQ(connections["1"].size(), 1u);
  EXPECT_NE(*connections["0"].begin(), *connections["1"].begin());
}

TEST(HttpClient, TrustsTheSystemsAuthoritiesOrOnlyThoseATestSets) {
  const auto ca = test::TestCa::create("Test CA");
  const auto other_ca = test::TestCa::create("Other CA");
  // Trust takes two things, a known authority and a matching name. The last row has the right
  // authority but was issued for another host, so even the client that trusts the test CA has to
  // refuse it.
  struct Case {
    const char* what;
    test::CertAndKey server;
    bool system_trust;  // accepted by a client with the system's authorities
    bool test_trust;    // accepted by a client trusting only the test CA
  } cases[] = {
      {"self-signed", test::self_signed("127.0.0.1"), false, false},
      {"signed by the test CA", ca.issue("127.0.0.1"), false, true},
      {"signed by another CA", other_ca.issue("127.0.0.1"), false, false},
      {"signed by the test CA for another name", ca.issue("platform.example"), false, false},
  };
  auto system = HttpClient::create("ua", std::chrono::seconds(10));
  auto trusting =
      HttpClient::create("ua", std::chrono::seconds(10), {.trusted_ca_pem = ca.cert_pem});
  ASSERT_TRUE(system && trusting);
  for (const auto& c : cases) {
    HttpTestServer server({.tls = c.server});
    server.always(Reply::json(200, kHealthy));
    HttpRequest req;
    req.url = server.base_url() + "/healthz";
    // Makes sure the server really speaks TLS; over plain HTTP both clients would be accepted and
    // the table would prove nothing.
    ASSERT_THAT(req.url, StartsWith("https://127.0.0.1:"));
    for (auto [client, accepted] :
         {std::pair{*system, c.system_trust}, {*trusting, c.test_trust}}) {
      auto r = client->perform(req);
      EXPECT_EQ(r.has_value(), accepted) << c.what;
      if (r) {
        EXPECT_EQ(r->body, kHealthy) << c.what;
      } else {
        EXPECT_THAT(r.error().full_text(), HasSubstr("certificate")) << c.what;
      }
    }
    // A refused certificate carries no request across.
    EXPECT_EQ(server.request_count(), c.test_trust ? 1u : 0u) << c.what;
  }
}

// A 302 to `location`.
Reply found_at(const std::string& location) {
  Reply r = Reply::text(302, "text/plain", "");
  r.headers.emplace_back("Location", location);
  return r;
}

TEST(HttpClient, APlatformOnHttpsIsNeverFollowedToHttp) {
  const auto ca = test::TestCa::create("Test CA");
  HttpTestServer secure({.tls = ca.issue("127.0.0.1")});
  HttpTestServer plain;
  plain.always(Reply::json(200, kHealthy));
  secure.always(found_at(plain.base_url() + "/healthz"));
  auto client = new_client(secure.base_url(), "secret");
  ASSERT_TRUE(client);
  auto trusting =
      HttpClient::create("ua", std::chrono::seconds(10), {.trusted_ca_pem = ca.cert_pem});
  ASSERT_TRUE(trusting);
  // The default transport does not know the test CA and would fail on the certificate before it
  // ever saw the redirect. Swapping it has to happen before get_health, which sends through
  // rest_client.
  client->rest_client = *trusting;
  auto r = get_health(*client);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("another origin (" + plain.base_url() + ")"));
  // One request reached the secure server, so the failure comes from the redirect and not from the
  // first connection.
  EXPECT_EQ(secure.request_count(), 1u);
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClient, AnHttpsOnlyClientNeitherAsksNorFollowsPlainHttp) {
  const auto ca = test::TestCa::create("Test CA");
  HttpTestServer secure({.tls = ca.issue("127.0.0.1")});
  HttpTestServer plain;
  plain.always(Reply::json(200, kHealthy));
  secure.always(found_at(plain.base_url() + "/healthz"));
  auto client = HttpClient::create("ua", std::chrono::seconds(10),
                                   {.trusted_ca_pem = ca.cert_pem, .https_only = true});
  ASSERT_TRUE(client);
  HttpRequest direct;
  direct.url = plain.base_url() + "/healthz";
  EXPECT_FALSE((*client)->perform(direct));
  HttpRequest moved;
  moved.url = secure.base_url() + "/healthz";
  // Lifts the origin rule for this request, so that the refusal below can only come from
  // https_only.
  moved.redirects = Redirects::any_origin;
  auto r = (*client)->perform(moved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "error following a redirect: the redirect leaves https");
  EXPECT_EQ(secure.request_count(), 1u);
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClient, TheDeadlineCoversTheWholeRequest) {
  HttpTestServer server;
  Reply held = Reply::json(200, "{}");
  // The server holds the answer back until release() is called, so the 200 ms limit is what ends
  // the request.
  held.hold = true;
  server.always(held);
  auto http = HttpClient::create("ua", std::chrono::milliseconds(200));
  ASSERT_TRUE(http);
  HttpRequest req;
  req.url = server.base_url() + "/slow";
  auto r = (*http)->perform(req);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full_text(), HasSubstr("timed out"));
  server.release();
}

TEST(TransportError, CausesAreAppendedUnlessAlreadyThere) {
  // Each cause is joined with ": " unless the text so far already contains it. In the last row "a"
  // grows to "a: b", the cause "a: b" is skipped because it is already there, and "c" gives "a: b:
  // c".
  const std::pair<TransportError, const char*> cases[] = {
      {{"error sending request", {}}, "error sending request"},
      {{"error sending request", {"Couldn't connect", "Connection refused"}},
       "error sending request: Couldn't connect: Connection refused"},
      {{"error sending request: timed out", {"timed out", ""}}, "error sending request: timed out"},
      {{"a", {"b", "a: b", "c"}}, "a: b: c"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(err.full_text(), text);
}

TEST(ApiClientError, DetailLooksIntoTheDetailsOfApiErrors) {
  auto details = json::parse(
      R"({"holder":{"name":"","handle":"jo"},"expires_at":1700000000,"ok":true,"n":null,)"
      R"("f":1.5,"list":[1,"a"]})");
  ASSERT_TRUE(details);
  ApiClientError err = ApiClientError::Api{409, "leased_by_other", "taken", *details};
  // Follows the keys down through nested objects. Strings come back bare, other values as compact
  // JSON with object keys sorted, so handle precedes name although it was sent second. A missing
  // key, a null, or a step into something that is not an object, such as "x" below the number,
  // gives nothing.
  const std::pair<std::vector<std::string_view>, std::optional<std::string>> cases[] = {
      {{"holder", "name"}, ""},
      {{"holder", "handle"}, "jo"},
      {{"holder"}, R"({"handle":"jo","name":""})"},
      {{"holder", "missing"}, std::nullopt},
      {{"expires_at"}, "1700000000"},
      {{"expires_at", "x"}, std::nullopt},
      {{"ok"}, "true"},
      {{"n"}, std::nullopt},
      {{"f"}, "1.5"},
      {{"list"}, R"([1,"a"])"},
  };
  for (const auto& [keys, value] : cases) EXPECT_EQ(err.detail(keys), value);
  EXPECT_EQ(err.code(), "leased_by_other");
  EXPECT_EQ(err.status(), 409);
  EXPECT_EQ(err.message(), "409 (leased_by_other): taken");

  ApiClientError none = ApiClientError::Api{409, "c", "m", std::nullopt};
  EXPECT_EQ(none.detail({"holder"}), std::nullopt);
  // Details that are themselves null count as absent, even for an empty key path that would
  // otherwise select the whole value.
  ApiClientError null_details = ApiClientError::Api{409, "c", "m", json::Value()};
  EXPECT_EQ(null_details.detail({}), std::nullopt);
  ApiClientError signed_out = ApiClientError::NotSignedIn{"m"};
  EXPECT_EQ(signed_out.detail({"holder"}), std::nullopt);
  EXPECT_EQ(ApiClientError(ApiClientError::BadUrl{"x"}).code(), std::nullopt);
  // An unexpected answer has no platform code but does keep the HTTP status it came with.
  EXPECT_EQ(ApiClientError(ApiClientError::UnexpectedAnswer{412, "u", "t"}).status(), 412);
}

// ---- health ----

TEST(Health, ReadsTheAnswerAndItsMinimums) {
  HttpTestServer server;
  auto client = client_of(server);
  struct Case {
    const char* body;
    bool ok;
    bool has_clients = false;
    std::optional<std::string> latest_companion = std::nullopt;
  };
  // Unknown keys are skipped and key order is free. A null clients means the same as leaving it
  // out, but once it is an object both companion and plugin are required, and only the latest_
  // fields may be missing or null. A number in place of the version string is refused, not
  // converted.
  const Case cases[] = {
      {R"({"status":"ok","version":"1"})", true},
      {R"({"status":"ok","version":"1","clients":null})", true},
      {R"({"status":"ok","version":"1","clients":{"companion":"1.0","plugin":"2.0"}})", true, true},
      {R"({"status":"ok","version":"1","clients":{"companion":"1.0","plugin":"2.0",)"
       R"("latest_companion":null,"latest_plugin":null,"x":1}})",
       true, true},
      {R"({"z":{},"clients":{"y":[],"companion":"1.0","plugin":"2","latest_companion":"1.5"},)"
       R"("status":"s","version":"1"})",
       true, true, "1.5"},
      {R"({"status":"ok","version":"1","clients":{"companion":"1.0"}})", false},
      {R"({"status":"ok"})", false},
      {R"({"status":"ok","version":2})", false},
      {R"({"status":"ok","version":"1","clients":[]})", false},
  };
  for (const auto& c : cases) {
    server.always(Reply::json(200, c.body));
    auto r = get_health(client);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (!c.ok) {
      ASSERT_TRUE(r.error().get<ApiClientError::UnexpectedAnswer>()) << c.body;
      // The body is short enough to be quoted whole, so the error shows what the platform actually
      // sent.
      EXPECT_THAT(r.error().message(), HasSubstr(c.body));
      continue;
    }
    EXPECT_EQ(r->clients.has_value(), c.has_clients) << c.body;
    if (r->clients) {
      EXPECT_EQ(r->clients->latest_companion, c.latest_companion) << c.body;
    }
  }
  server.always(Reply::json(200, "\"ok\""));
  EXPECT_THAT(get_health(client).error().message(), HasSubstr("struct PlatformHealth"));
  server.always(Reply::json(200, R"({"status":"ok","version":"1","clients":3})"));
  // The message names the innermost record that failed to read, ClientMinimums here, and not the
  // PlatformHealth around it.
  EXPECT_THAT(get_health(client).error().message(), HasSubstr("struct ClientMinimums"));
}

TEST(Health, ClientOutdatedRefusalStandsInForTheAnswer) {
  HttpTestServer server;
  auto client = client_of(server);
  struct Case {
    const char* body;
    std::optional<std::string> min, plugin, latest_companion;
  };
  // The details are read leniently: a field that is missing or not a string is left unset and the
  // refusal is still recognised. So latest_plugin 3 and min 2 vanish here, whereas detail() would
  // have rendered such numbers as text.
  const Case cases[] = {
      {R"({"error":{"code":"client_outdated","message":"m","details":{"min":"2.0",)"
       R"("clients":{"plugin":"1.1","latest_companion":"2.2","latest_plugin":3}}}})",
       "2.0", "1.1", "2.2"},
      {R"({"error":{"code":"client_outdated","message":"m","details":{"min":2}}})", std::nullopt,
       std::nullopt, std::nullopt},
      {R"({"error":{"code":"client_outdated","message":"m"}})", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    server.always(Reply::json(426, c.body));
    auto r = get_health(client);
    ASSERT_FALSE(r);
    auto outdated = client_outdated(r.error());
    ASSERT_TRUE(outdated) << c.body;
    EXPECT_EQ(outdated->min, c.min);
    EXPECT_EQ(outdated->plugin, c.plugin);
    EXPECT_EQ(outdated->latest_companion, c.latest_companion);
    EXPECT_EQ(outdated->latest_plugin, std::nullopt);
  }
  // An API error with a different code must not be taken for an outdated client.
  server.always(Reply::json(400, R"({"error":{"code":"other","message":"m"}})"));
  EXPECT_FALSE(client_outdated(get_health(client).error()));
}

// ---- account ----

TEST(Account, MeAndLogout) {
  HttpTestServer server;
  auto client = client_of(server, "tok");
  server.on("GET", "/api/v1/me", [](const auto&) {
    return Reply::json(200, R"({"user":{"id":"u1","handle":"jo"},"session":"s"})");
  });
  auto me = get_me(client);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->user.id, "u1");
  // Fields missing from the answer become empty strings and are written out again, so the output
  // has more keys than the input.
  EXPECT_EQ(json::write_compact(me->user),
            R"({"id":"u1","handle":"jo","name":"","display_name":""})");
  EXPECT_EQ(server.wait_request(0).header("authorization"), "Bearer tok");

  // The session, missing from the first body, and the user's handle are required. The name may be
  // left out, as above, but an explicit null is refused.
  for (const char* bad :
       {R"({"user":{"id":"u1","handle":"jo"}})", R"({"user":{"id":"u1"},"session":"s"})",
        R"({"user":{"id":"u1","handle":"jo","name":null},"session":"s"})"}) {
    server.on("GET", "/api/v1/me", [bad](const auto&) { return Reply::json(200, bad); });
    auto r = get_me(client);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().get<ApiClientError::UnexpectedAnswer>()) << bad;
  }

  // Logout ignores what the answer says but still insists that it is JSON or empty, so the plain
  // text "bye" fails despite status 200.
  const std::pair<Reply, bool> logouts[] = {
      {Reply::json(200, ""), true},
      {Reply::json(200, R"({"any":["thing"]})"), true},
      {Reply::text(200, "text/plain", "bye"), false},
  };
  for (const auto& [reply, ok] : logouts) {
    // Copies the reply into the handler, which the server keeps beyond this round of the loop.
    server.on("POST", "/api/v1/auth/logout", [reply](const auto&) { return reply; });
    EXPECT_EQ(logout(client).has_value(), ok);
  }
  // The most recent request is the last logout, sent as a POST with the token and an empty body.
  auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
}

TEST(Account, TokenExchangeNeverShowsTheAnswersBody) {
  HttpTestServer server;
  auto client = client_of(server);
  server.on("POST", "/api/v1/auth/companion/token", [](const auto&) {
    // Leaves out expires_at, so decoding fails on a body that already holds a token.
    return Reply::json(200, R"({"token":"SECRET-TOKEN","user":{"id":"u","handle":"h"}})");
  });
  auto r = exchange_code(client, {"code-1234567890123", "verifier"});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<ApiClientError::UnexpectedAnswer>());
  EXPECT_THAT(r.error().message(), HasSubstr("missing field `expires_at`"));
  // Other unexpected answers quote the body in their message, as the SendJson table shows. Here
  // the body may hold a live token, so only the reason for the failure is given.
  EXPECT_THAT(r.error().message(), Not(HasSubstr("SECRET-TOKEN")));
  auto sent = server.wait_request(0);
  EXPECT_EQ(sent.body, R"({"code":"code-1234567890123","code_verifier":"verifier"})");
  // The client has no token yet, and the code and verifier in the body take its place.
  EXPECT_FALSE(sent.header("authorization"));

  server.on("POST", "/api/v1/auth/companion/token", [](const auto&) {
    return Reply::json(
        200, R"({"token":"T","expires_at":"2030-01-01T00:00:00Z","user":{"id":"u","handle":"h"}})");
  });
  auto ok = exchange_code(client, {"c", "v"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "T");
}

}  // namespace
}  // namespace tdw::api
