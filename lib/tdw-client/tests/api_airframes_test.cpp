/*
 * Tests how the list of airframes is fetched page by page and how its records are read from JSON.
 * Small helpers build rows and pages of answers; a local HTTP server hands them out and keeps the
 * requests, so a test can check both the rows returned and the offsets asked for. The cases cover
 * the ends of a list, the encoding of the search text, a list without an end, a bad page midway
 * and the strictness of the record reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/airframes.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::ReceivedRequest;
using test::Reply;

std::string row(int n) {
  return R"({"id":"af)" + std::to_string(n) +
         R"(","hs_uuid":"u","reg":"C-GABC","msn":5001,)"
         R"("visibility":"public","join_policy":"open","owner":{"id":"m1","handle":"ann"},)"
         R"("updated_at":"2026-01-01T00:00:00Z"})";
}

// Ids run on from `first`: page(100, 2, 250) holds af100 and af101 and announces 250 rows in all.
std::string page(int first, int count, long total) {
  std::string items;
  for (int i = 0; i < count; ++i) items += (i ? "," : "") + row(first + i);
  return R"({"items":[)" + items + R"(],"total":)" + std::to_string(total) + "}";
}

std::string query_value(const ReceivedRequest& r, std::string_view key) {
  // An "&" at both ends lets one search find a key in first, middle or last place, and keeps
  // "offset" from matching the tail of a longer key. An absent key gives "?".
  std::string q = "&" + r.query + "&";
  auto at = q.find("&" + std::string(key) + "=");
  if (at == std::string::npos) return "?";
  at += key.size() + 2;
  return q.substr(at, q.find('&', at) - at);
}

TEST(ListAirframes, PagesUntilEmptyOrTotal) {
  struct Case {
    std::vector<int> sizes;  // rows per page as answered
    long total;
    std::vector<std::string> offsets;
    std::size_t rows;
  };
  // With pages of 60 and 90 the second offset is 60, the rows received so far, not the limit of
  // 100. Pages of 100 and 0 stop at the empty page although 300 were announced. Five rows with a
  // total of 0 or -1 stop after one page, because the total is already reached.
  const Case cases[] = {
      {{0}, 0, {"0"}, 0},
      {{100, 100, 50}, 250, {"0", "100", "200"}, 250},
      {{60, 90}, 150, {"0", "60"}, 150},
      {{100, 0}, 300, {"0", "100"}, 100},
      {{5}, 0, {"0"}, 5},
      {{5}, -1, {"0"}, 5},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    std::atomic<std::size_t> n{0};
    int first = 0;
    server.on("GET", "/api/v1/airframes", [&](const ReceivedRequest&) {
      std::size_t i = n++;
      // Requests past the listed pages get an empty page, so a client that asks too often shows up
      // in the request count below.
      int size = i < c.sizes.size() ? c.sizes[i] : 0;
      auto reply = Reply::json(200, page(first, size, c.total));
      first += size;
      return reply;
    });
    auto client = client_for(server);
    auto rows = list_airframes(client, "mine", std::nullopt);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), c.rows);
    if (!rows->empty()) {
      // Ids start at af0, so 250 rows must end with af249; a page lost or fetched twice would
      // change the last id.
      EXPECT_EQ(rows->back().id, "af" + std::to_string(c.rows - 1));
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.offsets.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // The offset is cut off here and compared by itself below, since it is the part that changes
      // from page to page.
      EXPECT_EQ(requests[i].query.substr(0, requests[i].query.find("&offset")),
                "scope=mine&limit=100");
      EXPECT_EQ(query_value(requests[i], "offset"), c.offsets[i]);
    }
  }
}

TEST(ListAirframes, SearchTextComesLastFormEncoded) {
  HttpTestServer server;
  server.always(Reply::json(200, page(0, 0, 0)));
  auto client = client_for(server);
  ASSERT_TRUE(list_airframes(client, "public", std::string_view("a b&c")));
  // Form encoding turns the space into "+" and the "&" into "%26"; a bare "&" would end the search
  // text early.
  EXPECT_EQ(server.wait_request(0).query, "scope=public&limit=100&offset=0&q=a+b%26c");
}

TEST(ListAirframes, AListThatNeverEndsFailsAfterAThousandPages) {
  HttpTestServer server;
  // Each answer brings one row and the total is the largest signed 64-bit number, so neither an
  // empty page nor the total can end the loop; the page limit has to.
  server.always(Reply::json(200, R"({"items":[)" + row(0) + R"(],"total":9223372036854775807})"));
  auto client = client_for(server);
  auto rows = list_airframes(client, "mine", std::nullopt);
  ASSERT_FALSE(rows);
  EXPECT_EQ(server.request_count(), 1000u);
  EXPECT_EQ(rows.error().message(),
            "unexpected answer 200 from " + server.base_url() +
                "/api/v1/airframes: the list of airframes does not end: 1000 rows after 1000 "
                "pages, of 9223372036854775807 announced");
}

TEST(ListAirframes, AnyBadPageFailsTheWholeCall) {
  struct Case {
    Reply second;
    bool unexpected;
  };
  // A 503 is a refusal by the server and keeps its own kind of error. An empty body, a blank one
  // and a row lacking required fields come with status 200, so they count as unexpected answers.
  const Case cases[] = {
      {Reply::json(503, R"({"error":{"code":"down","message":"later"}})"), false},
      {Reply::json(200, ""), true},
      {Reply::json(200, " \n "), true},
      {Reply::json(200, R"({"items":[{"id":"x"}],"total":1})"), true},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    std::atomic<int> n{0};
    server.on("GET", "/api/v1/airframes", [&](const ReceivedRequest&) {
      // The first page is good and announces 200 rows, which forces a second request. Its 100 rows
      // must not be returned when that one fails.
      return n++ == 0 ? Reply::json(200, page(0, 100, 200)) : c.second;
    });
    auto client = client_for(server);
    auto rows = list_airframes(client, "mine", std::nullopt);
    ASSERT_FALSE(rows);
    EXPECT_EQ(c.unexpected, rows.error().get<ApiClientError::UnexpectedAnswer>() != nullptr)
        << rows.error().message();
    if (c.unexpected) {
      EXPECT_EQ(rows.error().get<ApiClientError::UnexpectedAnswer>()->url,
                server.base_url() + "/api/v1/airframes");
    }
  }
}

TEST(AirframeRecords, DefaultsOptionalsAndRefusals) {
  auto read = json::read<AirframeSummary>(
      R"({"id":"a","hs_uuid":"u","reg":"R","msn":1,"visibility":"hidden","join_policy":"invite",)"
      R"("owner":{"id":"m","handle":"h"},"your_role":null,"slot":null,"members":-1,)"
      R"("updated_at":"t","extra":[1]})");
  ASSERT_TRUE(read) << read.error().message();
  // Absent texts such as livery are written back as empty strings, while the null role and slot
  // are left out. The unknown key "extra" is dropped.
  EXPECT_EQ(
      json::write_compact(*read),
      R"({"id":"a","hs_uuid":"u","reg":"R","msn":1,"livery":"","cl650_version":"","name":"",)"
      R"("visibility":"hidden","join_policy":"invite","owner":{"id":"m","handle":"h","name":"",)"
      R"("display_name":""},"members":-1,"updated_at":"t"})");

  auto slot = json::read<SlotGlance>(
      R"({"id":"s","pilot":{"id":"m","handle":"h"},"starts_at":"a","ends_at":"b","state":"open"})");
  ASSERT_TRUE(slot);
  EXPECT_EQ(json::write_compact(*slot),
            R"({"id":"s","pilot":{"id":"m","handle":"h","name":"","display_name":""},)"
            R"("starts_at":"a","ends_at":"b","state":"open","extended_min":0,"yours":false})");

  std::string base = row(0);
  // Removes the closing brace so that the cases below can append one more field and close the
  // object again.
  base.pop_back();
  // Refused are a null for a text that may be absent, a whole number written as 5001.0, and a
  // lease holding no more than its holder and acquired_at.
  const std::string refused[] = {
      base + R"(,"livery":null})",
      row(0).replace(row(0).find("5001"), 4, "5001.0"),
      base + R"(,"lease":{"holder":{"id":"m","handle":"h"},"acquired_at":"a"}})",
  };
  for (const auto& text : refused) EXPECT_FALSE(json::read<AirframeSummary>(text)) << text;
}

}  // namespace
}  // namespace tdw::api
