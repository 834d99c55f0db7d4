/*
 * Checks how the settings record, its channel value and the plugin release pointer are read from
 * JSON, how settings are written, and how the settings file is loaded and saved. Most tests are
 * tables: a text goes through a reader, and the result or the exact message is compared with the
 * row. The file tests work in temporary homes and show that the two directions treat trouble
 * differently: loading answers with defaults when the file cannot be used, while saving returns an
 * error and, when the record cannot be serialized, keeps the old file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tdw/app/plugin_pointer.hpp"
#include "tdw/app/settings.hpp"
#include "tdw/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = tdw::json;
using tdw::app::Channel;
using tdw::app::PluginFile;
using tdw::app::PluginPointer;
using tdw::app::Settings;

// A file that cannot be opened gives an empty string too, so a check for empty content needs
// names_in beside it to show that the file is there.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream closes when the function returns, so the text is in the file before the next call
// reads it. Binary mode keeps the bytes as given.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The iterator's order is unspecified, so this suits folders expected to hold a single name.
// Storing the path as a std::string relies on native paths being narrow, as they are on POSIX.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

// Turns a failure into text as well, so that a table row can compare either outcome as one string.
std::string compact(const Settings& s) {
  auto text = tdw::app::serialize_settings(s, json::Style::compact);
  return text ? *text : "error: " + text.error().message();
}

// Four of the seven members: api_url, airframes_dir and announced_latest have no value by default
// and are then left out, not written as null.
const std::string defaults_compact =
    R"({"read_only":false,"channel":"beta","setup_hidden":false,"skip_liveries":false})";

TEST(SettingsRecord, ReadsTheFileForm) {
  struct Case {
    const char* name;
    std::string text;
    std::string result;  // compact text written back, or the message
  };
  // A message's column is where the reader stood when it gave up. In {"read_only":null} the null
  // fills columns 14 to 17, hence 17. The second skip_liveries key ends at column 38 and is
  // refused at its colon, 39, ahead of its value. Null counts as absent for the three optional
  // texts, but is an error for a switch or the channel.
  const Case cases[] = {
      {"empty object", "{}", defaults_compact},
      {"empty array", "[]", defaults_compact},
      {"null texts read as absent",
       R"({"api_url":null,"airframes_dir":null,"announced_latest":null})", defaults_compact},
      {"every key in another order, an unknown key skipped",
       R"({"skip_liveries":true,"theme":"dark","channel":"stable","setup_hidden":true,)"
       R"("announced_latest":"0.3.0","read_only":true,"airframes_dir":"/x/Output/CL650/airframes",)"
       R"("api_url":"http://127.0.0.1:8080"})",
       R"({"api_url":"http://127.0.0.1:8080","airframes_dir":"/x/Output/CL650/airframes",)"
       R"("read_only":true,"announced_latest":"0.3.0","channel":"stable","setup_hidden":true,)"
       R"("skip_liveries":true})"},
      {"channel in its object form", R"({"channel":{"stable":null}})",
       R"({"read_only":false,"channel":"stable","setup_hidden":false,"skip_liveries":false})"},
      {"array form, missing trailing values defaulted", R"([null,"/a",true])",
       R"({"airframes_dir":"/a","read_only":true,"channel":"beta","setup_hidden":false,)"
       R"("skip_liveries":false})"},
      {"null switch", R"({"read_only":null})",
       "invalid type: null, expected a boolean at line 1 column 17"},
      {"null channel", R"({"channel":null})",
       "invalid type: null, expected enum Channel at line 1 column 15"},
      {"capitalised channel", R"({"channel":"Stable"})",
       "unknown variant `Stable`, expected `stable` or `beta` at line 1 column 19"},
      {"unknown channel in the object form", R"({"channel":{"nightly":null}})",
       "unknown variant `nightly`, expected `stable` or `beta` at line 1 column 22"},
      {"channel object with a value", R"({"channel":{"beta":1}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 20"},
      {"number for a text", R"({"api_url":5})",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"duplicate key", R"({"skip_liveries":false,"skip_liveries":true})",
       "duplicate field `skip_liveries` at line 1 column 39"},
      {"a string for the record", R"("beta")",
       "invalid type: string \"beta\", expected struct Settings at line 1 column 6"},
      {"text after the record", "{}\n,", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = tdw::app::deserialize_settings(c.text);
    // A text that should be refused but is accepted fails here too, since its compact form cannot
    // equal the expected message.
    EXPECT_EQ(read ? compact(*read) : read.error().message(), c.result);
  }
}

// The two forms treat an absent member differently: the JSON leaves it out, while the diagnostic
// text lists it as None. The channel is lower case in the first and capitalised in the second.
TEST(SettingsRecord, PrettyFormAndDiagnosticText) {
  struct Case {
    const char* name;
    Settings settings;
    std::string pretty;
    std::string debug;
  };
  Settings full;
  full.api_url = "https://api.corvane.example";
  full.airframes_dir = fs::path("/home/kim/X-Plane 12/Output/CL650/airframes");
  full.read_only = true;
  // The quotes and the line break have to be escaped in both forms.
  full.announced_latest = "0.3.0 \"rc\"\n";
  full.channel = Channel::stable;
  full.skip_liveries = true;
  const Case cases[] = {
      {"defaults", Settings{},
       "{\n  \"read_only\": false,\n  \"channel\": \"beta\",\n  \"setup_hidden\": false,\n"
       "  \"skip_liveries\": false\n}",
       "Settings { api_url: None, airframes_dir: None, read_only: false, announced_latest: None, "
       "channel: Beta, setup_hidden: false, skip_liveries: false }"},
      {"every field", full,
       "{\n  \"api_url\": \"https://api.corvane.example\",\n"
       "  \"airframes_dir\": \"/home/kim/X-Plane 12/Output/CL650/airframes\",\n"
       "  \"read_only\": true,\n  \"announced_latest\": \"0.3.0 \\\"rc\\\"\\n\",\n"
       "  \"channel\": \"stable\",\n  \"setup_hidden\": false,\n  \"skip_liveries\": true\n}",
       "Settings { api_url: Some(\"https://api.corvane.example\"), "
       "airframes_dir: Some(\"/home/kim/X-Plane 12/Output/CL650/airframes\"), read_only: true, "
       "announced_latest: Some(\"0.3.0 \\\"rc\\\"\\n\"), channel: Stable, setup_hidden: false, "
       "skip_liveries: true }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pretty = tdw::app::serialize_settings(c.settings);
    ASSERT_TRUE(pretty) << pretty.error().message();
    EXPECT_EQ(*pretty, c.pretty);
    EXPECT_EQ(tdw::app::debug_text(c.settings), c.debug);
    auto back = tdw::app::deserialize_settings(*pretty);
    ASSERT_TRUE(back) << back.error().message();
    // The round trip shows that leaving absent members out loses nothing: they come back as
    // absent.
    EXPECT_EQ(*back, c.settings);
  }

  Settings bad;
  // POSIX paths are plain bytes, so a folder name can hold some that are not UTF-8, such as 0xFF
  // and 0xFE. Replacing them in the settings file would make it name a different folder at the
  // next load, so serialize_settings has to refuse.
  bad.airframes_dir = fs::path(std::string("/mnt/\xff\xfe/airframes"));
  auto refused = tdw::app::serialize_settings(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
  // Embedded as a member (the program information for the pages) the bad bytes become U+FFFD.
  EXPECT_EQ(json::write_compact(bad),
            "{\"airframes_dir\":\"/mnt/\xEF\xBF\xBD\xEF\xBF\xBD/airframes\",\"read_only\":false,"
            "\"channel\":\"beta\",\"setup_hidden\":false,\"skip_liveries\":false}");
}

// channel_from_value takes a value that is already parsed, so the expected texts end without a
// line and column. The channel may be a plain name or an object with that name as its single
// member and null as the value.
TEST(ChannelValue, ReadsFromAParsedValue) {
  struct Case {
    const char* value;
    std::optional<Channel> channel;
    std::string message;
  };
  const Case cases[] = {
      {R"("stable")", Channel::stable, ""},
      {R"("beta")", Channel::beta, ""},
      {R"({"beta":null})", Channel::beta, ""},
      {R"("Beta")", std::nullopt, "unknown variant `Beta`, expected `stable` or `beta`"},
      {R"({"stable":null,"beta":null})", std::nullopt,
       "invalid value: map with more than one member, expected enum Channel"},
      {R"({"stable":true})", std::nullopt, "invalid type: boolean `true`, expected unit variant"},
      {"null", std::nullopt, "invalid type: null, expected enum Channel"},
      {"[]", std::nullopt, "invalid type: sequence, expected enum Channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto value = json::parse(c.value);
    ASSERT_TRUE(value) << value.error().message();
    auto read = tdw::app::channel_from_value(*value);
    // A row without a channel is one that must be refused, and then with exactly this text.
    if (c.channel) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.channel);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.message);
    }
  }
  EXPECT_EQ(tdw::app::channel_text(Channel::stable), "stable");
  EXPECT_EQ(tdw::app::channel_text(Channel::beta), "beta");
}

TEST(SettingsFile, LoadFallsBackToDefaultsAndLeavesARefusedFileAlone) {
  struct Case {
    const char* name;
    std::string content;
  };
  // One bad member costs the whole record: in the first row the valid skip_liveries of true is not
  // kept either, and the result equals Settings{}.
  const Case cases[] = {
      {"null switch", R"({"read_only":null,"skip_liveries":true})"},
      {"null channel", R"({"channel":null})"},
      {"capitalised channel", R"({"channel":"Stable","read_only":true})"},
      {"not JSON", "read_only = true"},
      {"not UTF-8", "{\"announced_latest\":\"\xC0\xAF\"}"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tdw::testing::TempDir home("tdw-settings");
    write_file(home.path() / "settings.json", c.content);
    EXPECT_EQ(tdw::app::load_settings(home.path()), Settings{});
    EXPECT_EQ(read_file(home.path() / "settings.json"), c.content);
    // No backup or temporary file may appear beside it. For the empty content this also tells a
    // kept file from a deleted one, as read_file returns an empty string for both.
    EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"settings.json"});
  }

  const tdw::testing::TempDir home("tdw-settings");
  EXPECT_EQ(tdw::app::load_settings(home.path() / "missing"), Settings{});
  // Loading must not create the home; only saving does that.
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
  fs::create_directory(home.path() / "settings.json");  // unreadable as a file
  EXPECT_EQ(tdw::app::load_settings(home.path()), Settings{});
}

TEST(SettingsFile, LoadDropsAStoredApiUrlAndSavesAgain) {
  const tdw::testing::TempDir home("tdw-settings");
  const std::string stored =
      R"({"api_url":"http://127.0.0.1:9","channel":"stable","read_only":true,"old_key":1})";
  write_file(home.path() / "settings.json", stored);
  const Settings s = tdw::app::load_settings(home.path());
  EXPECT_FALSE(s.api_url);
  EXPECT_EQ(s.channel, Channel::stable);
  EXPECT_TRUE(s.read_only);
  // The new text is written from the Settings record, so old_key, for which the record has no
  // member, disappears together with api_url.
  EXPECT_EQ(read_file(home.path() / "settings.json"),
            "{\n  \"read_only\": true,\n  \"channel\": \"stable\",\n  \"setup_hidden\": false,\n"
            "  \"skip_liveries\": false\n}");

  // Without an api_url the file is only read.
  const std::string without_url = R"({"channel":"stable","read_only":true,"old_key":1})";
  write_file(home.path() / "settings.json", without_url);
  EXPECT_EQ(tdw::app::load_settings(home.path()), s);
  // old_key is still there, which shows that nothing was written back.
  EXPECT_EQ(read_file(home.path() / "settings.json"), without_url);
}

TEST(SettingsFile, SaveCreatesTheHomeAndReplacesTheFile) {
  const tdw::testing::TempDir tmp("tdw-settings");
  // Two levels are missing, data and Tandemwing, so saving has to create the parent as well.
  const fs::path home = tmp.path() / "data" / "Tandemwing";
  Settings s;
  s.airframes_dir = fs::path("/x/airframes");
  s.announced_latest = "0.3.0";
  ASSERT_TRUE(tdw::app::save_settings(s, home));
  // Masked to the owner's bits: what the group and others may do is not checked here.
  EXPECT_EQ(fs::status(home).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  const std::string first = read_file(home / "settings.json");
  EXPECT_EQ(first, *tdw::app::serialize_settings(s));
  // This holds because s has no api_url; load_settings would drop a stored one and the two would
  // differ.
  EXPECT_EQ(tdw::app::load_settings(home), s);

  // A folder that cannot be written as UTF-8 leaves the old file as it was.
  Settings bad = s;
  // 0x80 is a continuation byte with no lead byte before it, so this is not UTF-8. The refusal has
  // to come before the old file is touched, or the comparison with first would fail.
  bad.airframes_dir = fs::path(std::string("/x/\x80"));
  auto refused = tdw::app::save_settings(bad, home);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(home / "settings.json"), first);

  s.channel = Channel::stable;
  ASSERT_TRUE(tdw::app::save_settings(s, home));
  EXPECT_EQ(tdw::app::load_settings(home), s);
  EXPECT_EQ(names_in(home), std::vector<std::string>{"settings.json"});  // no temporary left

  // A home that is a file cannot be created.
  write_file(tmp.path() / "plain", "x");
  auto blocked = tdw::app::save_settings(s, tmp.path() / "plain");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find("cannot create"), std::string::npos)
      << blocked.error().message();
}

// Unlike Settings, this record has required members: version and platforms, and all three members
// of a file. Only notes may be missing or null. A repeated member is refused, but a repeated
// platform is not: its later value wins, here one in array form.
TEST(PluginPointerRecord, ReadsTheReleasePointer) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<PluginPointer> pointer;
    std::string message;
  };
  // The digest's spaces and mixed case and the size of 0 must come through unchanged: reading
  // neither trims the text nor refuses an empty file.
  const PluginFile linux_file{"https://cdn.example/p/1.4.0/linux.zip", " ABCdef ", 0};
  // For a short array the message gives the index, from 0, of the first required element that is
  // missing, not the length. ["1.4.0"] has one element: notes at 1 may be absent, platforms at 2
  // may not, so the number is 2. A missing member is reported at the closing brace of the object
  // that lacks it: 31 for platforms in the outer object, 43 for sha256 in the inner one. The
  // largest size is 2^64 - 1, the top of the u64 range.
  const Case cases[] = {
      {"without notes",
       R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://cdn.example/p/1.4.0/)"
       R"(linux.zip","sha256":" ABCdef ","size":0}}})",
       PluginPointer{"1.4.0", std::nullopt, {{"linux-x86_64", linux_file}}}, ""},
      {"null notes, unknown keys, a repeated platform keeps the later value",
       R"({"notes":null,"channel":"beta","version":"v2","platforms":{"win":{"url":"a",)"
       R"("sha256":"b","size":1,"signed":true},"linux-x86_64":{"url":"x","sha256":"y",)"
       R"("size":2},"linux-x86_64":["https://cdn.example/p/1.4.0/linux.zip"," ABCdef ",0]}})",
       PluginPointer{"v2", std::nullopt, {{"linux-x86_64", linux_file}, {"win", {"a", "b", 1}}}},
       ""},
      {"empty platforms and notes", R"({"version":"1.4.0","notes":"Fixes.","platforms":{}})",
       PluginPointer{"1.4.0", "Fixes.", {}}, ""},
      {"array form", R"(["1.4.0",null,{}])", PluginPointer{"1.4.0", std::nullopt, {}}, ""},
      {"largest size",
       R"({"version":"1","platforms":{"l":{"url":"u","sha256":"s",)"
       R"("size":18446744073709551615}}})",
       PluginPointer{"1", std::nullopt, {{"l", {"u", "s", 18446744073709551615ULL}}}}, ""},
      {"without platforms", R"({"version":"1.4.0","notes":"n"})", std::nullopt,
       "missing field `platforms` at line 1 column 31"},
      {"without version and platforms", R"({})", std::nullopt,
       "missing field `version` at line 1 column 2"},
      {"file without sha256 and size", R"({"version":"1","platforms":{"l":{"url":"u"}}})",
       std::nullopt, "missing field `sha256` at line 1 column 43"},
      {"negative size", R"({"version":"1","platforms":{"l":{"url":"u","sha256":"s","size":-1}}})",
       std::nullopt, "invalid value: integer `-1`, expected u64 at line 1 column 65"},
      {"fractional size",
       R"({"version":"1","platforms":{"l":{"url":"u","sha256":"s","size":1.5}}})", std::nullopt,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 66"},
      {"duplicate version", R"({"version":"1","version":"2"})", std::nullopt,
       "duplicate field `version` at line 1 column 25"},
      {"short array", R"(["1.4.0"])", std::nullopt,
       "invalid length 2, expected struct PluginPointer with 3 elements at line 1 column 9"},
      {"short file array", R"(["1",null,{"l":["u","s"]}])", std::nullopt,
       "invalid length 2, expected struct PluginFile with 3 elements at line 1 column 24"},
      {"a list for the record", R"([])", std::nullopt,
       "invalid length 0, expected struct PluginPointer with 3 elements at line 1 column 2"},
      {"null for the record", "null", std::nullopt,
       "invalid type: null, expected struct PluginPointer at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = tdw::app::deserialize_plugin_pointer(c.text);
    if (c.pointer) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.pointer);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
}

}  // namespace
