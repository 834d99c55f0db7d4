// An airframe of this PC on the platform: the three-scope listing, the platform id, a user's
// query, and the lost-booking rule, against the stand-in platform in-process.

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"

namespace {

namespace api = tdw::api;
namespace flow = tdw::flow;
namespace state = tdw::state;
using flow::FlowError;
using tdw::standin::Json;

// Builds one airframe of the seed. Owner, visibility and members are what set the entries apart in
// the tests; the other fields are the same for each, save the name, which is derived from the id
// ("Name of af-mine") and checked again once it has been copied into the local state.
Json airframe(const std::string& id, const std::string& uuid, const std::string& reg,
              const std::string& owner, const std::string& visibility, Json members) {
  return Json{{"id", id},
              {"owner", owner},
              {"name", "Name of " + id},
              {"visibility", visibility},
              {"join_policy", "closed"},
              {"identity",
               {{"hs_uuid", uuid},
                {"reg", reg},
                {"msn", 1},
                {"selcal", ""},
                {"livery", ""},
                {"isi_sn", ""},
                {"cl650_version", "1.9.3"}}},
              {"members", std::move(members)}};
}

// Each test gets its own platform and a client signed in as m-me, so requests, injections and
// records of one test do not reach the next.
class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    tdw::standin::Options options;
    // Seen from m-me, af-mine is owned, af-1 is private but gives a pilot role, and af-2 and af-3
    // are public with no role. af-1 and af-2 have registrations that differ only in case, which
    // makes D-TWIN ambiguous, while D-ONLY belongs to af-3 alone.
    options.seed = Json{
        {"members",
         {{{"id", "m-me"}, {"handle", "me"}, {"token", "tok-me"}},
          {{"id", "m-else"}, {"handle", "else"}, {"token", "tok-else"}}}},
        {"airframes",
         {airframe("af-mine", "aa0000000000000000000000", "D-MINE", "m-me", "public",
                   Json::array()),
          airframe("af-1", "bb0000000000000000000000", "D-TWIN", "m-else", "private",
                   {{{"id", "m-me"}, {"role", "pilot"}}}),
          airframe("af-2", "0b0000000000000000000000", "d-twin", "m-else", "public", Json::array()),
          airframe("af-3", "cc0000000000000000000000", "D-ONLY", "m-else", "public",
                   Json::array())}}};
    platform_ = std::make_unique<tdw::standin::Platform>(options);
    auto started = platform_->start();
    // A fatal failure here keeps the test body from running, so no test goes on with me_ unset.
    ASSERT_TRUE(started.has_value()) << started.error();
    me_ = tdw::test::client_for(platform_->url(), std::string("tok-me"));
  }

  std::unique_ptr<tdw::standin::Platform> platform_;
  api::ApiClient me_;
};

TEST_F(Identity, TheThreeScopesInTheirOrder) {
  auto lists = flow::list_airframes_all_scopes(me_);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  ASSERT_EQ(lists->mine.size(), 1u);
  EXPECT_EQ(lists->mine[0].id, "af-mine");
  // The member scope holds every airframe the member has a role on, the owned one too; an airframe
  // may stand in more than one list.
  std::vector<std::string> member;
  for (const auto& row : lists->member) member.push_back(row.id);
  // Sorted so that the check does not depend on the order in which the platform lists the rows.
  std::ranges::sort(member);
  EXPECT_EQ(member, (std::vector<std::string>{"af-1", "af-mine"}));
  // af-mine, af-2 and af-3 are seeded as public. A lower bound holds whether or not the private
  // af-1 is listed here too.
  EXPECT_GE(lists->public_.size(), 3u);
  // Starts at 0, so a find that left it unset would fail the check for 1.
  int which = 0;
  ASSERT_NE(lists->find("aa0000000000000000000000", &which), nullptr);
  EXPECT_EQ(which, 1);  // mine before public
}

TEST_F(Identity, SignedOutAsksNothing) {
  auto anonymous = tdw::test::client_for(platform_->url(), std::nullopt);
  // Cleared before both calls, so the empty request log at the end covers the listing and the id
  // lookup together.
  platform_->clear_requests();
  auto lists = flow::list_airframes_all_scopes(anonymous);
  // Being signed out is not an error for the listing: it succeeds with three empty lists. The id
  // lookup is what fails, with a sentence naming the key's registration.
  ASSERT_TRUE(lists.has_value());
  EXPECT_TRUE(lists->mine.empty() && lists->member.empty() && lists->public_.empty());
  state::LocalState s;
  auto id = flow::platform_id(anonymous, s, {"aa0000000000000000000000", "D-MINE"});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(),
            "D-MINE is not shared on the platform; share it first or ask the owner for access");
  EXPECT_TRUE(platform_->requests().empty());
}

TEST_F(Identity, PlatformIdFromTheStateFirstThenTheLists) {
  state::LocalState s;
  // This uuid is not in the seed, so only the stored entry can answer for it.
  state::airframe_entry(s, "ee0000000000000000000000", "", "D-KNOWN");
  platform_->clear_requests();
  auto known = flow::platform_id(me_, s, {"ee0000000000000000000000", "D-KNOWN"});
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(*known, "");  // as stored, even empty
  EXPECT_TRUE(platform_->requests().empty());

  // The key's registration differs from the platform's D-MINE on purpose: the match is by uuid,
  // and the record written to the state shows which of the two registrations was kept.
  auto mine = flow::platform_id(me_, s, {"aa0000000000000000000000", "D-LOCAL"});
  ASSERT_TRUE(mine.has_value()) << mine.error().message();
  EXPECT_EQ(*mine, "af-mine");
  const auto& record = s.airframes.at("aa0000000000000000000000");
  EXPECT_EQ(record.platform_id, "af-mine");
  EXPECT_EQ(record.reg, "D-LOCAL");  // the key's registration
  EXPECT_EQ(record.platform_name, "Name of af-mine");
}

TEST_F(Identity, QueriesByUuidOrRegistration) {
  struct Case {
    std::string query;
    std::string uuid;   // the answer's, when it resolves
    std::string error;  // the sentence, when it does not
  };
  // Registrations match whatever their case, uuids only as written: d-only finds D-ONLY, but
  // CC00... does not find cc00.... The ambiguous answer lists its uuids in sorted order, so
  // 0b00... of af-2 comes before bb00... of af-1, although af-1 is seeded first.
  const std::vector<Case> cases = {
      {"cc0000000000000000000000", "cc0000000000000000000000", ""},
      {"d-only", "cc0000000000000000000000", ""},
      {"CC0000000000000000000000", "",
       "no airframe with uuid or registration CC0000000000000000000000 here or on the platform"},
      {"D-TWIN", "",
       "registration D-TWIN is ambiguous on the platform; use the uuid: "
       "0b0000000000000000000000, bb0000000000000000000000"},
  };
  for (const auto& c : cases) {
    // A fresh state for each query, so that an airframe recorded by an earlier case cannot answer
    // a later one.
    state::LocalState s;
    auto row = flow::platform_row(me_, s, c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(row.has_value()) << c.query << ": " << row.error().message();
      EXPECT_EQ(row->hs_uuid, c.uuid);
      EXPECT_EQ(row->reg, "D-ONLY");
      EXPECT_EQ(s.airframes.at(c.uuid).platform_id, "af-3");
    } else {
      ASSERT_FALSE(row.has_value()) << c.query;
      EXPECT_EQ(row.error().message(), c.error);
      EXPECT_TRUE(s.airframes.empty());
    }
  }
}

TEST_F(Identity, TheFirstFailedListDecides) {
  tdw::standin::Injection fail;
  fail.method = "GET";
  fail.path = "/api/v1/airframes";
  fail.status = 503;
  // One of the three list requests fails and the others may succeed; the whole listing must still
  // fail, with that request's status, instead of returning partial lists.
  fail.skip = 1;
  fail.times = 1;
  platform_->inject(fail);
  auto lists = flow::list_airframes_all_scopes(me_);
  ASSERT_FALSE(lists.has_value());
  EXPECT_EQ(lists.error().status(), 503);
  state::LocalState s;
  // Armed again because the first listing used up its single failure. The id lookup must report
  // the API error, not claim that the airframe is not shared, and must record nothing.
  platform_->inject(fail);
  auto id = flow::platform_id(me_, s, {"aa0000000000000000000000", "D-MINE"});
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().is<FlowError::Api>());
  EXPECT_TRUE(s.airframes.empty());
}

// The three lists go at once, one of them on the calling thread: that one goes over the
// connection the caller already keeps to the platform instead of opening one more.
TEST(IdentityListing, OneListTakesTheCallersKeptConnection) {
  tdw::test::HttpTestServer server;
  server.always(tdw::test::Reply::json(200, R"({"items":[],"total":0})"));
  auto client = api::new_client(server.base_url(), std::string("tok"));
  ASSERT_TRUE(client.has_value());
  // This listing opens the connection the client keeps. It is requests[0], against which the three
  // requests of the next call are compared, hence four in all.
  ASSERT_TRUE(api::list_airframes(*client, "mine", std::nullopt).has_value());
  auto lists = flow::list_airframes_all_scopes(*client);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> scopes;
  int on_kept = 0;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    scopes.push_back(requests[i].target);
    if (requests[i].connection == requests[0].connection) ++on_kept;
  }
  // Concurrent requests arrive in no fixed order; sorted, member comes before mine and mine before
  // public.
  std::sort(scopes.begin(), scopes.end());
  EXPECT_EQ(on_kept, 1);
  ASSERT_EQ(scopes.size(), 3u);
  EXPECT_NE(scopes[0].find("scope=member"), std::string::npos) << scopes[0];
  EXPECT_NE(scopes[1].find("scope=mine"), std::string::npos) << scopes[1];
  EXPECT_NE(scopes[2].find("scope=public"), std::string::npos) << scopes[2];
}

TEST(IdentityRules, TheLostBookingRule) {
  using E = api::ApiClientError;
  auto refusal = [](std::uint16_t status, std::string code) {
    return E(E::Api{status, std::move(code), "m", std::nullopt});
  };
  struct Case {
    E error;
    bool missing_means_lost;
    std::string reason;  // empty: kept as Api
  };
  // A 404 costs the booking only when the caller says that missing means lost, while a 412 does so
  // even without that flag. A 409 depends on its code: stale_lease and lease_closed lose it,
  // leased_by_other does not. An unexpected answer carries no code, so its reason reads "gone".
  // Being signed out or unreachable says nothing about the booking, which stays even with the flag
  // set.
  const std::vector<Case> cases = {
      {refusal(404, "not_found"), false, ""},
      {refusal(404, "not_found"), true, "not_found"},
      {refusal(412, "superseded"), false, "superseded"},
      {E::UnexpectedAnswer{412, "u", "t"}, false, "gone"},
      {E::UnexpectedAnswer{404, "u", "t"}, true, "gone"},
      {E::UnexpectedAnswer{404, "u", "t"}, false, ""},
      {refusal(409, "stale_lease"), false, "stale_lease"},
      {refusal(409, "lease_closed"), false, "lease_closed"},
      {refusal(409, "leased_by_other"), true, ""},
      {E::NotSignedIn{"expired"}, true, ""},
      {E::Unreachable{"u", {"timed out", {}}}, true, ""},
  };
  for (const auto& c : cases) {
    state::LocalState s;
    // Every case starts with a stored lease, so that keeping and forgetting it can be told apart.
    state::airframe_entry(s, "aa00", "af-1", "D-CTWA").lease =
        state::LeaseState{"l-1", 5, "a", "b", "c", {}};
    FlowError out =
        flow::classify_airframe_error(c.error, s, {"aa00", "D-CTWA"}, c.missing_means_lost);
    SCOPED_TRACE(c.error.message());
    if (c.reason.empty()) {
      ASSERT_NE(out.api(), nullptr);
      EXPECT_EQ(out.message(), c.error.message());
      EXPECT_TRUE(s.airframes.at("aa00").lease.has_value());
    } else {
      EXPECT_EQ(out.message(), "D-CTWA is no longer yours (" + c.reason + "); this PC forgot it");
      // Only the lease is dropped; the airframe's record stays in the state, or at() would throw.
      EXPECT_FALSE(s.airframes.at("aa00").lease.has_value());
    }
  }
}

TEST(IdentityRules, FindVersion) {
  std::vector<api::VersionSummary> list(2);
  list[0].id = "v-2";
  list[1].id = "v-1";
  // No id finds nothing; it does not fall back to the first version of the list.
  EXPECT_EQ(flow::find_version(list, std::nullopt), std::nullopt);
  EXPECT_EQ(flow::find_version(list, std::string("v-9")), std::nullopt);
  EXPECT_EQ(flow::find_version(list, std::string("v-1"))->id, "v-1");
}

}  // namespace
