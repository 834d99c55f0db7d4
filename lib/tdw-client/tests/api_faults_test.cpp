#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/faults.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

TEST(FaultsRecord, AnEmptyAnswerIsNothingPending) {
  // Every field may be absent, so an empty object is a valid answer, equal to a default record.
  auto none = json::read<FaultsPending>("{}");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, FaultsPending{});
  EXPECT_EQ(none->oil_litres.litres, (std::array<double, 2>{0, 0}));
  EXPECT_TRUE(nothing_pending(*none));

  auto full = json::read<FaultsPending>(
      R"({"set":[{"path":"hyd/sys_a","trigger_delay_s":-30},{"path":"elec/gen_1"}],)"
      R"("clear":["fuel/pump"],"services":["replenish_oil"],"oil_litres":[1,2.5],"x":null})");
  ASSERT_TRUE(full) << full.error().message();
  ASSERT_EQ(full->set.size(), 2u);
  EXPECT_EQ(full->set[0], (FaultsPendingSet{"hyd/sys_a", -30}));
  // The second entry gives no delay, which reads as 0; the first shows that a negative delay is
  // kept.
  EXPECT_EQ(full->set[1], (FaultsPendingSet{"elec/gen_1", 0}));
  EXPECT_EQ(full->clear, std::vector<std::string>{"fuel/pump"});
  EXPECT_EQ(full->oil_litres.litres, (std::array<double, 2>{1, 2.5}));
  EXPECT_FALSE(nothing_pending(*full));

  // Oil alone makes no job; any one entry of the three lists does.
  EXPECT_TRUE(nothing_pending(*json::read<FaultsPending>(R"({"oil_litres":[2,2]})")));
  EXPECT_FALSE(nothing_pending(*json::read<FaultsPending>(R"({"clear":["a"]})")));
  EXPECT_FALSE(nothing_pending(*json::read<FaultsPending>(R"({"services":["restow_adg"]})")));
  // An empty list is accepted; this checks the reading itself, not whether work is pending.
  EXPECT_TRUE(json::read<FaultsPending>(R"({"set":[]})"));
}

TEST(FaultsRecord, RefusesWhatIsNotPendingWork) {
  struct Case {
    const char* text;
    const char* names;  // a text the reader's message must hold, or null
  };
  // Absent fields have defaults, but a null in their place is refused. The oil must be exactly two
  // numbers, a delay must be whole, and a fault needs its path. A key given twice is an error, so
  // the later value does not silently win.
  const Case cases[] = {
      {R"({"oil_litres":[1]})", nullptr},
      {R"({"oil_litres":[1,2,3]})", nullptr},
      {R"({"oil_litres":[1,null]})", nullptr},
      {R"({"oil_litres":[1,"2"]})", nullptr},
      {R"({"oil_litres":null})", nullptr},
      {R"({"set":null})", nullptr},
      {R"({"clear":null})", nullptr},
      {R"({"services":[1]})", nullptr},
      {R"({"set":[{"trigger_delay_s":1}]})", "missing field `path`"},
      {R"({"set":[{"path":"a","trigger_delay_s":2.5}]})", nullptr},
      {R"({"set":[{"path":"a","trigger_delay_s":null}]})", nullptr},
      {R"({"set":["a"]})", "struct FaultsPendingSet"},
      {R"({"set":[],"set":[]})", "duplicate field `set`"},
      {"null", "struct FaultsPending"},
      {R"("text")", "struct FaultsPending"},
  };
  for (const auto& c : cases) {
    auto got = json::read<FaultsPending>(c.text);
    ASSERT_FALSE(got) << c.text;
    if (c.names) {
      EXPECT_NE(got.error().message().find(c.names), std::string::npos)
          << c.text << ": " << got.error().message();
    }
  }
}

TEST(FaultsBodies, ByteExactWithTheOilInHundredths) {
  EXPECT_EQ(json::write_compact(FaultsPendingRequest{-12}), R"({"lease_token":-12})");
  FaultsAppliedRequest nothing;
  nothing.lease_token = 7;
  // Empty lists and zero oil are still written, unlike optional fields elsewhere that are left
  // out.
  EXPECT_EQ(json::write_compact(nothing),
            R"({"lease_token":7,"set":[],"clear":[],"services":[],"oil_pumped_l":[0.0,0.0]})");

  FaultsAppliedRequest done;
  // The largest signed 64-bit number must come out digit for digit; a detour through a double
  // would change it.
  done.lease_token = 9223372036854775807;
  done.set = {"hyd/sys_a"};
  done.clear = {"elec/gen_1", "fuel/\"pump\""};
  done.services = {"replenish_oil"};
  done.oil_pumped_l = {1.234, 1.236};
  EXPECT_EQ(json::write_compact(done),
            R"({"lease_token":9223372036854775807,"set":["hyd/sys_a"],)"
            R"("clear":["elec/gen_1","fuel/\"pump\""],"services":["replenish_oil"],)"
            R"("oil_pumped_l":[1.23,1.24]})");

  struct Round {
    double in;
    double out;
  };
  // Halves go away from zero: 0.125 litres is 12.5 hundredths and becomes 0.13, and -0.125 becomes
  // -0.13. The value 1e300 must pass through unchanged, which a conversion to an integer type
  // could not do.
  const Round rounds[] = {{1.234, 1.23}, {1.236, 1.24}, {0.125, 0.13},  {-0.125, -0.13},
                          {2.0, 2.0},    {-0.001, 0.0}, {1e300, 1e300}, {0.005, 0.01}};
  for (const auto& r : rounds) EXPECT_EQ(round_litres(r.in), r.out) << r.in;
  // A reading that is no number is sent as no oil, never as an unreadable body.
  EXPECT_EQ(round_litres(std::numeric_limits<double>::quiet_NaN()), 0.0);
  // The table above cannot see this, because -0.0 compares equal to 0.0. The sign would show in
  // the JSON text.
  EXPECT_FALSE(std::signbit(round_litres(-0.001)));
}

TEST(FaultsCalls, PathsBodiesAndOddAnswers) {
  HttpTestServer server;
  server.on("POST", "/api/v1/airframes/a%2Fb/faults/pending",
            [](const auto&) { return Reply::json(200, R"({"services":["service_oxygen"]})"); });
  // A blank body with status 200 is not the same as "{}": the client needs an object to learn what
  // is left, so the call must fail.
  server.on("POST", "/api/v1/airframes/a%2Fb/faults/applied",
            [](const auto&) { return Reply::json(200, " "); });
  auto client = client_for(server.base_url());
  auto pending = fetch_pending_faults(client, "a/b", 42);
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_EQ(pending->services, std::vector<std::string>{"service_oxygen"});

  FaultsAppliedRequest report;
  report.lease_token = 42;
  auto applied = report_applied_faults(client, "a/b", report);
  ASSERT_FALSE(applied);
  const auto* odd = applied.error().get<ApiClientError::UnexpectedAnswer>();
  ASSERT_TRUE(odd) << applied.error().message();
  EXPECT_EQ(odd->status, 200);
  // The text names the record that could not be read, which tells a reader of the error what was
  // expected.
  EXPECT_NE(odd->text.find("struct FaultsPending"), std::string::npos) << odd->text;

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
    EXPECT_EQ(r.query, "");
  }
  EXPECT_EQ(reqs[0].body, R"({"lease_token":42})");
  // The body sent must match the record written directly, so the call adds and changes nothing.
  EXPECT_EQ(reqs[1].body, json::write_compact(report));
}

TEST(FaultsAgainstStandIn, ServedUnderTheLeaseAndTakenOffWhenApplied) {
  standin::Options options;
  // Two members share one airframe: alice owns it and bob is a pilot on it. Bob can therefore be
  // refused below for not holding the lease, not for being a stranger.
  options.seed = standin::Json::parse(R"({
    "members": [{"id": "u-alice", "handle": "alice", "token": "alice-token"},
                {"id": "u-bob", "handle": "bob", "token": "bob-token"}],
    "airframes": [{"id": "af-1", "owner": "u-alice", "visibility": "public",
                   "join_policy": "open", "members": [{"id": "u-bob", "role": "pilot"}],
                   "identity": {"hs_uuid": "00112233445566778899aabb", "reg": "C-GTDW",
                                "msn": 6001, "cl650_version": "1.8.2"}}]
  })");
  standin::Platform platform(options);
  ASSERT_TRUE(platform.start());
  ASSERT_TRUE(platform.set_pending_faults(
      "af-1", standin::Json::parse(R"({"set":[{"path":"hyd/sys_a","trigger_delay_s":30}],
        "clear":["elec/gen_1"],"services":["replenish_oil"],"oil_litres":[1.5,2]})")));
  auto client = client_for(platform.url(), "alice-token");
  auto lease = request_lease(client, "af-1");
  // The token is optional in the answer, so its presence is checked before it is used.
  ASSERT_TRUE(lease && lease->token);
  const std::int64_t token = *lease->token;

  auto pending = fetch_pending_faults(client, "af-1", token);
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_EQ(pending->set.size(), 1u);
  EXPECT_EQ(pending->set[0], (FaultsPendingSet{"hyd/sys_a", 30}));
  EXPECT_EQ(pending->clear, std::vector<std::string>{"elec/gen_1"});
  EXPECT_EQ(pending->oil_litres.litres, (std::array<double, 2>{1.5, 2}));

  // Only the lease, proven by its token, fetches the work.
  auto wrong = fetch_pending_faults(client, "af-1", token + 1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().status(), 412);
  EXPECT_EQ(wrong.error().code(), "stale_lease");
  // The token is right but the caller is not, so knowing the number is not enough.
  auto other = fetch_pending_faults(client_for(platform.url(), "bob-token"), "af-1", token);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), "not_holder");

  // Reports part of the work: the fault set, the service and some oil, but not the entry to clear.
  FaultsAppliedRequest report;
  report.lease_token = token;
  report.set = {"hyd/sys_a"};
  report.services = {"replenish_oil"};
  report.oil_pumped_l = {1.5, 1.004};
  auto left = report_applied_faults(client, "af-1", report);
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_TRUE(left->set.empty());
  EXPECT_EQ(left->clear, std::vector<std::string>{"elec/gen_1"});
  EXPECT_TRUE(left->services.empty());
  // The oil is rounded before it is sent, so 1.004 arrives as 1.0. From 1.5 and 2 litres that
  // leaves 0 and 1; unrounded, the second would be 0.996.
  EXPECT_EQ(left->oil_litres.litres, (std::array<double, 2>{0, 1}));
  auto now = fetch_pending_faults(client, "af-1", token);
  ASSERT_TRUE(now);
  // A new fetch must agree with the answer to the report, which shows that the platform stored the
  // remainder.
  EXPECT_EQ(*now, *left);

  ASSERT_TRUE(release_lease(client, lease->id, token, std::nullopt));
  auto closed = fetch_pending_faults(client, "af-1", token);
  ASSERT_FALSE(closed);
  // The same token that worked before the release now meets a closed lease, and the code differs
  // from the stale_lease given for a wrong number.
  EXPECT_EQ(closed.error().code(), "lease_closed");
}

}  // namespace
}  // namespace tdw::api
