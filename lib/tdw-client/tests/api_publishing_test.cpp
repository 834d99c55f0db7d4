#include <gtest/gtest.h>

#include <string>

#include "support/api_client.hpp"
#include "support/http_test_server.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw::api {
namespace {

using test::client_for;
using test::HttpTestServer;
using test::Reply;

// Leaves out selcal, livery and isi_sn, so a record built on it also shows what those three read
// as when absent.
const std::string kIdentity =
    R"({"hs_uuid":"0123456789abcdef01234567","reg":"C-GABC","msn":6001,"cl650_version":"1.8.2"})";

// An AirframeDetail of required keys only, with `extra` (keys and values, each after a comma)
// before the closing brace, and `ledger` in place of the ledger.
std::string detail(const std::string& extra = "", const std::string& ledger = "{}") {
  // `extra` lands after updated_at, so it has to begin with a comma: `,"name":"x"` gives
  // `..."updated_at":"...","name":"x"}`. A key that is already there, such as id, becomes a
  // duplicate, which Refusals relies on.
  return R"({"id":"af1","identity":)" + kIdentity +
         R"(,"visibility":"hidden","join_policy":"invite","owner":{"id":"m1","handle":"ann"},)"
         R"("ledger":)" +
         ledger + R"(,"updated_at":"2026-01-02T03:04:05Z")" + extra + "}";
}

// Absent texts read as empty and absent counters as zero, while the optional parts hold no value,
// so a caller can tell a missing lease from an empty one.
TEST(AirframeDetailRecord, DefaultsAndAbsentParts) {
  auto bare = json::read<AirframeDetail>(detail());
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->name, "");
  EXPECT_FALSE(bare->your_role);
  EXPECT_FALSE(bare->lease);
  EXPECT_FALSE(bare->livery);
  EXPECT_EQ(bare->identity.selcal, "");
  EXPECT_EQ(bare->identity.livery, "");
  EXPECT_FALSE(bare->identity.isi_sn);
  const auto& l = bare->ledger;
  EXPECT_EQ(l.total_hours, 0.0);
  // Six integer counters are added up so that one comparison covers their zero defaults.
  EXPECT_EQ(l.cycles + l.hard_landings + l.door_cycles + l.events + l.distinct_pilots + l.versions,
            0);
  EXPECT_EQ(l.cl650_version, "");
  EXPECT_FALSE(l.latest_seq);
  EXPECT_FALSE(l.last_commit_at);
  EXPECT_FALSE(l.condition);

  // For these three keys an explicit null means the same as leaving the key out. The unknown key
  // is skipped together with its nested object and array. A null name is a different matter and is
  // refused below.
  auto nulls = json::read<AirframeDetail>(
      detail(R"(,"lease":null,"livery":null,"your_role":null,"unknown":{"a":[1,2]})"));
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_FALSE(nulls->lease);
  EXPECT_FALSE(nulls->livery);
  EXPECT_FALSE(nulls->your_role);

  // An identity without selcal, livery and isi_sn is written back with the two empty texts and
  // without isi_sn.
  EXPECT_EQ(json::write_compact(bare->identity),
            R"({"hs_uuid":"0123456789abcdef01234567","reg":"C-GABC","msn":6001,"selcal":"",)"
            R"("livery":"","cl650_version":"1.8.2"})");
}

// The odd values are deliberate: the whole number 12 must read into the floating-point
// total_hours, negative tokens and cycles are taken as they are, and "a" or "t" pass as times
// because the reader keeps times as text.
TEST(AirframeDetailRecord, FullRecordReadsItsParts) {
  auto full = json::read<AirframeDetail>(detail(
      R"(,"name":"Club jet","your_role":"owner",)"
      R"("lease":{"id":"l1","airframe_id":"af1","holder":{"id":"m2","handle":"bo"},"state":"active",)"
      R"("token":-7,"acquired_at":"a","expires_at":"e","max_until":"m","last_heartbeat":"b",)"
      R"("heartbeat_seconds":60},)"
      R"("livery":{"name":"Club","bytes":10,"sha256":"ab","created_at":"c"})",
      R"({"total_hours":12,"cycles":-1,"hard_landings":2,"door_cycles":3,"events":4,)"
      R"("distinct_pilots":5,"versions":6,"cl650_version":"1.8.1","latest_seq":9,)"
      R"("last_commit_at":"t","condition":{"exterior_dirt":0.5,"level_exterior":2}})"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->name, "Club jet");
  // An optional without a value compares unequal to a plain one, so this also proves that the role
  // was present. The same holds for latest_seq and last_commit_at below.
  EXPECT_EQ(full->your_role, "owner");
  ASSERT_TRUE(full->lease);
  EXPECT_EQ(full->lease->token, -7);
  EXPECT_EQ(full->lease->holder.handle, "bo");
  ASSERT_TRUE(full->livery);
  EXPECT_EQ(full->livery->name, "Club");
  EXPECT_EQ(full->ledger.total_hours, 12.0);
  EXPECT_EQ(full->ledger.cycles, -1);
  EXPECT_EQ(full->ledger.versions, 6);
  EXPECT_EQ(full->ledger.latest_seq, 9);
  EXPECT_EQ(full->ledger.last_commit_at, "t");
  ASSERT_TRUE(full->ledger.condition);
  EXPECT_EQ(full->ledger.condition->level_exterior, 2);
}

TEST(AirframeDetailRecord, Refusals) {
  struct Case {
    std::string text;
    const char* names;  // a record the reader's message must name, or nullptr
  };
  // Integer fields refuse 3.0 and 1e2 although both are whole numbers, and 9223372036854775808 is
  // 2^63, one past the largest signed 64-bit value. A repeated id is refused, and so is null for a
  // field that is not optional, even when the field itself may be absent. When a record has the
  // wrong JSON type the message names the record, and when a required key is missing it names the
  // key.
  const Case cases[] = {
      {detail(R"(,"name":null)"), nullptr},
      {detail(R"(,"id":"again")"), nullptr},
      {detail("", R"({"cycles":3.0})"), nullptr},
      {detail("", R"({"latest_seq":1e2})"), nullptr},
      {detail("", R"({"versions":9223372036854775808})"), nullptr},
      {detail("", R"({"total_hours":null})"), nullptr},
      {detail("", R"({"cl650_version":null})"), nullptr},
      {detail("", R"({"condition":{"cabin_dirt":null}})"), nullptr},
      {detail("", "null"), "struct LedgerSummary"},
      {detail("", R"("x")"), "struct LedgerSummary"},
      {detail(R"(,"livery":{"name":"n","bytes":1,"sha256":"a","created_at":"c","files":null})"),
       nullptr},
      {detail(R"(,"lease":{"id":"l1"})"), nullptr},
      {detail(R"(,"owner":{"id":"m1"})"), nullptr},
      {R"({"id":"af1","identity":"x","visibility":"v","join_policy":"j","owner":{"id":"m","handle":"h"},)"
       R"("ledger":{},"updated_at":"u"})",
       "struct Identity"},
      {R"({"id":"af1","identity":)" + kIdentity +
           R"(,"visibility":"v","join_policy":"j","owner":{"id":"m","handle":"h"},"updated_at":"u"})",
       "`ledger`"},
      {R"({"id":"af1","identity":{"hs_uuid":"u","reg":"r","cl650_version":"v"},"visibility":"v",)"
       R"("join_policy":"j","owner":{"id":"m","handle":"h"},"ledger":{},"updated_at":"u"})",
       "`msn`"},
      {R"("airframe")", "struct AirframeDetail"},
      {"null", "struct AirframeDetail"},
  };
  for (const auto& c : cases) {
    auto got = json::read<AirframeDetail>(c.text);
    ASSERT_FALSE(got) << c.text;
    // Cases without a name require the refusal alone and leave the wording free.
    if (c.names) {
      EXPECT_NE(got.error().message().find(c.names), std::string::npos) << got.error().message();
    }
  }
}

// `with_isi` decides whether the optional ISI part is there, which in turn decides whether the
// identity built from this carries isi_sn.
metadata::AirframeMetadata sample_metadata(bool with_isi) {
  metadata::AirframeMetadata m;
  m.uuid = "0123456789abcdef01234567";
  m.reg = "C-GABC";
  m.msn = 6001;
  m.cl650_version = "1.8.2";
  m.last_saved_utc = 1765000000;
  if (with_isi) m.isi = metadata::IsiMetadata{"ISI-42", 3600};
  m.warnings = {"no FMC state"};
  return m;
}

// The uuid differs from that of sample_metadata() in letter case alone, so the built identity
// shows which of the two was used: the block's, with its capitals kept.
registry::RegistryBlock sample_block() {
  registry::RegistryBlock b;
  b.uuid = "0123456789ABCDEF01234567";  // as stored, not lowered
  b.reg = "C-GABC";
  b.msn = 6001;
  b.selcal = "AB-CD";
  b.livery = "Club";
  return b;
}

// The smallest publishing body: the identity and the metadata alone.
AirframeCreateRequest create_request(const metadata::AirframeMetadata& meta) {
  AirframeCreateRequest out;
  out.identity = identity_from_block(sample_block(), meta);
  out.metadata = meta;
  return out;
}

// Selcal and livery are set on the block alone, the ISI serial and cl650_version on the metadata
// alone, so the expected text shows both sources merged into one identity.
TEST(Publishing, IdentityFromBlockAndMetadata) {
  auto with = identity_from_block(sample_block(), sample_metadata(true));
  EXPECT_EQ(json::write_compact(with),
            R"({"hs_uuid":"0123456789ABCDEF01234567","reg":"C-GABC","msn":6001,"selcal":"AB-CD",)"
            R"("livery":"Club","isi_sn":"ISI-42","cl650_version":"1.8.2"})");
  auto without = identity_from_block(sample_block(), sample_metadata(false));
  EXPECT_FALSE(without.isi_sn);
  // Without ISI data the key must be missing altogether; an `"isi_sn":null` would fail here.
  EXPECT_EQ(json::write_compact(without).find("isi_sn"), std::string::npos);
}

TEST(Publishing, CreateRequestBodies) {
  auto meta = sample_metadata(true);
  // Both parts are serialized on their own and then joined into the expected bodies, so the
  // request must embed them byte for byte as their own writers produce them.
  const std::string identity = json::write_compact(identity_from_block(sample_block(), meta));
  const std::string metadata = metadata::serialize_metadata_compact(meta);

  AirframeCreateRequest smallest = create_request(meta);
  EXPECT_EQ(json::write_compact(smallest),
            R"({"identity":)" + identity + R"(,"metadata":)" + metadata + "}");

  AirframeCreateRequest full = smallest;
  full.name = "  Club jet ";
  full.description = "line\none";
  full.visibility = "public";
  full.join_policy = "open";
  // Texts go out untrimmed, with their outer spaces kept. The description holds a real line break,
  // whereas the raw string here holds a backslash and an n, the JSON escape it must be written as.
  EXPECT_EQ(json::write_compact(full),
            R"({"identity":)" + identity + R"(,"metadata":)" + metadata +
                R"(,"name":"  Club jet ","description":"line\none","visibility":"public",)"
                R"("join_policy":"open"})");

  // With join_policy alone set, the other three optional keys are left out rather than written as
  // null or as empty text.
  AirframeCreateRequest some = smallest;
  some.join_policy = "whatever";  // passed on unchecked
  EXPECT_EQ(json::write_compact(some), R"({"identity":)" + identity + R"(,"metadata":)" + metadata +
                                           R"(,"join_policy":"whatever"})");
}

TEST(PublishingCalls, PathsMethodsAndBodies) {
  HttpTestServer server;
  // One reply serves both calls, because get_airframe and create_airframe each read an
  // AirframeDetail from the answer.
  server.always(Reply::json(200, detail(R"(,"name":"Club jet")")));
  auto client = client_for(server);
  // The id contains the characters that end a path segment, a path and a query. They must be
  // escaped to %2F, %3F and %23 so that the whole id stays one segment.
  auto got = get_airframe(client, "a/b?c#d");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->name, "Club jet");
  AirframeCreateRequest body = create_request(sample_metadata(false));
  body.name = "Club jet";
  auto created = create_airframe(client, body);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->id, "af1");

  auto reqs = server.requests();
  // Fatal on purpose: the lines below index the list, which must hold exactly the GET and then the
  // POST.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/airframes/a%2Fb%3Fc%23d");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/api/v1/airframes");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].body, json::write_compact(body));
  for (const auto& r : reqs) EXPECT_EQ(r.header("authorization"), "Bearer tok");
}

TEST(PublishingCalls, RefusalsAndUnreadableAnswers) {
  struct Case {
    Reply reply;
    const char* message;  // nullptr: an UnexpectedAnswer with the status
  };
  // The first two are error envelopes, which become readable messages, the 401 with its own
  // wording. The other four carry a success status but a body that is no single valid record:
  // empty, blank, followed by a second object, or with a null name. Those must come back as
  // UnexpectedAnswer and not as a created airframe.
  const Case cases[] = {
      {Reply::json(409,
                   R"({"error":{"code":"already_published","message":"on the platform already",)"
                   R"("details":{"airframe_id":"af9"}}})"),
       "409 (already_published): on the platform already"},
      {Reply::json(401, R"({"error":{"code":"unauthenticated","message":"sign in"}})"),
       "not signed in: sign in"},
      {Reply::json(201, ""), nullptr},
      {Reply::json(201, "   \n"), nullptr},
      {Reply::json(200, detail() + R"({"id":"x"})"), nullptr},
      {Reply::json(200, detail(R"(,"name":null)")), nullptr},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.always(c.reply);
    auto client = client_for(server);
    AirframeCreateRequest body = create_request(sample_metadata(false));
    auto created = create_airframe(client, body);
    ASSERT_FALSE(created);
    if (c.message) {
      EXPECT_EQ(created.error().message(), c.message);
    } else {
      const auto* unexpected = created.error().get<ApiClientError::UnexpectedAnswer>();
      ASSERT_TRUE(unexpected) << created.error().message();
      // The answer's own status is kept even though it is a success code, so a 201 with an empty
      // body reports 201.
      EXPECT_EQ(unexpected->status, c.reply.status);
      EXPECT_EQ(unexpected->url, server.base_url() + "/api/v1/airframes");
    }
  }
  HttpTestServer server;
  server.always(Reply::json(200, ""));
  auto client = client_for(server);
  auto got = get_airframe(client, "af1");
  ASSERT_FALSE(got);
  const auto* unexpected = got.error().get<ApiClientError::UnexpectedAnswer>();
  ASSERT_TRUE(unexpected);
  // An empty body is reported through the reader's message, which names the record it wanted.
  EXPECT_NE(unexpected->text.find("struct AirframeDetail"), std::string::npos) << unexpected->text;
}

// Publishing against the stand-in platform, then reading the new airframe back as its owner and
// as nobody's member.
TEST(PublishingAgainstStandIn, CreateThenRead) {
  standin::Options options;
  // Ann publishes, and bo has no tie to the airframe, so the same record can be read from both
  // sides.
  options.seed = standin::Json::parse(R"({
    "members": [{"id": "u-ann", "handle": "ann", "token": "ann-token"},
                {"id": "u-bo", "handle": "bo", "token": "bo-token"}]
  })");
  standin::Platform platform(options);
  ASSERT_TRUE(platform.start());
  auto client = new_client(platform.url(), std::string("ann-token"));
  ASSERT_TRUE(client);

  auto meta = sample_metadata(true);
  AirframeCreateRequest body = create_request(meta);
  body.name = "Club jet";
  body.visibility = "public";
  body.join_policy = "open";
  auto created = create_airframe(*client, body);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->name, "Club jet");
  EXPECT_EQ(created->identity.isi_sn, "ISI-42");
  EXPECT_EQ(created->identity.hs_uuid, "0123456789ABCDEF01234567");
  EXPECT_EQ(created->owner.handle, "ann");
  EXPECT_EQ(created->your_role, "owner");
  EXPECT_FALSE(created->lease);
  EXPECT_FALSE(created->livery);
  EXPECT_FALSE(created->ledger.latest_seq);

  // Sending the same body twice must be refused with a code that callers can test for, without a
  // second airframe.
  auto again = create_airframe(*client, body);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "already_published");

  auto read = get_airframe(*client, created->id);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->id, created->id);
  EXPECT_EQ(read->visibility, "public");

  // The record had no lease when it was created, so the lease read back next can come from this
  // request alone.
  auto lease = request_lease(*client, created->id);
  ASSERT_TRUE(lease) << lease.error().message();
  auto held = get_airframe(*client, created->id);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->lease);
  EXPECT_EQ(held->lease->id, lease->id);

  auto other = new_client(platform.url(), std::string("bo-token"));
  ASSERT_TRUE(other);
  // Bo can read the airframe because it was published as public. He gets no role, and sees that a
  // lease exists.
  auto seen = get_airframe(*other, created->id);
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_FALSE(seen->your_role);
  ASSERT_TRUE(seen->lease);
  EXPECT_FALSE(seen->lease->token);  // the token is its holder's only

  auto missing = get_airframe(*client, "no-such-airframe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status(), 404);
}

}  // namespace
}  // namespace tdw::api
