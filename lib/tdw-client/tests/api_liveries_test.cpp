/*
 * Checks sharing and installing liveries, from single JSON records up to a complete transfer. The
 * first tests fix what the records accept and write, how the request builders cap large numbers,
 * and which paths, headers and errors the calls produce against canned answers. The last test runs
 * the whole chain on a seeded platform: pack a folder, obtain an upload grant, send the file,
 * commit it, then fetch a download grant, download and unpack. Each step there feeds the next,
 * since the commit needs the grant's key and the pack's digest, size and file count, so the order
 * cannot change.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/liveries.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/livery/livery.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

// The required keys of a LiverySummary, without the closing brace.
const std::string kSummaryHead =
    R"({"name":"Club","bytes":300000,"sha256":"ab","created_at":"2026-01-02T03:04:05Z")";

TEST(LiverySummaryRecord, DefaultsAndWrittenForm) {
  // Only the four required keys are present, so every other value checked here is a default.
  auto bare = json::read<LiverySummary>(kSummaryHead + "}");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->files, 0);
  EXPECT_FALSE(bare->uploaded_by);
  EXPECT_FALSE(bare->rights_confirmed);
  // Defaults of 0 and false are written out, but an absent uploader leaves no key.
  EXPECT_EQ(json::write_compact(*bare),
            R"({"name":"Club","bytes":300000,"sha256":"ab","files":0,)"
            R"("created_at":"2026-01-02T03:04:05Z","rights_confirmed":false})");

  // Keys in any order on reading, the writer's order on writing; unknown keys dropped.
  auto full = json::read<LiverySummary>(
      R"({"rights_confirmed":true,"x":[1],"created_at":"c","uploaded_by":{"id":"m1","handle":"ann",)"
      R"("avatar_url":"http://a/p.png"},"files":-2147483648,"sha256":"ff","bytes":-1,"name":"N"})");
  ASSERT_TRUE(full) << full.error().message();
  // The limits hold on both ways: -2147483648 is the lowest signed 32-bit value, and a negative
  // byte count passes unchanged. In the uploader, the missing name and display_name come out as
  // empty strings.
  EXPECT_EQ(json::write_compact(*full),
            R"({"name":"N","bytes":-1,"sha256":"ff","files":-2147483648,"uploaded_by":{"id":"m1",)"
            R"("handle":"ann","name":"","display_name":"","avatar_url":"http://a/p.png"},)"
            R"("created_at":"c","rights_confirmed":true})");

  // For the uploader, null means the same as leaving the key out; the refusals below show that
  // files and rights_confirmed do not allow this.
  auto null_uploader = json::read<LiverySummary>(kSummaryHead + R"(,"uploaded_by":null})");
  ASSERT_TRUE(null_uploader);
  EXPECT_FALSE(null_uploader->uploaded_by);
}

TEST(LiverySummaryRecord, Refusals) {
  // The head is valid when simply closed, so each refusal comes from its tail. 2147483648 and
  // -2147483649 are each one step outside the signed 32-bit range, and 3.0 is refused although its
  // value is whole.
  const char* tails[] = {
      R"(,"rights_confirmed":null})",  R"(,"files":null})", R"(,"files":2147483648})",
      R"(,"files":-2147483649})",      R"(,"files":3.0})",
      R"(,"uploaded_by":{"id":"m"}})",  // a UserRef without its handle
      R"(,"name":"again"})",            // a key given twice
      R"(,"rights_confirmed":"yes"})",
  };
  for (const char* tail : tails) {
    EXPECT_FALSE(json::read<LiverySummary>(kSummaryHead + tail)) << tail;
  }
  // These bodies are spelled out in full because the fault lies in a required key, which the
  // shared head would already supply correctly.
  const char* bodies[] = {
      R"({"bytes":1,"sha256":"ab","created_at":"c"})",                // no name
      R"({"name":"n","bytes":null,"sha256":"ab","created_at":"c"})",  // null required
      R"({"name":"n","bytes":1e3,"sha256":"ab","created_at":"c"})",
      R"({"name":"n","bytes":9223372036854775808,"sha256":"ab","created_at":"c"})",
      R"({"name":"n","bytes":1,"sha256":"ab"})",  // no created_at
  };
  for (const char* body : bodies) EXPECT_FALSE(json::read<LiverySummary>(body)) << body;
  auto not_object = json::read<LiverySummary>(R"("text")");
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().message().find("struct LiverySummary"), std::string::npos);
}

TEST(LiveryDownloadRecord, ReadsTheGrant) {
  auto grant = json::read<LiveryDownload>(
      R"({"name":"Club","url":"http://127.0.0.1/s/1?sig=x","method":"POST","bytes":-1,)"
      R"("sha256":"ab","expires_at":"e","extra":true})");
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->method, "POST");  // kept, though the download always uses GET
  EXPECT_TRUE(grant->headers.pairs.empty());
  EXPECT_EQ(grant->bytes, -1);
  // A negative size becomes 0 instead of wrapping round to a huge unsigned number; 12 passes
  // through as 12.
  EXPECT_EQ(expected_size(*grant), 0u);
  grant->bytes = 12;
  EXPECT_EQ(expected_size(*grant), 12u);

  // Headers are an ordered list of pairs and not a map, so a repeated name keeps both values in
  // their given order.
  auto with_headers = json::read<LiveryDownload>(
      R"({"name":"n","url":"u","method":"GET","headers":[["x-a","1"],["x-a","2"]],"bytes":1,)"
      R"("sha256":"ab","expires_at":"e"})");
  ASSERT_TRUE(with_headers);
  ASSERT_EQ(with_headers->headers.pairs.size(), 2u);
  EXPECT_EQ(with_headers->headers.pairs[1], (std::pair<std::string, std::string>("x-a", "2")));

  // Missing headers are accepted above, but null is refused, and so is the object form {"a":"b"}.
  // The others each lack a required key or give one the wrong kind of value.
  const char* refused[] = {
      R"({"name":"n","url":"u","method":"GET","headers":null,"bytes":1,"sha256":"a","expires_at":"e"})",
      R"({"name":"n","url":"u","method":"GET","headers":{"a":"b"},"bytes":1,"sha256":"a","expires_at":"e"})",
      R"({"name":"n","url":"u","method":"GET","bytes":1,"expires_at":"e"})",
      R"({"url":"u","method":"GET","bytes":1,"sha256":"a","expires_at":"e"})",
      R"({"name":"n","url":"u","method":null,"bytes":1,"sha256":"a","expires_at":"e"})",
      R"({"name":"n","url":"u","method":"GET","bytes":1.5,"sha256":"a","expires_at":"e"})",
  };
  for (const char* body : refused) EXPECT_FALSE(json::read<LiveryDownload>(body)) << body;
}

TEST(LiveryRequestBodies, KeyOrderAndCaps) {
  // Sizes are unsigned in the program but go out within the signed 64-bit range, so
  // 18446744073709551615 must be capped at 9223372036854775807.
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  struct UploadCase {
    LiveryUploadUrlRequest request;
    const char* body;
  };
  // Quotes in the name are escaped and a size of 0 is sent as it is; only the largest value is
  // altered by the cap.
  const UploadCase uploads[] = {
      {livery_upload_request("Club \"blue\"", 300000),
       R"({"name":"Club \"blue\"","bytes":300000})"},
      {livery_upload_request("n", 0), R"({"name":"n","bytes":0})"},
      {livery_upload_request("n", u64_max), R"({"name":"n","bytes":9223372036854775807})"},
  };
  for (const auto& c : uploads) EXPECT_EQ(json::write_compact(c.request), c.body);

  struct CommitCase {
    LiveryCommitRequest request;
    const char* body;
  };
  // The file count has its own, smaller cap: 2147483648 becomes 2147483647, while 2147483647
  // itself is unchanged. The builder sets rights_confirmed to true without being given it, and an
  // empty digest is written as an empty string.
  const CommitCase commits[] = {
      {livery_commit_request("livery/af1/k.zip", "ab01", 300000, 12, "Club"),
       R"({"s3_key":"livery/af1/k.zip","sha256":"ab01","bytes":300000,"files":12,"name":"Club",)"
       R"("rights_confirmed":true})"},
      {livery_commit_request("k", "", u64_max, 2147483648ULL, "n"),
       R"({"s3_key":"k","sha256":"","bytes":9223372036854775807,"files":2147483647,"name":"n",)"
       R"("rights_confirmed":true})"},
      {livery_commit_request("k", "s", 1, 2147483647, "n"),
       R"({"s3_key":"k","sha256":"s","bytes":1,"files":2147483647,"name":"n","rights_confirmed":true})"},
  };
  for (const auto& c : commits) EXPECT_EQ(json::write_compact(c.request), c.body);
}

TEST(LiveryCalls, PathsMethodsAndBodies) {
  HttpTestServer server;
  // The airframe id is escaped byte by byte as one path segment: the slash becomes %2F, the space
  // %20, and the two UTF-8 bytes of the accented letter %C3%A9. An unescaped slash would split the
  // id into two segments and miss these routes.
  server.on("GET", "/api/v1/airframes/a%2Fb%20%C3%A9/livery/download-url", [](const auto&) {
    return Reply::json(200, R"({"name":"Club","url":"http://127.0.0.1:1/s","method":"GET",)"
                            R"("bytes":5,"sha256":"ab","expires_at":"e"})");
  });
  server.on("POST", "/api/v1/airframes/a%2Fb%20%C3%A9/livery/upload-url", [](const auto&) {
    return Reply::json(200, R"({"url":"http://127.0.0.1:1/s","method":"PUT",)"
                            R"("headers":[["content-type","application/zip"]],)"
                            R"("s3_key":"livery/k","expires_at":"e"})");
  });
  server.on("POST", "/api/v1/airframes/a%2Fb%20%C3%A9/livery", [](const auto&) {
    return Reply::json(201, kSummaryHead + R"(,"files":3,"rights_confirmed":true})");
  });
  auto client = client_for(server);
  const std::string id = "a/b \xC3\xA9";

  auto down = livery_download_url(client, id);
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(down->name, "Club");
  auto grant = livery_upload_url(client, id, livery_upload_request("Club", 300000));
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->s3_key, "livery/k");
  ASSERT_EQ(grant->headers.pairs.size(), 1u);
  // The storage key comes from the upload grant, so the commit can only be built once that grant
  // has been read. Its answer has status 201, which counts as success just like 200.
  auto shared =
      commit_livery(client, id, livery_commit_request(grant->s3_key, "ab", 300000, 3, "Club"));
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(shared->files, 3);
  EXPECT_TRUE(shared->rights_confirmed);

  auto reqs = server.requests();
  // The calls run one after another, so the recorded requests can be checked by position: download
  // grant, upload grant, commit.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].header("content-type"));
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, R"({"name":"Club","bytes":300000})");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].body,
            R"({"s3_key":"livery/k","sha256":"ab","bytes":300000,"files":3,"name":"Club",)"
            R"("rights_confirmed":true})");
  // Starts at 1 because request 0 is the GET, which has no body and must not carry a content type.
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].header("content-type"), "application/json");
  }
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
    EXPECT_EQ(r.header("x-tdw-client"), "tdw-client/0.1.0");
  }
}

TEST(LiveryCalls, RefusalsAndUnreadableAnswers) {
  struct Case {
    Reply reply;
    const char* message;  // the display text, with {url} for the request's URL
  };
  // A readable error body gives a message built from its code and text, with 401 worded as not
  // signed in; an HTML body gives the raw answer and the URL. A null message marks a 200 answer
  // that cannot be read, either empty or without expires_at, and the error's fields are checked
  // instead of its text.
  const Case cases[] = {
      {Reply::json(404, R"({"error":{"code":"not_found","message":"no livery is shared"}})"),
       "404 (not_found): no livery is shared"},
      {Reply::json(401, R"({"error":{"code":"unauthenticated","message":"sign in"}})"),
       "not signed in: sign in"},
      {Reply::json(403, "<html>no</html>"), "unexpected answer 403 from {url}: <html>no</html>"},
      {Reply::json(200, ""), nullptr},
      {Reply::json(200, R"({"name":"n","url":"u","method":"GET","bytes":1,"sha256":"a"})"),
       nullptr},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.always(c.reply);
    auto client = client_for(server);
    auto answer = livery_download_url(client, "af1");
    ASSERT_FALSE(answer);
    const std::string url = server.base_url() + "/api/v1/airframes/af1/livery/download-url";
    if (c.message) {
      std::string expected = c.message;
      // The server's address is known only at run time, so the URL is filled in here; 5 is the
      // length of "{url}".
      if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
      EXPECT_EQ(answer.error().message(), expected);
    } else {
      const auto* unexpected = answer.error().get<ApiClientError::UnexpectedAnswer>();
      ASSERT_TRUE(unexpected) << answer.error().message();
      EXPECT_EQ(unexpected->status, 200);
      EXPECT_EQ(unexpected->url, url);
    }
  }

  HttpTestServer server;
  // A success status does not help if the record is unreadable: the null rights_confirmed turns
  // this 201 into an UnexpectedAnswer.
  server.always(Reply::json(201, kSummaryHead + R"(,"rights_confirmed":null})"));
  auto client = client_for(server);
  auto shared = commit_livery(client, "af1", livery_commit_request("k", "s", 1, 1, "n"));
  ASSERT_FALSE(shared);
  EXPECT_TRUE(shared.error().get<ApiClientError::UnexpectedAnswer>());
}

namespace fs = std::filesystem;

// The member order matters: members are initialised in the order they are declared, and path is
// taken from owner, so owner must come first.
struct TempDir {
  tdw::testing::TempDir owner{"tdw-liveries"};
  fs::path path = owner.path();
};

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read straight after. Binary mode keeps the bytes exactly as given.
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened yields an empty string, so a missing file shows up as a failed
  // comparison with the expected content.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Collects the progress reports of one transfer. The lock covers the appends in case they come
// from another thread; the test reads the list without it, but only after the transfer call has
// returned.
struct ProgressLog {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  TransferProgress callback() {
    // The function keeps a bare pointer to this log, so the log must outlive every copy of the
    // callback that may still be called.
    return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
        [this](std::uint64_t done, std::uint64_t total) {
          std::lock_guard lock(mu);
          calls.emplace_back(done, total);
        });
  }
};

// The owner shares a livery folder and a member installs it, through the stand-in platform.
TEST(LiveriesAgainstStandIn, ShareThenInstall) {
  standin::Options options;
  // The seed sets up two members and one airframe, owned by u-ann and with u-bo as a pilot. The
  // tokens must match those given to the two clients below, because they decide which member a
  // request acts for.
  options.seed = standin::Json::parse(R"({
    "members": [{"id": "u-ann", "handle": "ann", "token": "ann-token"},
                {"id": "u-bo", "handle": "bo", "token": "bo-token"}],
    "airframes": [{"id": "af-1", "owner": "u-ann", "visibility": "public", "join_policy": "open",
                   "members": [{"id": "u-bo", "role": "pilot"}],
                   "identity": {"hs_uuid": "aaaaaaaaaaaaaaaaaaaaaaaa", "reg": "C-GAAA",
                                "msn": 6001, "cl650_version": "1.8.2"}}]
  })");
  standin::Platform platform(options);
  ASSERT_TRUE(platform.start());
  auto owner = new_client(platform.url(), std::string("ann-token"));
  auto pilot = new_client(platform.url(), std::string("bo-token"));
  ASSERT_TRUE(owner && pilot);

  TempDir dir;
  const fs::path sharer = dir.path / "sharer";
  std::string big(300000, 'x');
  // Multiplying by 131 alone would repeat every 256 bytes. The shifted index changes the pattern
  // every 512 bytes: byte 0 is 0, while byte 512 is 0 ^ 1 = 1, so blocks that are lost or swapped
  // in transfer can show up in the final comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  write_file(sharer / "liveries" / "Club" / "paint.dds", big);
  write_file(sharer / "liveries" / "Club" / "objects" / "tail.obj", "tail\n");

  // Sharing: pack, grant, stream the file up, commit.
  const fs::path zip = dir.path / "share.zip";
  auto packed = livery::pack_livery_file(zip, sharer, "Club");
  ASSERT_TRUE(packed) << livery::fmt_livery_error(packed.error());
  // The pilot sends the same request that the owner sends next, so the 403 comes from who is
  // asking and not from the name or size.
  auto refused =
      livery_upload_url(*pilot, "af-1", livery_upload_request("Club", packed->zip_bytes));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 403);
  auto grant = livery_upload_url(*owner, "af-1", livery_upload_request("Club", packed->zip_bytes));
  ASSERT_TRUE(grant) << grant.error().message();
  // The test owns this descriptor: the upload reads from it, and it is closed before the result is
  // asserted, since a failing ASSERT returns from the test at once and would leave it open.
  int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ProgressLog up;
  auto sent = upload_file_to_store(*owner, *grant, fd, packed->zip_bytes, up.callback());
  ::close(fd);
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_FALSE(up.calls.empty());
  // Only the last report is fixed, with done equal to total; how many reports come before it is
  // left open.
  EXPECT_EQ(up.calls.back(), std::make_pair(packed->zip_bytes, packed->zip_bytes));
  auto shared = commit_livery(*owner, "af-1",
                              livery_commit_request(grant->s3_key, packed->sha256,
                                                    packed->zip_bytes, packed->files, "Club"));
  ASSERT_TRUE(shared) << shared.error().message();
  // With the local archive gone, the install half can only get its bytes from what was uploaded.
  fs::remove(zip);
  EXPECT_EQ(shared->name, "Club");
  // The count covers paint.dds and tail.obj; the folders holding them add nothing to it.
  EXPECT_EQ(shared->files, 2);
  EXPECT_EQ(shared->bytes, static_cast<std::int64_t>(packed->zip_bytes));
  EXPECT_EQ(shared->sha256, packed->sha256);
  ASSERT_TRUE(shared->uploaded_by);
  EXPECT_EQ(shared->uploaded_by->handle, "ann");
  EXPECT_TRUE(shared->rights_confirmed);

  // Installing: the airframe names its livery, the grant leads to the file, the digest matches.
  auto detail = get_airframe(*pilot, "af-1");
  // The airframe's livery is filled in by the commit, so this lookup must come after it.
  ASSERT_TRUE(detail) << detail.error().message();
  ASSERT_TRUE(detail->livery);
  EXPECT_EQ(detail->livery->name, "Club");
  // The pilot who was refused an upload grant may still obtain one for downloading.
  auto down = livery_download_url(*pilot, "af-1");
  ASSERT_TRUE(down) << down.error().message();
  EXPECT_EQ(down->sha256, packed->sha256);
  const fs::path fetched = dir.path / "fetched.zip";
  ProgressLog progress;
  auto digest = download_to_file(*pilot, down->url, down->headers, fetched, expected_size(*down),
                                 progress.callback());
  ASSERT_TRUE(digest) << digest.error().message();
  // This digest equals the grant's, which was just matched to the one from packing, so the fetched
  // archive has the same content as the packed one.
  EXPECT_EQ(*digest, down->sha256);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(expected_size(*down), expected_size(*down)));
  const fs::path flyer = dir.path / "flyer";
  // Unpacking goes to a different root, so the files compared below cannot be the sharer's
  // originals.
  auto installed = livery::unpack_livery_file(fetched, flyer, "Club");
  ASSERT_TRUE(installed) << livery::fmt_livery_error(installed.error());
  // Comparing every byte also covers compression and unpacking, which the archive's digest says
  // nothing about.
  EXPECT_EQ(read_file(flyer / "liveries" / "Club" / "paint.dds"), big);
  EXPECT_EQ(read_file(flyer / "liveries" / "Club" / "objects" / "tail.obj"), "tail\n");
}

}  // namespace
}  // namespace tdw::api
