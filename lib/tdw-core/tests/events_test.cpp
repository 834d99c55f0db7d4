/*
 * Pins the JSON form of spool events, tracks, counters and positions: member order, number format,
 * and what reading accepts or refuses. Spool events and tracks go through their own serialize and
 * deserialize functions, positions through the general json::read and json::write_compact, and
 * counters are taken from a JSON value that has already been parsed. Most tests walk a table of
 * cases and compare whole texts or whole error messages, column number included, so a changed
 * member name or order shows up as a failure here. The tests share only constant text and small
 * builders, and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tdw/events/counters.hpp"
#include "tdw/events/position.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/events/track.hpp"
#include "tdw/json.hpp"

namespace {

using tdw::events::Counters;
using tdw::events::deserialize_spool_event;
using tdw::events::deserialize_track;
using tdw::events::LivePosition;
using tdw::events::serialize_spool_event;
using tdw::events::serialize_track;
using tdw::events::SpoolEvent;
using tdw::events::Track;
using tdw::events::TrailPoint;
namespace json = tdw::json;

// Gives depth opening brackets followed by as many closing ones, which is valid JSON nested
// exactly depth levels: 2 gives [[]]. It serves to probe the reader's recursion limit from both
// sides.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A spool file as the plug-in leaves it: samples, other events, a torn last line and lines that
// are not events. Each line is read on its own; what fails is skipped by the spool reader.
TEST(SpoolEventRecord, ReadsTheLinesOfAMixedSpoolFile) {
  struct Case {
    std::string line;
    std::string written;  // compact text written back, or the message
  };
  // Reading takes members in any order and writing puts them in a fixed one, with the keys inside
  // data sorted and the last of two equal keys kept. The last two rows bracket the nesting limit:
  // the record's own brace plus 126 arrays makes 127 levels and passes, while 127 arrays make 128
  // and fail. The text before the arrays is 35 characters long, so the failure at column 162 is
  // the 127th opening bracket.
  const Case cases[] = {
      {R"({"type":"sample","t":1765780000,"sim_t":5,"data":{"lon":11.78,"lat":48.35,)"
       R"("alt_ft":1487.0,"on_ground":true}})",
       R"({"t":1765780000,"sim_t":5.0,"type":"sample","data":{"alt_ft":1487.0,"lat":48.35,)"
       R"("lon":11.78,"on_ground":true}})"},
      {R"({"t":1765780001,"sim_t":6.25,"type":"wash_done"})",
       R"({"t":1765780001,"sim_t":6.25,"type":"wash_done","data":null})"},
      {"  {\"t\":-1,\"sim_t\":0.5,\"type\":\"x\",\"data\":null,\"seq\":9}\r\n",
       R"({"t":-1,"sim_t":0.5,"type":"x","data":null})"},
      {R"({"t":1,"sim_t":1e-7,"type":"kinds","data":{"u":18446744073709551615,"i":-5,)"
       R"("f":1e16,"s":"\u00e9\n","a":[true,null,{}],"k":1,"k":2}})",
       R"({"t":1,"sim_t":1e-7,"type":"kinds","data":{"a":[true,null,{}],"f":1e+16,"i":-5,)"
       R"("k":2,"s":"é\n","u":18446744073709551615}})"},
      {R"([7,8.5,"tuple"])", R"({"t":7,"sim_t":8.5,"type":"tuple","data":null})"},
      {R"({"t":12.0,"sim_t":1,"type":"x"})",
       "invalid type: floating point `12.0`, expected i64 at line 1 column 9"},
      {R"({"t":"12","sim_t":1,"type":"x"})",
       "invalid type: string \"12\", expected i64 at line 1 column 9"},
      {R"({"t":9223372036854775808,"sim_t":1,"type":"x"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {R"({"t":1,"sim_t":null,"type":"x"})",
       "invalid type: null, expected f64 at line 1 column 19"},
      {R"({"data":{},"sim_t":1})", "missing field `t` at line 1 column 21"},
      {R"({"t":1,"sim_t":1})", "missing field `type` at line 1 column 17"},
      {R"({"t":1,"sim_t":1,"type":"x"} x)", "trailing characters at line 1 column 30"},
      {R"([1,2.0])",
       "invalid length 2, expected struct SpoolEvent with 4 elements at line 1 column 7"},
      {R"({"t":1,"sim_t":1,"type":"sam)", "EOF while parsing a string at line 1 column 28"},
      {R"({"t":1,"sim_t":1,"type":"x","data":)" + nested_arrays(126) + "}",
       R"({"t":1,"sim_t":1.0,"type":"x","data":)" + nested_arrays(126) + "}"},
      {R"({"t":1,"sim_t":1,"type":"x","data":)" + nested_arrays(127) + "}",
       "recursion limit exceeded at line 1 column 162"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 60 characters because the nested cases are hundreds of brackets long.
    SCOPED_TRACE(c.line.substr(0, 60));
    auto read = deserialize_spool_event(c.line);
    // Success and failure share one expected string: the event written back, or the reader's
    // message. A line that is wrongly accepted therefore fails with its rewritten text in the
    // output.
    EXPECT_EQ(read ? serialize_spool_event(*read) : read.error().message(), c.written);
  }
}

// Indentation must follow the depth of the enclosing list: records start at two spaces, their
// members at four, and the members of data at six. A record that indented itself from zero would
// break this text.
TEST(SpoolEventRecord, ListIsPrettyInsideAnEnclosingRecord) {
  const std::vector<SpoolEvent> events{
      {10, 100.5, "sample", json::Value(json::Value::Object{{"lat", 1.0}})},
      {11, 101.0, "door", json::Value()}};
  EXPECT_EQ(json::write_pretty(events),
            "[\n  {\n    \"t\": 10,\n    \"sim_t\": 100.5,\n    \"type\": \"sample\",\n"
            "    \"data\": {\n      \"lat\": 1.0\n    }\n  },\n"
            "  {\n    \"t\": 11,\n    \"sim_t\": 101.0,\n    \"type\": \"door\",\n"
            "    \"data\": null\n  }\n]");
}

// The member order is the order in which tracks are written. The text is 265 characters long, and
// the column numbers expected in RefusesWithTheReadersMessages depend on that length, so renaming,
// adding or removing a column here shifts them.
constexpr std::string_view empty_track =
    R"({"t":[],"sim_t":[],"lat":[],"lon":[],"alt_ft":[],"agl_ft":[],"ias_kt":[],"gs_kt":[],)"
    R"("mach":[],"vs_fpm":[],"hdg_deg":[],"pitch_deg":[],"roll_deg":[],"g":[],"flap_deg":[],)"
    R"("gear":[],"speedbrake":[],"n1_1":[],"n1_2":[],"itt_1":[],"itt_2":[],"fuel_kg":[],)"
    R"("on_ground":[]})";

Track two_samples() {
  Track t;
  t.t = {1765780000, 1765780001};
  t.sim_t = {5.0, 6.25};
  t.lat = {48.3538, 48.354};
  t.lon = {11.7861, 11.79};
  // These eighteen columns hold single-precision values. The 0.1F has to come out as 0.1; widened
  // to double before formatting it would print as 0.10000000149011612.
  for (auto* c : {&t.alt_ft, &t.agl_ft, &t.ias_kt, &t.gs_kt, &t.mach, &t.vs_fpm, &t.hdg_deg,
                  &t.pitch_deg, &t.roll_deg, &t.g, &t.flap_deg, &t.gear, &t.speedbrake, &t.n1_1,
                  &t.n1_2, &t.itt_1, &t.itt_2, &t.fuel_kg}) {
    *c = {0.1F, 1500.0F};
  }
  // Must follow the loop, which also fills mach. The 1e-7F makes one column use exponent notation.
  t.mach = {0.1F, 1e-7F};
  t.on_ground = {true, false};
  return t;
}

TEST(TrackRecord, WritesCompactColumnsAndReadsThemBack) {
  struct Case {
    const char* name;
    Track track;
    std::string text;
  };
  const std::string f32 = "[0.1,1500.0]";
  // The expected text is put together by hand in the same column order as empty_track, not taken
  // from the serializer, so a change of order or number format cannot hide.
  std::string two =
      "{\"t\":[1765780000,1765780001],\"sim_t\":[5.0,6.25],"
      "\"lat\":[48.3538,48.354],\"lon\":[11.7861,11.79]";
  for (const char* column :
       {"alt_ft", "agl_ft", "ias_kt", "gs_kt", "mach", "vs_fpm", "hdg_deg", "pitch_deg", "roll_deg",
        "g", "flap_deg", "gear", "speedbrake", "n1_1", "n1_2", "itt_1", "itt_2", "fuel_kg"}) {
    // Only mach differs from the shared pair of values, because two_samples overwrites it after
    // filling the others.
    two += ",\"" + std::string(column) +
           "\":" + (std::string_view(column) == "mach" ? "[0.1,1e-7]" : f32);
  }
  two += ",\"on_ground\":[true,false]}";
  const Case cases[] = {
      {"empty", Track{}, std::string(empty_track)},
      {"two samples", two_samples(), two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_track(c.track), c.text);
    // Reads the expected text and not the serializer's output, so writing and reading are checked
    // separately: two errors that cancel each other out would still be caught.
    auto back = deserialize_track(c.text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.track);
  }
}

// A value that is not finite would be written as null and make the whole track unreadable, so it
// is kept as 0, as the track builder does for a missing sample value.
TEST(TrackRecord, KeepsEveryWrittenTrackReadable) {
  Track t = two_samples();
  // One NaN and both infinities, spread over double and float columns, since the two widths may be
  // written by different code.
  t.sim_t[0] = std::numeric_limits<double>::quiet_NaN();
  t.lat[1] = std::numeric_limits<double>::infinity();
  t.alt_ft[0] = -std::numeric_limits<float>::infinity();
  const std::string text = serialize_track(t);
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  auto back = deserialize_track(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->sim_t[0], 0.0);
  EXPECT_EQ(back->lat[1], 0.0);
  EXPECT_EQ(back->alt_ft[0], 0.0F);
  // The neighbour in the same column keeps its value: only the element that is not finite becomes
  // 0, not the column.
  EXPECT_EQ(back->alt_ft[1], 1500.0F);

  // A number beyond the single-precision range reads as 0 instead of an infinity.
  std::string big(empty_track);
  // The 9 is the length of the empty gear member, quotes, colon and brackets included. The largest
  // float is about 3.4028e38, so 1e39 and -1e39 are out of range while 3.4e38 still fits.
  big.replace(big.find(R"("gear":[])"), 9, R"("gear":[1e39,-1e39,3.4e38])");
  auto read = deserialize_track(big);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->gear, (std::vector<float>{0.0F, 0.0F, 3.4e38F}));
  // Had the out-of-range numbers been kept as infinities, writing the track again could give null,
  // which the reader refuses for a column value.
  EXPECT_EQ(serialize_track(*read).find("null"), std::string::npos);
}

TEST(TrackRecord, RefusesWithTheReadersMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string e(empty_track);
  // Cuts one empty column out of the full text. The search includes the opening quote, so looking
  // for t does not stop inside sim_t. The member has to be present and still empty.
  auto without = [&](std::string_view member) {
    std::string s = e;
    const auto at = s.find("\"" + std::string(member) + "\":[]");
    // Five characters besides the name: two quotes, the colon and two brackets. For t that makes
    // 6.
    const auto len = member.size() + 5;
    if (s[at + len] == ',') {
      s.erase(at, len + 1);
    } else {
      // The last member has no comma after it, so the one before it goes instead; otherwise the
      // text would end in a stray comma and fail as bad syntax, not as a missing field.
      s.erase(at - 1, len + 1);
    }
    return s;
  };
  // Swaps one empty column for the given array text, leaving the other members as they are.
  // Columns before it keep their position, those after it move by the added length.
  auto with = [&](std::string_view member, std::string_view column) {
    std::string s = e;
    const std::string empty = "\"" + std::string(member) + "\":[]";
    s.replace(s.find(empty), empty.size(),
              "\"" + std::string(member) + "\":" + std::string(column));
    return s;
  };
  // The second cut is done by hand because without starts from the full text on each call. With
  // both t and lat gone, the message must name t, the earlier of the two.
  const std::string no_t_lat = [&] {
    std::string s = without("t");
    std::string k = R"("lat":[],)";
    s.erase(s.find(k), k.size());
    return s;
  }();
  // A missing member is noticed at the closing brace: 265 characters less the 15 of on_ground and
  // its comma gives column 250. A value of the wrong type is reported at its last character, so
  // the null in sim_t, at characters 18 to 21, gives column 21.
  const Case cases[] = {
      {"without on_ground", without("on_ground"), "missing field `on_ground` at line 1 column 250"},
      {"without t and lat", no_t_lat, "missing field `t` at line 1 column 249"},
      {"null in a column", with("fuel_kg", "[1,null]"),
       "invalid type: null, expected f32 at line 1 column 254"},
      {"null sim_t", with("sim_t", "[null]"),
       "invalid type: null, expected f64 at line 1 column 21"},
      {"fractional t", with("t", "[12.0]"),
       "invalid type: floating point `12.0`, expected i64 at line 1 column 10"},
      {"number for on_ground", with("on_ground", "[1]"),
       "invalid type: integer `1`, expected a boolean at line 1 column 264"},
      {"duplicate column", "{\"g\":[],\"g\":[]}", "duplicate field `g` at line 1 column 12"},
      {"short array form", "[[],[]]",
       "invalid length 2, expected struct Track with 23 elements at line 1 column 7"},
      {"a number for the record", "5",
       "invalid type: integer `5`, expected struct Track at line 1 column 1"},
      {"trailing text", e + ",", "trailing characters at line 1 column 266"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_track(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

// The reader accepts columns of different lengths, here three latitudes and no longitudes. Code
// that walks several columns by one index has to compare their sizes itself.
TEST(TrackRecord, ColumnLengthsAreNotChecked) {
  std::string s(empty_track);
  s.replace(s.find(R"("lat":[])"), 8, R"("lat":[1,2,3])");
  auto read = deserialize_track(s);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->lat.size(), 3U);
  EXPECT_TRUE(read->lon.empty());
}

TEST(CountersRecord, ReadsFromTheVersionsCountersValue) {
  struct Case {
    const char* name;
    std::string value;  // JSON text of the free value
    // Empty means the value must be refused. That differs from Counters{}, a successful read in
    // which no counter is set.
    std::optional<Counters> counters;
  };
  // The array form fills the counters in the order apu_hobbs_s, isi_run_time_s, abus_uptime_s, and
  // a short array leaves the rest unset. A null counter counts as unset, but null in place of the
  // whole record is an error.
  const Case cases[] = {
      {"one integer counter", R"({"apu_hobbs_s":12})", Counters{12.0, {}, {}}},
      {"all three, other members skipped",
       R"({"abus_uptime_s":3.5,"isi_run_time_s":2,"apu_hobbs_s":1,"cycles":[1]})",
       Counters{1.0, 2.0, 3.5}},
      {"null counters", R"({"apu_hobbs_s":null,"isi_run_time_s":null})", Counters{}},
      {"empty object", "{}", Counters{}},
      {"empty array", "[]", Counters{}},
      {"array of three", "[1,2.5,3]", Counters{1.0, 2.5, 3.0}},
      {"short array", "[1]", Counters{1.0, {}, {}}},
      {"array with a null", "[null,7]", Counters{{}, 7.0, {}}},
      {"text counter", R"({"apu_hobbs_s":"12"})", std::nullopt},
      {"boolean counter", R"({"isi_run_time_s":true})", std::nullopt},
      {"array of four", "[1,2,3,4]", std::nullopt},
      {"null", "null", std::nullopt},
      {"number", "5", std::nullopt},
      {"text", R"("12")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = json::parse(c.value);
    // Each text must be valid JSON, so that a refusal can only come from the conversion to
    // counters.
    ASSERT_TRUE(value) << value.error().message();
    auto read = tdw::watcher::counters_from_map(*value);
    if (c.counters) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.counters);
    } else {
      EXPECT_FALSE(read);
    }
  }
  auto refused = tdw::watcher::counters_from_map(json::Value());
  ASSERT_FALSE(refused);
  // The value was parsed beforehand, so the expected text carries no line or column.
  EXPECT_EQ(refused.error().text(), "invalid type: null, expected struct Counters");
}

// Whole numbers in the floating-point members are written with .0, while the time t stays an
// integer.
TEST(PositionRecords, WriteEveryKeyInOrder) {
  EXPECT_EQ(json::write_compact(LivePosition{47.5, 8.25, 3000, 140, 275.5, false}),
            R"({"lat":47.5,"lon":8.25,"alt_ft":3000.0,"gs_kt":140.0,"hdg_deg":275.5,)"
            R"("on_ground":false})");
  EXPECT_EQ(json::write_compact(TrailPoint{1767225600, -1, 2, 0, 0, 359, true}),
            R"({"t":1767225600,"lat":-1.0,"lon":2.0,"alt_ft":0.0,"gs_kt":0.0,"hdg_deg":359.0,)"
            R"("on_ground":true})");
}

TEST(PositionRecords, OnGroundIsFalseWhenAbsentEveryOtherKeyRequired) {
  // The keys come in reverse order to show that they are matched by name and not by place.
  auto position = json::read<LivePosition>(R"({"hdg_deg":5,"gs_kt":4,"alt_ft":3,"lon":2,"lat":1})");
  ASSERT_TRUE(position) << position.error().message();
  EXPECT_EQ(*position, (LivePosition{1, 2, 3, 4, 5, false}));
  // A negative time is allowed, and the unknown agl_ft is skipped without an error.
  auto point = json::read<TrailPoint>(
      R"({"t":-7,"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5,"on_ground":true,"agl_ft":1})");
  ASSERT_TRUE(point) << point.error().message();
  EXPECT_EQ(*point, (TrailPoint{-7, 1, 2, 3, 4, 5, true}));

  // Leaving on_ground out gives false, but when it is present it must be a boolean: null and 0 are
  // both refused. A repeated key is refused even when both values agree.
  const char* refused_positions[] = {
      R"({"lat":1,"lon":2,"alt_ft":3,"gs_kt":4})",                               // no hdg_deg
      R"({"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5,"on_ground":null})",  // null
      R"({"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":null})",
      R"({"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5,"on_ground":0})",
      R"({"lat":1,"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5})",
  };
  for (const char* text : refused_positions) EXPECT_FALSE(json::read<LivePosition>(text)) << text;
  // The time must be written as an integer that fits 64 signed bits. 1e3 is a whole number but is
  // written as floating point, and 9223372036854775808 is one above the maximum.
  const char* refused_points[] = {
      R"({"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5})",  // no t
      R"({"t":1.5,"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5})",
      R"({"t":1e3,"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5})",
      R"({"t":9223372036854775808,"lat":1,"lon":2,"alt_ft":3,"gs_kt":4,"hdg_deg":5})",
  };
  for (const char* text : refused_points) EXPECT_FALSE(json::read<TrailPoint>(text)) << text;
}

}  // namespace
