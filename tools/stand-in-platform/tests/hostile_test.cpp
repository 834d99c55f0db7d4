// The hostile mode, seen from a plain HTTP client: each shape in turn, the endpoint still run
// behind a spoiled answer, and the control endpoint that turns it on and off.
#include "tdw/standin/platform.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tdw::standin {
namespace {

Json seed() {
  return Json::parse(R"({
    "platform": {"version": "9.9.9", "companion_min": "0.2.0", "plugin_min": "1.4.0"},
    "members": [{"id": "u-alice", "handle": "alice", "name": "Alice A", "token": "alice-token"}],
    "airframes": [
      {"id": "af-1", "owner": "u-alice", "visibility": "public", "join_policy": "open",
       "identity": {"hs_uuid": "aaaaaaaaaaaaaaaaaaaaaaaa", "reg": "C-GAAA", "msn": 6001,
                    "cl650_version": "1.8.2"}}]
  })");
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.seed = seed();
    options.control = true;
    platform = std::make_unique<Platform>(std::move(options));
    ASSERT_TRUE(platform->start());
    client = std::make_unique<httplib::Client>(platform->url());
    // The 20 MiB answer is built and sent at the machine's pace: on a busy machine its first byte
    // can come later than the client's usual five seconds.
    client->set_read_timeout(60, 0);
    plain = Json::parse(client->Get("/healthz")->body);
  }

  std::unique_ptr<Platform> platform;
  std::unique_ptr<httplib::Client> client;
  Json plain;
};

TEST_F(Hostile, SpoilsEveryAnswerInTurn) {
  platform->set_hostile(true, 5, 0);

  auto wrong = client->Get("/healthz");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->get_header_value("x-standin-hostile"), "wrong type");
  auto w = Json::parse(wrong->body);
  ASSERT_TRUE(plain["version"].is_string());
  EXPECT_TRUE(w["version"].is_number()) << wrong->body;
  EXPECT_TRUE(w["clients"].is_array()) << wrong->body;

  auto missing = client->Get("/healthz");
  ASSERT_TRUE(missing);
  auto m = Json::parse(missing->body);
  EXPECT_EQ(m.size(), plain.size() - 1) << missing->body;
  EXPECT_FALSE(m.contains(plain.begin().key())) << missing->body;

  auto huge = client->Get("/healthz");
  ASSERT_TRUE(huge);
  EXPECT_GT(huge->body.size(), std::size_t{20} << 20);
  EXPECT_EQ(Json::parse(huge->body)["version"], plain["version"]);

  // A drip of 5 ms a byte still arrives whole, later.
  auto drip = client->Get("/healthz");
  ASSERT_TRUE(drip);
  EXPECT_EQ(drip->get_header_value("x-standin-hostile"), "drip");
  EXPECT_EQ(Json::parse(drip->body), plain);

  auto dropped = client->Get("/healthz");
  EXPECT_FALSE(dropped && dropped->body == plain.dump());

  auto redirect = client->Get("/healthz");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 307);
  EXPECT_EQ(redirect->get_header_value("Location"), "http://foreign.invalid/healthz");

  // And round again.
  auto again = client->Get("/healthz");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_header_value("x-standin-hostile"), "wrong type");
}

TEST_F(Hostile, ADripOutlastsAClientThatWillNotWait) {
  platform->set_hostile(true, 1000, 3);
  client->set_read_timeout(0, 200'000);
  auto r = client->Get("/healthz");
  EXPECT_FALSE(r && r->body == plain.dump());
}

TEST_F(Hostile, TheEndpointStillRunsBehindTheSpoiledAnswer) {
  platform->set_hostile(true, 5, 4);  // dropped
  auto r = client->Post("/api/v1/airframes/af-1/lease", {{"Authorization", "Bearer alice-token"}},
                        "{}", "application/json");
  EXPECT_FALSE(r && r->status == 201);
  platform->set_hostile(false);
  auto again = client->Post("/api/v1/airframes/af-1/lease",
                            {{"Authorization", "Bearer alice-token"}}, "{}", "application/json");
  ASSERT_TRUE(again);
  // The lease the spoiled answer never delivered was taken: asking again finds it, not a new one.
  EXPECT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(Json::parse(again->body)["id"], "lease-1");
}

TEST_F(Hostile, TheControlEndpointTurnsItOnAndOffAndRefusesNonsense) {
  struct Case {
    std::string body;
    int status;
  };
  for (const Case& c : {Case{R"({"on": "yes"})", 400}, Case{R"({"drip_ms": 5})", 400},
                        Case{R"({"on": true, "drip_ms": -1})", 400}, Case{"[]", 400},
                        Case{R"({"on": true, "drip_ms": 5, "turn": 5})", 200}}) {
    auto r = client->Post("/__control/hostile", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body << ": " << r->body;
  }
  auto spoiled = client->Get("/healthz");
  ASSERT_TRUE(spoiled);
  EXPECT_EQ(spoiled->status, 307);
  // Control requests themselves are never spoiled.
  auto off = client->Post("/__control/hostile", R"({"on": false})", "application/json");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 200);
  EXPECT_EQ(Json::parse(client->Get("/healthz")->body), plain);
}

}  // namespace
}  // namespace tdw::standin
