// Drives the stand-in platform over HTTP on the loopback interface, as the program and the pages
// do.
#include "tdw/standin/platform.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace tdw::standin {
namespace {

constexpr std::int64_t start_time = 1'800'000'000;
const char* const alice = "alice-token";
const char* const bob = "bob-token";

Json test_seed() {
  return Json::parse(R"({
    "platform": {"version": "9.9.9", "companion_min": "0.2.0", "plugin_min": "1.4.0",
                 "latest_companion": "0.3.0"},
    "releases": {"stable": {"plugin.json": {"version": "1.4.0", "platforms": {"linux-x86_64":
                 {"url": "http://127.0.0.1:1/plugin.zip", "size": 4, "sha256": "00"}}}}},
    "members": [
      {"id": "u-alice", "handle": "alice", "name": "Alice A", "token": "alice-token"},
      {"id": "u-bob", "handle": "bob", "token": "bob-token"},
      {"id": "u-carol", "handle": "carol", "token": "carol-token"}
    ],
    "airframes": [
      {"id": "af-1", "owner": "u-alice", "visibility": "public", "join_policy": "open",
       "members": [{"id": "u-bob", "role": "pilot"}],
       "identity": {"hs_uuid": "aaaaaaaaaaaaaaaaaaaaaaaa", "reg": "C-GAAA", "msn": 6001,
                    "cl650_version": "1.8.2"}},
      {"id": "af-2", "owner": "u-bob", "visibility": "hidden", "join_policy": "invite",
       "identity": {"hs_uuid": "bbbbbbbbbbbbbbbbbbbbbbbb", "reg": "C-GBBB", "msn": 6002,
                    "cl650_version": "1.8.2"}},
      {"id": "af/3", "owner": "u-alice", "visibility": "public", "join_policy": "open",
       "identity": {"hs_uuid": "cccccccccccccccccccccccc", "reg": "C-GCCC", "msn": 6003,
                    "cl650_version": "1.8.1"}}
    ]
  })");
}

httplib::Headers bearer(const char* token) {
  return {{"Authorization", std::string("Bearer ") + token}};
}

Json json_of(const httplib::Result& r) {
  EXPECT_TRUE(r) << httplib::to_string(r.error());
  if (!r) return nullptr;
  auto v = Json::parse(r->body, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << r->body;
  return v;
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    out += b;
  }
  return out;
}

// The text that follows the first `before` up to the next `after`.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  auto start = text.find(before);
  if (start == std::string::npos) return {};
  start += before.size();
  auto end = text.find(after, start);
  if (end == std::string::npos) return {};
  return text.substr(start, end - start);
}

// The path and query of a URL on one of the stand-in's origins.
std::string local_path(const std::string& url, const std::string& base) {
  EXPECT_TRUE(url.starts_with(base)) << url;
  return url.substr(base.size());
}

std::string plain_any(httplib::Client& raw, const char* path) {
  auto r = raw.Get(path, httplib::Headers{{"Authorization", "Bearer alice-token"}});
  return r ? r->body : std::string("<no answer>");
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.seed = test_seed();
    options.control = true;
    options.now = start_time;
    platform = std::make_unique<Platform>(std::move(options));
    auto started = platform->start();
    ASSERT_TRUE(started) << started.error();
    client = std::make_unique<httplib::Client>(platform->url());
    store = std::make_unique<httplib::Client>(platform->store_url());
  }

  // A request to the object store as the program makes it: to the grant's URL, on the store's own
  // origin, then, for a download, once more to where its one redirect points.
  httplib::Result to_store(const std::string& method, const std::string& url,
                           const std::string& body = {}, const std::string& type = {},
                           const httplib::Headers& headers = {}) {
    auto send = [&](const std::string& at) {
      auto path = local_path(at, platform->store_url());
      return method == "PUT" ? store->Put(path, headers, body, type) : store->Get(path, headers);
    };
    auto first = send(url);
    if (!first || first->status != 307) return first;
    auto next = first->get_header_value("Location");
    EXPECT_TRUE(next.starts_with(platform->store_url() + "/r/")) << next;
    auto second = send(next);
    EXPECT_TRUE(!second || second->status != 307) << "a second redirect";
    return second;
  }

  Json post(const std::string& path, const Json& body, const char* token, int expect) {
    auto r = client->Post(path, bearer(token), body.dump(), "application/json");
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, expect) << path << ": " << r->body;
    return Json::parse(r->body.empty() ? "null" : r->body, nullptr, false);
  }

  Json lease(const char* token = alice, const std::string& airframe = "af-1") {
    return post("/api/v1/airframes/" + airframe + "/lease", Json::object(), token, 201);
  }

  // Uploads `data` through a fresh version grant; gives the grant's key.
  std::string upload(std::int64_t lease_token, const std::string& data) {
    auto grant = post("/api/v1/airframes/af-1/versions/upload-url",
                      {{"lease_token", lease_token}, {"bytes", data.size()}}, alice, 200);
    EXPECT_EQ(grant["method"], "PUT");
    httplib::Headers headers;
    for (const auto& pair : grant["headers"]) headers.emplace(pair[0], pair[1]);
    auto r = to_store("PUT", grant["url"], data, "application/octet-stream", headers);
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return grant["s3_key"];
  }

  Json commit_body(std::int64_t token, const std::string& key, const std::string& data, bool keep) {
    return {{"lease_token", token},
            {"metadata",
             {{"uuid", "aaaaaaaaaaaaaaaaaaaaaaaa"},
              {"cl650_version", "1.8.3"},
              {"last_saved_utc", 1234},
              {"parking", {{"on_gnd", true}, {"parked", true}}},
              {"apu", {{"hobbs_seconds", 36.5}}},
              {"flights", Json::array({1, 2})}}},
            {"keep_lease", keep},
            {"s3_key", key},
            {"sha256", sha256_hex(data)},
            {"bytes", data.size()}};
  }

  std::unique_ptr<Platform> platform;
  std::unique_ptr<httplib::Client> client;
  std::unique_ptr<httplib::Client> store;
};

TEST_F(StandIn, HealthNamesTheVersionsAndRefusesAnOutdatedProgram) {
  auto health = json_of(client->Get("/healthz"));
  EXPECT_EQ(health["version"], "9.9.9");
  EXPECT_EQ(health["clients"]["companion"], "0.2.0");
  EXPECT_EQ(health["clients"]["plugin"], "1.4.0");
  EXPECT_EQ(health["clients"]["latest_companion"], "0.3.0");

  struct Case {
    const char* client;
    int status;
  } cases[] = {{"companion/0.2.0", 200},
               {"companion/0.3.1", 200},
               {"companion/0.2.0-89", 426},
               {"companion/0.1.9", 426},
               {"tdw-client/0.1.0", 200}};
  for (const auto& c : cases) {
    auto r = client->Get("/healthz", {{"x-tdw-client", c.client}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.client;
    if (c.status == 426) {
      auto body = Json::parse(r->body);
      EXPECT_EQ(body["error"]["code"], "client_outdated");
      EXPECT_EQ(body["error"]["details"]["min"], "0.2.0");
      EXPECT_EQ(body["error"]["details"]["clients"]["plugin"], "1.4.0");
    }
  }
}

TEST_F(StandIn, RefusesRequestsWithoutAValidToken) {
  auto me = json_of(client->Get("/api/v1/me", bearer(alice)));
  const auto expected =
      Json::parse(R"({"id":"u-alice","handle":"alice","name":"Alice A","display_name":""})");
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(me["user"][key], value) << key;
  EXPECT_EQ(me["session"], "active");

  const httplib::Headers cases[] = {{},
                                    {{"Authorization", "Bearer nope"}},
                                    {{"Authorization", "Basic YWxpY2U6eA=="}},
                                    {{"Authorization", "Bearer "}},
                                    {{"Cookie", "tdw_session=nope"}}};
  for (const auto& headers : cases) {
    auto r = client->Get("/api/v1/me", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(Json::parse(r->body)["error"]["code"], "unauthenticated");
  }
}

TEST_F(StandIn, BrowserSignInHandsBackACodeThatOnlyTheRightVerifierExchanges) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(s256_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");  // RFC 7636

  auto start = client->Get("/api/v1/auth/discord/start?client=companion&code_challenge=" +
                           s256_challenge(verifier));
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 200);
  const auto flow = between(start->body, "callback?flow=", "&amp;member=");
  const auto link = "/api/v1/auth/discord/callback?flow=" + flow;
  ASSERT_EQ(flow.size(), 32u) << start->body;
  auto callback = client->Get(link + "&member=u-bob");
  ASSERT_TRUE(callback);
  const std::string code = between(callback->body, "tandemwing://auth?code=", "\"");
  ASSERT_EQ(code.size(), 48u) << callback->body;

  auto exchange = [&](const std::string& c, const std::string& v) {
    return client->Post("/api/v1/auth/companion/token",
                        Json{{"code", c}, {"code_verifier", v}}.dump(), "application/json");
  };
  auto wrong = exchange(code, std::string(43, 'A'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(Json::parse(wrong->body)["error"]["code"], "invalid_grant");
  // The failed attempt used the code up: the right verifier no longer helps with it.
  auto again = exchange(code, verifier);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);

  auto fresh = platform->issue_code("u-bob", s256_challenge(verifier));
  ASSERT_TRUE(fresh);
  auto good = json_of(exchange(*fresh, verifier));
  EXPECT_EQ(good["user"]["id"], "u-bob");
  ASSERT_TRUE(good["token"].is_string());
  EXPECT_TRUE(good["expires_at"].is_string());
  auto me = json_of(client->Get("/api/v1/me", bearer(good["token"].get<std::string>().c_str())));
  EXPECT_EQ(me["user"]["handle"], "bob");
  const httplib::Headers signed_in = bearer(good["token"].get<std::string>().c_str());
  auto out = client->Post("/api/v1/auth/logout", signed_in, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  EXPECT_EQ(client->Get("/api/v1/me", signed_in)->status, 401);
  auto reused = exchange(*fresh, verifier);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 400);

  auto late = platform->issue_code("u-bob", s256_challenge(verifier));
  ASSERT_TRUE(late);
  platform->advance(601);
  auto expired = exchange(*late, verifier);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 400);

  for (const char* bad : {"short", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-c+"}) {
    auto r = client->Get(
        std::string("/api/v1/auth/discord/start?client=companion&code_challenge=") + bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  // The browser's own sign-in goes back only to a path of this site.
  for (const char* next : {"//evil.example/", "https://evil.example/"}) {
    auto r = client->Get(std::string("/api/v1/auth/discord/start?next=") + next);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << next;
  }
}

TEST_F(StandIn, ListsAirframesByScopePageByPage) {
  struct Case {
    const char* token;
    const char* scope;
    std::vector<std::string> ids;
  } cases[] = {// A member's list holds every airframe of theirs, the owned ones included.
               {alice, "mine", {"af-1", "af/3"}}, {alice, "member", {"af-1", "af/3"}},
               {bob, "member", {"af-1", "af-2"}}, {bob, "mine", {"af-2"}},
               {bob, "public", {"af-1", "af/3"}}, {"carol-token", "public", {"af-1", "af/3"}}};
  for (const auto& c : cases) {
    auto page = json_of(
        client->Get(std::string("/api/v1/airframes?scope=") + c.scope + "&limit=100&offset=0",
                    bearer(c.token)));
    std::vector<std::string> ids;
    for (const auto& row : page["items"]) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids) << c.token << " " << c.scope;
    EXPECT_EQ(page["total"], c.ids.size());
  }
  auto first = json_of(client->Get("/api/v1/airframes?scope=public&limit=1&offset=0", bearer(bob)));
  auto second =
      json_of(client->Get("/api/v1/airframes?scope=public&limit=1&offset=1", bearer(bob)));
  EXPECT_EQ(first["items"][0]["id"], "af-1");
  EXPECT_EQ(first["items"][0]["your_role"], "pilot");
  EXPECT_EQ(first["items"][0]["owner"]["handle"], "alice");
  EXPECT_EQ(second["items"][0]["id"], "af/3");
  EXPECT_FALSE(second["items"][0].contains("your_role"));
  EXPECT_EQ(json_of(client->Get("/api/v1/airframes?scope=public&q=gccc", bearer(bob)))["total"], 1);

  // An id is one path segment: a slash in it travels percent-encoded.
  auto detail = json_of(client->Get("/api/v1/airframes/af%2F3", bearer(bob)));
  EXPECT_EQ(detail["identity"]["reg"], "C-GCCC");
  // A hidden airframe does not exist for those who are not its members.
  auto hidden = client->Get("/api/v1/airframes/af-2", bearer(alice));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 404);
}

TEST_F(StandIn, LeaseIsExclusiveKeptByHeartbeatsAndExpiresUnderTheClock) {
  auto held = lease();
  EXPECT_EQ(held["state"], "active");
  EXPECT_EQ(held["holder"]["id"], "u-alice");
  ASSERT_TRUE(held["token"].is_number_integer());
  EXPECT_EQ(held["heartbeat_seconds"], 60);
  const auto token = held["token"].get<std::int64_t>();
  const auto id = held["id"].get<std::string>();
  // Lease tokens use the whole signed 64-bit range, beyond what a double holds exactly.
  EXPECT_GT(token, std::int64_t{1} << 53);

  auto other = post("/api/v1/airframes/af-1/lease", Json::object(), bob, 409);
  EXPECT_EQ(other["error"]["code"], "leased_by_other");
  EXPECT_EQ(other["error"]["details"]["holder"]["name"], "Alice A");
  EXPECT_EQ(other["error"]["details"]["expires_at"], held["expires_at"]);
  // Others see the lease, but never its token.
  auto seen = json_of(client->Get("/api/v1/airframes/af-1", bearer(bob)));
  EXPECT_EQ(seen["lease"]["id"], id);
  EXPECT_FALSE(seen["lease"].contains("token"));
  // A non-member cannot book.
  EXPECT_EQ(
      post("/api/v1/airframes/af-1/lease", Json::object(), "carol-token", 403)["error"]["code"],
      "not_member");

  struct Case {
    Json body;
    const char* who;
    int status;
    const char* code;
  } refusals[] = {{{{"token", token + 1}}, alice, 412, "stale_lease"},
                  {Json::object(), alice, 412, "stale_lease"},
                  {{{"token", token}}, bob, 403, "not_holder"}};
  for (const auto& c : refusals)
    EXPECT_EQ(post("/api/v1/leases/" + id + "/heartbeat", c.body, c.who, c.status)["error"]["code"],
              c.code);
  EXPECT_EQ(post("/api/v1/leases/nope/heartbeat", {{"token", token}}, alice, 404)["error"]["code"],
            "not_found");

  platform->advance(250);
  auto beat = post("/api/v1/leases/" + id + "/heartbeat", {{"token", token}}, alice, 200);
  EXPECT_NE(beat["expires_at"], held["expires_at"]);
  platform->advance(250);  // 500 s after the start, 250 after the heartbeat: still running
  post("/api/v1/leases/" + id + "/heartbeat", {{"token", token}}, alice, 200);
  // No heartbeat for longer than a lease runs; the clock is also the control endpoint's.
  auto clock = client->Post("/__control/clock", R"({"advance":301})", "application/json");
  ASSERT_TRUE(clock);
  EXPECT_EQ(Json::parse(clock->body)["now"], start_time + 801);
  EXPECT_EQ(
      post("/api/v1/leases/" + id + "/heartbeat", {{"token", token}}, alice, 409)["error"]["code"],
      "lease_closed");

  auto bobs = lease(bob);
  auto released = post("/api/v1/leases/" + bobs["id"].get<std::string>() + "/release",
                       {{"token", bobs["token"]}, {"reason", "simulator_lost"}}, bob, 200);
  EXPECT_EQ(released["state"], "released");
  EXPECT_TRUE(released.contains("ended_at"));
  post("/api/v1/leases/" + bobs["id"].get<std::string>() + "/release", Json::object(), bob, 409);
}

TEST_F(StandIn, CommitsStoreVersionsWithGrowingSeqThatDownloadBack) {
  auto held = lease();
  const auto token = held["token"].get<std::int64_t>();
  const std::string package(300000, 'p');
  auto key = upload(token, package);
  auto first =
      post("/api/v1/airframes/af-1/versions", commit_body(token, key, package, true), alice, 201);
  EXPECT_EQ(first["version"]["seq"], 1);
  EXPECT_EQ(first["version"]["kind"], "publish");
  EXPECT_EQ(first["version"]["bytes"], package.size());
  EXPECT_EQ(first["version"]["counters"]["apu_hobbs_s"], 36.5);
  EXPECT_EQ(first["version"]["created_by"]["handle"], "alice");
  EXPECT_EQ(first["version"]["has_package"], true);
  EXPECT_EQ(first["flights_added"], 2);
  EXPECT_EQ(first["lease_state"], "active");

  const std::string next = "second package";
  auto second = post("/api/v1/airframes/af-1/versions",
                     commit_body(token, upload(token, next), next, false), alice, 201);
  EXPECT_EQ(second["version"]["seq"], 2);
  EXPECT_EQ(second["version"]["kind"], "commit");
  EXPECT_EQ(second["flights_added"], 0);
  EXPECT_EQ(second["lease_state"], "released");

  auto list = json_of(client->Get("/api/v1/airframes/af-1/versions?limit=1", bearer(bob)));
  EXPECT_EQ(list["total"], 2);
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["seq"], 2);

  auto grant = json_of(
      client->Get("/api/v1/versions/" + first["version"]["id"].get<std::string>() + "/download-url",
                  bearer(bob)));
  EXPECT_EQ(grant["bytes"], package.size());
  EXPECT_EQ(grant["sha256"], sha256_hex(package));
  auto download = to_store("GET", grant["url"]);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, package);
}

// A store rate holds a download to it: the body still comes whole, and no sooner than the rate
// lets it (the last of its 64 KiB pieces goes out no sooner than (size - 65536) / rate after the
// first). Rates that are no count are refused; 0 lifts the limit.
TEST_F(StandIn, StoreDownloadsGoAtTheRateSetForThem) {
  auto token = lease()["token"].get<std::int64_t>();
  std::string package(300000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 13 + i / 7);
  auto committed = post("/api/v1/airframes/af-1/versions",
                        commit_body(token, upload(token, package), package, true), alice, 201);
  auto grant = json_of(client->Get(
      "/api/v1/versions/" + committed["version"]["id"].get<std::string>() + "/download-url",
      bearer(alice)));

  for (const char* refused : {R"({"bytes_per_second": -1})", R"({"bytes_per_second": "fast"})",
                              R"({"bytes_per_second": 1.5})", R"({})"}) {
    auto r = client->Post("/__control/store-rate", refused, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << refused;
  }
  auto set =
      client->Post("/__control/store-rate", R"({"bytes_per_second": 2000000})", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  const auto started = std::chrono::steady_clock::now();
  auto paced = to_store("GET", grant["url"]);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(paced);
  EXPECT_EQ(paced->status, 200);
  EXPECT_EQ(paced->body, package);
  EXPECT_GE(took, std::chrono::microseconds((300000 - 65536) * 1000000LL / 2000000));

  auto lifted =
      client->Post("/__control/store-rate", R"({"bytes_per_second": 0})", "application/json");
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->status, 200);
  auto plain = to_store("GET", grant["url"]);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, package);
}

TEST_F(StandIn, TheHandoverIsThePilotOfTheLastReturnsToWriteOnTheLastSectorsSheet) {
  const auto handover = [&](const char* token, const Json& body) {
    auto r = client->Post("/api/v1/airframes/af-1/handover", bearer(token), body.dump(),
                          "application/json");
    EXPECT_TRUE(r);
    if (!r) return std::pair<int, std::string>{0, ""};
    auto v = Json::parse(r->body.empty() ? "null" : r->body, nullptr, false);
    return std::pair<int, std::string>{r->status, v.is_object() && v.contains("error")
                                                      ? v["error"]["code"].get<std::string>()
                                                      : std::string()};
  };
  // Before any return nobody writes it.
  EXPECT_EQ(handover(alice, {{"text", "All fine."}}),
            std::make_pair(403, std::string("not_last_pilot")));
  auto held = lease();
  const auto token = held["token"].get<std::int64_t>();
  const std::string package(1000, 'p');
  post("/api/v1/airframes/af-1/versions", commit_body(token, upload(token, package), package, true),
       alice, 201);
  post("/api/v1/leases/" + held["id"].get<std::string>() + "/release", Json::object(), alice, 200);

  struct Case {
    const char* token;
    Json body;
    int status;
    const char* code;
  } cases[] = {
      {bob, {{"text", "All fine."}}, 403, "not_last_pilot"},        // a pilot, not the last one
      {"carol-token", {{"text", "All fine."}}, 403, "not_member"},  // no member at all
      {alice, {{"text", "  ok "}}, 422, "invalid_request"},         // two characters once trimmed
      {alice, {{"text", std::string(1001, 'x')}}, 422, "invalid_request"},
      {alice, Json::object(), 422, "invalid_request"},
      {alice, {{"text", "Fine."}, {"nothing", "yes"}}, 422, "invalid_request"},
      {alice, {{"text", " ok! "}}, 204, ""},
      {alice, {{"text", ""}, {"nothing", true}}, 204, ""},
  };
  for (const auto& k : cases)
    EXPECT_EQ(handover(k.token, k.body), std::make_pair(k.status, std::string(k.code))) << k.body;
  auto unsigned_in = client->Post("/api/v1/airframes/af-1/handover", R"({"text":"All fine."})",
                                  "application/json");
  ASSERT_TRUE(unsigned_in);
  EXPECT_EQ(unsigned_in->status, 401);
  auto hidden = client->Post("/api/v1/airframes/af-2/handover", bearer(alice),
                             R"({"text":"All fine."})", "application/json");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 404);

  // Both are on the sheet of the newest flight, newest first, in the pilot's name and id.
  auto flights = json_of(client->Get("/api/v1/airframes/af-1/flights?limit=100", bearer(alice)));
  ASSERT_FALSE(flights["items"].empty());
  const std::string last = flights["items"][0]["id"];
  auto sheet = json_of(
      client->Get("/api/v1/airframes/af-1/tech-log?limit=200&flight_id=" + last, bearer(bob)));
  ASSERT_EQ(sheet["items"].size(), 2u) << sheet.dump();
  EXPECT_EQ(sheet["items"][0]["text"], "Nothing to hand over.");
  EXPECT_EQ(sheet["items"][1]["text"], "ok!");
  for (const auto& e : sheet["items"]) {
    EXPECT_EQ(e["kind"], "handover");
    EXPECT_EQ(e["severity"], "note");
    EXPECT_EQ(e["pilot"]["id"], "u-alice");
    EXPECT_EQ(e["pilot"]["name"], "Alice A");
    EXPECT_EQ(e["at"], "2027-01-15T08:00:00Z");
  }
}

TEST_F(StandIn, StoreIsAnOriginOfItsOwnTakingSignedUrlsAndNoPlatformCredentials) {
  ASSERT_NE(platform->store_url(), platform->url());
  auto token = lease()["token"].get<std::int64_t>();
  auto key = upload(token, "package");
  auto committed =
      post("/api/v1/airframes/af-1/versions", commit_body(token, key, "package", true), alice, 201);
  auto grant = json_of(client->Get(
      "/api/v1/versions/" + committed["version"]["id"].get<std::string>() + "/download-url",
      bearer(alice)));
  const std::string url = grant["url"];
  ASSERT_TRUE(url.starts_with(platform->store_url() + "/o/")) << url;

  // A download grant's URL answers with one redirect on the store's origin, signed anew; an
  // upload went where its grant pointed (upload() above).
  auto first = store->Get(local_path(url, platform->store_url()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 307);
  EXPECT_EQ(to_store("GET", url)->body, "package");
  bool redirected_upload = false;
  for (const auto& r : platform->requests())
    redirected_upload = redirected_upload || (r.method == "PUT" && r.status == 307);
  EXPECT_FALSE(redirected_upload);

  auto replaced = [&](const std::string& from, const std::string& to) {
    auto at = url.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return url.substr(0, at) + to + url.substr(at + from.size());
  };
  const std::string signature = url.substr(url.find("signature=") + 10);
  const std::string flipped = (signature[0] == '0' ? "1" : "0") + signature.substr(1);
  struct Case {
    const char* what;
    std::string url;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"the platform's token", url, bearer(alice), 400},
      {"the client header", url, {{"x-tdw-client", "companion/0.3.0"}}, 400},
      {"another signature", replaced(signature, flipped), {}, 403},
      {"no signature", url.substr(0, url.find("&signature=")), {}, 403},
      {"a later end", replaced("expires=", "expires=9"), {}, 403},
      {"another grant", replaced("/o/", "/o/0"), {}, 403},
  };
  for (const auto& c : cases) {
    auto r = store->Get(local_path(c.url, platform->store_url()), c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
  }
  // A download grant's signature does not make an upload.
  auto put = store->Put(local_path(url, platform->store_url()), "x", "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 403);
  // The platform's own origin serves no objects.
  auto on_api = client->Get(local_path(url, platform->store_url()));
  ASSERT_TRUE(on_api);
  EXPECT_EQ(on_api->status, 404);

  // Injections reach the store by its paths.
  Injection down;
  down.path = "/o/*";
  down.status = 503;
  down.times = 1;
  platform->inject(down);
  EXPECT_EQ(to_store("GET", url)->status, 503);
  EXPECT_EQ(to_store("GET", url)->body, "package");

  // Store requests are recorded with the others, under their own path.
  bool seen = false;
  for (const auto& r : platform->requests()) seen = seen || r.path.starts_with("/r/");
  EXPECT_TRUE(seen);
}

TEST_F(StandIn, StoreAndCommitRefuseWrongSizesDigestsAndGrants) {
  auto token = lease()["token"].get<std::int64_t>();
  auto grant = post("/api/v1/airframes/af-1/versions/upload-url",
                    {{"lease_token", token}, {"bytes", 10}}, alice, 200);
  const std::string url = grant["url"];
  struct Put {
    std::string body;
    const char* type;
    int status;
  } puts[] = {{"123456789", "application/octet-stream", 400},
              {"12345678901", "application/octet-stream", 400},
              {"1234567890", "text/plain", 403},
              {"1234567890", "application/octet-stream", 200},
              {"1234567890", "application/octet-stream", 403}};  // a grant serves one upload
  for (const auto& p : puts) {
    auto r = to_store("PUT", url, p.body, p.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, p.status) << p.body << " " << p.type;
  }
  const std::string data = "1234567890";
  const std::string key = grant["s3_key"];

  struct Commit {
    const char* what;
    Json body;
    int status;
    const char* code;
  } commits[] = {
      {"wrong digest", commit_body(token, key, "123456789x", true), 422, "bad_package"},
      {"wrong size",
       [&] {
         auto b = commit_body(token, key, data, true);
         b["bytes"] = 11;
         return b;
       }(),
       422, "bad_package"},
      {"unknown key", commit_body(token, "airframes/af-1/versions/none", data, true), 422,
       "bad_package"},
      {"key without digest",
       [&] {
         auto b = commit_body(token, key, data, true);
         b.erase("sha256");
         return b;
       }(),
       422, "invalid_request"},
      {"wrong lease token", commit_body(token + 1, key, data, true), 412, "stale_lease"},
      {"other member", commit_body(token, key, data, true), 403, "not_holder"},
  };
  for (const auto& c : commits) {
    auto answer = post("/api/v1/airframes/af-1/versions", c.body,
                       std::string(c.what) == "other member" ? bob : alice, c.status);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.what;
  }
  for (std::int64_t bytes : {std::int64_t{-1}, std::int64_t{9} << 30})
    post("/api/v1/airframes/af-1/versions/upload-url", {{"lease_token", token}, {"bytes", bytes}},
         alice, 422);
  // A grant that has run out takes nothing.
  auto late = post("/api/v1/airframes/af-1/versions/upload-url",
                   {{"lease_token", token}, {"bytes", 1}}, alice, 200);
  platform->advance(901);
  auto r = to_store("PUT", late["url"], "x", "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST_F(StandIn, ReturnAfterTheLeaseEndedIsKeptAsAConflict) {
  auto held = lease();
  const auto token = held["token"].get<std::int64_t>();
  const std::string data = "package";
  auto key = upload(token, data);
  ASSERT_TRUE(platform->revoke_lease(held["id"].get<std::string>()));
  auto refused =
      post("/api/v1/airframes/af-1/versions", commit_body(token, key, data, false), alice, 412);
  EXPECT_EQ(refused["error"]["code"], "stale_lease");
  EXPECT_EQ(refused["error"]["details"]["reason"], "stale_lease");
  EXPECT_TRUE(refused["error"]["details"]["conflict_id"].is_string());
  EXPECT_EQ(platform->state()["versions"].size(), 0u);
  // Calls under the ended lease are refused as a lease gone.
  EXPECT_EQ(post("/api/v1/airframes/af-1/versions/upload-url",
                 {{"lease_token", token}, {"bytes", 1}}, alice, 409)["error"]["code"],
            "lease_closed");
}

// The platform knows the commit's members alone: a key of its own that a client sends is neither
// kept nor answered, and the same commit sent again after it ended the lease is a conflict.
TEST_F(StandIn, ACommitSentAgainIsAConflictAndAnUnknownKeyIsNeitherKeptNorAnswered) {
  auto held = lease();
  const auto token = held["token"].get<std::int64_t>();
  const std::string data = "package";
  auto body = commit_body(token, upload(token, data), data, false);
  body["return_id"] = "2026-12-14T081500Z-aaaaaaaa";
  auto first = post("/api/v1/airframes/af-1/versions", body, alice, 201);
  EXPECT_FALSE(first["version"].contains("return_id"));
  EXPECT_EQ(first["lease_state"], "released");
  auto list = json_of(client->Get("/api/v1/airframes/af-1/versions", bearer(bob)));
  EXPECT_FALSE(list["items"][0].contains("return_id"));
  const auto stored = platform->state();
  for (const auto& [id, version] : stored["versions"].items())
    EXPECT_FALSE(version.contains("return_id")) << id;
  auto again = post("/api/v1/airframes/af-1/versions", body, alice, 412);
  EXPECT_EQ(again["error"]["code"], "stale_lease");
  EXPECT_EQ(platform->state()["versions"].size(), 1u);
  EXPECT_EQ(platform->state()["conflicts"].size(), 1u);
}

TEST_F(StandIn, InjectedFailuresFollowTheirScript) {
  Injection page_two;
  page_two.method = "GET";
  page_two.path = "/api/v1/airframes";
  page_two.status = 503;
  page_two.skip = 1;
  page_two.times = 1;
  platform->inject(page_two);
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i)
    statuses.push_back(client->Get("/api/v1/airframes?scope=public", bearer(bob))->status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 503, 200}));
  platform->clear_injections();

  // Through the control endpoint: a lost lease at commit, with the platform's own envelope.
  auto r = client->Post("/__control/inject",
                        R"({"method":"POST","path":"/api/v1/airframes/*/versions","status":409,
                            "body":{"error":{"code":"lease_closed","message":"gone"}},"times":1})",
                        "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto lost = post("/api/v1/airframes/af-1/versions", Json::object(), alice, 409);
  EXPECT_EQ(lost["error"]["code"], "lease_closed");
  // The upload-url path is not the commit's: the pattern ends at "versions".
  auto token = lease()["token"].get<std::int64_t>();
  post("/api/v1/airframes/af-1/versions/upload-url", {{"lease_token", token}, {"bytes", 1}}, alice,
       200);

  struct Shape {
    const char* what;
    Injection spec;
    bool answered;
    std::string body;
  };
  Injection drop, short_body, long_announce, chunked, delayed;
  drop.path = short_body.path = long_announce.path = chunked.path = delayed.path = "/healthz";
  drop.drop = true;
  short_body.length = 5;
  long_announce.length = 100000;
  chunked.chunked = true;
  delayed.delay_ms = 10;
  const std::string health = client->Get("/healthz")->body;
  Shape shapes[] = {{"drop", drop, false, ""},
                    {"short length", short_body, true, health.substr(0, 5)},
                    {"long length", long_announce, false, ""},
                    {"chunked", chunked, true, health},
                    {"delay", delayed, true, health}};
  for (auto& s : shapes) {
    s.spec.times = 1;
    platform->inject(s.spec);
    httplib::Client fresh(platform->url());
    fresh.set_decompress(false);
    auto answer = fresh.Get("/healthz");
    EXPECT_EQ(static_cast<bool>(answer), s.answered) << s.what;
    if (answer && s.answered) {
      EXPECT_EQ(answer->body, s.body) << s.what;
    }
    if (answer && std::string(s.what) == "chunked") {
      EXPECT_FALSE(answer->has_header("Content-Length"));
    }
  }
}

TEST_F(StandIn, RecordsTheRequestsAsSent) {
  platform->clear_requests();
  post("/api/v1/airframes/af-1/lease", Json::object(), alice, 201);
  auto seen = platform->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/airframes/af-1/lease");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer alice-token");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[0].status, 201);
}

TEST_F(StandIn, ServesTheReleasePointersAndFiles) {
  auto pointer = json_of(client->Get("/releases/stable/plugin.json"));
  EXPECT_EQ(pointer["version"], "1.4.0");
  EXPECT_EQ(pointer["platforms"]["linux-x86_64"]["size"], 4);
  const std::string zip("PK\x03\x04\x00\xff", 6);
  auto stored = client->Put("/__control/releases/beta/plugin.zip", zip, "application/zip");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  EXPECT_EQ(Json::parse(stored->body)["sha256"], sha256_hex(zip));
  auto file = client->Get("/releases/beta/plugin.zip");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, zip);
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/zip");
  for (const char* missing : {"/releases/beta/latest.json", "/releases/nightly/plugin.json"}) {
    auto r = client->Get(missing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << missing;
    EXPECT_EQ(Json::parse(r->body)["error"]["code"], "not_found");
  }
}

TEST_F(StandIn, AnswersTheAdministrationToAdministratorsAndRevokesABookingOnce) {
  Options options;
  options.seed = test_seed();
  options.seed["members"][0]["admin"] = true;
  options.seed["admin_records"] = {
      {"refusals", Json::array({{{"id", "r-1"}, {"reg", "C-GAAA"}, {"code", "seq_gap"}},
                                {{"id", "r-2"}, {"reg", "C-GBBB"}, {"code", "too_old"}}})}};
  options.now = start_time;
  Platform seeded(std::move(options));
  ASSERT_TRUE(seeded.start());
  httplib::Client c(seeded.url());

  // Bob is no administrator, with or without the administrator's view asked for.
  auto headers = bearer(bob);
  headers.emplace("x-tdw-view", "admin");
  for (const char* path :
       {"/api/v1/admin/overview", "/api/v1/admin/users", "/api/v1/admin/leases"}) {
    auto r = c.Get(path, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
  }
  auto found = json_of(c.Get("/api/v1/admin/refusals?q=GBB&limit=100", bearer(alice)));
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["id"], "r-2");
  EXPECT_EQ(found["total"], 1);

  auto leased = c.Post("/api/v1/airframes/af-1/lease", bearer(bob), "{}", "application/json");
  ASSERT_TRUE(leased);
  ASSERT_EQ(leased->status, 201) << leased->body;
  const auto lid = Json::parse(leased->body)["id"].get<std::string>();
  auto active = json_of(c.Get("/api/v1/admin/leases?scope=active", bearer(alice)));
  ASSERT_EQ(active["items"].size(), 1u);
  EXPECT_EQ(active["items"][0]["holder"], "bob");
  // The colon of the verb arrives encoded as the client library writes it.
  auto revoked =
      c.Post("/api/v1/admin/leases/" + lid + "%3Arevoke", bearer(alice), "", "application/json");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 200) << revoked->body;
  auto again =
      c.Post("/api/v1/admin/leases/" + lid + ":revoke", bearer(alice), "", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_TRUE(json_of(c.Get("/api/v1/admin/leases?scope=active", bearer(alice)))["items"].empty());

  auto notice =
      c.Post("/api/v1/admin/notice", bearer(alice),
             R"({"kind":"incident","title":"  Down ","text":"x","at":"2026-11-07T20:00:00Z"})",
             "application/json");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->status, 422) << "only a planned notice has a time";
  notice = c.Post("/api/v1/admin/notice", bearer(alice),
                  R"({"kind":"back","title":"  Up ","text":"x"})", "application/json");
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->status, 200) << notice->body;
  EXPECT_EQ(Json::parse(notice->body)["title"], "Up");
}

TEST_F(StandIn, DeletesAnAccountOnlyWithItsHandleAndNothingOwnedOrHeld) {
  auto remove = [&](const char* token, const std::string& handle) {
    auto r = client->Delete("/api/v1/me", bearer(token), Json{{"handle", handle}}.dump(),
                            "application/json");
    EXPECT_TRUE(r);
    return r ? r->status : 0;
  };
  EXPECT_EQ(remove("carol-token", "someone"), 422);
  EXPECT_EQ(remove(alice, "alice"), 409);  // owns airframes
  lease(bob, "af-1");
  EXPECT_EQ(remove(bob, "BOB"), 409);  // owns af-2 and holds af-1
  EXPECT_EQ(remove("carol-token", " CAROL "), 204);
  auto after = client->Get("/api/v1/me", bearer("carol-token"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
}

TEST_F(StandIn, KeepsTheMembersWelcomeAndFeedAsThePagesReadThem) {
  Options options;
  options.seed = test_seed();
  options.seed["members"][0]["admin"] = true;
  options.seed["members"][0]["profile"] = {{"first_name", "Alice"}, {"in_crew_room", true}};
  options.seed["notifications"] = {
      {"u-alice", Json::array({{{"id", "n-1"}, {"title", "Slot"}, {"read_at", nullptr}},
                               {{"id", "n-2"}, {"title", "Return"}, {"read_at", nullptr}}})}};
  options.seed["releases"]["beta"]["latest.json"] = {
      {"version", "0.5.0"},
      {"notes", "## New\n- faster"},
      {"platforms", {{"linux-x86_64", Json::object()}, {"windows-x86_64", Json::object()}}}};
  options.now = start_time;
  Platform seeded(std::move(options));
  ASSERT_TRUE(seeded.start());
  httplib::Client c(seeded.url());

  auto me = json_of(c.Get("/api/v1/me", bearer(alice)));
  EXPECT_EQ(me["user"]["is_admin"], true);
  EXPECT_EQ(me["user"]["first_name"], "Alice");
  EXPECT_TRUE(me["user"]["last_name"].is_null());
  EXPECT_TRUE(me["user"]["welcomed_at"].is_null());
  EXPECT_EQ(me["in_crew_room"], true);

  // The welcome needs both names; once given it is kept with the platform's time.
  auto refused = c.Patch("/api/v1/me", bearer(alice), R"({"welcomed":true})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  auto welcomed =
      c.Patch("/api/v1/me", bearer(alice),
              R"({"first_name":" Alice ","last_name":"Ames","welcomed":true})", "application/json");
  ASSERT_TRUE(welcomed);
  ASSERT_EQ(welcomed->status, 200) << welcomed->body;
  auto after = Json::parse(welcomed->body);
  EXPECT_EQ(after["user"]["first_name"], "Alice");
  EXPECT_EQ(after["user"]["welcomed_at"], "2027-01-15T08:00:00Z");

  // A colon verb arrives as it is or percent-encoded.
  EXPECT_EQ(json_of(c.Get("/api/v1/me/notifications", bearer(alice)))["unread"], 2);
  EXPECT_EQ(c.Post("/api/v1/me/notifications/n-1%3Aread", bearer(alice), "", "text/plain")->status,
            204);
  EXPECT_EQ(json_of(c.Get("/api/v1/me/notifications", bearer(alice)))["unread"], 1);
  EXPECT_EQ(c.Post("/api/v1/me/notifications/n-9:read", bearer(alice), "", "text/plain")->status,
            404);
  EXPECT_EQ(c.Post("/api/v1/me/notifications/all:read", bearer(alice), "", "text/plain")->status,
            204);
  EXPECT_EQ(json_of(c.Get("/api/v1/me/notifications", bearer(alice)))["unread"], 0);
  EXPECT_EQ(json_of(c.Get("/api/v1/me/notifications", bearer(bob)))["items"], Json::array());

  // Error reports come in signed out too.
  auto report = c.Post("/api/v1/client-errors",
                       R"({"client":"web","version":"1","os":"linux","code":"x","message":"m"})",
                       "application/json");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 204);
  EXPECT_EQ(c.Post("/api/v1/client-errors", R"({"client":"web"})", "application/json")->status,
            422);

  // The channel pointer comes from the channel's latest.json; a channel without one is 404.
  EXPECT_EQ(c.Get("/api/v1/releases/stable")->status, 404);
  auto beta = json_of(c.Get("/api/v1/releases/beta"));
  EXPECT_EQ(beta["version"], "0.5.0");
  EXPECT_EQ(beta["platforms"], Json::parse(R"(["linux","windows"])"));
  EXPECT_EQ(beta["notes"], "## New\n- faster");
}

TEST_F(StandIn, AnInviteMakesAPilotOnceAndOnlyManagersReadTheRequests) {
  // af-1 was seeded without any of the pages' lists: the first accept writes the member's date
  // into them while it has the invite in hand.
  const char* carol = "carol-token";
  auto invite = post("/api/v1/airframes/af-1/invites",
                     {{"role", "pilot"}, {"expires_in_hours", 168}}, alice, 200);
  const std::string code = invite["code"];
  ASSERT_FALSE(code.empty());
  auto accepted = post("/api/v1/invites/" + code + ":accept", Json::object(), carol, 200);
  EXPECT_EQ(accepted, (Json{{"airframe_id", "af-1"}, {"role", "pilot"}}));
  // Taken again by a member: the same role, and the link is not used twice.
  EXPECT_EQ(post("/api/v1/invites/" + code + ":accept", Json::object(), carol, 200)["role"],
            "pilot");
  auto invites = json_of(client->Get("/api/v1/airframes/af-1/invites", bearer(alice)));
  ASSERT_EQ(invites["items"].size(), 1u);
  EXPECT_EQ(invites["items"][0]["uses"], 1);
  EXPECT_FALSE(invites["items"][0].contains("code"));
  auto members = json_of(client->Get("/api/v1/airframes/af-1/members", bearer(alice)));
  std::vector<std::string> ids;
  for (const auto& m : members["items"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"u-alice", "u-bob", "u-carol"}));

  // A banned pilot is refused by the link; the owner reads the ban, a pilot reads no list at all.
  EXPECT_EQ(
      client->Post("/api/v1/airframes/af-1/members/u-carol:ban", bearer(alice), "", "text/plain")
          ->status,
      204);
  EXPECT_EQ(
      post("/api/v1/invites/" + code + ":accept", Json::object(), carol, 403)["error"]["code"],
      "banned");
  auto banned = json_of(client->Get("/api/v1/airframes/af-1/members?status=banned", bearer(alice)));
  ASSERT_EQ(banned["items"].size(), 1u);
  EXPECT_EQ(banned["items"][0]["id"], "u-carol");
  for (const char* status : {"banned", "pending"})
    EXPECT_EQ(json_of(client->Get(std::string("/api/v1/airframes/af-1/members?status=") + status,
                                  bearer(bob))),
              (Json{{"items", Json::array()}}))
        << status;
  EXPECT_EQ(
      post("/api/v1/invites/nothing-like-it:accept", Json::object(), carol, 404)["error"]["code"],
      "not_found");
}

TEST_F(StandIn, TransfersNameTheAirframesRegistrationOrNull) {
  auto seeded = client->Post("/__control/seed", R"({"airframes": [
      {"id": "af-4", "owner": "u-alice", "visibility": "public", "join_policy": "open",
       "members": [{"id": "u-bob", "role": "captain"}],
       "identity": {"hs_uuid": "dddddddddddddddddddddddd", "reg": "", "msn": 6004,
                    "cl650_version": "1.8.2"}}]})",
                             "application/json");
  ASSERT_TRUE(seeded);
  ASSERT_EQ(seeded->status, 200) << seeded->body;
  struct Case {
    const char* airframe;
    Json reg;
  } cases[] = {{"af-1", "C-GAAA"}, {"af-4", nullptr}};
  for (const auto& c : cases) {
    auto made = post(std::string("/api/v1/airframes/") + c.airframe + "/transfer",
                     Json{{"to", "bob"}}, alice, 200);
    EXPECT_EQ(made["reg"], c.reg) << c.airframe;
  }
  auto listed = json_of(client->Get("/api/v1/transfers", bearer(bob)));
  ASSERT_EQ(listed["items"].size(), 2u);
  EXPECT_EQ(listed["items"][0]["reg"], "C-GAAA");
  EXPECT_TRUE(listed["items"][1]["reg"].is_null());
}

TEST_F(StandIn, ServesWhatThePagesReadBesides) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {{"/api/v1/config", "maps"},
               {"/api/v1/me/notifications", "unread"},
               {"/api/v1/me/preferences", "name_shown"},
               {"/api/v1/flights?scope=mine&limit=100&offset=0", "total"},
               {"/api/v1/transfers", "items"},
               {"/api/v1/schedule?from=a&to=b", "airframes"},
               {"/api/v1/airframes/af-1/ledger", "versions"},
               {"/api/v1/airframes/af-1/members?status=active", "items"},
               {"/api/v1/airframes/af-1/conflicts", "items"},
               {"/api/v1/airframes/af-1/events?limit=100", "total"},
               {"/api/v1/airframes/af-1/flights?limit=100", "total"},
               {"/api/v1/airframes/af-1/tech-log?limit=200", "items"},
               {"/api/v1/airframes/af-1/slots?from=a&to=b", "items"},
               {"/api/v1/airframes/af-1/maintenance", "overview"},
               {"/api/v1/airframes/af-1/cockpit", ""}};
  for (const auto& c : cases) {
    auto r = client->Get(c.path, bearer(bob));
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path << ": " << r->body;
    auto body = Json::parse(r->body, nullptr, false);
    if (*c.key) {
      EXPECT_TRUE(body.contains(c.key)) << c.path << ": " << r->body;
    } else {
      EXPECT_TRUE(body.is_null()) << c.path;
    }
  }
  auto schedule = json_of(client->Get("/api/v1/schedule", bearer(bob)));
  ASSERT_EQ(schedule["airframes"].size(), 2u);
  EXPECT_EQ(schedule["airframes"][0]["your_role"], "pilot");

  auto patched = client->Patch("/api/v1/me/preferences", bearer(bob), R"({"name_shown":"handle"})",
                               "application/json");
  ASSERT_TRUE(patched);
  EXPECT_EQ(Json::parse(patched->body)["name_shown"], "handle");
  for (const char* bad :
       {R"({"name_shown":"nick"})", R"({"colour":"red"})", R"({"crew_named":"yes"})"}) {
    auto r = client->Patch("/api/v1/me/preferences", bearer(bob), bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422) << bad;
  }
  EXPECT_EQ(json_of(client->Get("/api/v1/me/preferences", bearer(bob)))["name_shown"], "handle");
}

TEST(StandInControl, ControlEndpointsNeedTheControlFlag) {
  Platform platform;
  ASSERT_TRUE(platform.start());
  httplib::Client client(platform.url());
  for (const char* path : {"/__control/state", "/__control/requests"}) {
    auto r = client.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
  }
  auto r =
      client.Post("/__control/inject", R"({"path":"/healthz","status":500})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(client.Get("/healthz")->status, 200);
}

TEST_F(StandIn, AnswersCorsPreflightsForThePageOrigins) {
  struct Case {
    const char* origin;
    const char* headers;
    bool allowed;
  } cases[] = {
      {"corvane-app://localhost", "authorization, content-type, x-tdw-client, x-tdw-view", true},
      {"http://127.0.0.1:5173", "Authorization", true},
      {"http://localhost:3000", "x-tdw-view", true},
      {"https://evil.example", "authorization", false},
      {"http://127.0.0.1.evil.example:80", "authorization", false},
      {"http://localhost:3000", "x-other", false},
      {"corvane-app://localhost.evil", "authorization", false}};
  for (const auto& c : cases) {
    auto r = client->Options("/api/v1/airframes/af-1/lease",
                             {{"Origin", c.origin},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", c.headers}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.allowed ? 204 : 403) << c.origin << " " << c.headers;
    if (c.allowed) {
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), c.origin);
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"),
                "authorization, content-type, x-tdw-client, x-tdw-view");
    } else {
      EXPECT_NE(r->get_header_value("Access-Control-Allow-Origin"), c.origin);
    }
  }
  auto plain = client->Get(
      "/api/v1/me", {{"Origin", "http://localhost:3000"}, {"Authorization", "Bearer alice-token"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "http://localhost:3000");
}

TEST_F(StandIn, LivePublicationCountsEachEventOnceAndShowsTheCrew) {
  auto token = lease()["token"].get<std::int64_t>();
  EXPECT_TRUE(json_of(client->Get("/api/v1/airframes/af-1/live", bearer(bob))).is_null());
  auto event = [](int i) {
    return Json{{"t", i}, {"sim_t", 0.0}, {"type", "x"}, {"data", nullptr}};
  };
  auto publish = [&](std::int64_t before, int first, int count) {
    Json events = Json::array();
    for (int i = 0; i < count; ++i) events.push_back(event(first + i));
    return client->Put("/api/v1/airframes/af-1/live", bearer(alice),
                       Json{{"lease_token", token},
                            {"windshield_bugs", 0.2},
                            {"exterior_dirt", 0.6},
                            {"cabin_dirt", 1.5},
                            {"sim_t", 0},
                            {"doors", Json::object()},
                            {"events", events},
                            {"events_before", before},
                            {"position",
                             {{"lat", 45.0},
                              {"lon", -73.0},
                              {"alt_ft", 1000.0},
                              {"gs_kt", 150.0},
                              {"hdg_deg", 90.0}}},
                            {"path", Json::array({{{"t", 10},
                                                   {"lat", 45.0},
                                                   {"lon", -73.0},
                                                   {"alt_ft", 1000.0},
                                                   {"gs_kt", 150.0},
                                                   {"hdg_deg", 90.0}}})}}
                           .dump(),
                       "application/json");
  };
  struct Step {
    std::int64_t before;
    int first, count;
    std::int64_t count_after;
  } steps[] = {{0, 0, 3, 3}, {0, 0, 5, 5}, {7, 7, 2, 5}, {5, 5, 1, 6}};
  for (const auto& s : steps) {
    auto live = json_of(publish(s.before, s.first, s.count));
    EXPECT_EQ(live["events_count"], s.count_after) << s.before << "+" << s.count;
  }
  auto r = client->Put("/api/v1/airframes/af-1/crew/me", bearer(bob),
                       R"({"guest":true,"role":1,"pilot_seat":1,"zone":0})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  auto live = json_of(client->Get("/api/v1/airframes/af-1/live", bearer(bob)));
  EXPECT_EQ(live["seq"], 4);
  EXPECT_EQ(live["holder"]["id"], "u-alice");
  EXPECT_EQ(live["cabin_dirt"], 1.0);  // clamped
  EXPECT_EQ(live["trail"].size(), 1u);
  EXPECT_EQ(live["position"]["on_ground"], false);
  ASSERT_EQ(live["crew"].size(), 1u);
  EXPECT_EQ(live["crew"][0]["user"]["id"], "u-bob");
  // Only the holder publishes.
  auto other =
      client->Put("/api/v1/airframes/af-1/live", bearer(bob),
                  Json{{"lease_token", token}, {"events_before", 0}}.dump(), "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
}

TEST_F(StandIn, MaintenanceNeedsTheLeaseAndAParkedAircraftAndEndsInTime) {
  auto token = lease()["token"].get<std::int64_t>();
  const Json parked = {
      {"on_ground", true}, {"engines_running", false}, {"parking_brake", true}, {"oat_c", 12.0}};
  struct Case {
    Json body;
    int status;
    const char* code;
  } refusals[] = {
      {{{"action", "polish_wings"}, {"lease_token", token}}, 422, "unknown_action"},
      {{{"action", "wash_exterior"}, {"lease_token", token + 1}}, 412, "stale_lease"},
      {{{"action", "wash_exterior"},
        {"lease_token", token},
        {"sim", {{"on_ground", true}, {"engines_running", true}, {"parking_brake", true}}}},
       422,
       "not_eligible"},
      {{{"action", "wash_exterior"},
        {"lease_token", token},
        {"sim",
         {{"on_ground", true},
          {"engines_running", false},
          {"parking_brake", true},
          {"precipitation", 0.4}}}},
       422,
       "not_eligible"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(post("/api/v1/airframes/af-1/maintenance", c.body, alice, c.status)["error"]["code"],
              c.code)
        << c.body;

  auto started =
      post("/api/v1/airframes/af-1/maintenance",
           {{"action", "wash_exterior"}, {"lease_token", token}, {"sim", parked}}, alice, 200);
  EXPECT_EQ(started["in_progress"]["action"], "wash_exterior");
  EXPECT_EQ(started["in_progress"]["by"]["id"], "u-alice");
  EXPECT_EQ(post("/api/v1/airframes/af-1/maintenance",
                 {{"action", "clean_cabin"}, {"lease_token", token}}, alice, 409)["error"]["code"],
            "maintenance_in_progress");
  platform->advance(900);
  auto detail = json_of(client->Get("/api/v1/airframes/af-1", bearer(alice)));
  const auto& condition = detail["ledger"]["condition"];
  EXPECT_FALSE(condition.contains("in_progress"));
  EXPECT_EQ(condition["last_wash_exterior"]["action"], "wash_exterior");
  EXPECT_EQ(condition["exterior_dirt"], 0);
}

TEST_F(StandIn, PendingFaultsAreServedUnderTheLeaseAndClearedWhenApplied) {
  ASSERT_TRUE(platform->set_pending_faults(
      "af-1",
      Json::parse(R"({"set":[{"path":"hyd/sys_a","trigger_delay_s":30}],"clear":["elec/gen_1"],
                              "services":["replenish_oil"],"oil_litres":[1.5,2]})")));
  auto token = lease()["token"].get<std::int64_t>();
  auto pending =
      post("/api/v1/airframes/af-1/faults/pending", {{"lease_token", token}}, alice, 200);
  EXPECT_EQ(pending["set"][0], Json::parse(R"({"path":"hyd/sys_a","trigger_delay_s":30})"));
  EXPECT_EQ(pending["oil_litres"], Json::parse("[1.5,2]"));
  post("/api/v1/airframes/af-1/faults/pending", {{"lease_token", token}}, bob, 403);
  auto left = post("/api/v1/airframes/af-1/faults/applied",
                   {{"lease_token", token},
                    {"set", {"hyd/sys_a"}},
                    {"clear", Json::array()},
                    {"services", {"replenish_oil"}},
                    {"oil_pumped_l", {1.5, 2.0}}},
                   alice, 200);
  EXPECT_EQ(left, Json::parse(
                      R"({"set":[],"clear":["elec/gen_1"],"services":[],"oil_litres":[0.0,0.0]})"));

  // Only work that the program can read is ever served.
  for (const char* bad :
       {R"([])", R"({"set":[{"trigger_delay_s":1}]})",
        R"({"set":[{"path":"a","trigger_delay_s":2.5}]})", R"({"set":{}})", R"({"clear":[1]})",
        R"({"services":null})", R"({"oil_litres":[1]})", R"({"oil_litres":[1,"2"]})"}) {
    EXPECT_FALSE(platform->set_pending_faults("af-1", Json::parse(bad))) << bad;
    auto r = client->Put("/__control/airframes/af-1/faults", bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  EXPECT_EQ(post("/api/v1/airframes/af-1/faults/pending", {{"lease_token", token}}, alice, 200),
            left);
}

TEST_F(StandIn, PublishingAndLiveryRoundTrip) {
  auto created = post("/api/v1/airframes",
                      {{"identity",
                        {{"hs_uuid", "dddddddddddddddddddddddd"},
                         {"reg", "C-GDDD"},
                         {"msn", 6004},
                         {"cl650_version", "1.8.3"}}},
                       {"metadata", Json::object()},
                       {"name", "Delta"},
                       {"visibility", "public"}},
                      "carol-token", 201);
  EXPECT_EQ(created["name"], "Delta");
  EXPECT_EQ(created["your_role"], "owner");
  EXPECT_EQ(created["identity"]["selcal"], "");
  EXPECT_EQ(created["ledger"]["versions"], 0);
  const std::string id = created["id"];
  auto twice =
      post("/api/v1/airframes", {{"identity", created["identity"]}, {"metadata", Json::object()}},
           "carol-token", 409);
  EXPECT_EQ(twice["error"]["code"], "already_published");

  const std::string zip = "PK livery bytes";
  auto grant = post("/api/v1/airframes/" + id + "/livery/upload-url",
                    {{"name", "Delta"}, {"bytes", zip.size()}}, "carol-token", 200);
  post("/api/v1/airframes/af-1/livery/upload-url", {{"name", "x"}, {"bytes", 1}}, bob, 403);
  ASSERT_EQ(to_store("PUT", grant["url"], zip, "application/octet-stream")->status, 200);
  Json commit = {{"s3_key", grant["s3_key"]}, {"sha256", sha256_hex(zip)},
                 {"bytes", zip.size()},       {"files", 3},
                 {"name", "Delta"},           {"rights_confirmed", false}};
  EXPECT_EQ(
      post("/api/v1/airframes/" + id + "/livery", commit, "carol-token", 422)["error"]["code"],
      "rights_not_confirmed");
  commit["rights_confirmed"] = true;
  auto summary = post("/api/v1/airframes/" + id + "/livery", commit, "carol-token", 201);
  EXPECT_EQ(summary["uploaded_by"]["id"], "u-carol");
  EXPECT_EQ(summary["files"], 3);
  auto download = json_of(
      client->Get("/api/v1/airframes/" + id + "/livery/download-url", bearer("carol-token")));
  EXPECT_EQ(download["name"], "Delta");
  EXPECT_EQ(download["sha256"], sha256_hex(zip));
  EXPECT_EQ(to_store("GET", download["url"])->body, zip);
}

// ---- the program
// ---------------------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  std::string url;
};

Child spawn(const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> argv;
    std::string exe = TDW_STANDIN_EXECUTABLE;
    argv.push_back(exe.data());
    auto copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') child.url += c;
  close(out[0]);
  return child;
}

int finish(const Child& child) {
  kill(child.pid, SIGTERM);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandInProgram, ServesTheDemoSeedAndKeepsItsStateAcrossRuns) {
  char folder[] = "/tmp/stand-in-program-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::vector<std::string> args = {
      "--port", "0",      "--state-dir",
      folder,   "--seed", std::string(TDW_STANDIN_SOURCE_DIR) + "/demo-seed.json"};
  auto first = spawn(args);
  ASSERT_TRUE(first.url.starts_with("http://127.0.0.1:")) << first.url;
  {
    httplib::Client client(first.url);
    auto list = client.Get("/api/v1/airframes?scope=mine",
                           {{"Authorization", "Bearer demo-token-for-local-runs-only"}});
    ASSERT_TRUE(list);
    EXPECT_EQ(Json::parse(list->body)["items"][0]["reg"], "N650DM");
    auto held = client.Post("/api/v1/airframes/af-demo/lease",
                            {{"Authorization", "Bearer demo-token-for-local-runs-only"}}, "",
                            "application/json");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 201);
  }
  EXPECT_EQ(finish(first), 0);

  auto second = spawn(args);
  ASSERT_TRUE(second.url.starts_with("http://127.0.0.1:")) << second.url;
  {
    httplib::Client client(second.url);
    auto detail = client.Get("/api/v1/airframes/af-demo",
                             {{"Authorization", "Bearer demo-token-for-local-runs-only"}});
    ASSERT_TRUE(detail);
    EXPECT_EQ(Json::parse(detail->body)["lease"]["holder"]["handle"], "demo");
  }
  EXPECT_EQ(finish(second), 0);
  // The state file keeps tokens by their digest, readable by its owner alone.
  const auto state_file = std::filesystem::path(folder) / "state.json";
  std::ifstream in(state_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("af-demo"), std::string::npos);
  EXPECT_EQ(text.find("demo-token-for-local-runs-only"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(state_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(folder);
}

// The logbook and the flights the pages read: the same made-up log on every run, paged, filtered
// to the reader's airframes, and the newest flight with its full track.
TEST_F(StandIn, ServesTheLogbookAndOneFlightWithItsTrack) {
  auto fleet = json_of(client->Get("/api/v1/flights?scope=fleet&limit=50&offset=0", bearer(bob)));
  const auto total = fleet["total"].get<std::int64_t>();
  EXPECT_GT(total, 300);
  ASSERT_EQ(fleet["items"].size(), 50u);
  for (const auto& f : fleet["items"]) EXPECT_NE(f["airframe_id"], "af/3") << f.dump();
  auto next = json_of(client->Get("/api/v1/flights?scope=fleet&limit=50&offset=50", bearer(bob)));
  EXPECT_NE(next["items"][0]["id"], fleet["items"][49]["id"]);
  EXPECT_EQ(next["total"], total);
  auto mine = json_of(client->Get("/api/v1/flights?scope=mine&limit=1", bearer(bob)));
  EXPECT_LT(mine["total"].get<std::int64_t>(), total);
  auto outsider = json_of(client->Get("/api/v1/flights?scope=fleet&limit=1", bearer("carol-token")));
  EXPECT_EQ(outsider["total"], 0);
  for (const char* bad : {"/api/v1/flights?scope=all", "/api/v1/flights?limit=0",
                          "/api/v1/flights?limit=101", "/api/v1/flights?offset=-1"})
    EXPECT_EQ(client->Get(bad, bearer(bob))->status, 422) << bad;

  auto detail = json_of(client->Get("/api/v1/airframes/af-1/flights/fl-600", bearer(alice)));
  EXPECT_EQ(detail["flight"]["has_track"], true);
  const auto& track = detail["track"];
  ASSERT_EQ(track.size(), 23u);
  for (const auto& [column, values] : track.items()) EXPECT_EQ(values.size(), 36'000u) << column;
  EXPECT_LE(track["t"].front().get<double>(), track["t"].back().get<double>());
  EXPECT_EQ(detail["analysis"]["exceedances"].size(), 2u);
  EXPECT_TRUE(detail["analysis"]["landing"].is_object());
  EXPECT_TRUE(detail["systems"].is_object());

  EXPECT_EQ(client->Get("/api/v1/airframes/af-1/flights/fl-9999", bearer(alice))->status, 404);
  // A hidden airframe's flights are unknown to whoever is not its member.
  EXPECT_EQ(client->Get("/api/v1/airframes/af-2/flights/fl-598", bearer("carol-token"))->status, 404);
}

// The answers leave compressed as a browser asks for them, decode to the same bytes as the plain
// answer, and carry the heads a browser reads: one type, the coding, the length of what is sent,
// and that the answer varies with Accept-Encoding. A large body compressed before is not served
// for another.
TEST_F(StandIn, CompressesAnswersAsTheClientAcceptsThem) {
  const std::string big = "/api/v1/airframes/af-1/flights/fl-600";
  const std::string other = "/api/v1/airframes/af-1/flights/fl-597";
  httplib::Client raw(platform->url());
  raw.set_decompress(false);
  auto plain = [&](const std::string& path) {
    auto r = raw.Get(path, bearer(alice));
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : std::string();
  };
  const std::string big_body = plain(big);
  const std::string other_body = plain(other);
  ASSERT_GT(big_body.size(), 1'000'000u);
  ASSERT_GT(other_body.size(), 64'000u);

  struct Case {
    const char* accept;
    const char* coding;  // "" for the plain body
  } cases[] = {{"gzip, deflate, br", "br"}, {"gzip", "gzip"},        {"br;q=0, gzip", "gzip"},
               {"GZIP;q=0.5", "gzip"},      {"gzip;q=0", ""},        {"identity", ""},
               {"deflate", ""},             {"x-gzip, br;q=0.0", "gzip"}};
  for (const auto& c : cases) {
    // fl-600, then fl-597, then fl-600 again: each answer is its own body.
    for (const auto* path : {&big, &other, &big}) {
      const std::string& want = path == &big ? big_body : other_body;
      auto headers = bearer(alice);
      headers.emplace("Accept-Encoding", c.accept);
      headers.emplace("Origin", "http://127.0.0.1:5173");
      auto r = raw.Get(*path, headers);
      ASSERT_TRUE(r) << c.accept;
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->get_header_value_count("Content-Type"), 1u) << c.accept;
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(r->get_header_value("Content-Encoding"), c.coding) << c.accept;
      EXPECT_EQ(r->get_header_value_count("Content-Encoding"), *c.coding ? 1u : 0u);
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
      EXPECT_EQ(r->get_header_value("Vary"), "Origin, Accept-Encoding") << c.accept;
      if (!*c.coding) {
        EXPECT_TRUE(r->body == want) << c.accept << " " << *path;
        continue;
      }
      EXPECT_LT(r->body.size(), want.size() / 4) << c.accept;
      // The library's client decodes both codings: the same bytes as the plain answer.
      httplib::Client decoding(platform->url());
      auto decoded = decoding.Get(*path, headers);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->get_header_value("Content-Encoding"), c.coding);
      EXPECT_TRUE(decoded->body == want) << c.accept << " " << *path << " decodes to "
                                         << decoded->body.size() << " bytes";
    }
  }
  // A small answer and an error envelope are compressed in the same way.
  for (const char* path : {"/healthz", "/api/v1/airframes/af-1/flights/fl-9999"}) {
    auto headers = bearer(alice);
    headers.emplace("Accept-Encoding", "gzip");
    auto r = raw.Get(path, headers);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip") << path;
    httplib::Client decoding(platform->url());
    auto decoded = decoding.Get(path, headers);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->body, plain_any(raw, path)) << path;
  }
}

// The totals of an airframe are those of the flights its logbook lists, whichever page reads them;
// a seed that names its totals keeps them.
TEST_F(StandIn, AnAirframesTotalsAreThoseOfItsLogbook) {
  auto flights = json_of(client->Get("/api/v1/airframes/af-1/flights?limit=100", bearer(alice)));
  const auto total = flights["total"].get<std::int64_t>();
  ASSERT_GT(total, 100);
  auto ledger = json_of(client->Get("/api/v1/airframes/af-1", bearer(alice)))["ledger"];
  EXPECT_EQ(ledger["cycles"], total);
  EXPECT_GT(ledger["total_hours"].get<double>(), 100.0);
  ASSERT_TRUE(ledger["last_landing"].is_object());
  EXPECT_EQ(ledger["last_landing"]["icao"], flights["items"][0]["landing_icao"]);
  EXPECT_EQ(ledger["last_landing"]["utc"], flights["items"][0]["landing_utc"]);
  auto list = json_of(client->Get("/api/v1/airframes?scope=mine", bearer(alice)));
  for (const auto& row : list["items"]) {
    if (row["id"] != "af-1") continue;
    EXPECT_EQ(row["cycles"], total);
    EXPECT_EQ(row["total_hours"], ledger["total_hours"]);
    EXPECT_EQ(row["last_landing"], ledger["last_landing"]);
  }
  auto maintenance = json_of(client->Get("/api/v1/airframes/af-1/maintenance", bearer(alice)));
  EXPECT_EQ(maintenance["overview"]["cycles"], total);

  Options options;
  options.seed = test_seed();
  options.seed["airframes"][0]["ledger"] = {{"cycles", 12}, {"total_hours", 30.5}};
  options.now = start_time;
  Platform seeded(std::move(options));
  ASSERT_TRUE(seeded.start());
  httplib::Client c(seeded.url());
  auto kept = json_of(c.Get("/api/v1/airframes/af-1", bearer(alice)))["ledger"];
  EXPECT_EQ(kept["cycles"], 12);
  EXPECT_EQ(kept["total_hours"], 30.5);
}

// A booking, a job and a return reach the airframe's timeline and its members' feeds; the one who
// did it finds the item read already.
TEST_F(StandIn, TheTimelineAndTheFeedsTellOfBookingsJobsAndReturns) {
  auto token = lease()["token"].get<std::int64_t>();
  post("/api/v1/airframes/af-1/maintenance", {{"action", "wash_exterior"}, {"lease_token", token}},
       alice, 200);
  auto lease_id = json_of(client->Get("/api/v1/airframes/af-1", bearer(alice)))["lease"]["id"];
  for (int beat = 0; beat < 4; ++beat) {  // the booking kept while the wash runs its 900 s
    platform->advance(250);
    post("/api/v1/leases/" + lease_id.get<std::string>() + "/heartbeat", {{"token", token}}, alice,
         200);
  }
  const std::string data = "package bytes";
  auto key = upload(token, data);
  post("/api/v1/airframes/af-1/versions", commit_body(token, key, data, false), alice, 201);

  auto events = json_of(client->Get("/api/v1/airframes/af-1/events?limit=100", bearer(bob)));
  std::vector<std::string> types;
  for (const auto& e : events["items"]) types.push_back(e["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"lease.released", "version.committed",
                                             "maintenance.performed", "lease.acquired"}));
  EXPECT_EQ(events["total"], 4);
  EXPECT_EQ(events["items"][0]["actor"], "Alice A");
  EXPECT_EQ(events["items"][1]["payload"]["seq"], 1);
  EXPECT_EQ(events["items"][2]["payload"]["action"], "wash_exterior");

  struct Reader {
    const char* token;
    std::int64_t unread;
  } readers[] = {{alice, 0}, {bob, 2}};
  for (const auto& r : readers) {
    auto feed = json_of(client->Get("/api/v1/me/notifications?limit=100", bearer(r.token)));
    ASSERT_EQ(feed["items"].size(), 2u) << r.token;
    EXPECT_EQ(feed["unread"], r.unread) << r.token;
    EXPECT_EQ(feed["items"][0]["title"], "C-GAAA returned");
    EXPECT_EQ(feed["items"][0]["body"], "Alice A returned C-GAAA: tech log entry 1.");
    EXPECT_EQ(feed["items"][1]["title"], "C-GAAA booked");
    EXPECT_EQ(feed["items"][1]["link"], "/airframes/af-1");
  }
  // Nothing reaches someone who is not a member.
  auto outsider = json_of(client->Get("/api/v1/me/notifications", bearer("carol-token")));
  EXPECT_TRUE(outsider["items"].empty());

  // A booking that runs out is on the timeline too.
  lease();
  platform->advance(3600);
  events = json_of(client->Get("/api/v1/airframes/af-1/events?limit=100", bearer(bob)));
  EXPECT_EQ(events["items"][0]["type"], "lease.expired");
}

// The live flight says how far it has flown, since when it is in the air and what it is doing, as
// the published points tell it.
TEST_F(StandIn, TheLiveFlightFollowsThePublishedPoints) {
  auto token = lease()["token"].get<std::int64_t>();
  auto point = [](std::int64_t t, double lon, double alt, bool ground, double gs) {
    return Json{{"t", t},        {"lat", 45.0},    {"lon", lon},      {"alt_ft", alt},
                {"gs_kt", gs},   {"hdg_deg", 90.0}, {"on_ground", ground}};
  };
  auto publish = [&](const Json& path) {
    Json position = path.back();
    position.erase("t");
    return json_of(client->Put("/api/v1/airframes/af-1/live", bearer(alice),
                               Json{{"lease_token", token}, {"events_before", 0}, {"position", position},
                                    {"path", path}}
                                   .dump(),
                               "application/json"))["flight"];
  };
  const auto t0 = start_time;
  struct Step {
    Json path;
    const char* phase;
    bool airborne;
  } steps[] = {
      {Json::array({point(t0, -73.0, 100, true, 0)}), "stopped", false},
      {Json::array({point(t0 + 10, -73.0, 100, true, 15)}), "taxiing", false},
      {Json::array({point(t0 + 20, -72.9, 1100, false, 160), point(t0 + 30, -72.8, 2100, false, 170)}),
       "climbing", true},
      {Json::array({point(t0 + 600, -71.0, 31000, false, 450), point(t0 + 610, -70.9, 31000, false, 450)}),
       "cruising", true},
      {Json::array({point(t0 + 1200, -70.0, 500, true, 120)}), "landed", true},
  };
  double flown = 0;
  for (const auto& s : steps) {
    auto flight = publish(s.path);
    EXPECT_EQ(flight["phase"], s.phase) << s.path;
    EXPECT_EQ(flight.contains("airborne_since"), s.airborne) << s.path;
    if (s.airborne) {
      EXPECT_EQ(flight["airborne_since"], t0 + 20);
    }
    EXPECT_GE(flight["flown_nm"].get<double>(), flown);
    flown = flight["flown_nm"].get<double>();
  }
  // From 73° W to 70° W along the 45th parallel: about 127 nm.
  EXPECT_NEAR(flown, 127.0, 3.0);
}

}  // namespace
}  // namespace tdw::standin
