#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw::api {
namespace {

using test::HttpTestServer;
using test::Reply;

// Headers are a list of pairs and not a map, so a name may occur twice and both values survive in
// the order given.
TEST(StorageGrants, HeaderPairListsAreReadInOrderOrRefused) {
  // Has no closing brace, so that every tail below can add its own keys and then close the object.
  const char* head = R"({"url":"http://127.0.0.1/o","method":"PUT","s3_key":"k","expires_at":"e")";
  // A missing headers key reads as an empty list, while an explicit null is refused below.
  auto none = json::read<UploadUrlResponse>(std::string(head) + "}");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->headers.pairs.empty());
  auto two =
      json::read<UploadUrlResponse>(std::string(head) + R"(,"headers":[["x-a","1"],["x-a","2"]]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->headers.pairs.size(), 2u);
  EXPECT_EQ(two->headers.pairs[1].second, "2");
  // Refused shapes: an object instead of a list, null, a pair with one member, a pair with three,
  // and a value that is a number instead of text.
  const char* refused[] = {R"(,"headers":{"x-a":"1"}})", R"(,"headers":null})",
                           R"(,"headers":[["x-a"]]})", R"(,"headers":[["a","b","c"]]})",
                           R"(,"headers":[["a",1]]})"};
  for (const char* tail : refused) {
    EXPECT_FALSE(json::read<UploadUrlResponse>(std::string(head) + tail)) << tail;
  }
  // The record accepts a negative size as it stands. download_package later treats it as an
  // expected size of 0, as PackageSizeChecks shows. A fraction is refused here already.
  auto dl = json::read<DownloadUrl>(
      R"({"url":"u","method":"","bytes":-5,"sha256":"ab","expires_at":"e"})");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->bytes, -5);
  EXPECT_FALSE(json::read<DownloadUrl>(
      R"({"url":"u","method":"","bytes":1.5,"sha256":"ab","expires_at":"e"})"));
}

TEST(StorageGrants, MethodRule) {
  // Each row is the method given, the fallback and the method sent. A usable method keeps its
  // spelling, so "put" is not raised to "PUT". An empty one, or one with a space or line break
  // that would break the request line, gives way to the fallback.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"PUT", "GET", "PUT"}, {"put", "PUT", "put"}, {"", "PUT", "PUT"},
      {"", "GET", "GET"},    {"P T", "PUT", "PUT"}, {"POST\r\n", "PUT", "PUT"},
  };
  for (const auto& [given, fallback, sent] : cases) {
    EXPECT_EQ(store_method(given, fallback), sent) << given;
  }
}

TEST(StorageGrants, EndpointsPathsAndBodies) {
  HttpTestServer server;
  // The two upload endpoints answer with different keys, "v" and "f", so the s3_key read back
  // proves which one was called. The slash in the airframe id must arrive escaped.
  server.on("POST", "/api/v1/airframes/a%2Fb/versions/upload-url", [](const auto&) {
    return Reply::json(200, R"({"url":"u","method":"PUT","s3_key":"v","expires_at":"e"})");
  });
  server.on("POST", "/api/v1/airframes/a%2Fb/fdr/upload-url", [](const auto&) {
    return Reply::json(200, R"({"url":"u","method":"PUT","s3_key":"f","expires_at":"e"})");
  });
  server.on("GET", "/api/v1/versions/v1/download-url", [](const auto&) {
    return Reply::json(200,
                       R"({"url":"u","method":"GET","bytes":3,"sha256":"ab","expires_at":"e"})");
  });
  auto client = new_client(server.base_url(), std::string("tok"));
  ASSERT_TRUE(client);
  auto v = version_upload_url(*client, "a/b", {9, 1024});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->s3_key, "v");
  auto f = recorder_upload_url(*client, "a/b", {9, 0});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->s3_key, "f");
  auto d = version_download_url(*client, "v1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, 3);
  // Requests are numbered in the order of the calls above. The second body shows that a size of 0
  // is written out and not dropped.
  EXPECT_EQ(server.wait_request(0).body, R"({"lease_token":9,"bytes":1024})");
  EXPECT_EQ(server.wait_request(1).body, R"({"lease_token":9,"bytes":0})");
}

// ---- transfers ----

namespace fs = std::filesystem;

// Every progress call of a transfer, in order.
struct ProgressLog {
  // Held while a call is recorded. The tests read `calls` without it, which relies on the transfer
  // having returned by then.
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The callback points back at this object, so the log has to outlive the transfer that was given
  // it.
  TransferProgress callback() {
    return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
        [this](std::uint64_t done, std::uint64_t total) {
          std::lock_guard lock(mu);
          calls.emplace_back(done, total);
        });
  }
};

// A private folder, removed at the end.
struct TempDir {
  // Has to stand before `path`: members are initialized in the order they are declared, and `path`
  // is taken from `owner`.
  tdw::testing::TempDir owner{"tdw-storage"};
  fs::path path = owner.path();
};

// Yields an empty string for a file that cannot be opened, so a test that cares about the
// difference also checks that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// With i * 7 alone the bytes would repeat every 256. The i / 251 term shifts them, so byte 0 is 0
// but byte 256 is (1792 + 1) mod 256 = 1. Bytes 256 apart therefore differ, and lost or misplaced
// chunks show up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return out;
}

// The client carries a platform token that the store must not receive, which the tests check on
// the requests. `server` is declared before `client`, so the client is destroyed first, while the
// server still exists.
class StorageTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done here and not in a member initializer because new_client can fail, and a fatal assertion
    // in SetUp keeps the test body from running.
    auto c = new_client(server.base_url(), std::string("platform-token"));
    ASSERT_TRUE(c);
    client = std::move(*c);
  }
  // The query stands for the signature of a granted URL. It must reach the store unchanged but
  // stay out of error texts, hence the two forms url() and shown() below.
  UploadUrlResponse upload_grant(std::string method = "PUT", HeaderPairs headers = {}) {
    return {server.base_url() + "/obj?X-Sig=s3cr3t", std::move(method), std::move(headers), "k",
            "e"};
  }
  // The digest "ab" matches no content, yet downloads with this grant succeed: download_package
  // does not compare the digest and leaves that to its caller.
  DownloadUrl download_grant(std::int64_t bytes, std::string method = "GET") {
    return {server.base_url() + "/obj?X-Sig=s3cr3t", std::move(method), {}, bytes, "ab", "e"};
  }
  std::string url() const { return server.base_url() + "/obj?X-Sig=s3cr3t"; }
  std::string shown() const { return server.base_url() + "/obj"; }

  HttpTestServer server;
  ApiClient client;
};

// Gives a reference into `error`, so the error must stay alive while it is used. On the wrong kind
// of error the expectation fails and a static empty answer is returned, so the test can go on
// reading fields without a null pointer.
const ApiClientError::UnexpectedAnswer& unexpected(const ApiClientError& error) {
  static const ApiClientError::UnexpectedAnswer none{};
  const auto* e = error.get<ApiClientError::UnexpectedAnswer>();
  EXPECT_TRUE(e) << error.message();
  return e ? *e : none;
}

TEST_F(StorageTransfer, UploadSendsTheGrantAsWrittenAndNothingOfThePlatforms) {
  server.always(Reply::text(200, "text/plain", "stored"));
  HeaderPairs headers{{{"x-a", "1"}, {"content-type", "application/octet-stream"}, {"x-a", "2"}}};
  auto content = bytes_of("hello");
  // The lower-case method, the repeated x-a and the query must all arrive as granted.
  ASSERT_TRUE(upload_to_store(client, upload_grant("put", headers), content));
  auto req = server.wait_request(0);
  EXPECT_EQ(req.method, "put");
  EXPECT_EQ(req.target, "/obj?X-Sig=s3cr3t");
  EXPECT_EQ(req.body, "hello");
  EXPECT_EQ(req.header("content-length"), "5");
  // The size is known beforehand, so the body goes with a content-length and not in chunked
  // framing. The platform's token and client header belong to the platform's own calls and must be
  // absent.
  EXPECT_FALSE(req.header("transfer-encoding"));
  EXPECT_FALSE(req.header("authorization"));
  EXPECT_FALSE(req.header("x-tdw-client"));
  EXPECT_EQ(req.header("content-type"), "application/octet-stream");
  std::vector<std::string> xa;
  // Collected by hand because the name occurs twice, and both the number of values and their order
  // matter.
  for (const auto& [k, v] : req.headers) {
    if (k == "x-a") xa.push_back(v);
  }
  EXPECT_EQ(xa, (std::vector<std::string>{"1", "2"}));

  ASSERT_TRUE(upload_to_store(client, upload_grant(""), content));
  EXPECT_EQ(server.wait_request(1).method, "PUT");
  ASSERT_TRUE(upload_to_store(client, upload_grant("POST"), content));
  EXPECT_EQ(server.wait_request(2).method, "POST");
}

TEST_F(StorageTransfer, UploadProgressGoesByChunksOf262144) {
  server.always(Reply::text(201, "text/plain", ""));
  // The sizes sit around the chunk limit. 262145 gives the calls (262144, 262145) and (262145,
  // 262145), 524288 gives exactly two with no empty third, and 1 gives a single call.
  for (std::size_t size : {std::size_t{262145}, std::size_t{524288}, std::size_t{1}}) {
    ProgressLog log;
    auto content = pattern(size);
    ASSERT_TRUE(upload_to_store(client, upload_grant(), content, log.callback()));
    EXPECT_EQ(server.requests().back().body, std::string(content.begin(), content.end()));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
    // Rebuilds the expected calls: `done` grows by store_chunk_size and is cut to the size at the
    // end, so the last pair has both numbers equal.
    for (std::size_t done = 0; done < size;) {
      done = std::min(size, done + store_chunk_size);
      want.emplace_back(done, size);
    }
    EXPECT_EQ(log.calls, want) << size;
  }
  ProgressLog log;
  // An empty body still declares a length of 0, and since no chunk is sent there is no progress
  // call.
  ASSERT_TRUE(upload_to_store(client, upload_grant(), {}, log.callback()));
  auto empty = server.requests().back();
  EXPECT_EQ(empty.header("content-length"), "0");
  EXPECT_EQ(empty.body, "");
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(StorageTransfer, FileUploadStreamsPiecesOfAtMost262144) {
  server.always(Reply::text(200, "text/plain", ""));
  TempDir dir;
  // 300000 bytes are one full piece of 262144 and a rest of 37856, so the file goes up in two
  // pieces.
  auto content = pattern(300000);
  fs::path file = dir.path / "livery.zip";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(300000));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ProgressLog log;
  auto sent = upload_file_to_store(client, upload_grant(), fd, 300000, log.callback());
  ::close(fd);
  // Checked after the close, because a fatal assertion leaves the test at once and would keep the
  // descriptor open.
  ASSERT_TRUE(sent) << sent.error().message();
  auto req = server.wait_request(0);
  EXPECT_EQ(req.header("content-length"), "300000");
  EXPECT_EQ(req.body, std::string(content.begin(), content.end()));
  using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(log.calls, (Calls{{262144, 300000}, {300000, 300000}}));

  // Without a callback the same bytes go.
  fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(upload_file_to_store(client, upload_grant(), fd, 300000));
  ::close(fd);
  EXPECT_EQ(server.wait_request(1).body, req.body);
}

// A handler that sends the request on to `to` with a 307.
HttpTestServer::Handler redirect(std::string to) {
  // `to` is captured by value, so the handler stays valid after this function returns. Status 307
  // obliges the client to repeat the same method and body at the new place.
  return [to](const test::ReceivedRequest&) {
    Reply r = Reply::text(307, "text/plain", "elsewhere");
    r.headers.emplace_back("Location", to);
    return r;
  };
}

TEST_F(StorageTransfer, RedirectsAreFollowedWithTheBodySentAgain) {
  // Both methods are redirected from /obj to /final, so uploads must be able to send their body a
  // second time and downloads must ignore the first answer.
  server.on("PUT", "/obj", redirect("/final"));
  server.on("PUT", "/final", [](const auto&) { return Reply::text(200, "text/plain", ""); });
  server.on("GET", "/obj", redirect("/final"));
  server.on("GET", "/final", [](const auto&) { return Reply::text(200, "text/plain", "12345"); });
  auto content = pattern(300000);
  std::string text(content.begin(), content.end());
  ProgressLog log;
  ASSERT_TRUE(upload_to_store(client, upload_grant(), content, log.callback()));
  EXPECT_EQ(server.requests().back().path, "/final");
  EXPECT_EQ(server.requests().back().body, text);
  // Even with the body sent twice, the progress ends with done equal to total.
  EXPECT_EQ(log.calls.back(), std::make_pair(std::uint64_t{300000}, std::uint64_t{300000}));

  TempDir dir;
  fs::path file = dir.path / "up";
  // The four bytes "head" stand before the content and must not be uploaded.
  std::ofstream(file, std::ios::binary) << "head" << text;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // An upload starts at the descriptor's current offset. After the redirect it must go back to
  // offset 4 and not to 0, or the second body would begin with "head".
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  auto sent = upload_file_to_store(client, upload_grant(), fd, 300000);
  ::close(fd);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(server.requests().back().body, text);

  // The head handed over is the final answer's: its length, not the redirect's.
  auto pkg = download_package(client, download_grant(5));
  // The redirect's own body, "elsewhere", has 9 bytes. Taking its length or content for the
  // grant's 5 bytes would make this download fail.
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(*pkg, bytes_of("12345"));
  auto digest = download_to_file(client, url(), {}, dir.path / "down", 5);
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, sha256::hex("12345"));
}

TEST_F(StorageTransfer, AReadErrorEndsTheUploadAsUnreachable) {
  server.always(Reply::text(200, "text/plain", ""));
  TempDir dir;
  fs::path file = dir.path / "short";
  // Holds 1000 bytes while the call below announces 300000, so the file ends long before the
  // declared length is reached.
  std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto short_file = upload_file_to_store(client, upload_grant(), fd, 300000);
  ::close(fd);
  // A directory can be opened for reading, but read() on it fails with EISDIR, so the error
  // appears during the transfer and not at the open.
  int dir_fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto not_a_file = upload_file_to_store(client, upload_grant(), dir_fd, 10);
  ::close(dir_fd);
  // A stream that fails after 100,000 bytes.
  std::uint64_t given = 0;
  StoreStream failing{300000,
                      [&](std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
                        // Hands out bytes until 100000 have been given and then fails. If the
                        // first call has room for 262144 bytes it gets 100000, and the next call
                        // returns the error.
                        if (given >= 100000) return std::unexpected(std::string("disk gone"));
                        std::size_t n = std::min<std::size_t>(out.size(), 100000 - given);
                        std::fill_n(out.data(), n, 'y');
                        given += n;
                        return n;
                      },
                      {}};
  auto mid = send_store_request(client, upload_grant(), std::move(failing));
  // The three results are held by pointer so that one loop can check them all without copying.
  const std::pair<const ApiResult<void>*, const char*> cases[] = {
      {&short_file, "it ends after 1000 of 300000 bytes"},
      {&not_a_file, "Is a directory (os error 21)"},
      {&mid, "disk gone"},
  };
  for (const auto& [result, cause] : cases) {
    ASSERT_FALSE(*result) << cause;
    const auto* e = result->error().get<ApiClientError::Unreachable>();
    ASSERT_TRUE(e) << result->error().message();
    // A local read error is still reported against the store's URL, with the query left out.
    EXPECT_EQ(e->url, shown());
    EXPECT_NE(result->error().message().find(cause), std::string::npos)
        << result->error().message();
  }
  // A body that breaks off must not count at the server as a request received.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(StorageTransfer, StoreRefusalsQuoteStatusAnd500Characters) {
  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "\xc3\xa9";  // "é", two bytes each
  struct Case {
    Reply reply;
    std::uint16_t status;
    std::string text;
  };
  // The limit is 500 characters, not bytes: 500 times "é" is 1000 bytes of UTF-8, which is why
  // 1000 bytes of the accented text are expected. The windows-1252 byte e9 is converted to UTF-8
  // through the charset of the answer. A 401 from the store is quoted like other refusals and not
  // turned into a sign-in message, since it says nothing about the platform's session.
  Case cases[] = {
      {Reply::text(403, "text/plain", accented), 403, accented.substr(0, 1000)},
      {Reply::json(401, R"({"error":{"code":"unauthenticated","message":"no"}})"), 401,
       R"({"error":{"code":"unauthenticated","message":"no"}})"},
      {Reply::text(503, "text/plain; charset=windows-1252", "caf\xe9"), 503, "caf\xc3\xa9"},
      // A page larger than the 1 MiB that is read still shows its beginning.
      {Reply::text(500, "text/plain", std::string(2 * 1024 * 1024, 'z')), 500,
       std::string(500, 'z')},
  };
  for (auto& c : cases) {
    server.always(c.reply);
    auto sent = upload_to_store(client, upload_grant(), bytes_of("abc"));
    ASSERT_FALSE(sent);
    const auto& e = unexpected(sent.error());
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.url, shown());
    EXPECT_EQ(e.text, c.text);
  }
  // The file download reads refusals the same way and touches no file.
  TempDir dir;
  server.always(Reply::text(403, "text/plain", accented));
  auto got = download_to_file(client, url(), {}, dir.path / "f", 3);
  ASSERT_FALSE(got);
  EXPECT_EQ(unexpected(got.error()).status, 403);
  EXPECT_EQ(unexpected(got.error()).text, accented.substr(0, 1000));
  // The refusal must be seen before the target is opened, or an empty file would be left here.
  EXPECT_FALSE(fs::exists(dir.path / "f"));
}

TEST_F(StorageTransfer, ErrorsNeverQuoteTheGrantsQuery) {
  server.always(Reply::text(403, "text/plain", "denied"));
  auto refused = upload_to_store(client, upload_grant(), bytes_of("a"));
  ASSERT_FALSE(refused);
  // The full message is compared, to show that the URL ends at the path.
  EXPECT_EQ(refused.error().message(), "unexpected answer 403 from " + shown() + ": denied");
  EXPECT_EQ(server.wait_request(0).query, "X-Sig=s3cr3t");  // still sent as granted

  // Nothing listens on a port just freed.
  std::string dead;
  {
    HttpTestServer gone;
    // Carries a query and a fragment, because both have to be missing from the messages below.
    dead = gone.base_url() + "/obj?X-Sig=s3cr3t#frag";
  }
  UploadUrlResponse grant{dead, "PUT", {}, "k", "e"};
  DownloadUrl dl{dead, "GET", {}, 1, "ab", "e"};
  TempDir dir;
  std::vector<ApiClientError> errors;
  // The three kinds of transfer are tried on the same dead address, since each has to keep the
  // grant's query out of its error.
  errors.push_back(upload_to_store(client, grant, bytes_of("a")).error());
  errors.push_back(download_package(client, dl).error());
  errors.push_back(download_to_file(client, dead, {}, dir.path / "f", 1).error());
  for (const auto& e : errors) {
    EXPECT_TRUE(e.get<ApiClientError::Unreachable>()) << e.message();
    EXPECT_EQ(e.message().find("s3cr3t"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("frag"), std::string::npos) << e.message();
  }
}

TEST_F(StorageTransfer, GrantsThatCannotBeUsedAreRefusedBeforeSending) {
  server.always(Reply::text(200, "text/plain", ""));
  // The first three fail on the URL: two schemes other than HTTP and a path without a host. The
  // last two fail on a header: a CR LF in the value would start a second header line, and a name
  // may not contain a space.
  const std::pair<UploadUrlResponse, const char*> cases[] = {
      {{"ftp://127.0.0.1/obj", "PUT", {}, "k", "e"}, "URL scheme is not allowed"},
      {{"file:///etc/passwd", "PUT", {}, "k", "e"}, "URL scheme is not allowed"},
      {{"/relative/obj", "PUT", {}, "k", "e"}, "relative URL without a base"},
      {{server.base_url() + "/obj", "PUT", {{{"x-a", "1\r\nx-b: 2"}}}, "k", "e"},
       "control character"},
      {{server.base_url() + "/obj", "PUT", {{{"bad name", "1"}}}, "k", "e"}, "header name"},
  };
  for (const auto& [grant, cause] : cases) {
    auto sent = upload_to_store(client, grant, bytes_of("a"));
    ASSERT_FALSE(sent) << cause;
    ASSERT_TRUE(sent.error().get<ApiClientError::Unreachable>()) << sent.error().message();
    EXPECT_NE(sent.error().message().find(cause), std::string::npos) << sent.error().message();
  }
  // The last two grants point at the live server, so a count of 0 proves they were refused before
  // anything was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(StorageTransfer, GrantHeadersThatTouchTheFramingAreRefusedBeforeSending) {
  server.always(Reply::text(200, "text/plain", ""));
  // These headers decide how the message is framed, how the connection is used or which host is
  // addressed, and the client sets them itself. A granted Content-Length of 3 with a body of 10
  // bytes, for example, would leave 7 bytes to be read as the start of another request. The mixed
  // spelling shows that case does not matter.
  const std::pair<const char*, const char*> headers[] = {
      {"Content-Length", "3"}, {"transfer-encoding", "chunked"}, {"Expect", "100-continue"},
      {"CONNECTION", "close"}, {"Host", "elsewhere.example"},
  };
  for (const auto& [name, value] : headers) {
    // An allowed header stands first, so one forbidden name among valid ones is enough to refuse
    // the grant.
    HeaderPairs pairs{{{"content-type", "application/octet-stream"}, {name, value}}};
    auto sent = upload_to_store(client, upload_grant("PUT", pairs), bytes_of("0123456789"));
    ASSERT_FALSE(sent) << name;
    ASSERT_TRUE(sent.error().get<ApiClientError::Unreachable>()) << sent.error().message();
    // The message repeats the name in the spelling of the grant.
    EXPECT_NE(sent.error().message().find(std::string("the header ") + name + " may not be set"),
              std::string::npos)
        << sent.error().message();
    // The same rule holds for downloads, where the headers come from the DownloadUrl.
    DownloadUrl grant = download_grant(1);
    grant.headers = pairs;
    EXPECT_FALSE(download_package(client, grant)) << name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(StorageTransfer, ARedirectToAnotherOriginGetsNoGrantHeader) {
  // Another host of the loopback interface, and another port of this one.
  HttpTestServer other_host({.address = "127.0.0.2", .tls = {}});
  // An origin is scheme, host and port together, so a second server on the same address with
  // another port counts as a different origin.
  HttpTestServer other_port;
  for (auto* s : {&other_host, &other_port}) {
    s->always(Reply::text(200, "application/octet-stream", "12345"));
  }
  server.on("PUT", "/same", redirect("/final"));
  server.on("PUT", "/final", [](const auto&) { return Reply::text(200, "text/plain", ""); });
  server.on("PUT", "/host", redirect(other_host.base_url() + "/final?X-Sig=2"));
  server.on("GET", "/host", redirect(other_host.base_url() + "/final?X-Sig=2"));
  server.on("PUT", "/port", redirect(other_port.base_url() + "/final"));
  // Stands for a credential in the grant. It may follow a redirect within the origin it was issued
  // for, but must not be handed to another one.
  const HeaderPairs grant_headers{{{"x-amz-security-token", "grant-secret"}}};
  auto grant_to = [&](const char* path) {
    return UploadUrlResponse{server.base_url() + path, "PUT", grant_headers, "k", "e"};
  };

  // On its own origin the grant's headers go along.
  ASSERT_TRUE(upload_to_store(client, grant_to("/same"), bytes_of("abc")));
  EXPECT_EQ(server.requests().back().header("x-amz-security-token"), "grant-secret");

  const std::pair<const char*, HttpTestServer*> elsewhere[] = {{"/host", &other_host},
                                                               {"/port", &other_port}};
  for (const auto& [path, there] : elsewhere) {
    auto sent = upload_to_store(client, grant_to(path), bytes_of("abc"));
    ASSERT_TRUE(sent) << path << ": " << sent.error().message();
    // Each of the other servers counts its own requests, so index 0 is the redirected upload in
    // both rounds.
    auto got = there->wait_request(0);
    EXPECT_EQ(got.method, "PUT") << path;
    EXPECT_EQ(got.body, "abc") << path;
    EXPECT_FALSE(got.header("x-amz-security-token")) << path;
  }
  DownloadUrl download{server.base_url() + "/host", "GET", grant_headers, 5, "ab", "e"};
  auto pkg = download_package(client, download);
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(*pkg, bytes_of("12345"));
  // Index 1 because the upload in the loop was this server's first request. Downloads must drop
  // the grant's headers on the way just as uploads do.
  EXPECT_FALSE(other_host.wait_request(1).header("x-amz-security-token"));
}

TEST_F(StorageTransfer, PackageDownload) {
  auto body = pattern(100000);
  Reply ok = Reply::text(200, "application/octet-stream", std::string(body.begin(), body.end()));
  ok.headers.emplace_back("x-ignored", "1");
  server.always(ok);
  ProgressLog log;
  // The grant's method is empty here, so the download falls back to GET, while a granted POST
  // further down is used as given.
  auto got = download_package(client, download_grant(100000, ""), log.callback());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, body);
  auto req = server.wait_request(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_FALSE(req.header("authorization"));
  EXPECT_FALSE(req.header("x-tdw-client"));
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back(), std::make_pair(std::uint64_t{100000}, std::uint64_t{100000}));

  // Without a length the progress total is the grant's size.
  Reply chunked = ok;
  // Chunked framing declares no length, so the 10000 missing bytes cannot be noticed from the
  // headers. The size is compared with the grant once the body has ended.
  chunked.framing = Reply::Framing::chunked;
  chunked.chunk_size = 30000;
  chunked.body = std::string(90000, 'c');
  server.always(chunked);
  ProgressLog short_log;
  auto short_pkg = download_package(client, download_grant(100000, "POST"), short_log.callback());
  EXPECT_EQ(server.wait_request(1).method, "POST");
  ASSERT_FALSE(short_pkg);
  EXPECT_EQ(short_pkg.error().message(),
            "unexpected answer 200 from " + shown() +
                ": the package is 90000 bytes, the platform announced 100000");
  ASSERT_FALSE(short_log.calls.empty());
  // The total is the grant's 100000 while the count stops at the 90000 that came, so a last call
  // with done below total is possible.
  EXPECT_EQ(short_log.calls.back(), std::make_pair(std::uint64_t{90000}, std::uint64_t{100000}));
}

// The digest fed while downloading is that of the body kept, with a declared length and without,
// across the buffer's growth past its first MiB.
TEST_F(StorageTransfer, PackageDownloadHashesWhatItKeeps) {
  // 3 MiB are 48 chunks of 65536, and the 5 bytes more make the last chunk a short one.
  const auto body = pattern(3 * 1024 * 1024 + 5);
  const std::string text(body.begin(), body.end());
  Reply sized = Reply::text(200, "application/octet-stream", text);
  Reply streamed = sized;
  streamed.framing = Reply::Framing::chunked;
  streamed.chunk_size = 65536;
  for (const Reply& reply : {sized, streamed}) {
    server.always(reply);
    sha256::Hasher digest;
    auto got = download_package(client, download_grant(static_cast<std::int64_t>(body.size())), {},
                                &digest);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, body);
    // The digest is finished after the download has returned and must equal one taken over the
    // whole text at once.
    EXPECT_EQ(digest.finish_hex(), sha256::hex(text));
  }
}

// The flags of the mapping that holds `at` (the VmFlags line of /proc/self/smaps), "" when none.
std::string mapping_flags(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<std::uintptr_t>(at);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // A mapping starts with a line like "7f00-7f20 rw-p ...", with a dash before the first space
    // and no colon before it. The lines that describe the mapping, like "Size: 4 kB", have a colon
    // before the first space and so fail the test.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      const auto from = std::stoull(line.substr(0, dash), nullptr, 16);
      const auto to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      // The end address is the first one past the mapping, hence the strict comparison. Each new
      // mapping line sets the flag again, so it is true just for the lines that belong to the
      // mapping sought.
      inside = from <= where && where < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      // Cutting off the 8 characters of "VmFlags:" leaves a leading space, and one is added at the
      // end. Every flag then stands between spaces and can be searched as a whole word, such as "
      // hg ".
      return line.substr(8) + " ";
    }
  }
  return "";
}

// A package's buffer of 2 MiB or more is a mapping of its own, aligned to 2 MiB and marked for the
// kernel's huge pages where it has them, so that a fresh buffer faults in 2 MiB at a time rather
// than 4 KiB; a smaller one is heap memory as before. Either holds exactly the bytes that came.
TEST_F(StorageTransfer, PackageBufferTakesLargePages) {
  // One size above the 2 MiB limit and one below. The odd 5 bytes show that the buffer's size is
  // that of the content and is not rounded up to whole pages.
  for (std::size_t size : {std::size_t{3 * 1024 * 1024 + 5}, std::size_t{100000}}) {
    const auto body = pattern(size);
    server.always(
        Reply::text(200, "application/octet-stream", std::string(body.begin(), body.end())));
    auto got = download_package(client, download_grant(static_cast<std::int64_t>(size)));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, body);
    const bool large = size >= 2 * 1024 * 1024;
    const auto at = reinterpret_cast<std::uintptr_t>(got->data());
    if (large) {
      EXPECT_EQ(at % (2 * 1024 * 1024), 0u) << size;
      // The hg flag exists only for kernels with transparent huge pages, so it is asked for just
      // where the system has the setting. The alignment is required in either case.
      if (fs::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_NE(mapping_flags(got->data()).find(" hg "), std::string::npos)
            << mapping_flags(got->data());
      }
    }
    // A copy is a buffer of the same kind, and equal.
    const PackageBytes copy = *got;
    EXPECT_EQ(copy, body);
    if (large) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % (2 * 1024 * 1024), 0u);
    }
  }
}

// A package of several MiB fed to the digests while it downloads, as the check-out does: what the
// scans of its entries took on their threads (sized or streamed) is right, for the verify proves
// the intact package with it, and a byte damaged on the way refuses the package.
TEST_F(StorageTransfer, PackageDownloadDigestsItsEntriesAsTheyArrive) {
  TempDir dir;
  const std::string uuid = "0123456789abcdef01234567";
  // Six files of about 700 KiB make a package of several MiB. Since pattern() gives equal
  // beginnings, the first byte and the length are varied to keep the files distinct.
  for (int i = 0; i < 6; ++i) {
    auto content = pattern(700 * 1024 + static_cast<std::size_t>(i));
    content[0] = static_cast<std::uint8_t>('0' + i);
    std::filesystem::create_directories(dir.path / uuid);
    std::ofstream(dir.path / uuid / ("f" + std::to_string(i)), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
  }
  registry::RegistryBlock block;
  block.uuid = uuid;
  block.reg = "N650TW";
  block.msn = 6001;
  block.states = {registry::StateEntry{
      0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, 8.5, 400}}};
  std::vector<std::uint8_t> intact;
  auto built = package::build_package(dir.path, block, "tdw-client 0.1.0", intact);
  ASSERT_TRUE(built) << built.error().message();
  // The size stays the same and one bit changes, so size checks cannot find the damage and the CRC
  // has to.
  auto damaged = intact;
  damaged[damaged.size() / 2] ^= 0x01;  // in the data of a file near the middle

  for (const bool chunked : {false, true}) {
    // The intact and the damaged package each go through with a declared length and without one.
    for (const auto* bytes : {&intact, &damaged}) {
      Reply reply =
          Reply::text(200, "application/octet-stream", std::string(bytes->begin(), bytes->end()));
      if (chunked) {
        reply.framing = Reply::Framing::chunked;
        reply.chunk_size = 65536;
      }
      server.always(reply);
      sha256::Hasher digest;
      package::EntryScan crcs(package::EntryScan::What::crc);
      package::EntryScan shas(package::EntryScan::What::sha256);
      // The digests are passed as pointers and fed during the download, so the hasher and both
      // scans must live until it returns and are finished afterwards.
      auto got = download_package(client, download_grant(static_cast<std::int64_t>(bytes->size())),
                                  {}, PackageDigests{&digest, &crcs, &shas});
      // The damaged package downloads successfully as well: the transfer checks the size, and the
      // contents are left to verify_package.
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_EQ(*got, *bytes);
      const std::string sha = digest.finish_hex();
      // This is the digest of the bytes that came, damaged or not. The damaged package therefore
      // matches its own digest, and its refusal below has to come from the CRC of an entry.
      EXPECT_EQ(sha, package::sha256_file(std::span<const std::uint8_t>(*bytes)));
      // The download waits for the package's digest, not for the scans: they may end short of
      // the last entry, and the verify reads what they left.
      const auto entries = package::join_digests(crcs.finish(), shas.finish());
      auto verified = package::verify_package(*got, package::package_limit, sha, entries);
      if (bytes == &intact) {
        EXPECT_TRUE(verified) << verified.error().message();
      } else {
        ASSERT_FALSE(verified) << chunked;
        EXPECT_EQ(verified.error().message(), "CRC error") << chunked;
      }
    }
  }
}

TEST_F(StorageTransfer, PackageSizeChecks) {
  struct Case {
    std::int64_t bytes;
    Reply reply;
    std::uint16_t status;
    std::string text;  // empty: success
  };
  // Declares a length that the reply's body does not have, to show that the announced length alone
  // is enough for a refusal.
  auto with_length = [](Reply r, std::size_t n) {
    r.content_length = n;
    return r;
  };
  // Takes the declared length away, so that an oversized body has to be noticed while it is being
  // read.
  auto streamed = [](Reply r) {
    r.framing = Reply::Framing::chunked;
    r.chunk_size = 65536;
    return r;
  };
  const std::string two_mib(2 * 1024 * 1024, 'e');
  // A negative grant counts as 0: an empty answer succeeds and a single byte is too many. The
  // limit applies with a declared length and with chunks alike. An error page has its own limit of
  // 1048576 bytes, so the 2 MiB page is refused although the grant would allow 8 MiB.
  std::vector<Case> cases = {
      {-5, Reply::text(200, "application/octet-stream", ""), 200, ""},
      {-5, Reply::text(200, "application/octet-stream", "x"), 200,
       "the store answers with 1 bytes, more than the 0 expected"},
      {3, Reply::text(200, "application/octet-stream", "abcd"), 200,
       "the store answers with 4 bytes, more than the 3 expected"},
      {3, streamed(Reply::text(200, "application/octet-stream", "abcd")), 200,
       "the store answers with 4 bytes, more than the 3 expected"},
      {-5, Reply::text(200, "application/octet-stream", "ab"), 200,
       "the store answers with 2 bytes, more than the 0 expected"},
      // A refusal reports its own status, and its page is held to 1 MiB, not to the grant's size.
      {3, Reply::text(500, "text/plain", "storage is down"), 500, "storage is down"},
      {8 * 1024 * 1024, Reply::text(500, "text/plain", two_mib), 500,
       "the store answers with 2097152 bytes, more than the 1048576 expected"},
      {8 * 1024 * 1024, with_length(Reply::text(500, "text/plain", ""), 2 * 1024 * 1024), 500,
       "the store answers with 2097152 bytes, more than the 1048576 expected"},
  };
  for (auto& c : cases) {
    server.always(c.reply);
    auto got = download_package(client, download_grant(c.bytes));
    if (c.text.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    const auto& e = unexpected(got.error());
    EXPECT_EQ(e.status, c.status) << c.text;
    EXPECT_EQ(e.url, shown());
    EXPECT_EQ(e.text, c.text);
  }
  // Streamed past 1 MiB: refused at the chunk that passes it.
  server.always(streamed(Reply::text(500, "text/plain", two_mib)));
  auto got = download_package(client, download_grant(8 * 1024 * 1024));
  ASSERT_FALSE(got);
  // The count depends on how the bytes arrive, so just its beginning is compared. Counts from
  // 1048577 to 1099999 begin with 10, while the full 2097152 would not, which shows that reading
  // stopped soon after the limit.
  const auto& e = unexpected(got.error());
  EXPECT_EQ(e.status, 500);
  EXPECT_TRUE(e.text.starts_with("the store answers with 10")) << e.text;
  EXPECT_TRUE(e.text.ends_with(" bytes, more than the 1048576 expected")) << e.text;
}

TEST_F(StorageTransfer, FileDownloadHashesWhatItWrites) {
  TempDir dir;
  auto body = pattern(50000);
  std::string text(body.begin(), body.end());
  server.always(Reply::text(200, "application/zip", text));
  ProgressLog log;
  fs::path file = dir.path / "livery.zip";
  auto digest = download_to_file(client, url(), {{{"x-a", "1"}}}, file, 50000, log.callback());
  ASSERT_TRUE(digest) << digest.error().message();
  // The returned digest is taken from the bytes received, and the next line shows that the file
  // holds the same bytes.
  EXPECT_EQ(*digest, sha256::hex(text));
  EXPECT_EQ(read_file(file), text);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back(), std::make_pair(std::uint64_t{50000}, std::uint64_t{50000}));
  auto req = server.wait_request(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("x-a"), "1");
  EXPECT_FALSE(req.header("authorization"));
  // umask() can be read only by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the new file is expected to have 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0666 & ~mask));

  // Expected 0 from an empty answer: an empty file and the digest of nothing.
  server.always(Reply::text(200, "application/zip", ""));
  // Although no byte arrives, the file must be created, so that success means the same thing for
  // an empty download.
  auto empty = download_to_file(client, url(), {}, dir.path / "empty", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(fs::exists(dir.path / "empty"));
  EXPECT_EQ(fs::file_size(dir.path / "empty"), 0u);
}

TEST_F(StorageTransfer, FileDownloadSizeChecks) {
  TempDir dir;
  // Pieces of 5 bytes let a body run past the expected size after part of it has already been
  // written.
  auto chunked = [](std::string body) {
    Reply r = Reply::text(200, "application/zip", std::move(body));
    r.framing = Reply::Framing::chunked;
    r.chunk_size = 5;
    return r;
  };
  // The body ends when the connection closes, so too few bytes are no framing error and have to be
  // found by counting.
  auto until_close = [](std::string body) {
    Reply r = Reply::text(200, "application/zip", std::move(body));
    r.framing = Reply::Framing::until_close;
    return r;
  };
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t expected;
    std::string text;
    std::optional<std::string> left;  // what the file holds afterwards; none: not created
  };
  // The point at which the mismatch is seen decides what is left on disk. A wrong declared length
  // is refused before the file is created. Without one, writing starts: of 12 bytes sent for 10
  // expected, the two chunks that fit stay and the third is refused, and a body that ends after 8
  // bytes leaves those 8. The caller has to deal with such a partial file.
  std::vector<Case> cases = {
      {"announced short", Reply::text(200, "application/zip", "0123456789"), 11,
       "the store answers with 10 bytes, the platform announced 11", std::nullopt},
      {"announced long", Reply::text(200, "application/zip", "0123456789"), 9,
       "the store answers with 10 bytes, the platform announced 9", std::nullopt},
      {"sends more", chunked("0123456789ab"), 10,
       "the store sends more than the 10 bytes announced", "0123456789"},
      {"sends less", until_close("01234567"), 10,
       "the download is 8 bytes, the platform announced 10", "01234567"},
      {"expected 0", chunked("x"), 0, "the store sends more than the 0 bytes announced", ""},
  };
  for (auto& c : cases) {
    server.always(c.reply);
    fs::path file = dir.path / c.name;
    auto got = download_to_file(client, url(), {}, file, c.expected);
    ASSERT_FALSE(got) << c.name;
    const auto& e = unexpected(got.error());
    EXPECT_EQ(e.status, 200) << c.name;
    EXPECT_EQ(e.url, shown()) << c.name;
    EXPECT_EQ(e.text, c.text) << c.name;
    // Existence is checked apart from the content, because an empty file and a missing one read
    // the same through read_file().
    EXPECT_EQ(fs::exists(file), c.left.has_value()) << c.name;
    if (c.left) {
      EXPECT_EQ(read_file(file), *c.left) << c.name;
    }
  }
  // A wrong announced length leaves a file already there as it was.
  fs::path kept = dir.path / "kept";
  std::ofstream(kept) << "old";
  server.always(Reply::text(200, "application/zip", "0123456789"));
  ASSERT_FALSE(download_to_file(client, url(), {}, kept, 11));
  EXPECT_EQ(read_file(kept), "old");
  // A file that cannot be created names the path.
  fs::path nowhere = dir.path / "missing" / "f";
  auto got = download_to_file(client, url(), {}, nowhere, 10);
  ASSERT_FALSE(got);
  // A local failure uses the same kind of error, with status 0 and the file's path where the URL
  // would stand.
  EXPECT_EQ(got.error().message(), "unexpected answer 0 from " + nowhere.string() +
                                       ": No such file or directory (os error 2)");
}

// The stand-in platform's store takes what the program sends and refuses a wrong size.
TEST(StorageAgainstStandIn, GrantUploadAndRefusal) {
  standin::Options options;
  // Alice owns the one airframe, so she can lease it, and an upload grant is asked for with that
  // lease's token.
  options.seed = standin::Json::parse(R"({
    "members": [{"id": "u-alice", "handle": "alice", "token": "alice-token"}],
    "airframes": [{"id": "af-1", "owner": "u-alice", "visibility": "public",
                   "join_policy": "open",
                   "identity": {"hs_uuid": "aaaaaaaaaaaaaaaaaaaaaaaa", "reg": "C-GAAA",
                                "msn": 6001, "cl650_version": "1.8.2"}}]
  })");
  standin::Platform platform(options);
  ASSERT_TRUE(platform.start());
  auto client = new_client(platform.url(), std::string("alice-token"));
  ASSERT_TRUE(client);
  auto lease = request_lease(*client, "af-1");
  ASSERT_TRUE(lease) << lease.error().message();
  ASSERT_TRUE(lease->token);

  auto content = pattern(300000);
  // The size announced here is bound to the grant, and the store holds the upload to it.
  auto grant = version_upload_url(*client, "af-1", {*lease->token, 300000});
  ASSERT_TRUE(grant) << grant.error().message();
  ProgressLog log;
  auto sent = upload_to_store(*client, *grant, content, log.callback());
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(log.calls.back(), std::make_pair(std::uint64_t{300000}, std::uint64_t{300000}));
  // The store files the object under the grant's key, so size and digest are checked on the
  // receiving side and not taken from the client.
  auto object = platform.state()["objects"][grant->s3_key];
  EXPECT_EQ(object["bytes"], 300000);
  EXPECT_EQ(object["sha256"], sha256::hex(std::string_view(
                                  reinterpret_cast<const char*>(content.data()), content.size())));

  // A grant for 5 bytes is used with a body of 3. The transfer itself is well formed, so the
  // refusal comes from the store with a 400.
  auto other = version_upload_url(*client, "af-1", {*lease->token, 5});
  ASSERT_TRUE(other);
  auto wrong = upload_to_store(*client, *other, bytes_of("abc"));
  ASSERT_FALSE(wrong);
  const auto& e = unexpected(wrong.error());
  EXPECT_EQ(e.status, 400);
  // The store's text is passed on as it came, including the line break at its end.
  EXPECT_EQ(e.text, "the body is 3 bytes, the grant is for 5\n");
}

}  // namespace
}  // namespace tdw::api
