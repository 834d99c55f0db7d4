// Reading the airframe database and the JSON form of its blocks.
#include "tdw/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "support/airframe_db.hpp"
#include "support/temp_dir.hpp"

namespace tdw::registry {
namespace {

// The shared fixture database of two airframes, N650TW (block 0) and C-GTWX (block 1).
const std::string fixture_db(testing::fixture_airframe_db);

TEST(RegistryRead, FixtureBlocks) {
  auto reg = parse_airframe_db(fixture_db);
  ASSERT_TRUE(reg) << reg.error().message();
  ASSERT_EQ(reg->blocks.size(), 2u);
  EXPECT_EQ(reg->last_afm, 1u);
  const RegistryBlock& b = reg->blocks[0];
  EXPECT_EQ(b.uuid, "0123456789abcdef01234567");
  EXPECT_EQ(b.reg, "N650TW");
  EXPECT_EQ(b.msn, 6089);
  EXPECT_EQ(b.selcal, "AB-CD");
  EXPECT_EQ(b.livery, "Corvane House");
  EXPECT_EQ(b.placard.pos, 2);
  EXPECT_EQ(b.placard.bg_color, (Color{1.0, std::nullopt, 0.25}));
  EXPECT_EQ(b.placard.text_bg_color, Color{});
  ASSERT_EQ(b.placard.texts.size(), 2u);
  EXPECT_EQ(b.placard.texts[0], (PlacardText{0, "N650TW", 12, 10.5, -3}));
  EXPECT_EQ(b.placard.texts[1], (PlacardText{5, "Capt. Doe", 9, 0, 0}));
  ASSERT_EQ(b.states.size(), 2u);
  EXPECT_EQ(b.states[0], (StateEntry{0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0, {47.5, -122.3, 4.2}}));
  EXPECT_EQ(b.states[1], (StateEntry{1, "Before taxi", 1699990000, "1.9.2", false, false, 250, 0.78, {47, -122, 10000}}));
  EXPECT_EQ(reg->blocks[1].msn, -5);
  EXPECT_EQ(reg->blocks[1].selcal, "");
}

TEST(RegistryWrite, BlocksWrittenBackAreByteIdentical) {
  auto reg = parse_airframe_db(fixture_db);
  ASSERT_TRUE(reg) << reg.error().message();
  conf::ConfMap map;
  for (std::size_t n = 0; n < reg->blocks.size(); ++n)
    ASSERT_TRUE(write_block(map, static_cast<std::uint32_t>(n), reg->blocks[n]));
  ASSERT_TRUE(conf::set_int(map, "last_afm", *reg->last_afm));
  EXPECT_EQ(conf::write(map, true), fixture_db);
}

TEST(RegistryRead, EmptyDatabases) {
  for (const char* text : {"", "# libacfutils configuration file - DO NOT EDIT!\n", "other/key = 1\n"}) {
    auto reg = parse_airframe_db(text);
    ASSERT_TRUE(reg) << reg.error().message();
    EXPECT_TRUE(reg->blocks.empty());
    EXPECT_EQ(reg->last_afm, std::nullopt);
  }
}

// Replaces the line that starts with `key` (a full key followed by " ") or appends `line`.
std::string edit(std::string text, const std::string& key, const std::string& line) {
  const std::string needle = "\n" + key + " ";
  if (auto at = text.find(needle); at != std::string::npos) {
    auto end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, line);
  } else {
    text += line + "\n";
  }
  return text;
}

std::string drop(std::string text, const std::string& key) {
  const std::string needle = "\n" + key + " ";
  auto at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << key;
  auto end = text.find('\n', at + 1);
  text.erase(at + 1, end - at);
  return text;
}

TEST(RegistryRead, Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string u0 = "airframe/0/uuid";
  const Case cases[] = {
      {edit(fixture_db, "airframe/3/uuid", "airframe/3/uuid = 0123456789abcdef0123456f"),
       "airframe indices are not dense: [0, 1, 3]"},
      {edit(fixture_db, u0, "airframe/0/uuid = 0123456789ABCDEF01234567"),
       "airframe/0: invalid uuid \"0123456789ABCDEF01234567\""},
      {edit(fixture_db, u0, "airframe/0/uuid = 0123456789abcdef0123456"),
       "airframe/0: invalid uuid \"0123456789abcdef0123456\""},
      {edit(fixture_db, "airframe/1/uuid", "airframe/1/uuid = 0123456789abcdef01234567"),
       "uuid 0123456789abcdef01234567 appears twice"},
      {drop(fixture_db, u0), "missing key airframe/0/uuid"},
      {edit(fixture_db, u0, "airframe/0/uuid`QUJD"), "missing key airframe/0/uuid"},
      {edit(fixture_db, "airframe/0/state/3/name", "airframe/0/state/3/name = x"),
       "airframe/0/state indices are not dense: [0, 1, 3]"},
      {drop(drop(drop(drop(drop(drop(drop(drop(drop(drop(fixture_db, "airframe/1/state/0/created"),
                                                          "airframe/1/state/0/ias"),
                                                     "airframe/1/state/0/mach"),
                                                "airframe/1/state/0/name"),
                                           "airframe/1/state/0/on_gnd"),
                                      "airframe/1/state/0/parked"),
                                 "airframe/1/state/0/pos/elev"),
                            "airframe/1/state/0/pos/lat"),
                       "airframe/1/state/0/pos/lon"),
                  "airframe/1/state/0/version"),
       "missing key airframe/1/state/0/name"},
      {edit(fixture_db, "airframe/0/state/0/name", "airframe/0/state/0/name = latest"),
       "airframe/0: state/0 is not <latest state>"},
      // The state-0 name is checked only after every state has been read.
      {edit(edit(fixture_db, "airframe/0/state/0/name", "airframe/0/state/0/name = latest"),
            "airframe/0/state/1/mach", "airframe/0/state/1/mach = fast"),
       "bad value for airframe/0/state/1/mach: \"fast\""},
      {edit(fixture_db, "airframe/0/state/1/on_gnd", "airframe/0/state/1/on_gnd = True"),
       "bad value for airframe/0/state/1/on_gnd: \"True\""},
      {edit(fixture_db, "airframe/0/state/1/on_gnd", "airframe/0/state/1/on_gnd %= %201"),
       "bad value for airframe/0/state/1/on_gnd: \" 1\""},
      {edit(fixture_db, "airframe/0/msn", "airframe/0/msn = 6089.0"), "bad value for airframe/0/msn: \"6089.0\""},
      {edit(fixture_db, "airframe/0/msn", "airframe/0/msn = 99999999999999999999"),
       "bad value for airframe/0/msn: \"99999999999999999999\""},
      {edit(fixture_db, "airframe/0/state/1/ias", "airframe/0/state/1/ias = inf"),
       "bad value for airframe/0/state/1/ias: \"inf\""},
      {edit(fixture_db, "airframe/0/state/1/ias", "airframe/0/state/1/ias = 1e999"),
       "bad value for airframe/0/state/1/ias: \"1e999\""},
      {edit(fixture_db, "airframe/0/placard/bg_color/g", "airframe/0/placard/bg_color/g = NaN"),
       "bad value for airframe/0/placard/bg_color/g: \"NaN\""},
      {edit(fixture_db, "airframe/0/placard/5/fontsz", "airframe/0/placard/5/fontsz`QUJD"),
       "missing key airframe/0/placard/5/fontsz"},
      {drop(fixture_db, "airframe/0/placard/5/name"), "missing key airframe/0/placard/5/name"},
      {edit(fixture_db, "last_afm", "last_afm = 4294967296"), "bad value for last_afm: \"4294967296\""},
      {edit(fixture_db, "last_afm", "last_afm = +4294967296"), "bad value for last_afm: \"4294967296\""},
      {edit(fixture_db, "last_afm", "last_afm = one"), "bad value for last_afm: \"one\""},
      {fixture_db + "broken line\n", "line 71: no `=`, `%=` or backtick separator"},
  };
  for (const auto& c : cases) {
    auto reg = parse_airframe_db(c.text);
    ASSERT_FALSE(reg) << c.message;
    EXPECT_EQ(fmt_read_error(reg.error()), c.message);
  }
}

TEST(RegistryRead, TolerantForms) {
  struct Case {
    std::string text;
    std::function<void(const Registry&)> check;
  };
  const Case cases[] = {
      {edit(fixture_db, "airframe/0/msn", "airframe/0/msn %= %206089%20"),
       [](const Registry& r) { EXPECT_EQ(r.blocks[0].msn, 6089); }},
      {edit(fixture_db, "airframe/0/state/1/on_gnd", "airframe/0/state/1/on_gnd = yes"),
       [](const Registry& r) { EXPECT_TRUE(r.blocks[0].states[1].on_gnd); }},
      {edit(fixture_db, "airframe/0/placard/bg_color/r", "airframe/0/placard/bg_color/r %= %20nan%20"),
       [](const Registry& r) { EXPECT_EQ(r.blocks[0].placard.bg_color.r, std::nullopt); }},
      {drop(fixture_db, "airframe/0/placard/5/fontsz"),
       [](const Registry& r) { EXPECT_EQ(r.blocks[0].placard.texts[1].fontsz, 0.0); }},
      {drop(fixture_db, "airframe/0/placard/pos"), [](const Registry& r) { EXPECT_EQ(r.blocks[0].placard.pos, 0); }},
      {edit(fixture_db, "last_afm", "last_afm = -1"), [](const Registry& r) { EXPECT_EQ(r.last_afm, std::nullopt); }},
      {edit(fixture_db, "last_afm", "last_afm = 7"), [](const Registry& r) { EXPECT_EQ(r.last_afm, 7u); }},
      {drop(fixture_db, "last_afm"), [](const Registry& r) { EXPECT_EQ(r.last_afm, std::nullopt); }},
      // A block number with a leading zero is no block at all; unknown keys are ignored.
      {fixture_db + "airframe/02/uuid = zz\nairframe/0/unknown = 1\nairframe/x/y = 1\n",
       [](const Registry& r) { EXPECT_EQ(r.blocks.size(), 2u); }},
  };
  for (const auto& c : cases) {
    auto reg = parse_airframe_db(c.text);
    ASSERT_TRUE(reg) << reg.error().message();
    c.check(*reg);
  }
}

TEST(RegistryRead, IndicesUnder) {
  auto map = conf::parse("a/0/x = 1\na/2 = 1\na/10/y = 1\na/01/z = 1\na/+3/z = 1\na/4294967296/z = 1\na/4294967295/q = 1\na/2/b = 1\n");
  ASSERT_TRUE(map);
  EXPECT_EQ(indices_under(*map, "a/"), (std::vector<std::uint32_t>{0, 2, 10, 4294967295u}));
}

TEST(RegistryRead, FilesAndInstallations) {
  tdw::testing::TempDir dir("tdw-registry");
  const auto with_db = dir.path() / "xp-b";
  const auto with_folder = dir.path() / "xp-a";
  std::filesystem::create_directories(conf::airframes_folder_in(with_db));
  std::filesystem::create_directories(conf::airframes_folder_in(with_folder) / "airframe.db");
  std::ofstream(conf::airframes_folder_in(with_db) / "airframe.db") << fixture_db;
  EXPECT_EQ(airframe_db_path({dir.path() / "none", with_folder, with_db}), conf::airframes_folder_in(with_db));
  EXPECT_EQ(airframe_db_path({with_folder}), std::nullopt);

  auto reg = read_airframe_db(conf::airframes_folder_in(with_db) / "airframe.db");
  ASSERT_TRUE(reg) << reg.error().message();
  EXPECT_EQ(reg->blocks.size(), 2u);
  const auto missing = dir.path() / "airframe.db";
  auto err = read_airframe_db(missing);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), missing.string() + ": No such file or directory (os error 2)");
}

// ---------------------------------------------------------------------------------------------
// registry-block.json

RegistryBlock small_block() {
  RegistryBlock b;
  b.uuid = "0123456789abcdef01234567";
  b.reg = "N650TW";
  b.msn = 6089;
  b.selcal = "AB-CD";
  b.livery = "House";
  b.placard.pos = 1;
  b.placard.bg_color = Color{1.0, std::nullopt, 0.5};
  b.placard.texts = {PlacardText{7, "Line", 12, 10.5, 0}};
  b.states = {StateEntry{0, "<latest state>", 1700000000, "1.9.3", true, true, 0, 0.78, {47.5, -122, 12}}};
  return b;
}

TEST(RegistryJson, PrettyText) {
  const std::string expected = R"({
  "uuid": "0123456789abcdef01234567",
  "reg": "N650TW",
  "msn": 6089,
  "selcal": "AB-CD",
  "livery": "House",
  "placard": {
    "pos": 1,
    "bg_color": {
      "r": 1.0,
      "g": null,
      "b": 0.5
    },
    "text_bg_color": {
      "r": null,
      "g": null,
      "b": null
    },
    "text_color": {
      "r": null,
      "g": null,
      "b": null
    },
    "texts": [
      {
        "index": 7,
        "name": "Line",
        "fontsz": 12.0,
        "x": 10.5,
        "y": 0.0
      }
    ]
  },
  "states": [
    {
      "index": 0,
      "name": "<latest state>",
      "created": 1700000000,
      "version": "1.9.3",
      "on_gnd": true,
      "parked": true,
      "ias": 0.0,
      "mach": 0.78,
      "pos": {
        "lat": 47.5,
        "lon": -122.0,
        "elev": 12.0
      }
    }
  ]
}
)";
  EXPECT_EQ(serialize_registry_block(small_block()), expected);
  auto back = deserialize_registry_block(expected);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, small_block());

  RegistryBlock empty = small_block();
  empty.placard.texts.clear();
  empty.states.clear();
  const std::string text = serialize_registry_block(empty);
  EXPECT_NE(text.find("\"texts\": []"), std::string::npos);
  EXPECT_NE(text.find("\"states\": []"), std::string::npos);
  auto empty_back = deserialize_registry_block(text + "\n\n");
  ASSERT_TRUE(empty_back) << empty_back.error().message();
  EXPECT_EQ(*empty_back, empty);
}

// `small_block()` as compact JSON with `from` replaced by `to`.
std::string variant_of(const std::string& from, const std::string& to) {
  std::string t = json::write_compact(small_block());
  auto at = t.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  t.replace(at, from.size(), to);
  return t;
}

TEST(RegistryJson, ReadRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {variant_of("\"msn\":6089", "\"msn\":6089.0"), "invalid type"},
      {variant_of("\"msn\":6089", "\"msn\":-6089"), ""},
      {variant_of("\"index\":7", "\"index\":-1"), "invalid value"},
      {variant_of("\"index\":7", "\"index\":4294967296"), "invalid value"},
      {variant_of("\"index\":7", "\"index\":4294967295"), ""},
      {variant_of("\"fontsz\":12.0", "\"fontsz\":12"), ""},
      {variant_of("\"fontsz\":12.0", "\"fontsz\":null"), "invalid type: null, expected f64"},
      {variant_of("\"bg_color\":{\"r\":1.0,\"g\":null,\"b\":0.5}", "\"bg_color\":{}"), ""},
      {variant_of("\"reg\":\"N650TW\"", "\"reg\":\"N650TW\",\"extra\":{\"a\":[1,2]}"), ""},
      {variant_of("\"lat\":47.5", "\"lat\":47.5,\"x\":null"), ""},
      {variant_of("\"reg\":\"N650TW\"", "\"reg\":\"N650TW\",\"reg\":\"N650TW\""), "duplicate field `reg`"},
      {variant_of(",\"elev\":12.0", ""), "missing field `elev`"},
      {variant_of("\"placard\":{", "\"placard\":[1,{},{},{},[]],\"unused\":{"), ""},
      {variant_of("\"placard\":{", "\"placard\":[1,{},{}],\"unused\":{"),
       "invalid length 3, expected struct Placard with 5 elements"},
      {variant_of("\"placard\":{", "\"placard\":7,\"unused\":{"), "expected struct Placard"},
      {variant_of("\"on_gnd\":true", "\"on_gnd\":1"), "invalid type"},
      {json::write_compact(small_block()) + " {}", "trailing characters"},
      {"[]", "invalid length 0, expected struct RegistryBlock with 7 elements"},
  };
  for (const auto& c : cases) {
    auto b = deserialize_registry_block(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(b) << c.text << ": " << b.error().message();
    } else {
      ASSERT_FALSE(b) << c.text;
      EXPECT_NE(b.error().message().find(c.error), std::string::npos) << b.error().message();
      EXPECT_NE(b.error().message().find(" at line "), std::string::npos);
    }
  }
  auto pos_missing = deserialize_registry_block(variant_of(",\"pos\":{\"lat\":47.5,\"lon\":-122.0,\"elev\":12.0}", ""));
  ASSERT_FALSE(pos_missing);
  EXPECT_EQ(pos_missing.error().text(), "missing field `pos`");
}

}  // namespace
}  // namespace tdw::registry
