#include <gtest/gtest.h>

#include "support/http_test_server.hpp"
#include "tdw/api/storage.hpp"

namespace tdw::api {
namespace {

using test::HttpTestServer;
using test::Reply;

TEST(StorageGrants, HeaderPairListsAreReadInOrderOrRefused) {
  const char* head = R"({"url":"http://127.0.0.1/o","method":"PUT","s3_key":"k","expires_at":"e")";
  auto none = json::read<UploadUrlResponse>(std::string(head) + "}");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->headers.pairs.empty());
  auto two = json::read<UploadUrlResponse>(std::string(head) +
                                           R"(,"headers":[["x-a","1"],["x-a","2"]]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->headers.pairs.size(), 2u);
  EXPECT_EQ(two->headers.pairs[1].second, "2");
  const char* refused[] = {R"(,"headers":{"x-a":"1"}})", R"(,"headers":null})",
                           R"(,"headers":[["x-a"]]})", R"(,"headers":[["a","b","c"]]})",
                           R"(,"headers":[["a",1]]})"};
  for (const char* tail : refused) {
    EXPECT_FALSE(json::read<UploadUrlResponse>(std::string(head) + tail)) << tail;
  }
  auto dl = json::read<DownloadUrl>(
      R"({"url":"u","method":"","bytes":-5,"sha256":"ab","expires_at":"e"})");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->bytes, -5);
  EXPECT_FALSE(json::read<DownloadUrl>(
      R"({"url":"u","method":"","bytes":1.5,"sha256":"ab","expires_at":"e"})"));
}

TEST(StorageGrants, MethodRule) {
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
  server.on("POST", "/api/v1/airframes/a%2Fb/versions/upload-url", [](const auto&) {
    return Reply::json(200, R"({"url":"u","method":"PUT","s3_key":"v","expires_at":"e"})");
  });
  server.on("POST", "/api/v1/airframes/a%2Fb/fdr/upload-url", [](const auto&) {
    return Reply::json(200, R"({"url":"u","method":"PUT","s3_key":"f","expires_at":"e"})");
  });
  server.on("GET", "/api/v1/versions/v1/download-url", [](const auto&) {
    return Reply::json(200, R"({"url":"u","method":"GET","bytes":3,"sha256":"ab","expires_at":"e"})");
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
  EXPECT_EQ(server.wait_request(0).body, R"({"lease_token":9,"bytes":1024})");
  EXPECT_EQ(server.wait_request(1).body, R"({"lease_token":9,"bytes":0})");
}

}  // namespace
}  // namespace tdw::api
