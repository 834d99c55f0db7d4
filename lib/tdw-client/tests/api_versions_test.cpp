#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/sha256.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

json::Value value_of(std::string_view text) {
  auto v = json::read<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

const std::string kVersion =
    R"({"id":"v1","seq":3,"kind":"commit","cl650_version":"1.8.2","last_saved_utc":-5,)"
    R"("on_gnd":true,"parked":false,"created_at":"2026-12-15T08:00:00Z"})";

// kVersion with `tail` added before its closing brace.
std::string version_with(std::string_view tail) {
  return kVersion.substr(0, kVersion.size() - 1) + std::string(tail) + "}";
}

TEST(VersionRecord, ReadsAndWritesBackWhatItReceived) {
  auto bare = read_version_summary(kVersion);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_FALSE(bare->bytes);
  EXPECT_FALSE(bare->sha256);
  EXPECT_FALSE(bare->counters);
  EXPECT_EQ(json::write_compact(*bare), kVersion);

  struct Case {
    const char* tail;
    const char* written;  // the tail as written back
  };
  const Case cases[] = {
      {R"(,"bytes":-1,"sha256":"ab")", R"(,"bytes":-1,"sha256":"ab")"},
      {R"(,"sha256":null,"bytes":null)", ""},
      {R"(,"counters":null)", ""},
      {R"(,"counters":7)", R"(,"counters":7)"},
      {R"(,"counters":[1,"a"])", R"(,"counters":[1,"a"])"},
      {R"(,"counters":{"apu_hobbs_s":1.5},"bytes":10)",
       R"(,"bytes":10,"counters":{"apu_hobbs_s":1.5})"},
      {R"(,"unknown":{"x":[1]})", ""},
  };
  for (const auto& c : cases) {
    auto v = read_version_summary(version_with(c.tail));
    ASSERT_TRUE(v) << c.tail << ": " << v.error().message();
    EXPECT_EQ(json::write_compact(*v), version_with(c.written)) << c.tail;
  }

  // The indented form holds the same keys in the same order.
  auto full = read_version_summary(version_with(R"(,"bytes":1,"sha256":"s","counters":{"a":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(json::write_pretty(*full),
            "{\n  \"id\": \"v1\",\n  \"seq\": 3,\n  \"kind\": \"commit\",\n"
            "  \"cl650_version\": \"1.8.2\",\n  \"last_saved_utc\": -5,\n  \"on_gnd\": true,\n"
            "  \"parked\": false,\n  \"created_at\": \"2026-12-15T08:00:00Z\",\n  \"bytes\": 1,\n"
            "  \"sha256\": \"s\",\n  \"counters\": {\n    \"a\": 1\n  }\n}");
}

TEST(VersionRecord, RefusesWhatIsNotAVersion) {
  const std::string refused[] = {
      R"({"id":"v1","seq":7.0,"kind":"commit","cl650_version":"1","last_saved_utc":0,"on_gnd":true,"parked":true,"created_at":"c"})",
      R"({"id":"v1","seq":9223372036854775808,"kind":"commit","cl650_version":"1","last_saved_utc":0,"on_gnd":true,"parked":true,"created_at":"c"})",
      R"({"id":"v1","seq":1,"kind":"commit","cl650_version":"1","last_saved_utc":1e3,"on_gnd":true,"parked":true,"created_at":"c"})",
      R"({"id":"v1","seq":1,"kind":"commit","cl650_version":"1","last_saved_utc":0,"on_gnd":1,"parked":true,"created_at":"c"})",
      R"({"id":"v1","seq":1,"kind":"commit","cl650_version":"1","last_saved_utc":0,"on_gnd":true,"parked":true})",
      R"({"id":null,"seq":1,"kind":"commit","cl650_version":"1","last_saved_utc":0,"on_gnd":true,"parked":true,"created_at":"c"})",
      version_with(R"(,"bytes":1.5)"),
      version_with(R"(,"sha256":5)"),
      version_with(R"(,"seq":4)"),
      "null",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_version_summary(text)) << text;
  auto null_record = read_version_summary("null");
  EXPECT_NE(null_record.error().message().find("struct VersionSummary"), std::string::npos)
      << null_record.error().message();
}

TEST(VersionRecord, ListAndCommitAnswers) {
  auto empty = read_version_list(R"({"items":[],"total":0})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  auto two = read_version_list(R"({"total":9,"items":[)" + kVersion + "," + kVersion + "]}");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->items.size(), 2u);
  EXPECT_EQ(two->total, 9);
  // One unreadable item refuses the whole list.
  EXPECT_FALSE(read_version_list(R"({"total":2,"items":[)" + kVersion + R"(,{"id":"v2"}]})"));
  EXPECT_FALSE(read_version_list(R"({"items":[]})"));
  auto list_null = read_version_list("null");
  EXPECT_NE(list_null.error().message().find("struct VersionList"), std::string::npos);

  const std::string head = R"({"version":)" + kVersion +
                           R"(,"flights_added":2,"flights_attributed":-1,"lease_state":"active")";
  auto answer = read_commit_response(head + "}");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->version.id, "v1");
  EXPECT_EQ(answer->flights_added, 2);
  EXPECT_EQ(answer->flights_attributed, -1);
  EXPECT_EQ(answer->events_added, 0);
  EXPECT_EQ(answer->recordings_read, 0);
  EXPECT_EQ(answer->lease_state, "active");
  auto counted = read_commit_response(head + R"(,"events_added":4,"recordings_read":1})");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->events_added, 4);
  EXPECT_EQ(counted->recordings_read, 1);
  for (const char* tail :
       {R"(,"events_added":null})", R"(,"recordings_read":1.5})", R"(,"lease_state":"active"})"}) {
    EXPECT_FALSE(read_commit_response(head + tail)) << tail;
  }
  auto commit_null = read_commit_response("null");
  EXPECT_NE(commit_null.error().message().find("struct CommitResponse"), std::string::npos);
}

metadata::AirframeMetadata sample_metadata() {
  metadata::AirframeMetadata m;
  m.uuid = "00112233445566778899aabb";
  m.reg = "C-GTDW";
  m.msn = 6001;
  m.cl650_version = "1.8.2";
  m.last_saved_utc = 1800000000;
  m.parking = {true, true};
  m.apu = metadata::ApuMetadata{36.5, {}};
  return m;
}

TEST(CommitBody, MetadataOnlyHoldsTheThreeAlwaysWrittenKeys) {
  CommitRequest request;
  request.lease_token = -7;
  request.metadata = sample_metadata();
  request.keep_lease = true;
  const std::string metadata = metadata::serialize_metadata_compact(request.metadata);
  ASSERT_TRUE(metadata.starts_with(R"({"uuid":"00112233445566778899aabb","reg":"C-GTDW")"));
  EXPECT_EQ(write_commit_request(request),
            R"({"lease_token":-7,"metadata":)" + metadata + R"(,"keep_lease":true})");
}

TEST(CommitBody, FullReturnInTheOrderOfTheRecord) {
  CommitRequest request;
  request.lease_token = 9223372036854775807;
  request.metadata = sample_metadata();
  request.s3_key = "airframes/af-1/versions/p.tdwpkg";
  request.sha256 = "ab\"cd";
  request.bytes = 12;
  request.events = {{1, 2.5, "sample", json::Value()},
                    {2, 3, "gear", value_of(R"({"down":true})")}};
  events::Track track;
  track.t = {5};
  track.lat = {std::numeric_limits<double>::quiet_NaN()};
  track.on_ground = {true};
  request.track = track;
  request.fdr = {{"airframes/af-1/fdr/f.fdr", "ef", 3}};
  const std::string body = write_commit_request(request);
  const std::string expected =
      R"({"lease_token":9223372036854775807,"metadata":)" +
      metadata::serialize_metadata_compact(request.metadata) +
      R"(,"keep_lease":false,"s3_key":"airframes/af-1/versions/p.tdwpkg","sha256":"ab\"cd",)"
      R"("bytes":12,"events":[{"t":1,"sim_t":2.5,"type":"sample","data":null},)"
      R"({"t":2,"sim_t":3.0,"type":"gear","data":{"down":true}}],"track":)" +
      events::serialize_track(track) +
      R"(,"fdr":[{"s3_key":"airframes/af-1/fdr/f.fdr","sha256":"ef","bytes":3}]})";
  EXPECT_EQ(body, expected);
  // A sample the simulator could not give is sent as 0, never as an unreadable body.
  EXPECT_NE(body.find(R"("lat":[0.0])"), std::string::npos);
  EXPECT_TRUE(json::read<json::Value>(body)) << body;
}

TEST(VersionCalls, RequestsAsSentAndOddAnswers) {
  HttpTestServer server;
  server.on("GET", "/api/v1/airframes/a%2Fb%3F/versions",
            [](const auto&) { return Reply::json(200, R"({"items":[],"total":0})"); });
  server.on("POST", "/api/v1/airframes/af-1/versions",
            [](const auto&) { return Reply::json(200, ""); });
  auto client = client_for(server.base_url());
  for (std::uint32_t limit : {50u, 1u}) {
    auto list = list_versions(client, "a/b?", limit);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_TRUE(list->items.empty());
  }
  CommitRequest request;
  request.lease_token = 3;
  auto empty = commit_version(client, "af-1", request);
  ASSERT_FALSE(empty);
  const auto* odd = empty.error().get<ApiClientError::UnexpectedAnswer>();
  ASSERT_TRUE(odd) << empty.error().message();
  EXPECT_EQ(odd->status, 200);
  EXPECT_EQ(odd->url, server.base_url() + "/api/v1/airframes/af-1/versions");
  EXPECT_NE(odd->text.find("struct CommitResponse"), std::string::npos) << odd->text;
  EXPECT_TRUE(odd->text.ends_with(": ")) << odd->text;

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/airframes/a%2Fb%3F/versions?limit=50");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].header("content-type"));
  EXPECT_EQ(reqs[1].query, "limit=1");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].header("content-type"), "application/json");
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer tok");
  EXPECT_EQ(reqs[2].body, write_commit_request(request));

  // A refused list names the query in its URL; an item that does not read refuses the list.
  HttpTestServer refusing;
  refusing.on("GET", "/api/v1/airframes/af-1/versions", [](const auto& req) {
    if (req.query == "limit=1") return Reply::text(502, "text/html", std::string(700, 'x'));
    return Reply::json(200, R"({"items":[{"id":"v"}],"total":1})");
  });
  auto other = client_for(refusing.base_url());
  auto bad_gateway = list_versions(other, "af-1", 1);
  ASSERT_FALSE(bad_gateway);
  EXPECT_EQ(bad_gateway.error().message(),
            "unexpected answer 502 from " + refusing.base_url() +
                "/api/v1/airframes/af-1/versions?limit=1: " + std::string(500, 'x'));
  EXPECT_TRUE(passing_failure(bad_gateway.error()));
  auto bad_item = list_versions(other, "af-1", 50);
  ASSERT_FALSE(bad_item);
  EXPECT_TRUE(bad_item.error().get<ApiClientError::UnexpectedAnswer>());
  EXPECT_FALSE(passing_failure(bad_item.error()));
}

TEST(CommitFailures, EachAnswerLeadsTheReturnItsWay) {
  using Kind = CommitFailure::Kind;
  auto api = [](std::uint16_t status, const char* code, const char* details = nullptr) {
    return ApiClientError(ApiClientError::Api{
        status, code, "m",
        details ? std::optional<json::Value>(value_of(details)) : std::optional<json::Value>()});
  };
  auto odd = [](std::uint16_t status) {
    return ApiClientError(ApiClientError::UnexpectedAnswer{status, "u", "t"});
  };
  struct Case {
    const char* what;
    ApiClientError error;
    bool reuploaded;
    Kind kind;
    std::optional<std::string> conflict_id;
    std::string reason;
  };
  const Case cases[] = {
      {"412 conflict", api(412, "stale_lease", R"({"conflict_id":"c-1","reason":"superseded"})"),
       false, Kind::conflict, "c-1", "superseded"},
      {"412 numeric conflict id", api(412, "other", R"({"conflict_id":42})"), false, Kind::conflict,
       "42", "stale_lease"},
      {"412 null conflict id", api(412, "stale_lease", R"({"conflict_id":null})"), false,
       Kind::lease_lost, std::nullopt, "stale_lease"},
      {"412 details not an object", api(412, "stale_lease", R"(["conflict_id"])"), false,
       Kind::lease_lost, std::nullopt, "stale_lease"},
      {"412 unknown code", api(412, "precondition"), false, Kind::failed, std::nullopt, ""},
      {"412 page", odd(412), false, Kind::failed, std::nullopt, ""},
      {"409 lease_closed", api(409, "lease_closed"), false, Kind::lease_lost, std::nullopt,
       "lease_closed"},
      {"403 not_holder", api(403, "not_holder"), false, Kind::lease_lost, std::nullopt,
       "not_holder"},
      {"410 not_found", api(410, "not_found"), false, Kind::lease_lost, std::nullopt, "not_found"},
      {"404 not_found", api(404, "not_found"), false, Kind::failed, std::nullopt, ""},
      {"404 page", odd(404), false, Kind::failed, std::nullopt, ""},
      {"422 bad_package first", api(422, "bad_package"), false, Kind::reupload_package,
       std::nullopt, ""},
      {"422 bad_package again", api(422, "bad_package"), true, Kind::refused, std::nullopt,
       "bad_package"},
      {"422 bad_recording", api(422, "bad_recording"), false, Kind::refused, std::nullopt,
       "bad_recording"},
      {"422 page", odd(422), false, Kind::refused, std::nullopt, "not_eligible"},
      {"422 stale_lease", api(422, "stale_lease"), false, Kind::lease_lost, std::nullopt,
       "stale_lease"},
      {"429", api(429, "rate_limited"), false, Kind::passing, std::nullopt, ""},
      {"429 page", odd(429), false, Kind::passing, std::nullopt, ""},
      {"500", api(500, "internal"), false, Kind::passing, std::nullopt, ""},
      {"503 page", odd(503), false, Kind::passing, std::nullopt, ""},
      {"500 no storage", api(500, "storage_not_configured"), false, Kind::failed, std::nullopt, ""},
      {"unreachable", ApiClientError::Unreachable{"u", TransportError{"timed out", {}}}, false,
       Kind::passing, std::nullopt, ""},
      {"401", ApiClientError::NotSignedIn{"m"}, false, Kind::failed, std::nullopt, ""},
      {"bad url", ApiClientError::BadUrl{"x"}, false, Kind::failed, std::nullopt, ""},
      {"400", api(400, "invalid_request"), false, Kind::failed, std::nullopt, ""},
      {"426", api(426, "client_outdated"), false, Kind::failed, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = classify_commit_failure(c.error, c.reuploaded);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.conflict_id, c.conflict_id) << c.what;
    EXPECT_EQ(got.reason, c.reason) << c.what;
  }
}

// ---- against the stand-in platform ----

class VersionsAgainstStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.control = true;
    options.seed = standin::Json::parse(R"({
      "members": [{"id": "u-alice", "handle": "alice", "token": "alice-token"},
                  {"id": "u-bob", "handle": "bob", "token": "bob-token"}],
      "airframes": [{"id": "af-1", "owner": "u-alice", "visibility": "public",
                     "join_policy": "open", "members": [{"id": "u-bob", "role": "pilot"}],
                     "identity": {"hs_uuid": "00112233445566778899aabb", "reg": "C-GTDW",
                                  "msn": 6001, "cl650_version": "1.8.2"}}]
    })");
    platform = std::make_unique<standin::Platform>(options);
    ASSERT_TRUE(platform->start());
    client = client_for(platform->url(), "alice-token");
    auto lease = request_lease(client, "af-1");
    ASSERT_TRUE(lease) << lease.error().message();
    ASSERT_TRUE(lease->token);
    lease_id = lease->id;
    token = *lease->token;
  }

  // Uploads through a grant of the kind and gives the store's key.
  std::string upload(const std::string& content, bool recorder = false) {
    UploadUrlRequest ask{token, static_cast<std::int64_t>(content.size())};
    auto grant = recorder ? recorder_upload_url(client, "af-1", ask)
                          : version_upload_url(client, "af-1", ask);
    EXPECT_TRUE(grant) << grant.error().message();
    if (!grant) return {};
    auto sent = upload_to_store(
        client, *grant,
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    EXPECT_TRUE(sent) << sent.error().message();
    return grant->s3_key;
  }

  CommitRequest package_commit(const std::string& package, bool keep) {
    CommitRequest request;
    request.lease_token = token;
    request.metadata = sample_metadata();
    request.keep_lease = keep;
    request.s3_key = upload(package);
    request.sha256 = sha256::hex(package);
    request.bytes = static_cast<std::int64_t>(package.size());
    return request;
  }

  // Adds an injection through the control endpoint, as a script outside the process would.
  void inject(const standin::Json& injection) {
    httplib::Client control("127.0.0.1", platform->port());
    auto r = control.Post("/__control/inject", injection.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_LT(r->status, 300) << r->body;
  }

  std::unique_ptr<standin::Platform> platform;
  ApiClient client;
  std::string lease_id;
  std::int64_t token = 0;
};

TEST_F(VersionsAgainstStandIn, CommitsAndListsVersionsWithGrowingSeq) {
  const std::string package(300001, 'p');
  CommitRequest first = package_commit(package, true);
  first.events = {{1, 2.5, "sample", json::Value()}, {2, 3, "gear", value_of(R"({"down":true})")}};
  events::Track track;
  track.t = {1};
  first.track = track;
  const std::string recording = "fdr bytes";
  first.fdr = {{upload(recording, true), sha256::hex(recording),
                static_cast<std::int64_t>(recording.size())}};
  auto stored = commit_version(client, "af-1", first);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->version.seq, 1);
  EXPECT_EQ(stored->version.kind, "publish");
  EXPECT_EQ(stored->version.bytes, 300001);
  EXPECT_EQ(stored->version.sha256, sha256::hex(package));
  EXPECT_EQ(stored->events_added, 2);
  EXPECT_EQ(stored->recordings_read, 1);
  EXPECT_EQ(stored->lease_state, "active");

  CommitRequest numbers_only;
  numbers_only.lease_token = token;
  numbers_only.metadata = sample_metadata();
  auto second = commit_version(client, "af-1", numbers_only);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->version.seq, 2);
  EXPECT_EQ(second->version.kind, "commit");
  EXPECT_FALSE(second->version.bytes);
  EXPECT_EQ(second->lease_state, "released");

  auto bob = client_for(platform->url(), "bob-token");
  auto newest = list_versions(bob, "af-1", 1);
  ASSERT_TRUE(newest) << newest.error().message();
  EXPECT_EQ(newest->total, 2);
  ASSERT_EQ(newest->items.size(), 1u);
  EXPECT_EQ(newest->items[0], second->version);
  ASSERT_TRUE(newest->items[0].counters);
  EXPECT_EQ(json::write_compact(*newest->items[0].counters), R"({"apu_hobbs_s":36.5})");
  auto all = list_versions(bob, "af-1", 50);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->items.size(), 2u);
  EXPECT_EQ(all->items[1], stored->version);

  auto grant = version_download_url(bob, stored->version.id);
  ASSERT_TRUE(grant) << grant.error().message();
  auto bytes = download_package(bob, *grant);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
}

TEST_F(VersionsAgainstStandIn, RefusedCommitsAreToldApart) {
  using Kind = CommitFailure::Kind;
  CommitRequest request = package_commit("package", true);
  CommitRequest wrong_digest = request;
  wrong_digest.sha256 = sha256::hex(std::string("other"));
  auto bad = commit_version(client, "af-1", wrong_digest);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status(), 422);
  EXPECT_EQ(classify_commit_failure(bad.error(), false).kind, Kind::reupload_package);
  auto again = classify_commit_failure(bad.error(), true);
  EXPECT_EQ(again.kind, Kind::refused);
  EXPECT_EQ(again.reason, "bad_package");

  CommitRequest wrong_token = request;
  wrong_token.lease_token = token + 1;
  auto stale = commit_version(client, "af-1", wrong_token);
  ASSERT_FALSE(stale);
  auto lost = classify_commit_failure(stale.error(), false);
  EXPECT_EQ(lost.kind, Kind::lease_lost) << stale.error().message();
  EXPECT_EQ(lost.reason, "stale_lease");

  auto not_holder = commit_version(client_for(platform->url(), "bob-token"), "af-1", request);
  ASSERT_FALSE(not_holder);
  EXPECT_EQ(classify_commit_failure(not_holder.error(), false).reason, "not_holder");

  // Passing failures: the same request goes through once they are over.
  inject({{"method", "POST"},
          {"path", "/api/v1/airframes/af-1/versions"},
          {"status", 429},
          {"times", 1}});
  inject({{"method", "POST"},
          {"path", "/api/v1/airframes/*/versions"},
          {"status", 503},
          {"times", 1}});
  for (int status : {429, 503}) {
    auto busy = commit_version(client, "af-1", request);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().status(), status);
    EXPECT_EQ(classify_commit_failure(busy.error(), false).kind, Kind::passing);
  }
  auto through = commit_version(client, "af-1", request);
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_EQ(through->version.seq, 1);

  inject({{"method", "GET"},
          {"path", "/api/v1/airframes/af-1/versions"},
          {"status", 503},
          {"times", 1}});
  auto list = list_versions(client, "af-1", 1);
  ASSERT_FALSE(list);
  EXPECT_TRUE(passing_failure(list.error()));
  EXPECT_TRUE(list_versions(client, "af-1", 1));
}

TEST_F(VersionsAgainstStandIn, LostLeaseAtCommitIsHeldAsAConflict) {
  using Kind = CommitFailure::Kind;
  CommitRequest request = package_commit("package", false);
  // A scripted 412 without details names no conflict: the lease is lost.
  inject({{"method", "POST"},
          {"path", "/api/v1/airframes/af-1/versions"},
          {"status", 412},
          {"times", 1}});
  auto scripted = commit_version(client, "af-1", request);
  ASSERT_FALSE(scripted);
  auto lost = classify_commit_failure(scripted.error(), false);
  EXPECT_EQ(lost.kind, Kind::lease_lost);
  EXPECT_EQ(lost.reason, "stale_lease");

  // The platform takes the airframe back: the return is kept aside under a conflict id.
  httplib::Client control("127.0.0.1", platform->port());
  auto revoked = control.Post("/__control/leases/" + lease_id + "/revoke", "", "application/json");
  ASSERT_TRUE(revoked);
  ASSERT_LT(revoked->status, 300) << revoked->body;
  auto refused = commit_version(client, "af-1", request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 412);
  auto conflict = classify_commit_failure(refused.error(), false);
  EXPECT_EQ(conflict.kind, Kind::conflict);
  EXPECT_EQ(conflict.reason, "stale_lease");
  ASSERT_TRUE(conflict.conflict_id);
  EXPECT_TRUE(platform->state()["conflicts"].contains(*conflict.conflict_id));
  EXPECT_EQ(platform->state()["versions"].size(), 0u);
}

}  // namespace
}  // namespace tdw::api
