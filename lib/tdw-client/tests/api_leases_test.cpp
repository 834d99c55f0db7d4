/*
 * Checks how lease records are read and written, which HTTP requests the lease calls send, and how
 * refused answers are interpreted. The record checks work directly on JSON text, while the others
 * point a client at a local HTTP server with a canned answer and then look at the recorded
 * requests or the returned error. One sample lease serves both, as reader input and as the answer
 * that lets the calls succeed.
 */
#include <gtest/gtest.h>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/leases.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

const char* kLease =
    R"({"id":"l1","airframe_id":"af1","holder":{"id":"m","handle":"h"},"state":"active",)"
    R"("acquired_at":"a","expires_at":"e","max_until":"m","last_heartbeat":"b","heartbeat_seconds":-60})";

TEST(LeaseRecord, OptionalFieldsAndRefusals) {
  auto lease = json::read<LeaseSummary>(kLease);
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_EQ(lease->heartbeat_seconds, -60);
  EXPECT_EQ(json::write_compact(*lease),
            R"({"id":"l1","airframe_id":"af1","holder":{"id":"m","handle":"h","name":"","display_name":""},)"
            R"("state":"active","acquired_at":"a","expires_at":"e","max_until":"m","last_heartbeat":"b",)"
            R"("heartbeat_seconds":-60})");
  std::string base(kLease);
  // Dropping the closing brace lets each tail below add one more key and close the object again.
  base.pop_back();
  EXPECT_FALSE(json::read<LeaseSummary>(base + R"(,"token":null})")->token);
  // A token must be written as a plain integer, so 1e3 is refused although it equals 1000, and
  // 9223372036854775808 is one past the signed 64-bit maximum.
  const char* refused[] = {R"(,"token":1.5})", R"(,"token":"5"})", R"(,"token":1e3})",
                           R"(,"token":9223372036854775808})", R"(,"condition":{"cabin_dirt":null}})",
                           R"(,"slot":{"id":"s"}})"};
  for (const char* tail : refused) EXPECT_FALSE(json::read<LeaseSummary>(base + tail)) << tail;
  std::string no_handle = kLease;
  // 13 is the length of the removed text, leading comma included, so the object stays valid JSON
  // and only the missing handle can cause the refusal.
  no_handle.replace(no_handle.find(R"(,"handle":"h")"), 13, "");
  EXPECT_FALSE(json::read<LeaseSummary>(no_handle));
}

TEST(LeaseCalls, PathsAndBodies) {
  HttpTestServer server;
  server.always(Reply::json(200, kLease));
  auto client = client_for(server);
  ASSERT_TRUE(request_lease(client, "a/b"));
  ASSERT_TRUE(lease_heartbeat(client, "l1", {42, std::nullopt}));
  ASSERT_TRUE(release_lease(client, "l1", 42, std::string("simulator_lost")));
  // With both optionals empty the body is still an object, "{}", whereas request_lease sends no
  // body and no content type.
  ASSERT_TRUE(release_lease(client, "l1", std::nullopt, std::nullopt));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/api/v1/airframes/a%2Fb/lease");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].header("content-type"));
  EXPECT_EQ(reqs[1].path, "/api/v1/leases/l1/heartbeat");
  EXPECT_EQ(reqs[1].body, R"({"token":42})");
  EXPECT_EQ(reqs[2].path, "/api/v1/leases/l1/release");
  EXPECT_EQ(reqs[2].body, R"({"token":42,"reason":"simulator_lost"})");
  EXPECT_EQ(reqs[3].body, "{}");
  for (const auto& r : reqs) EXPECT_EQ(r.method, "POST");
}

TEST(LeaseRefusals, LeasedByOtherNamesHolderAndEnd) {
  struct Case {
    const char* details;
    const char* holder;
    const char* until;
  };
  // The holder's name wins, then the handle if the name is empty. "another pilot" is used when
  // there is no holder at all, so an empty handle stays empty; a missing expires_at reads as
  // "later".
  const Case cases[] = {
      {R"({"holder":{"name":"Ann","handle":"ann"},"expires_at":"12:00"})", "Ann", "12:00"},
      {R"({"holder":{"name":"","handle":"ann"}})", "ann", "later"},
      {R"({"holder":{"handle":""}})", "", "later"},
      {R"({})", "another pilot", "later"},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.always(Reply::json(
        409, std::string(R"({"error":{"code":"leased_by_other","message":"taken","details":)") +
                 c.details + "}}"));
    auto client = client_for(server);
    auto lease = request_lease(client, "af1");
    ASSERT_FALSE(lease);
    auto other = leased_by_other(lease.error());
    ASSERT_TRUE(other) << c.details;
    EXPECT_EQ(other->holder, c.holder);
    EXPECT_EQ(other->until, c.until);
  }
}

TEST(LeaseRefusals, TellsALeaseThatIsGone) {
  struct Case {
    int status;
    const char* body;
    bool gone;
  };
  // Both the error code and the status count: not_found under 400 is gone, and so are 412 with an
  // unknown code and 404 with an HTML body. A 409 alone is not enough, as leased_by_other shows,
  // and an incomplete 200 answer fails the call without meaning the lease is gone.
  const Case cases[] = {
      {409, R"({"error":{"code":"lease_closed","message":"x"}})", true},
      {409, R"({"error":{"code":"stale_lease","message":"x"}})", true},
      {400, R"({"error":{"code":"not_found","message":"x"}})", true},
      {412, R"({"error":{"code":"whatever","message":"x"}})", true},
      {404, "<html>not here</html>", true},
      {409, R"({"error":{"code":"leased_by_other","message":"x"}})", false},
      {401, R"({"error":{"code":"unauthenticated","message":"x"}})", false},
      {500, "oops", false},
      {200, R"({"id":"l1"})", false},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.always(Reply::json(c.status, c.body));
    auto client = client_for(server);
    auto beat = lease_heartbeat(client, "l1", {1, std::nullopt});
    ASSERT_FALSE(beat);
    EXPECT_EQ(lease_gone(beat.error()), c.gone) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace tdw::api
