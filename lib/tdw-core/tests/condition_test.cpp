/*
 * Reads condition and user records from JSON and compares what is written back, or the refusal
 * message, with exact text. A complete record goes through the pretty and the compact writer,
 * while tables of short inputs cover defaults, optional members, array forms and refusals.
 * Expected compact texts are built by editing one default text, so a change to the written members
 * or their order has to be made there too. Reading gives either a record or an error, and the
 * tests settle which one it is before they use it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tdw/condition/summary.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace {

using tdw::condition::ConditionSummary;
using tdw::condition::ControlGrime;
using tdw::condition::MaintenanceInProgress;
using tdw::condition::MaintenanceRecord;
using tdw::condition::ParkedSpan;
using tdw::condition::UserRef;
namespace json = tdw::json;

// The 16 keys that are always written, with their defaults.
constexpr std::string_view default_compact =
    R"({"windshield_bugs":0.0,"exterior_dirt":0.0,"cabin_dirt":0.0,"level_windshield":0,)"
    R"("level_exterior":0,"level_cabin":0,"windshield_dust":0.0,"windshield_spots":0.0,)"
    R"("windshield_streaks":0.0,"windshield_fixed":0.0,"exterior_weathering":0.0,)"
    R"("cockpit_grime":0.0,"level_cockpit":0,"cockpit":[],"details":false,"profile":""})";

// A condition as the platform sends it, every member present, in the writer's pretty layout.
constexpr std::string_view full_pretty = R"({
  "windshield_bugs": 0.25,
  "exterior_dirt": 0.5,
  "cabin_dirt": 1.0,
  "level_windshield": 1,
  "level_exterior": 2,
  "level_cabin": -1,
  "windshield_dust": 0.1,
  "windshield_spots": 0.02,
  "windshield_streaks": 0.003,
  "windshield_fixed": 0.0,
  "exterior_weathering": 0.75,
  "parked": {
    "days": 3.5,
    "rain_hours": 12.0,
    "snow_hours": 0.0,
    "icao": "EDDM",
    "since": "2026-12-10T08:00:00Z"
  },
  "cockpit_grime": 1.25,
  "level_cockpit": 4,
  "cockpit": [
    {
      "control": "yoke_left",
      "kind": "fingerprints",
      "count": 9007199254740993,
      "strength": 0.4
    },
    {
      "control": "thrust_levers",
      "kind": "",
      "count": 0,
      "strength": 0.0
    }
  ],
  "details": true,
  "profile": "standard",
  "last_wash_exterior": {
    "action": "wash_exterior",
    "at": "2026-11-01T10:00:00Z",
    "by": {
      "id": "u-1",
      "handle": "kestrel",
      "name": "Kim",
      "display_name": "Kim E.",
      "avatar_url": "https://img.example/k.png"
    },
    "flights_since": 7
  },
  "last_clean_windshield": {
    "action": "clean_windshield",
    "at": "2026-11-02T10:00:00Z",
    "flights_since": 0
  },
  "last_clean_cabin": {
    "action": "clean_cabin",
    "at": "2026-11-03T10:00:00Z",
    "flights_since": 2
  },
  "last_wipe_cockpit": {
    "action": "wipe_cockpit",
    "at": "2026-11-04T10:00:00Z",
    "flights_since": 1
  },
  "in_progress": {
    "action": "wash_exterior",
    "by": {
      "id": "u-2",
      "handle": "osprey",
      "name": "",
      "display_name": ""
    },
    "started_at": "2026-12-15T06:00:00Z",
    "completes_at": "2026-12-15T06:30:00Z"
  },
  "updated_at": "2026-12-15T06:00:00Z"
})";

// The comparison is by text, so it also fixes the member order, the indentation, the spelling of
// numbers such as 1.0, and which optional members are left out.
TEST(Condition, FullRecordReadsAndWritesBackUnchanged) {
  auto c = json::read<ConditionSummary>(full_pretty);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->cabin_dirt, 1.0);
  // Reading keeps a level outside 0 to 4 as it stands; live_levels is what limits it for the
  // plug-in.
  EXPECT_EQ(c->level_cabin, -1);
  ASSERT_TRUE(c->parked);
  EXPECT_EQ(c->parked->icao, "EDDM");
  ASSERT_EQ(c->cockpit.size(), 2U);
  // Passing through a double would turn this count into 9007199254740992.
  EXPECT_EQ(c->cockpit[0].count, 9007199254740993);  // beyond a double's exact integers
  // Both optionals are checked in one step, because the next line goes through both of them
  // without a test of its own.
  ASSERT_TRUE(c->last_wash_exterior && c->last_wash_exterior->by);
  EXPECT_EQ(c->last_wash_exterior->by->avatar_url, "https://img.example/k.png");
  ASSERT_TRUE(c->in_progress && c->in_progress->by);
  // A missing picture stays an empty optional instead of becoming an empty string, so the writer
  // leaves the key out and the text comparison below can hold.
  EXPECT_FALSE(c->in_progress->by->avatar_url);
  EXPECT_EQ(c->in_progress->completes_at, "2026-12-15T06:30:00Z");

  EXPECT_EQ(json::write_pretty(*c), full_pretty);
  // The compact form has the same members and reads back to the same record.
  auto again = json::read<ConditionSummary>(json::write_compact(*c));
  ASSERT_TRUE(again) << again.error().message();
  // Comparing records as well as text catches a member that the compact writer drops or changes.
  EXPECT_EQ(*again, *c);
}

// Texts that read as a condition, and the compact text it is written back as.
TEST(Condition, ReadsDefaultsAndWritesBack) {
  struct Case {
    const char* name;
    std::string input;
    std::string written;
  };
  const std::string d(default_compact);
  // Optional members that come after the profile can be appended to this: the added text starts
  // with a comma and ends with the brace that was cut off.
  const std::string head = d.substr(0, d.size() - 1);  // without the closing brace
  // The replacement works on a copy so that d stays the plain default. The count 12 is the length
  // of "cockpit":[] with its quotes; if the key or its default changes, the count must change with
  // it, or the edit cuts into the neighbouring text.
  const std::string with_cockpit_entry = std::string(d).replace(
      d.find(R"("cockpit":[])"), 12,
      R"("cockpit":[{"control":"flaps","kind":"","count":0,"strength":0.0}])");
  // Counts such as 16 for "cabin_dirt":0.0 and 15 for "level_cabin":0 are the lengths of the text
  // replaced. A count of 0 inserts instead, which puts parked before cockpit_grime, its place in
  // the written order. An array fills the members in order and leaves the rest at their defaults,
  // so ["flaps"] equals an entry with its control only. Null is accepted for the optional members
  // parked, in_progress and by, and they are then left out on writing.
  const Case cases[] = {
      {"empty object", "{}", d},
      {"empty array form", "[]", d},
      {"null parked and missing in_progress", R"({"parked":null,"in_progress":null})", d},
      {"unknown member skipped", R"({"future_field":{"a":[1,2]},"dirt_v2":3})", d},
      {"integer for a ratio", R"({"cabin_dirt":1})",
       std::string(d).replace(d.find(R"("cabin_dirt":0.0)"), 16, R"("cabin_dirt":1.0)")},
      {"negative level", R"({"level_cabin":-1})",
       std::string(d).replace(d.find(R"("level_cabin":0)"), 15, R"("level_cabin":-1)")},
      {"control entry with its control only", R"({"cockpit":[{"control":"flaps"}]})",
       with_cockpit_entry},
      {"parked without icao and since", R"({"parked":{"days":1,"rain_hours":2,"snow_hours":0}})",
       std::string(d).replace(d.find(R"("cockpit_grime")"), 0,
                              R"("parked":{"days":1.0,"rain_hours":2.0,"snow_hours":0.0},)")},
      {"job with action and at only",
       R"({"last_clean_cabin":{"action":"clean_cabin","at":"2026-01-01T00:00:00Z","by":null}})",
       head + R"(,"last_clean_cabin":{"action":"clean_cabin","at":"2026-01-01T00:00:00Z",)"
              R"("flights_since":0}})"},
      {"running job without by",
       R"({"in_progress":{"action":"a","started_at":"s","completes_at":"c"}})",
       head + R"(,"in_progress":{"action":"a","started_at":"s","completes_at":"c"}})"},
      {"array form of a control entry", R"({"cockpit":[["flaps"]]})", with_cockpit_entry},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, which would otherwise show the same source line for every
    // case.
    SCOPED_TRACE(c.name);
    auto read = json::read<ConditionSummary>(c.input);
    // A failed assertion leaves the whole test, so the cases after it are not run.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(json::write_compact(*read), c.written);
  }
}

TEST(Condition, RefusedTextsNameTheProblemAndPlace) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // Columns count from 1. A missing member is reported at the brace that closes its object: in
  // {"parked":{}} that is column 12. A value of the wrong type is reported at its last character,
  // so the 2.0 in columns 16 to 18 gives 18. The duplicate is reported at column 26, the colon
  // after the second key. Numbers convert one way only: a ratio takes the integer 1, but a level
  // refuses 2.0, and a count refuses 1e3 although its value is whole. 2147483648 is one more than
  // a signed 32-bit integer holds.
  const Case cases[] = {
      {"empty parked", R"({"parked":{}})", "missing field `days` at line 1 column 12"},
      {"parked without snow hours", R"({"parked":{"days":1,"rain_hours":2}})",
       "missing field `snow_hours` at line 1 column 35"},
      {"control entry without control", R"({"cockpit":[{"kind":"x"}]})",
       "missing field `control` at line 1 column 24"},
      {"level with a fraction", R"({"level_cabin":2.0})",
       "invalid type: floating point `2.0`, expected i32 at line 1 column 18"},
      {"level beyond 32 bits", R"({"level_cabin":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 25"},
      {"null ratio", R"({"cabin_dirt":null})",
       "invalid type: null, expected f64 at line 1 column 18"},
      {"null profile", R"({"profile":null})",
       "invalid type: null, expected a string at line 1 column 15"},
      {"null cockpit", R"({"cockpit":null})",
       "invalid type: null, expected a sequence at line 1 column 15"},
      {"null details", R"({"details":null})",
       "invalid type: null, expected a boolean at line 1 column 15"},
      {"job without at", R"({"last_wash_exterior":{"action":"wash_exterior"}})",
       "missing field `at` at line 1 column 48"},
      {"running job without completes_at", R"({"in_progress":{"action":"a","started_at":"s"}})",
       "missing field `completes_at` at line 1 column 46"},
      {"member without handle",
       R"({"in_progress":{"action":"a","by":{"id":"u"},)"
       R"("started_at":"s","completes_at":"c"}})",
       "missing field `handle` at line 1 column 44"},
      {"duplicate member", R"({"details":true,"details":true})",
       "duplicate field `details` at line 1 column 26"},
      {"short array form of a parked span", R"({"parked":[1,2]})",
       "invalid length 2, expected struct ParkedSpan with 5 elements at line 1 column 15"},
      {"a string for the record", R"("clean")",
       "invalid type: string \"clean\", expected struct ConditionSummary at line 1 column 7"},
      {"count with an exponent", R"({"cockpit":[{"control":"c","count":1e3}]})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 38"},
      {"text after the record", "{} {}", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = json::read<ConditionSummary>(c.input);
    // The error may be asked for only when reading failed, so this has to stop the test before the
    // next line.
    ASSERT_FALSE(read);
    // The whole message is compared, so a change of wording or of position counts as a change of
    // behaviour.
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(UserRefRecord, ReadsAndWritesItsFiveMembers) {
  struct Case {
    const char* name;
    std::string input;
    std::string result;  // compact text written back, or the message
  };
  // Members may come in any order but are written in a fixed one. Null counts as absent for the
  // picture, which is optional; a name may be missing but not null. Two array elements are enough
  // because they fill id and handle, the two members without a default; one element is refused for
  // its length, not for a missing field.
  const Case cases[] = {
      {"id and handle only", R"({"id":"u1","handle":"kestrel"})",
       R"({"id":"u1","handle":"kestrel","name":"","display_name":""})"},
      {"every member",
       R"({"avatar_url":"https://a/b.png","display_name":"K","name":"Kim",)"
       R"("handle":"kestrel","id":"u1"})",
       R"({"id":"u1","handle":"kestrel","name":"Kim","display_name":"K",)"
       R"("avatar_url":"https://a/b.png"})"},
      {"null picture", R"({"id":"u1","handle":"h","avatar_url":null})",
       R"({"id":"u1","handle":"h","name":"","display_name":""})"},
      {"array form of two", R"(["u1","h"])",
       R"({"id":"u1","handle":"h","name":"","display_name":""})"},
      {"id only", R"({"id":"u1"})", "missing field `handle` at line 1 column 11"},
      {"neither id nor handle", R"({"name":"x"})", "missing field `id` at line 1 column 12"},
      {"null name", R"({"id":"u1","handle":"h","name":null})",
       "invalid type: null, expected a string at line 1 column 35"},
      {"array form of one", R"(["u1"])",
       "invalid length 1, expected struct UserRef with 5 elements at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = json::read<UserRef>(c.input);
    // One comparison serves both outcomes: if a record that should read is refused, the failure
    // shows the message in place of the written text.
    EXPECT_EQ(read ? json::write_compact(*read) : read.error().message(), c.result);
  }
}

}  // namespace
