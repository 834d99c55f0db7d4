/*
 * Tests the request that starts a maintenance job, from the JSON it sends to the meaning of the
 * answer. The body is compared byte for byte, then sent to a local HTTP server whose canned
 * replies show how a condition is read and which bodies are refused. The last test sorts error
 * answers into those that mean the lease is gone and those that do not.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/condition.hpp"
#include "tdw/simwatch/datarefs.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

TEST(MaintenanceRequestBody, KeepsKeyOrderAndLeavesOutWhatIsAbsent) {
  struct Case {
    MaintenanceRequest request;
    const char* body;
  };
  condition::LiveCondition partial;
  partial.on_ground = true;
  partial.parking_brake = true;
  // Starts as a copy of `partial`, so the two bodies differ by the three optional readings set
  // below.
  condition::LiveCondition full = partial;
  full.oat_c = -2.5;
  full.precipitation = 0;
  full.main_door_open = true;
  // The three flags are written even when false, as engines_running shows, while an optional
  // reading appears when it is set: a precipitation of 0 is sent as 0.0 and is not the same as no
  // reading. An absent lease token or sim leaves out its whole key.
  const Case cases[] = {
      {{77, "wash_exterior", std::nullopt}, R"({"lease_token":77,"action":"wash_exterior"})"},
      {{-9, "clean_cabin", partial},
       R"({"lease_token":-9,"action":"clean_cabin","sim":{"on_ground":true,"engines_running":false,"parking_brake":true}})"},
      {{std::nullopt, "restow_adg", full},
       R"({"action":"restow_adg","sim":{"on_ground":true,"engines_running":false,"parking_brake":true,"oat_c":-2.5,"precipitation":0.0,"main_door_open":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write_compact(c.request), c.body);
}

// One record for the aircraft's state: what the simulator link reads is what the request sends.
static_assert(std::is_same_v<decltype(MaintenanceRequest::sim),
                             std::optional<simwatch::webapi::LiveCondition>>);

// Pins the first, sixth and last names, so a job inserted or moved in the list is likely to be
// noticed here.
TEST(MaintenanceJobs, Names) {
  EXPECT_EQ(maintenance_jobs.front(), "wash_exterior");
  EXPECT_EQ(maintenance_jobs[5], "change_tyres");
  EXPECT_EQ(maintenance_jobs.back(), "shop_visit_engine_2");
}

TEST(StartMaintenance, PostsTheBodyAndReadsTheCondition) {
  HttpTestServer server;
  // The unknown key "x" must not spoil the answer, and the whole number 1 must be accepted for the
  // dirt value.
  server.always(Reply::json(
      200,
      R"({"exterior_dirt":1,"in_progress":{"action":"wash_exterior","started_at":"a","completes_at":"b"},"x":3})"));
  auto client = client_for(server);
  auto answer = start_maintenance(client, "a/b", {5, "wash_exterior", std::nullopt});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->exterior_dirt, 1.0);
  ASSERT_TRUE(answer->in_progress);
  EXPECT_EQ(answer->in_progress->completes_at, "b");
  auto req = server.wait_request(0);
  EXPECT_EQ(req.method, "POST");
  // The slash in the id "a/b" is escaped as %2F, so the id stays one segment of the path.
  EXPECT_EQ(req.path, "/api/v1/airframes/a%2Fb/maintenance");
  EXPECT_EQ(req.body, R"({"lease_token":5,"action":"wash_exterior"})");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
}

TEST(StartMaintenance, EmptyOrMalformedAnswerIsUnexpected) {
  // All of these arrive with status 200, so the body alone decides. An empty or blank one, a null,
  // a 2.0 for level_cabin, an incomplete "parked" and text after the object are each refused.
  const char* bodies[] = {"",
                          "  \n",
                          R"({"cabin_dirt":null})",
                          R"({"level_cabin":2.0})",
                          R"({"parked":{"days":1,"rain_hours":0}})",
                          "{} x"};
  for (const char* body : bodies) {
    HttpTestServer server;
    server.always(Reply::json(200, body));
    auto client = client_for(server);
    auto answer = start_maintenance(client, "af1", {1, "clean_cabin", std::nullopt});
    ASSERT_FALSE(answer) << body;
    EXPECT_TRUE(answer.error().get<ApiClientError::UnexpectedAnswer>()) << body;
  }
}

TEST(StartMaintenance, TellsALostLeaseFromOtherRefusals) {
  struct Case {
    int status;
    const char* body;
    // The code expected when the lease is gone, or nullopt when the error says nothing about the
    // lease.
    std::optional<std::string> gone;
  };
  // A 409 counts by its code: lease_closed and stale_lease do, not_parked does not. The 410 and
  // 412 cases count with whatever code they carry, and a 412 without a readable error body is
  // given the word "gone". The same not_found code counts under 410 but not under 404.
  const Case cases[] = {
      {404, R"({"error":{"code":"not_found","message":"no"}})", std::nullopt},
      {404, "<html>", std::nullopt},
      {409, R"({"error":{"code":"lease_closed","message":"closed"}})", "lease_closed"},
      {409, R"({"error":{"code":"stale_lease","message":"stale"}})", "stale_lease"},
      {410, R"({"error":{"code":"not_found","message":"x"}})", "not_found"},
      {412, "no envelope", "gone"},
      {412, R"({"error":{"code":"precondition","message":"x"}})", "precondition"},
      {401, R"({"error":{"code":"unauthenticated","message":"x"}})", std::nullopt},
      {409, R"({"error":{"code":"not_parked","message":"x"}})", std::nullopt},
      {503, "down", std::nullopt},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.always(Reply::json(c.status, c.body));
    auto client = client_for(server);
    auto answer = start_maintenance(client, "af1", {1, "clean_cabin", std::nullopt});
    ASSERT_FALSE(answer);
    EXPECT_EQ(maintenance_lease_gone(answer.error()), c.gone) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace tdw::api
