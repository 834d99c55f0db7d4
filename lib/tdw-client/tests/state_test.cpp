/*
 * Pins the JSON text of the client's local state byte for byte, in both directions. Two fixtures
 * pair a state built in code with its indented text, and the first test checks writer and reader
 * against them. Two tables then feed hand-written texts to deserialize_local_state: accepted ones
 * are compared through their compact form, refused ones through the full error message. Member
 * order, null handling and omitted members are part of the expected text, so fixtures and state
 * types have to change together.
 */
#include <gtest/gtest.h>

#include <string>

#include "tdw/json.hpp"
#include "tdw/state/local_state.hpp"

namespace {

using tdw::condition::ConditionSummary;
using tdw::condition::MaintenanceInProgress;
using tdw::condition::UserRef;
using tdw::state::AirframeState;
using tdw::state::deserialize_local_state;
using tdw::state::InstalledState;
using tdw::state::LeaseState;
using tdw::state::LocalState;
using tdw::state::serialize_local_state;
namespace json = tdw::json;

// Has to be defined before two_airframes_text, which splices it in during dynamic initialisation;
// within one file that runs in order of definition.
const std::string sha = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

// Sets the two members the reader requires and leaves the rest at their defaults. Such an airframe
// writes four members as null and leaves out installed and condition altogether, as the af-2 entry
// below shows.
AirframeState fresh(std::string platform_id, std::string reg) {
  AirframeState a;
  a.platform_id = std::move(platform_id);
  a.reg = std::move(reg);
  return a;
}

// A PC that flies one airframe under a lease and knows a second one by name only.
LocalState two_airframes() {
  LocalState s;
  s.api_url = "https://api.corvane.example";
  s.user = UserRef{"u-42", "kestrel", "Kim", "Kim E.", std::nullopt};
  // Filled by position: platform_id, reg, platform_name, flown_seq, lease, last_checkin_seq,
  // installed, condition. Reordering the struct's members would shift these values; the array
  // forms read further down use the same order.
  AirframeState flown{"af-1",
                      "D-CTWA",
                      "Ice Queen",
                      12,
                      LeaseState{"l-9", -4611686018427387904, "2026-12-15T05:00:00Z",
                                 "2026-12-15T07:00:00Z", "2026-12-16T05:00:00Z", "v-11"},
                      11,
                      InstalledState{"v-11",
                                     11,
                                     sha,
                                     734003200,
                                     "2026-12-15T05:01:02Z",
                                     {{"airframe.cfg", sha}, {"FMC_1.nvram", sha}}},
                      std::nullopt};
  // Members not set here still appear in the expected text, doubles as 0.0 and levels as 0. The
  // empty second member of in_progress is left out instead of being written as null.
  ConditionSummary condition;
  condition.exterior_dirt = 0.5;
  condition.in_progress = MaintenanceInProgress{"wash_exterior", std::nullopt,
                                                "2026-12-15T06:00:00Z", "2026-12-15T06:30:00Z"};
  flown.condition = condition;
  // Inserted in the opposite order to the expected text, where 00aa comes first because '0' sorts
  // before '1' at the second character. Likewise FMC_1.nvram precedes airframe.cfg, since 'F' is
  // 0x46 and 'a' is 0x61.
  s.airframes.emplace("0123456789abcdef01234567", std::move(flown));
  s.airframes.emplace("00aa", fresh("af-2", "D-CTWB"));
  return s;
}

// Whitespace inside the raw string counts, so reindenting it would fail the comparison. There is
// no newline after the last brace.
const std::string two_airframes_text = R"({
  "api_url": "https://api.corvane.example",
  "user": {
    "id": "u-42",
    "handle": "kestrel",
    "name": "Kim",
    "display_name": "Kim E."
  },
  "airframes": {
    "00aa": {
      "platform_id": "af-2",
      "reg": "D-CTWB",
      "platform_name": null,
      "flown_seq": null,
      "lease": null,
      "last_checkin_seq": null
    },
    "0123456789abcdef01234567": {
      "platform_id": "af-1",
      "reg": "D-CTWA",
      "platform_name": "Ice Queen",
      "flown_seq": 12,
      "lease": {
        "id": "l-9",
        "token": -4611686018427387904,
        "acquired_at": "2026-12-15T05:00:00Z",
        "expires_at": "2026-12-15T07:00:00Z",
        "max_until": "2026-12-16T05:00:00Z",
        "base_version_id": "v-11"
      },
      "last_checkin_seq": 11,
      "installed": {
        "version_id": "v-11",
        "seq": 11,
        "sha256": ")" + sha + R"(",
        "bytes": 734003200,
        "installed_at": "2026-12-15T05:01:02Z",
        "hashes": {
          "FMC_1.nvram": ")" + sha + R"(",
          "airframe.cfg": ")" + sha + R"("
        }
      },
      "condition": {
        "windshield_bugs": 0.0,
        "exterior_dirt": 0.5,
        "cabin_dirt": 0.0,
        "level_windshield": 0,
        "level_exterior": 0,
        "level_cabin": 0,
        "windshield_dust": 0.0,
        "windshield_spots": 0.0,
        "windshield_streaks": 0.0,
        "windshield_fixed": 0.0,
        "exterior_weathering": 0.0,
        "cockpit_grime": 0.0,
        "level_cockpit": 0,
        "cockpit": [],
        "details": false,
        "profile": "",
        "in_progress": {
          "action": "wash_exterior",
          "started_at": "2026-12-15T06:00:00Z",
          "completes_at": "2026-12-15T06:30:00Z"
        }
      }
    }
  }
})";

// An empty map stays on one line as {}, while the unset api_url and user are written as null.
constexpr std::string_view empty_text =
    "{\n  \"api_url\": null,\n  \"user\": null,\n  \"airframes\": {}\n}";

// Checks the two directions separately against fixed text, so a mistake shared by writer and
// reader can't cancel out as it could in a plain round trip.
TEST(LocalStateFile, WritesAndReadsBackExactly) {
  struct Case {
    const char* name;
    LocalState state;
    std::string text;
  };
  const Case cases[] = {
      {"nothing known", LocalState{}, std::string(empty_text)},
      {"two airframes", two_airframes(), two_airframes_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_local_state(c.state), c.text);
    auto back = deserialize_local_state(c.text);
    // Guards the *back below, which needs a value. ASSERT leaves the test function, so a failed
    // case also ends the ones after it.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.state);
  }
}

TEST(LocalStateFile, StatusRowCarriesTheCompactAirframe) {
  EXPECT_EQ(json::write_compact(fresh("af-2", "D-CTWB")),
            R"({"platform_id":"af-2","reg":"D-CTWB","platform_name":null,"flown_seq":null,)"
            R"("lease":null,"last_checkin_seq":null})");
}

// Texts that read, and the compact text of the state they give.
TEST(LocalStateFile, ReadsAndNormalises) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const std::string none = R"({"api_url":null,"user":null,"airframes":{}})";
  // Compact form of an airframe given nothing beyond platform_id p and reg B; cases reuse it where
  // the extra input is dropped or null.
  const std::string fresh_b =
      R"({"platform_id":"p","reg":"B","platform_name":null,"flown_seq":null,"lease":null,)"
      R"("last_checkin_seq":null})";
  // Airframe keys come back in byte order: B (0x42), b (0x62), ba, then é, whose UTF-8 form starts
  // with 0xC3 and which is written raw though read as an escape. For the repeated key b, the first
  // value x/X gives way to p/B. A record may also be an array in member order with optional
  // elements missing at the end: ["p","B"] is an airframe with the other six unset.
  const Case cases[] = {
      {"empty object", "{}", none},
      {"empty array", "[]", none},
      {"white space around", "\t\r\n {} \n", none},
      {"installed and nullables as null",
       R"({"airframes":{"a":{"platform_id":"p","reg":"B","installed":null,"lease":null,)"
       R"("condition":null,"platform_name":null}}})",
       R"({"api_url":null,"user":null,"airframes":{"a":)" + fresh_b + "}}"},
      {"members sorted by key bytes, a repeated key keeps the later value",
       R"({"airframes":{"b":{"platform_id":"x","reg":"X"},"B":{"platform_id":"p","reg":"B"},)"
       R"("\u00e9":{"platform_id":"p","reg":"B"},"ba":{"platform_id":"p","reg":"B"},)"
       R"("b":{"platform_id":"p","reg":"B"}}})",
       R"({"api_url":null,"user":null,"airframes":{"B":)" + fresh_b + R"(,"b":)" + fresh_b +
           R"(,"ba":)" + fresh_b + R"(,"é":)" + fresh_b + "}}"},
      {"unknown keys anywhere are dropped",
       R"({"schema":2,"airframes":{"a":{"platform_id":"p","reg":"B","pinned":true}},)"
       R"("user":{"id":"u","handle":"h","roles":["pilot"]}})",
       R"({"api_url":null,"user":{"id":"u","handle":"h","name":"","display_name":""},)"
       R"("airframes":{"a":)" +
           fresh_b + "}}"},
      {"installed without hashes",
       R"({"airframes":{"a":{"platform_id":"p","reg":"B","installed":{"version_id":"v",)"
       R"("seq":-1,"sha256":"s","bytes":0,"installed_at":"t"}}}})",
       R"({"api_url":null,"user":null,"airframes":{"a":{"platform_id":"p","reg":"B",)"
       R"("platform_name":null,"flown_seq":null,"lease":null,"last_checkin_seq":null,)"
       R"("installed":{"version_id":"v","seq":-1,"sha256":"s","bytes":0,"installed_at":"t",)"
       R"("hashes":{}}}}})"},
      {"array forms", R"([null,null,{"a":["p","B"]}])",
       R"({"api_url":null,"user":null,"airframes":{"a":)" + fresh_b + "}}"},
      {"extreme sequence numbers",
       R"({"airframes":{"a":{"platform_id":"p","reg":"B","flown_seq":9223372036854775807,)"
       R"("last_checkin_seq":-9223372036854775808}}})",
       R"({"api_url":null,"user":null,"airframes":{"a":{"platform_id":"p","reg":"B",)"
       R"("platform_name":null,"flown_seq":9223372036854775807,"lease":null,)"
       R"("last_checkin_seq":-9223372036854775808}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_local_state(c.text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(json::write_compact(*read), c.written);
  }
}

// Columns count from 1 and mostly point at the end of the offending value, or at the closing brace
// or bracket when something is missing: without reg, the airframe's brace is character 37. A
// duplicate is reported at the colon after the second key, character 53. A repeated member is
// refused here, whereas a repeated airframe key is accepted above.
TEST(LocalStateFile, RefusesWithTheReadersMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // These 55 characters count towards the lease columns: in {"id":"l","token":"77" the value ends
  // at character 22, hence 55 + 22 = 77.
  const std::string lease_head = R"({"airframes":{"a":{"platform_id":"p","reg":"B","lease":)";
  // Absent and null differ for maps: airframes and hashes may be missing but not null.
  // 9223372036854775808 is one above the largest signed 64-bit value, which the previous test
  // still reads.
  const Case cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"only null", "null", "invalid type: null, expected struct LocalState at line 1 column 4"},
      {"a string", R"("state")",
       "invalid type: string \"state\", expected struct LocalState at line 1 column 7"},
      {"a number", "3", "invalid type: integer `3`, expected struct LocalState at line 1 column 1"},
      {"null airframes", R"({"airframes":null})",
       "invalid type: null, expected a map at line 1 column 17"},
      {"airframe without reg", R"({"airframes":{"a":{"platform_id":"p"}}})",
       "missing field `reg` at line 1 column 37"},
      {"airframe without platform_id and reg", R"({"airframes":{"a":{}}})",
       "missing field `platform_id` at line 1 column 20"},
      {"duplicate member of an airframe",
       R"({"airframes":{"a":{"platform_id":"p","reg":"B","reg":"C"}}})",
       "duplicate field `reg` at line 1 column 53"},
      {"token as text",
       lease_head + R"({"id":"l","token":"77","acquired_at":"","expires_at":"","max_until":""}}}})",
       "invalid type: string \"77\", expected i64 at line 1 column 77"},
      {"whole token with a fraction",
       lease_head + R"({"id":"l","token":12.0,"acquired_at":"","expires_at":"","max_until":""}}}})",
       "invalid type: floating point `12.0`, expected i64 at line 1 column 77"},
      {"lease without max_until",
       lease_head + R"({"id":"l","token":1,"acquired_at":"","expires_at":""}}}})",
       "missing field `max_until` at line 1 column 108"},
      {"sequence beyond 64 bits",
       R"({"airframes":{"a":{"platform_id":"p","reg":"B","flown_seq":9223372036854775808}}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 78"},
      {"null hashes",
       R"({"airframes":{"a":{"platform_id":"p","reg":"B","installed":{"version_id":"v",)"
       R"("seq":1,"sha256":"s","bytes":0,"installed_at":"t","hashes":null}}}})",
       "invalid type: null, expected a map at line 1 column 140"},
      {"short airframe array", R"({"airframes":{"a":["p"]}})",
       "invalid length 1, expected struct AirframeState with 8 elements at line 1 column 23"},
      {"short lease array", lease_head + R"(["l",1]}}})",
       "invalid length 2, expected struct LeaseState with 6 elements at line 1 column 62"},
      {"short installed array",
       R"({"airframes":{"a":["p","B",null,null,null,null,["v",1,"s",2]]}})",
       "invalid length 4, expected struct InstalledState with 6 elements at line 1 column 60"},
      {"text after the record", "{}\n}", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_local_state(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
