// Booking, heartbeats and the lease answers merged into the local record, against the stand-in
// platform in-process; a lost booking (404, 412, "stale_lease", "lease_closed") drops the lease.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace api = tdw::api;
namespace flow = tdw::flow;
namespace state = tdw::state;
using flow::FlowError;
using tdw::standin::Json;

const std::string uuid = "a1a1a1a1a1a1a1a1a1a1a1a1";

class Leases : public ::testing::Test {
 protected:
  void SetUp() override {
    tdw::standin::Options options;
    options.seed = Json::parse(R"({
      "members": [{"id": "m-me", "handle": "me", "name": "Me", "token": "tok-me"}],
      "airframes": [{"id": "af-a", "owner": "m-me", "name": "Ice Queen", "visibility": "private",
        "join_policy": "closed", "condition": {"exterior_dirt": 0.5},
        "identity": {"hs_uuid": "a1a1a1a1a1a1a1a1a1a1a1a1", "reg": "D-CTWA", "msn": 1,
                     "selcal": "", "livery": "", "isi_sn": "", "cl650_version": "1.9.3"}}]
    })");
    platform_ = std::make_unique<tdw::standin::Platform>(options);
    auto started = platform_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    // The client needs the URL of a running platform, so it is made last. A failed start ends
    // SetUp at the assertion above, and gtest then does not run the test body.
    me_ = tdw::test::client_for(platform_->url(), std::string("tok-me"));
  }

  // Only the uuid and the registration are set. The registration is what the refusal texts begin
  // with, as in "D-CTWA is with Kim until ...".
  tdw::registry::RegistryBlock block() const {
    tdw::registry::RegistryBlock b;
    b.uuid = uuid;
    b.reg = "D-CTWA";
    return b;
  }

  void refuse_booking(Json details) {
    tdw::standin::Injection held;
    held.method = "POST";
    held.path = "/api/v1/airframes/af-a/lease";
    held.status = 409;
    held.body =
        Json{{"error", {{"code", "leased_by_other"}, {"message", "leased"}, {"details", details}}}}
            .dump();
    // One use per call, so the loop over the cases can queue a fresh refusal for each booking
    // without an older one answering in its place.
    held.times = 1;
    platform_->inject(held);
  }

  std::unique_ptr<tdw::standin::Platform> platform_;
  api::ApiClient me_;
};

TEST_F(Leases, ABookingIsMergedIntoTheRecordWithItsCondition) {
  state::LocalState s;
  // The state starts empty, so the at() below, which throws for a missing key, also proves that
  // booking created the record under the block's uuid.
  auto booked = flow::acquire_lease(me_, s, block());
  ASSERT_TRUE(booked.has_value()) << booked.error().message();
  const auto& record = s.airframes.at(uuid);
  ASSERT_TRUE(record.lease.has_value());
  EXPECT_EQ(record.lease->id, booked->id);
  EXPECT_EQ(record.lease->token, booked->token);
  EXPECT_EQ(record.lease->expires_at, booked->expires_at);
  EXPECT_TRUE(record.condition.has_value());

  // A heartbeat sends the token alone and renews the record.
  platform_->clear_requests();
  platform_->advance(30);
  auto beat = flow::send_heartbeat(me_, s, block());
  ASSERT_TRUE(beat.has_value()) << beat.error().message();
  auto sent = platform_->requests();
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared as text: token 5 must give exactly {"token":5}, and one more field
  // would fail the test.
  EXPECT_EQ(sent[0].body, R"({"token":)" + std::to_string(*booked->token) + "}");
  EXPECT_EQ(s.airframes.at(uuid).lease->expires_at, beat->expires_at);
  EXPECT_NE(beat->expires_at, booked->expires_at);
}

// One answer is changed step by step and merged four times. The order counts: the token set for
// the second merge is still there for the third and fourth.
TEST_F(Leases, MergingALeaseAnswer) {
  api::LeaseSummary answer;
  answer.id = "l-1";
  answer.acquired_at = "a";
  answer.expires_at = "e";
  answer.max_until = "m";
  tdw::condition::ConditionSummary old_condition;
  old_condition.cabin_dirt = 0.25;

  state::LocalState s;
  // The record is made by hand because merge_lease only updates a record that exists. The old
  // condition differs from a default one in cabin_dirt (0.25), so an unwanted overwrite would
  // show.
  state::airframe_entry(s, uuid, "af-a", "D-CTWA").condition = old_condition;
  answer.condition = tdw::condition::ConditionSummary{};
  flow::merge_lease(s, uuid, answer);  // no token: nothing changes, not even the condition
  EXPECT_FALSE(s.airframes.at(uuid).lease.has_value());
  EXPECT_EQ(s.airframes.at(uuid).condition, old_condition);

  answer.token = 7;
  answer.condition.reset();
  flow::merge_lease(s, uuid, answer);  // without a condition the old one stays
  EXPECT_EQ(s.airframes.at(uuid).lease->token, 7);
  EXPECT_EQ(s.airframes.at(uuid).condition, old_condition);
  // A condition that is present but has nothing set still counts as an answer, so it replaces the
  // old one and the 0.25 is gone.
  answer.condition = tdw::condition::ConditionSummary{};
  flow::merge_lease(s, uuid, answer);
  EXPECT_EQ(s.airframes.at(uuid).condition, tdw::condition::ConditionSummary{});

  flow::merge_lease(s, "bb00", answer);  // creates no record
  EXPECT_EQ(s.airframes.size(), 1u);
}

TEST_F(Leases, ARefusedBookingNamesTheHolder) {
  struct Case {
    Json details;
    std::string text;
  };
  // The holder is called by name, by handle if the name is empty, and "another pilot" if there is
  // neither. A missing expiry reads "later", and one given as a number is printed as its digits.
  const std::vector<Case> cases = {
      {Json{{"holder", {{"name", "Kim"}, {"handle", "kim"}}},
            {"expires_at", "2026-12-15T08:00:00Z"}},
       "D-CTWA is with Kim until 2026-12-15T08:00:00Z"},
      {Json{{"holder", {{"name", ""}, {"handle", "kim"}}}}, "D-CTWA is with kim until later"},
      {Json{{"holder", Json::object()}, {"expires_at", 1797000000}},
       "D-CTWA is with another pilot until 1797000000"},
  };
  for (const auto& c : cases) {
    refuse_booking(c.details);
    state::LocalState s;
    auto booked = flow::acquire_lease(me_, s, block());
    ASSERT_FALSE(booked.has_value());
    EXPECT_TRUE(booked.error().is<FlowError::HeldByOther>());
    EXPECT_EQ(booked.error().message(), c.text);
    // The record is there even after a refusal, or at() would throw; just its lease stays empty.
    EXPECT_FALSE(s.airframes.at(uuid).lease.has_value());
  }
}

TEST_F(Leases, ALostBookingDropsTheLocalLease) {
  struct Case {
    const char* name;
    std::string reason;
  };
  // The reason does two jobs: it selects how the booking is broken below, and it is the code
  // expected in the message.
  const std::vector<Case> cases = {
      {"revoked", "lease_closed"},
      {"wrong token", "stale_lease"},
      {"unknown lease", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::LocalState s;
    auto booked = flow::acquire_lease(me_, s, block());
    ASSERT_TRUE(booked.has_value()) << booked.error().message();
    // A reference into the local state, so the edits below change what the next heartbeat sends.
    // It must not be used after that heartbeat, which empties the optional it points into.
    auto& lease = *s.airframes.at(uuid).lease;
    if (c.reason == "lease_closed") {
      // Ended on the platform's side alone. The local record still holds the right id and token,
      // so the heartbeat is what finds out.
      ASSERT_TRUE(platform_->revoke_lease(booked->id).has_value());
    }
    // The id stays right and the token is off by one, so the platform finds the lease but does not
    // accept the token.
    if (c.reason == "stale_lease") lease.token += 1;
    if (c.reason == "not_found") lease.id = "l-none";
    auto beat = flow::send_heartbeat(me_, s, block());
    ASSERT_FALSE(beat.has_value());
    EXPECT_EQ(beat.error().message(),
              "D-CTWA is no longer yours (" + c.reason + "); this PC forgot it");
    EXPECT_FALSE(s.airframes.at(uuid).lease.has_value());
    // Leave the airframe free for the next case.
    if (c.reason != "lease_closed") (void)platform_->revoke_lease(booked->id);
  }
}

TEST_F(Leases, AHeartbeatThatCannotReachThePlatformKeepsTheLease) {
  state::LocalState s;
  ASSERT_TRUE(flow::acquire_lease(me_, s, block()).has_value());
  tdw::standin::Injection down;
  // The star stands in for the lease id. A 503 says nothing about the booking itself, so the lease
  // must stay for a later heartbeat to renew.
  down.path = "/api/v1/leases/*/heartbeat";
  down.status = 503;
  platform_->inject(down);
  auto beat = flow::send_heartbeat(me_, s, block());
  ASSERT_FALSE(beat.has_value());
  EXPECT_TRUE(beat.error().is<FlowError::Api>());
  EXPECT_TRUE(s.airframes.at(uuid).lease.has_value());

  // Nothing normally listens on port 1, so no HTTP answer comes back at all. This is the other
  // kind of failure that must leave the lease alone.
  auto unreachable = tdw::test::client_for("http://127.0.0.1:1", std::string("tok-me"));
  beat = flow::send_heartbeat(unreachable, s, block());
  ASSERT_FALSE(beat.has_value());
  EXPECT_NE(beat.error().api()->get<api::ApiClientError::Unreachable>(), nullptr);
  EXPECT_TRUE(s.airframes.at(uuid).lease.has_value());
}

TEST_F(Leases, AHeartbeatWithoutALeaseSendsNothing) {
  state::LocalState s;
  // The record exists but has no lease, so the refusal is about the missing booking and not about
  // an unknown airframe.
  state::airframe_entry(s, uuid, "af-a", "D-CTWA");
  platform_->clear_requests();
  auto beat = flow::send_heartbeat(me_, s, block());
  ASSERT_FALSE(beat.has_value());
  EXPECT_EQ(beat.error().message(), "D-CTWA is not yours on this PC; book it first");
  EXPECT_TRUE(platform_->requests().empty());
}

}  // namespace
