/*
 * Checks that a pending return's entry survives reading and writing as JSON, and that bad input is
 * refused with an exact message and position. One complete record must come back byte for byte;
 * shorter ones, assembled from shared text pieces, show which members may be absent and what the
 * writer puts in their place. The same pieces feed the refusal cases, so changing the length of
 * one moves the columns expected there.
 */
#include <gtest/gtest.h>

#include <string>

#include "tdw/json.hpp"
#include "tdw/local/entry.hpp"

namespace {

using tdw::local::deserialize_entry;
using tdw::local::Entry;
using tdw::local::serialize_entry;
namespace json = tdw::json;

// These strings must stay above the record that joins them in, because namespace-scope strings in
// one file are initialised in the order they are declared. The reader treats a digest as plain
// text: shorter records below pass "s" or "x" in the same place.
const std::string sha_pkg = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
const std::string sha_cfg = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string sha_fdr = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";

// A pending return with every field set, as the return flow leaves it after a conflict.
const std::string full_entry = R"({
  "id": "20261215T061500Z-01234567",
  "hs_uuid": "0123456789abcdef01234567",
  "reg": "D-CTWA",
  "platform_id": "af-1",
  "lease_id": "l-9",
  "lease_token": -4611686018427387904,
  "keep_lease": true,
  "created_at": "2026-12-15T06:15:00Z",
  "sha256": ")" + sha_pkg + R"(",
  "bytes": 734003200,
  "files": 2,
  "hashes": {
    "FMC_1.nvram": ")" + sha_cfg +
                               R"(",
    "airframe.cfg": ")" + sha_cfg +
                               R"("
  },
  "manifest": [
    {
      "path": "airframe/0123456789abcdef01234567/FMC_1.nvram",
      "bytes": 0,
      "sha256": ")" + sha_cfg + R"("
    },
    {
      "path": "airframe/0123456789abcdef01234567/airframe.cfg",
      "bytes": 0,
      "sha256": ")" + sha_cfg + R"("
    }
  ],
  "metadata": {
    "uuid": "0123456789abcdef01234567",
    "reg": "D-CTWA",
    "msn": 6089,
    "cl650_version": "1.8.2",
    "last_saved_utc": 1765779300,
    "parking": {
      "on_gnd": true,
      "parked": true
    },
    "state0_pos": {
      "lat": 48.3538,
      "lon": 11.7861,
      "elev": 448.0
    },
    "state0_hdg_deg": 263.5,
    "apu": {
      "hobbs_seconds": 1234567.5,
      "active_faults": []
    },
    "isi": {
      "serial": "ISI-0042",
      "run_time_seconds": 98765.0
    },
    "fmc": {
      "source": 1,
      "airac": "2512",
      "fuel_kg": 1500.0,
      "pos": {
        "lat": 48.3538,
        "lon": 11.7861,
        "elev": 0.0
      },
      "origin": "EDDM",
      "bow_kg": null,
      "current_flight": null,
      "real_time_utc": 1765779300.0
    },
    "flights": [
      {
        "takeoff_utc": 1765771200,
        "takeoff_airport": "LFPG",
        "takeoff_lat": 49.0097,
        "takeoff_lon": 2.5479,
        "fuel_takeoff_lb": 9800,
        "enroute_minutes": 85,
        "fuel_used_lb": 4100,
        "landing_utc": 1765776300,
        "landing_airport": "EDDM",
        "landing_lat": 48.3538,
        "landing_lon": 11.7861,
        "air_distance_nm": 370,
        "ground_distance_nm": 362,
        "avg_ktas": 430,
        "avg_ktgs": 418
      }
    ],
    "chrono": {
      "utc_time": 1765779300.0
    },
    "state": {
      "abus_uptime_seconds": 5400.0,
      "payload_kg": null,
      "geo": null,
      "hdg_deg": 263.5,
      "takeoff_state": false,
      "landing_state": true,
      "active_failures": [
        "hyd_pump_1"
      ],
      "key_count": 18211
    },
    "warnings": [
      "FMC_2.nvram: unreadable"
    ]
  },
  "events": [
    {
      "t": 1765776000,
      "sim_t": 3600.5,
      "type": "sample",
      "data": {
        "lat": 48.36,
        "lon": 11.77,
        "on_ground": false
      }
    },
    {
      "t": 1765776400,
      "sim_t": 4000.0,
      "type": "landing",
      "data": null
    }
  ],
  "fdr": [
    {
      "name": "fdr-0.csv.gz",
      "bytes": 20480,
      "sha256": ")" + sha_fdr + R"(",
      "s3_key": "fdr/af-1/0.csv.gz"
    },
    {
      "name": "fdr-1.csv.gz",
      "bytes": 512,
      "sha256": ")" + sha_fdr + R"("
    }
  ],
  "uploaded": {
    "s3_key": "packages/af-1/20261215T061500Z.tdwpkg",
    "at": "2026-12-15T06:16:10Z"
  },
  "attempts": 4294967295,
  "last_error": "the platform answered 412: stale lease",
  "conflict": {
    "reason": "stale_lease",
    "conflict_id": "c-77",
    "at": "2026-12-15T06:17:00Z"
  },
  "committed_seq": 12
})";

TEST(OutboxEntry, FullEntryReadsAndWritesBackExactly) {
  auto entry = deserialize_entry(full_entry);
  ASSERT_TRUE(entry) << entry.error().message();
  // This is minus 2 to the power 62, which needs a signed 64-bit field; a 32-bit one could not
  // hold it.
  EXPECT_EQ(entry->lease_token, -4611686018427387904);
  EXPECT_TRUE(entry->keep_lease);
  EXPECT_EQ(entry->files, entry->manifest.size());
  EXPECT_EQ(entry->hashes.size(), 2U);
  EXPECT_EQ(entry->metadata.msn, 6089);
  ASSERT_EQ(entry->metadata.flights.size(), 1U);
  ASSERT_EQ(entry->events.size(), 2U);
  // An event's null data is kept as a JSON null and written out again, unlike the optional members
  // of the entry, which vanish when null.
  EXPECT_TRUE(entry->events[1].data.is_null());
  ASSERT_EQ(entry->fdr.size(), 2U);
  EXPECT_EQ(entry->fdr[0].s3_key, "fdr/af-1/0.csv.gz");
  // A recorder file without a storage key reads as an empty optional and is written without the
  // key, not with a null.
  EXPECT_FALSE(entry->fdr[1].s3_key);
  ASSERT_TRUE(entry->uploaded && entry->conflict);
  EXPECT_EQ(entry->conflict->conflict_id, "c-77");
  // The largest value an unsigned 32-bit count can hold; one more is refused in the last test.
  EXPECT_EQ(entry->attempts, 4294967295U);
  EXPECT_EQ(entry->committed_seq, 12);

  EXPECT_EQ(serialize_entry(*entry), full_entry);
  // The compact text is compared by value after reading, since it differs from the record above in
  // its whitespace.
  auto compact = deserialize_entry(json::write_compact(*entry));
  ASSERT_TRUE(compact) << compact.error().message();
  EXPECT_EQ(*compact, *entry);
}

// Already in the writer's key order and number format, so the same text serves as input and as
// expected output.
const std::string metadata =
    R"({"uuid":"0123456789abcdef01234567","reg":"D-CTWA","msn":6089,"cl650_version":"1.8.2",)"
    R"("last_saved_utc":1765779300,"parking":{"on_gnd":true,"parked":true},)"
    R"("state0_pos":{"lat":48.35,"lon":11.78,"elev":448.0},"state0_hdg_deg":null,"apu":null,)"
    R"("isi":null,"fmc":null,"flights":[],"chrono":null,"state":null,"warnings":[]})";

// The eleven required keys before `hashes`, then `metadata`: the least an entry holds.
const std::string head =
    R"({"id":"e1","hs_uuid":"0123456789abcdef01234567","reg":"D-CTWA","platform_id":"af-1",)"
    R"("lease_id":"l-9","lease_token":-5,"keep_lease":false,"created_at":"2026-12-15T06:15:00Z",)"
    R"("sha256":"s","bytes":1,"files":0,)";
// The head ends in a comma, so a member can follow it directly. Both pieces must be declared above
// this line to be initialised before they are joined.
const std::string required_only = head + R"("metadata":)" + metadata + "}";

// What an entry of the required keys only is written back as: 17 keys, the four optional ones
// left out.
std::string written(std::string_view hashes = "{}", std::string_view middle = "",
                    std::string_view tail = "") {
  // The middle text lands between the recorder files and the attempts, the tail after the
  // attempts. Each must bring its own leading comma, for example ,"committed_seq":-1, because
  // nothing is added around it.
  return head + R"("hashes":)" + std::string(hashes) + R"(,"manifest":[],"metadata":)" + metadata +
         R"(,"events":[],"fdr":[])" + std::string(middle) + R"(,"attempts":0)" + std::string(tail) +
         "}";
}

std::string with(std::string_view members) {
  // Puts the members between the head and the metadata and supplies the comma after them, so they
  // carry none at either end. Empty text would leave two commas in a row and break the JSON.
  return head + std::string(members) + R"(,"metadata":)" + metadata + "}";
}

// Absent lists and maps become empty ones, the attempts become 0, and absent or null optional
// members are left out of the output. Keys may come in any order and unknown ones are skipped,
// whatever they hold.
TEST(OutboxEntry, ReadsDefaultsAndNormalises) {
  struct Case {
    const char* name;
    std::string text;
    std::string compact;
  };
  // In array form, position replaces the key: the entry may stop after its 14th element, the
  // metadata, and the rest take their defaults. A conflict needs null in second place to say it
  // has no id, since its time comes third. The expected texts swap out the 8 characters of
  // "fdr":[] at an offset found in the plain output; that offset still fits when a middle or tail
  // is given, because both come after it.
  const Case cases[] = {
      {"required keys only", required_only, written()},
      {"null optional members", with(R"("last_error":null,"conflict":null,"uploaded":null)"),
       written()},
      {"unknown key holding an array", with(R"("retries":[1,{"a":null}])"), written()},
      {"hash keys in byte order, a repeated key keeps the later value",
       with(R"("hashes":{"b":"1","ba":"2","B":"3","a":"4","b":"5"})"),
       written(R"({"B":"3","a":"4","b":"5","ba":"2"})")},
      {"recorder file without and with its storage key",
       with(R"("fdr":[{"sha256":"x","bytes":3,"name":"fdr-0.csv.gz"},)"
            R"({"s3_key":"k","name":"fdr-1.csv.gz","bytes":4,"sha256":"y"}])"),
       std::string(written()).replace(
           written().find(R"("fdr":[])"), 8,
           R"("fdr":[{"name":"fdr-0.csv.gz","bytes":3,"sha256":"x"},)"
           R"({"name":"fdr-1.csv.gz","bytes":4,"sha256":"y","s3_key":"k"}])")},
      {"conflict without an id", with(R"("conflict":{"at":"t","reason":"superseded"})"),
       written("{}", "", R"(,"conflict":{"reason":"superseded","at":"t"})")},
      {"conflict with an id", with(R"("conflict":{"at":"t","conflict_id":"c","reason":"r"})"),
       written("{}", "", R"(,"conflict":{"reason":"r","conflict_id":"c","at":"t"})")},
      {"upload mark, last error and committed version",
       with(R"("committed_seq":-1,"last_error":"offline","uploaded":{"at":"t","s3_key":"k"})"),
       written("{}", R"(,"uploaded":{"s3_key":"k","at":"t"})",
               R"(,"last_error":"offline","committed_seq":-1)")},
      {"array form up to metadata",
       R"(["e1","0123456789abcdef01234567","D-CTWA","af-1","l-9",-5,false,)"
       R"("2026-12-15T06:15:00Z","s",1,0,{},[],)" +
           metadata + "]",
       written()},
      {"array forms of the marks",
       with(R"("fdr":[["fdr-0.csv.gz",3,"x"]],"uploaded":["k","t"],"conflict":["r",null,"t"])"),
       std::string(written("{}", R"(,"uploaded":{"s3_key":"k","at":"t"})",
                           R"(,"conflict":{"reason":"r","at":"t"})"))
           .replace(written().find(R"("fdr":[])"), 8,
                    R"("fdr":[{"name":"fdr-0.csv.gz","bytes":3,"sha256":"x"}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_entry(c.text);
    // A failed read ends the whole test here, so the entry is never used without a value and later
    // cases do not run.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(json::write_compact(*read), c.compact);
  }
}

TEST(OutboxEntry, RefusesWithTheReadersMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Cuts from the key to the next comma inclusive, so it suits only members whose value holds no
  // comma and which have another member after them. The first match counts: "reg" also occurs
  // inside the metadata, but the entry's own comes earlier and is the one removed.
  auto without = [](std::string text, std::string_view member) {
    const auto at = text.find("\"" + std::string(member) + "\":");
    const auto end = text.find(',', at);
    text.erase(at, end - at + 1);
    return text;
  };
  // Columns count from 1 and mostly point at the last character read. The head is 206 characters
  // long, so an added member starts at column 207: in "hashes":null the value fills 216 to 219,
  // and 219 is reported. A missing field is reported at the closing brace of its own object, so
  // dropping the 19 characters of keep_lease moves 206 to 187. A short array reports the position
  // of the first required element it lacks: ["r"] gives length 2, as the absent conflict id is
  // filled in and the time is not.
  const Case cases[] = {
      {"without metadata", head.substr(0, head.size() - 1) + "}",
       "missing field `metadata` at line 1 column 206"},
      {"without keep_lease and metadata",
       without(head.substr(0, head.size() - 1) + "}", "keep_lease"),
       "missing field `keep_lease` at line 1 column 187"},
      {"without reg", without(required_only, "reg"), "missing field `reg` at line 1 column 517"},
      {"null hashes", with(R"("hashes":null)"),
       "invalid type: null, expected a map at line 1 column 219"},
      {"null events", with(R"("events":null)"),
       "invalid type: null, expected a sequence at line 1 column 219"},
      {"null attempts", with(R"("attempts":null)"),
       "invalid type: null, expected u32 at line 1 column 221"},
      {"attempts twice", with(R"("attempts":1,"attempts":2)"),
       "duplicate field `attempts` at line 1 column 230"},
      {"negative attempts", with(R"("attempts":-1)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 219"},
      {"attempts above 32 bits", with(R"("attempts":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 227"},
      {"lease token above 64 bits",
       std::string(required_only).replace(required_only.find("-5"), 2, "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 134"},
      {"fractional committed version", with(R"("committed_seq":1.5)"),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 225"},
      {"negative size",
       std::string(required_only).replace(required_only.find(R"("bytes":1)"), 9, R"("bytes":-1)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 196"},
      {"upload mark without its time", with(R"("uploaded":{"s3_key":"k"})"),
       "missing field `at` at line 1 column 231"},
      {"metadata without warnings",
       std::string(required_only).replace(required_only.find(R"(,"warnings":[])"), 14, ""),
       "missing field `warnings` at line 1 column 517"},
      {"short array", R"(["e1"])",
       "invalid length 1, expected struct Entry with 24 elements at line 1 column 6"},
      {"short recorder file array", with(R"("fdr":[["n",1]])"),
       "invalid length 2, expected struct FdrFile with 4 elements at line 1 column 220"},
      {"short upload mark array", with(R"("uploaded":["k"])"),
       "invalid length 1, expected struct Uploaded with 2 elements at line 1 column 222"},
      {"short conflict array", with(R"("conflict":["r"])"),
       "invalid length 2, expected struct LocalConflict with 3 elements at line 1 column 222"},
      {"a string for the record", R"("entry")",
       "invalid type: string \"entry\", expected struct Entry at line 1 column 7"},
      {"text after the record", required_only + "\n\n x", "trailing characters at line 3 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_entry(c.text);
    // An accepted text stops the test here, so the error is read only from a refusal. The message
    // is then compared whole, position included.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
