/*
 * Checks the live-flight side of the client: the JSON it publishes, the records it reads back, the
 * note naming whose cockpit is shared, and the calls for live state, crew and cockpit. The record
 * checks use JSON text alone. The call checks use one HTTP server whose handlers answer with
 * strings that the test changes between calls, so each string must be set before the call that
 * depends on it. The request bodies are examined at the end, from the server's record of all the
 * traffic.
 */
#include <gtest/gtest.h>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/live.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

TEST(LiveUpdateBody, AlwaysCarriesEventsDoorsAndSimTimeButNoEmptyPath) {
  LiveUpdate bare;
  bare.lease_token = 7;
  // Doors and events are written even when empty, but an absent position and an empty path leave
  // no key at all.
  EXPECT_EQ(json::write_compact(bare),
            R"({"lease_token":7,"windshield_bugs":0.0,"exterior_dirt":0.0,"cabin_dirt":0.0,"sim_t":0.0,"doors":{},"events":[],"events_before":0})");

  // Copying the bare update keeps lease token 7, so the expected texts differ only by the fields
  // set below.
  LiveUpdate full = bare;
  full.exterior_dirt = 0.5;
  // An event without data is written as "data":null; the key is not dropped.
  full.events.push_back({12, 1.5, "gear", nullptr});
  full.events_before = 200;
  full.position = LivePosition{1, 2, 3, 4, 5, true};
  full.path.push_back({9, 1, 2, 3, 4, 5, false});
  EXPECT_EQ(json::write_compact(full),
            R"({"lease_token":7,"windshield_bugs":0.0,"exterior_dirt":0.5,"cabin_dirt":0.0,"sim_t":0.0,"doors":{},"events":[{"t":12,"sim_t":1.5,"type":"gear","data":null}],"events_before":200,)"
            R"("position":{"lat":1.0,"lon":2.0,"alt_ft":3.0,"gs_kt":4.0,"hdg_deg":5.0,"on_ground":true},)"
            R"("path":[{"t":9,"lat":1.0,"lon":2.0,"alt_ft":3.0,"gs_kt":4.0,"hdg_deg":5.0,"on_ground":false}]})");
}

TEST(LiveConditionRecord, ReadsDefaultsAndRefusesBadFields) {
  auto empty = json::read<LiveCondition>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->seq, 0);
  EXPECT_FALSE(empty->holder);
  EXPECT_TRUE(empty->trail.empty());

  auto nulls = json::read<LiveCondition>(
      R"({"holder":null,"flight":null,"position":null,"doors":null,"level_cockpit":7,
          "position":null,"trail":[{"t":1,"lat":0,"lon":0,"alt_ft":0,"gs_kt":0,"hdg_deg":0}]})");
  EXPECT_FALSE(nulls);  // "position" twice

  // The same text with a single "position" is accepted, which pins the refusal above on the
  // repeated key. Null is allowed for holder, flight, position and doors, and a trail point
  // without on_ground reads as false.
  auto read = json::read<LiveCondition>(
      R"({"holder":null,"flight":null,"position":null,"doors":null,"level_cockpit":7,
          "trail":[{"t":1,"lat":0,"lon":0,"alt_ft":0,"gs_kt":0,"hdg_deg":0}]})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->level_cockpit, 7);
  EXPECT_FALSE(read->trail[0].on_ground);

  // Null is refused for crew, trail and cockpit, though leaving those keys out is fine. 3000000000
  // is above 2147483647, the signed 32-bit maximum, and the position here lacks its heading.
  const char* refused[] = {
      R"({"crew":null})",
      R"({"trail":null})",
      R"({"cockpit":null})",
      R"({"level_cockpit":2.5})",
      R"({"level_cockpit":3000000000})",
      R"({"crew":[{"guest":true,"role":1,"pilot_seat":0,"zone":0}]})",
      R"({"position":{"lat":1,"lon":2,"alt_ft":3,"gs_kt":4}})",
      R"({"flight":{"flown_nm":3}})",
  };
  for (const char* text : refused) EXPECT_FALSE(json::read<LiveCondition>(text)) << text;
}

TEST(CockpitNote, NamesThePilotCutsAndDropsControls) {
  EXPECT_EQ(cockpit_note(""), "Read by the companion from the pilot's X-Plane");
  EXPECT_EQ(cockpit_note("Ann"), "Read by the companion from Ann's X-Plane");
  std::string name(300, 'a');
  // The fixed words take 37 bytes, so the full note would be 337 long. The expected 199 fits a cut
  // at 200 that still counts the tab, with the tab dropped afterwards; dropping it first would
  // leave 200.
  name[100] = '\t';
  std::string note = cockpit_note(name);
  EXPECT_EQ(note.size(), 199u);
  EXPECT_EQ(note.find('\t'), std::string::npos);
  // U+0085 is a control character too; a multi-byte letter counts as one character.
  EXPECT_EQ(cockpit_note("B\xC2\x85\xC3\xA9"), "Read by the companion from B\xC3\xA9's X-Plane");
}

TEST(LiveCalls, MethodsPathsAndAnswers) {
  HttpTestServer server;
  // The handlers capture these strings by reference and read them on each request, so assigning a
  // new value changes the next answer without registering the route again.
  std::string live_answer = "null";
  std::string crew_answer;
  server.on("PUT", "/api/v1/airframes/a%2Fb/live",
            [&](const auto&) { return Reply::json(200, live_answer); });
  server.on("GET", "/api/v1/airframes/a%2Fb/live",
            [&](const auto&) { return Reply::json(200, live_answer); });
  server.on("PUT", "/api/v1/airframes/a%2Fb/crew/me",
            [&](const auto&) { return Reply::json(200, crew_answer); });
  server.on("DELETE", "/api/v1/airframes/a%2Fb/crew/me",
            [&](const auto&) { return Reply::json(200, crew_answer); });
  server.on("PUT", "/api/v1/airframes/a%2Fb/cockpit",
            [&](const auto&) { return Reply::json(200, R"({"ok":true})"); });
  auto client = client_for(server);

  // null and an empty body: no live flight for the watch, a failure for the publication.
  for (const char* body : {"null", "", " \n"}) {
    live_answer = body;
    // The same blank answer has two meanings: get_live succeeds with an empty optional, while
    // publish_live must get a record back and reports UnexpectedAnswer.
    auto got = get_live(client, "a/b");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(*got);
    auto pub = publish_live(client, "a/b", LiveUpdate{});
    ASSERT_FALSE(pub);
    EXPECT_TRUE(pub.error().get<ApiClientError::UnexpectedAnswer>());
  }
  // Two keys are enough for a record, since the rest take defaults, and a negative events_count is
  // not refused.
  live_answer = R"({"seq":4,"events_count":-3})";
  auto pub = publish_live(client, "a/b", LiveUpdate{});
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->seq, 4);
  live_answer = "true";
  EXPECT_FALSE(get_live(client, "a/b"));
  // The answer is an object: the array form of the record is not taken, not even an empty one.
  for (const char* body : {"[]", "[0,0,0,0,null,null,4]"}) {
    live_answer = body;
    auto listed = get_live(client, "a/b");
    ASSERT_FALSE(listed) << body;
    EXPECT_TRUE(listed.error().get<ApiClientError::UnexpectedAnswer>());
    // The message must name the expected struct, which shows that the array was refused as a whole
    // and not for one of its elements.
    EXPECT_NE(listed.error().message().find("expected struct LiveCondition"), std::string::npos)
        << listed.error().message();
    EXPECT_FALSE(publish_live(client, "a/b", LiveUpdate{})) << body;
  }

  // The crew calls succeed only while the answer body is empty; the "{}" set below makes the same
  // two calls fail. The four values are guest, role, pilot_seat and zone, in the order of the body
  // checked further down.
  EXPECT_TRUE(join_crew(client, "a/b", {true, 1, 0, 3}));
  EXPECT_TRUE(leave_crew(client, "a/b"));
  crew_answer = "{}";
  EXPECT_FALSE(join_crew(client, "a/b", {true, 1, 0, 3}));
  EXPECT_FALSE(leave_crew(client, "a/b"));
  EXPECT_TRUE(share_cockpit(client, "a/b", {"secret", "note"}));

  auto requests = server.requests();
  // The flags keep the loop from passing without having checked anything, should a request never
  // have reached the server.
  bool saw_join = false, saw_share = false;
  for (const auto& r : requests) {
    // The method is tested too because leave_crew sends DELETE to the same path. Both joins match,
    // and both must carry the same body.
    if (r.method == "PUT" && r.path.ends_with("/crew/me")) {
      EXPECT_EQ(r.body, R"({"guest":true,"role":1,"pilot_seat":0,"zone":3})");
      saw_join = true;
    }
    if (r.path.ends_with("/cockpit")) {
      EXPECT_EQ(r.body, R"({"key":"secret","note":"note"})");
      EXPECT_EQ(r.header("content-type"), "application/json");
      saw_share = true;
    }
  }
  EXPECT_TRUE(saw_join);
  EXPECT_TRUE(saw_share);
}

}  // namespace
}  // namespace tdw::api
