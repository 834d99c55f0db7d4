// The JSON forms the pages read and the argument records they send: key order, null versus left
// out, and the argument readers' exact messages.
#include "forms.hpp"

#include <gtest/gtest.h>

#include "commands/args.hpp"

namespace tdw {
namespace {

using commands::arg;
using commands::PublishInput;
using commands::SettingsPatch;

// The whole text is compared, so a new, renamed or reordered key fails here. Unknown values at the
// top level are written as null, while the unset airframes_dir inside settings is left out
// altogether.
TEST(Forms, AppInfoWithNothingKnownKeepsEveryKey) {
  forms::AppInfo info;
  info.version = "0.2.0-89";
  info.client = "companion/0.2.0-89";
  info.home = "/h";
  info.api_url = "https://corvane.aero";
  info.airframes_dir_error = "no X-Plane 12 installation found";
  info.log_path = "/h/logs/companion.log";
  info.tray_status = "signed_out";
  info.token_store = "file /h/credentials.json";
  EXPECT_EQ(json::write_compact(info),
            R"({"version":"0.2.0-89","client":"companion/0.2.0-89","home":"/h",)"
            R"("api_url":"https://corvane.aero","airframes_dir":null,)"
            R"("airframes_dir_error":"no X-Plane 12 installation found",)"
            R"("log_path":"/h/logs/companion.log","read_only":false,"tray_status":"signed_out",)"
            R"("session":null,"token_store":"file /h/credentials.json","plugin_installed":null,)"
            R"("plugin_current":null,"plugin_ready":null,"aircraft_dir":null,"compat":null,)"
            R"("plugin_behind":null,"update_ready":null,"unleased_run":null,"xplane_open":null,)"
            R"("settings":{"read_only":false,"channel":"beta","setup_hidden":false,)"
            R"("skip_liveries":false}})");
}

TEST(Forms, AppInfoEmbeddedRecords) {
  forms::AppInfo info;
  // These records are filled by position, so a member added or moved in the middle shifts the
  // values after it. In compat, the two nullopt values land in plugin_min and plugin_latest.
  info.session = forms::SessionView{"abc", "N650X", true};
  info.compat = app::Compat{"1.0", "0.2.0", std::nullopt, true, "0.3.0", std::nullopt, false, 42};
  info.plugin_behind = app::PluginBehind{"1.2.0", "1.4.0"};
  info.unleased_run = app::UnleasedRun{"abc", "N650X", "af-1", std::nullopt};
  info.settings.airframes_dir = "/x";
  const std::string text = json::write_compact(info);
  // Adjacent raw strings join, so each comma ends one fragment to look for. The settings fragment
  // has no closing brace because more keys follow; it shows that airframes_dir comes first once it
  // is set.
  for (const char* part : {
           R"("session":{"hs_uuid":"abc","reg":"N650X","watch":true})",
           R"("compat":{"platform":"1.0","companion_min":"0.2.0","plugin_min":null,)"
           R"("companion_ok":true,"companion_latest":"0.3.0","plugin_latest":null,)"
           R"("companion_current":false,"checked_at":42})",
           R"("plugin_behind":{"found":"1.2.0","latest":"1.4.0"})",
           R"("unleased_run":{"hs_uuid":"abc","reg":"N650X","platform_id":"af-1",)"
           R"("installed_seq":null})",
           R"("settings":{"airframes_dir":"/x","read_only":false)",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// Fills just the identifying members. The rest keep their defaults, which the row tests rely on
// for attempts being 0 and the optional marks being absent.
local::Entry entry(std::string id, std::string hs_uuid) {
  local::Entry e;
  e.id = std::move(id);
  e.hs_uuid = std::move(hs_uuid);
  e.reg = "N650X";
  return e;
}

TEST(Forms, OutboxRowsLeadWithThePathAndLeaveOutAbsentMarks) {
  EXPECT_EQ(*forms::outbox_view({}, {}), R"({"pending":[],"conflicts":[]})");

  local::Entry held = entry("r2", "abc");
  // The middle member is left empty, and the expected text below has no key between reason and at:
  // absent values here are dropped, not written as null.
  held.conflict = local::LocalConflict{"stale_lease", std::nullopt, "2026-12-15T08:00:00Z"};
  auto view = forms::outbox_view({{"/h/outbox/r1", entry("r1", "abc")}}, {{"/h/conflicts/r2", held}});
  ASSERT_TRUE(view);
  const std::string& t = *view;
  EXPECT_TRUE(t.starts_with(R"({"pending":[{"path":"/h/outbox/r1","id":"r1","hs_uuid":"abc",)")) << t;
  // Only the pending part is searched, because the held entry further on does carry a conflict.
  // The closing quote in each searched name keeps "conflict" from matching "conflicts".
  const auto pending = t.substr(0, t.find("\"conflicts\""));
  EXPECT_NE(pending.find(R"("attempts":0})"), std::string::npos) << pending;
  for (const char* absent : {"\"uploaded\"", "\"last_error\"", "\"conflict\"", "\"committed_seq\""}) {
    EXPECT_EQ(pending.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(t.find(R"("conflicts":[{"path":"/h/conflicts/r2","id":"r2")"), std::string::npos);
  EXPECT_NE(t.find(R"("conflict":{"reason":"stale_lease","at":"2026-12-15T08:00:00Z"})"),
            std::string::npos);
}

TEST(Forms, APathThatIsNotTextFailsTheAnswer) {
  // The byte 0xFF can't occur in UTF-8. One such path makes the whole view an error, so no row is
  // dropped and no replacement character is put in.
  auto view = forms::outbox_view({{"/h/outbox/\xff", entry("r1", "abc")}}, {});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "path contains invalid UTF-8 characters");
}

TEST(Forms, StatusRowsEndWithTheReturnCounts) {
  local::StatusRow row;
  row.uuid = "abc";
  row.reg = "N650X";
  // The two numbers beside the row become pending_outbox 2 and local_conflicts 1, after the row's
  // own keys. Unlike the outbox rows, a status row writes its empty platform, local and error as
  // null.
  const auto text = forms::status_rows({{row, 2, 1}});
  EXPECT_TRUE(text.starts_with(R"([{"uuid":"abc","reg":"N650X","msn":0,)")) << text;
  EXPECT_NE(text.find(R"("platform":null,"local":null,"error":null,)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("changed_since_install":false,"pending_outbox":2,"local_conflicts":1}])"))
      << text;
  EXPECT_EQ(forms::status_rows({}), "[]");
}

TEST(Args, SettingsPatchReading) {
  // A patch may be an object or an array of exactly five values in member order. Objects may omit
  // keys, and unknown keys are skipped with whatever they hold, even repeated ones. A known key
  // counts as repeated even when the second value is null. A channel is read from a plain name or
  // from an object with the name as its key and null as its value. Arrays of two and of six values
  // fail with different messages, so both are listed.
  struct Case {
    std::string args;
    std::string error;  // empty: read
  } cases[] = {
      {R"({"patch":{}})", ""},
      {R"({"patch":{"channel":null,"other":[1,{"x":2}]}})", ""},
      {R"({"patch":{"channel":{"stable":null}}})", ""},
      {R"({"patch":[null,"/x","beta",true,null]})", ""},
      {R"({})", "command settings_update missing required key patch"},
      {R"({"patch":{"skip_liveries":"yes"}})",
       "invalid args `patch` for command `settings_update`: invalid type: string \"yes\", expected "
       "a boolean"},
      {R"({"patch":{"channel":"nightly"}})",
       "invalid args `patch` for command `settings_update`: unknown variant `nightly`, expected "
       "`stable` or `beta`"},
      {R"({"patch":"x"})",
       "invalid args `patch` for command `settings_update`: invalid type: string \"x\", expected "
       "struct SettingsPatch"},
      {R"({"patch":[null,null]})",
       "invalid args `patch` for command `settings_update`: invalid length 2, expected struct "
       "SettingsPatch with 5 elements"},
      {R"({"patch":[null,null,null,null,null,null]})",
       "invalid args `patch` for command `settings_update`: invalid length 6, expected fewer "
       "elements in array"},
      // A key twice is refused, never one of its values taken.
      {R"({"patch":{"api_url":"https://a.example","api_url":"https://b.example"}})",
       "invalid args `patch` for command `settings_update`: duplicate field `api_url`"},
      {R"({"patch":{"channel":"stable","x":1,"channel":null}})",
       "invalid args `patch` for command `settings_update`: duplicate field `channel`"},
      {R"({"patch":{},"patch":{"channel":"beta"}})",
       "invalid args `patch` for command `settings_update`: duplicate field `patch`"},
      {R"({"other":{"a":1,"a":2},"patch":{"other":1,"other":2}})", ""},
  };
  for (const auto& c : cases) {
    auto got = arg<SettingsPatch>(c.args, "settings_update", "patch");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.args << " → " << got.error();
    } else {
      // This stops the test when a bad input was accepted, since there is then no error for the
      // next line to read.
      ASSERT_FALSE(got) << c.args;
      EXPECT_EQ(got.error(), c.error) << c.args;
    }
  }
  // The table shows only that an array is accepted; this shows where the values go. The second to
  // fifth values are airframes_dir, channel, setup_hidden and skip_liveries, and the closing null
  // leaves skip_liveries unset instead of false.
  auto array = arg<SettingsPatch>(R"({"patch":[null,"/x","stable",true,null]})", "s", "patch");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->airframes_dir, "/x");
  EXPECT_EQ(array->channel, app::Channel::stable);
  EXPECT_EQ(array->setup_hidden, true);
  EXPECT_EQ(array->skip_liveries, std::nullopt);
}

TEST(Args, PublishInputAndPlainArguments) {
  // An array must supply all four values, so three are refused, while the object further down
  // gives two keys and is read.
  auto three = arg<PublishInput>(R"({"input":["a","b","c"]})", "publish", "input");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error(),
            "invalid args `input` for command `publish`: invalid length 3, expected struct "
            "PublishInput with 4 elements");
  auto twice = arg<PublishInput>(R"({"input":{"name":"Ice","name":"Fire"}})", "publish", "input");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "invalid args `input` for command `publish`: duplicate field `name`");
  // A null visibility reads as not given, so callers can't tell it from a missing key.
  auto named = arg<PublishInput>(R"({"input":{"name":"Ice","visibility":null}})", "publish", "input");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Ice");
  EXPECT_FALSE(named->visibility);

  // A negative number is refused for an unsigned argument instead of wrapping to a huge count.
  // Only the start of the message is checked, which leaves the kind of mismatch it names open.
  auto negative = arg<std::uint64_t>(R"({"lines":-5})", "logs_tail", "lines");
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().starts_with("invalid args `lines` for command `logs_tail`: invalid "))
      << negative.error();
}

}  // namespace
}  // namespace tdw
