// The flows' events: their text forms for the log (never with the lease token) and their JSON
// forms for the pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tdw/flow/events.hpp"

namespace {

namespace flow = tdw::flow;
using flow::CheckinEvent;
using flow::SessionEvent;
using flow::WatchEvent;
using namespace std::chrono_literals;

// The namespace is spelled out in the call, so the overload for E is chosen among the flow's own
// json_write functions. Compact style puts no spaces between tokens, which lets the tests compare
// whole strings.
template <class E>
std::string json_of(const E& e) {
  tdw::json::Writer w(tdw::json::Style::compact);
  flow::json_write(w, e);
  return w.take();
}

// Leaves last_saved_utc, on_gnd, parked, bytes, sha256 and counters untouched, so the expected
// strings also fix their defaults. The text shows the three unset optionals as None, while the
// JSON leaves their keys out.
tdw::api::VersionSummary version7() {
  tdw::api::VersionSummary v;
  v.id = "v-7";
  v.seq = 7;
  v.kind = "commit";
  v.cl650_version = "1.8.2";
  v.created_at = "2026-12-15T05:00:00Z";
  return v;
}

// A long value found in no other field of the table, so if its digits turn up in a text they can
// only come from the token. It does not fit in 32 bits, so a narrowed token would also show in the
// JSON.
constexpr std::int64_t secret_token = 9182736450123;

// Checks three outputs of each event. The record name is the same word as the JSON "type", and the
// text is the variant's name with its fields in braces.
TEST(FlowEvents, SessionEventsTextAndJson) {
  struct Case {
    SessionEvent event;
    const char* record;
    const char* text;
    const char* json;
  };
  // The lease rows hold the token in the JSON but not in the text. Events without fields have no
  // "data" key at all. An unset cockpit name is kept as null rather than dropped, and a check-in
  // event is nested whole, with its own type and data inside the outer data. The rows with -3 and
  // -1 show that sequence and role are signed. Rows of one variant must be neighbours for the
  // count below.
  const std::vector<Case> cases = {
      {{SessionEvent::LeaseAcquired{secret_token, "2026-12-15T08:00:00Z"}},
       "lease_acquired",
       R"(LeaseAcquired { expires_at: "2026-12-15T08:00:00Z" })",
       R"({"type":"lease_acquired","data":{"token":9182736450123,"expires_at":"2026-12-15T08:00:00Z"}})"},
      {{SessionEvent::LeaseReused{secret_token}},
       "lease_reused",
       "LeaseReused",
       R"({"type":"lease_reused","data":{"token":9182736450123}})"},
      {{SessionEvent::Heartbeat{"2026-12-15T08:05:00Z"}},
       "heartbeat",
       R"(Heartbeat { expires_at: "2026-12-15T08:05:00Z" })",
       R"({"type":"heartbeat","data":{"expires_at":"2026-12-15T08:05:00Z"}})"},
      {{SessionEvent::Offline{"", "cannot reach the API"}},
       "offline",
       R"(Offline { expires_at: "", error: "cannot reach the API" })",
       R"({"type":"offline","data":{"expires_at":"","error":"cannot reach the API"}})"},
      {{SessionEvent::WaitingForSim{}},
       "waiting_for_sim",
       "WaitingForSim",
       R"({"type":"waiting_for_sim"})"},
      {{SessionEvent::SimRunning{}}, "sim_running", "SimRunning", R"({"type":"sim_running"})"},
      {{SessionEvent::SimClosed{}}, "sim_closed", "SimClosed", R"({"type":"sim_closed"})"},
      {{SessionEvent::SimLostInFlight{14}},
       "sim_lost_in_flight",
       "SimLostInFlight { minutes_left: 14 }",
       R"({"type":"sim_lost_in_flight","data":{"minutes_left":14}})"},
      {{SessionEvent::SimBack{}}, "sim_back", "SimBack", R"({"type":"sim_back"})"},
      {{SessionEvent::WaitingQuiet{9}},
       "waiting_quiet",
       "WaitingQuiet { seconds_left: 9 }",
       R"({"type":"waiting_quiet","data":{"seconds_left":9}})"},
      {{SessionEvent::SpoolAttached{120}},
       "spool_attached",
       "SpoolAttached { events: 120 }",
       R"({"type":"spool_attached","data":{"events":120}})"},
      {{SessionEvent::TrackAttached{3600}},
       "track_attached",
       "TrackAttached { samples: 3600 }",
       R"({"type":"track_attached","data":{"samples":3600}})"},
      {{SessionEvent::CheckingIn{}}, "checking_in", "CheckingIn", R"({"type":"checking_in"})"},
      {{SessionEvent::Checkin{{CheckinEvent::Packed{3, 1024}}}},
       "checkin",
       "Checkin(Packed { files: 3, bytes: 1024 })",
       R"({"type":"checkin","data":{"type":"packed","data":{"files":3,"bytes":1024}}})"},
      {{SessionEvent::Plugin{true}},
       "plugin",
       "Plugin { linked: true }",
       R"({"type":"plugin","data":{"linked":true}})"},
      {{SessionEvent::PluginBehind{"1.2.0", "1.4.0"}},
       "plugin_behind",
       R"(PluginBehind { found: "1.2.0", latest: "1.4.0" })",
       R"({"type":"plugin_behind","data":{"found":"1.2.0","latest":"1.4.0"}})"},
      {{SessionEvent::MaintenanceStarted{"wash_exterior", ""}},
       "maintenance_started",
       R"(MaintenanceStarted { action: "wash_exterior", completes_at: "" })",
       R"({"type":"maintenance_started","data":{"action":"wash_exterior","completes_at":""}})"},
      {{SessionEvent::MaintenanceDone{"Wash exterior"}},
       "maintenance_done",
       R"(MaintenanceDone { action: "Wash exterior" })",
       R"({"type":"maintenance_done","data":{"action":"Wash exterior"}})"},
      {{SessionEvent::FaultsApplied{2, 1, 0}},
       "faults_applied",
       "FaultsApplied { set: 2, clear: 1, services: 0 }",
       R"({"type":"faults_applied","data":{"set":2,"clear":1,"services":0}})"},
      {{SessionEvent::LivePublished{-3}},
       "live_published",
       "LivePublished { seq: -3 }",
       R"({"type":"live_published","data":{"seq":-3}})"},
      {{SessionEvent::LiveRefused{"say \"no\""}},
       "live_refused",
       R"(LiveRefused { error: "say \"no\"" })",
       R"({"type":"live_refused","data":{"error":"say \"no\""}})"},
      {{SessionEvent::CockpitShared{std::nullopt}},
       "cockpit_shared",
       "CockpitShared { name: None }",
       R"({"type":"cockpit_shared","data":{"name":null}})"},
      {{SessionEvent::CockpitShared{"kim"}},
       "cockpit_shared",
       R"(CockpitShared { name: Some("kim") })",
       R"({"type":"cockpit_shared","data":{"name":"kim"}})"},
      {{SessionEvent::Crew{true, -1, 2}},
       "crew",
       "Crew { guest: true, role: -1, pilot_seat: 2 }",
       R"({"type":"crew","data":{"guest":true,"role":-1,"pilot_seat":2}})"},
      {{SessionEvent::MaintenanceRefused{"oil", "the service was not done"}},
       "maintenance_refused",
       R"(MaintenanceRefused { action: "oil", error: "the service was not done" })",
       R"({"type":"maintenance_refused","data":{"action":"oil","error":"the service was not done"}})"},
  };
  // Counts the runs of equal record names, not the rows, since a variant may have several rows.
  std::size_t variants = 0;
  // Starts empty, which equals no record name, so the first row is counted.
  std::string last;
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.record_name(), c.record);
    EXPECT_EQ(c.event.text(), c.text);
    EXPECT_EQ(json_of(c.event), c.json);
    // The token authorises the lease: it never reaches the log.
    EXPECT_EQ(c.event.text().find(std::to_string(secret_token)), std::string::npos) << c.text;
    // last is a std::string, so this compares characters and not pointers. The two cockpit_shared
    // rows raise the count once: the second one finds its own name in last.
    if (last != c.record) ++variants;
    last = c.record;
  }
  // Fails once a variant is added without a row, which would leave the token check above blind to
  // it.
  EXPECT_EQ(variants, std::variant_size_v<SessionEvent::Variant>);
}

// Covers the shapes that differ from a plain list of fields. Warning holds a single unnamed value,
// so its text uses parentheses and its JSON "data" is the bare string instead of an object.
TEST(FlowEvents, CheckinEventsTextAndJson) {
  struct Case {
    CheckinEvent event;
    const char* text;
    const char* json;
  };
  // The wait of 2500 ms shows the two forms of a duration: the text says 2.5s, the JSON splits it
  // into 2 whole seconds and the remaining 500000000 nanoseconds.
  const std::vector<Case> cases = {
      {{CheckinEvent::Resuming{"/h/outbox/e1", true}},
       R"(Resuming { path: "/h/outbox/e1", uploaded: true })",
       R"({"type":"resuming","data":{"path":"/h/outbox/e1","uploaded":true}})"},
      {{CheckinEvent::StaleEntryKept{"/h/conflicts/e0"}},
       R"(StaleEntryKept { path: "/h/conflicts/e0" })",
       R"({"type":"stale_entry_kept","data":{"path":"/h/conflicts/e0"}})"},
      {{CheckinEvent::EntryReplaced{"/h/conflicts/e2"}},
       R"(EntryReplaced { path: "/h/conflicts/e2" })",
       R"({"type":"entry_replaced","data":{"path":"/h/conflicts/e2"}})"},
      {{CheckinEvent::Warning{"fdr-1.csv left out"}},
       R"(Warning("fdr-1.csv left out"))",
       R"({"type":"warning","data":"fdr-1.csv left out"})"},
      {{CheckinEvent::Packed{12, 4096}},
       "Packed { files: 12, bytes: 4096 }",
       R"({"type":"packed","data":{"files":12,"bytes":4096}})"},
      {{CheckinEvent::Uploading{4096, 2}},
       "Uploading { bytes: 4096, attempt: 2 }",
       R"({"type":"uploading","data":{"bytes":4096,"attempt":2}})"},
      {{CheckinEvent::Uploaded{}}, "Uploaded", R"({"type":"uploaded"})"},
      {{CheckinEvent::Retrying{"503", 2500ms}},
       R"(Retrying { error: "503", wait: 2.5s })",
       R"({"type":"retrying","data":{"error":"503","wait":{"secs":2,"nanos":500000000}}})"},
      {{CheckinEvent::Committing{}}, "Committing", R"({"type":"committing"})"},
  };
  // Here each variant has exactly one row, so the plain sizes can be compared. ASSERT stops the
  // test before the loop when a row is missing.
  ASSERT_EQ(cases.size(), std::variant_size_v<CheckinEvent::Variant>);
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.text(), c.text);
    EXPECT_EQ(json_of(c.event), c.json);
  }
}

// Watch events can wrap an install or livery outcome. The text then nests the outcome in
// parentheses. In the JSON the outcome becomes the "data" object, tagged with "action" where the
// events use "type".
TEST(FlowEvents, WatchEventsTextAndJson) {
  struct Case {
    WatchEvent event;
    const char* text;
    const char* json;
  };
  // The Live row fixes how reals are written: a cabin_dirt of 1 reads "1" in the text but 1.0 in
  // the JSON, so that it stays a real for the reader. The Install row spells out the version in
  // full, in both forms, which the outcome test below relies on when it checks only the two ends
  // of its JSON.
  const std::vector<Case> cases = {
      {{WatchEvent::Holder{"kim", "Kim", "2026-12-15T08:00:00Z"}},
       R"(Holder { handle: "kim", name: "Kim", expires_at: "2026-12-15T08:00:00Z" })",
       R"({"type":"holder","data":{"handle":"kim","name":"Kim","expires_at":"2026-12-15T08:00:00Z"}})"},
      {{WatchEvent::Install{
           {flow::InstallOutcome::AlreadyInstalled{version7(), "/af/aa00", false}}}},
       R"(Install(AlreadyInstalled { version: VersionSummary { id: "v-7", seq: 7, kind: "commit", cl650_version: "1.8.2", last_saved_utc: 0, on_gnd: false, parked: false, created_at: "2026-12-15T05:00:00Z", bytes: None, sha256: None, counters: None }, folder: "/af/aa00", last_used: false }))",
       R"({"type":"install","data":{"action":"already_installed","version":{"id":"v-7","seq":7,"kind":"commit","cl650_version":"1.8.2","last_saved_utc":0,"on_gnd":false,"parked":false,"created_at":"2026-12-15T05:00:00Z"},"folder":"/af/aa00","last_used":false}})"},
      {{WatchEvent::Livery{{flow::LiveryOutcome::Installed{"Blue", 3, 900}}}},
       R"(Livery(Installed { name: "Blue", files: 3, bytes: 900 }))",
       R"({"type":"livery","data":{"action":"installed","name":"Blue","files":3,"bytes":900}})"},
      {{WatchEvent::Live{4, 0.25, 1}},
       "Live { seq: 4, windshield_bugs: 0.25, cabin_dirt: 1 }",
       R"({"type":"live","data":{"seq":4,"windshield_bugs":0.25,"cabin_dirt":1.0}})"},
      {{WatchEvent::Waiting{}}, "Waiting", R"({"type":"waiting"})"},
      {{WatchEvent::Plugin{false}},
       "Plugin { linked: false }",
       R"({"type":"plugin","data":{"linked":false}})"},
      {{WatchEvent::PluginBehind{"1.2.0", "1.4.0"}},
       R"(PluginBehind { found: "1.2.0", latest: "1.4.0" })",
       R"({"type":"plugin_behind","data":{"found":"1.2.0","latest":"1.4.0"}})"},
      {{WatchEvent::Crew{false, 1, 0}},
       "Crew { guest: false, role: 1, pilot_seat: 0 }",
       R"({"type":"crew","data":{"guest":false,"role":1,"pilot_seat":0}})"},
  };
  // One row for each variant is required here as well, so a second row for a variant would break
  // this check, unlike in the session table.
  ASSERT_EQ(cases.size(), std::variant_size_v<WatchEvent::Variant>);
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.text(), c.text);
    EXPECT_EQ(json_of(c.event), c.json);
  }
}

// Looks at the outcomes on their own, outside an event, and at the optional parts: which keys
// vanish when unset, which become null, and what the text shows for them.
TEST(FlowEvents, OutcomesJson) {
  // The values are given by position. After the folder come replaced, files, registry_index and
  // last_used, then the backup folder and the leftover, which is unset at first.
  flow::InstallOutcome installed{flow::InstallOutcome::Installed{
      version7(), "/af/aa00", true, 40, 2, true, "/h/backups/b1", std::nullopt}};
  std::string j = json_of(installed);
  EXPECT_TRUE(j.starts_with(R"({"action":"installed","version":{"id":"v-7")")) << j;
  // The closing brace right after the backup proves that an unset leftover writes no key, not even
  // null.
  EXPECT_TRUE(j.ends_with(
      R"("folder":"/af/aa00","replaced":true,"files":40,"registry_index":2,"last_used":true,"backup":"/h/backups/b1"})"))
      << j;
  // Changes the outcome in place through its variant member. std::get throws if another
  // alternative is held, so the type named here must match the one built above.
  std::get<flow::InstallOutcome::Installed>(installed.v).leftover = "/af/.tdw-tmp-old-aa00";
  // Once set, the leftover is the last key of the object.
  EXPECT_TRUE(json_of(installed).ends_with(R"("leftover":"/af/.tdw-tmp-old-aa00"})"));
  EXPECT_EQ(json_of(flow::InstallOutcome{flow::InstallOutcome::LeaseOnly{}}),
            R"({"action":"lease_only"})");
  const flow::InstallOutcome numbers{flow::InstallOutcome::MetadataOnly{version7(), true}};
  j = json_of(numbers);
  EXPECT_TRUE(j.starts_with(R"({"action":"metadata_only","version":{"id":"v-7")")) << j;
  // The first brace closes the version object, so last_used is shown to belong to the outcome and
  // not to the version.
  EXPECT_TRUE(j.ends_with(R"(},"last_used":true})")) << j;
  // The version as its whole record, optional fields as None or Some, the counters as their JSON.
  EXPECT_EQ(
      numbers.text(),
      R"(MetadataOnly { version: VersionSummary { id: "v-7", seq: 7, kind: "commit", cl650_version: "1.8.2", last_saved_utc: 0, on_gnd: false, parked: false, created_at: "2026-12-15T05:00:00Z", bytes: None, sha256: None, counters: None }, last_used: true })");
  // Fills the three optionals that version7() leaves unset, to see their Some forms.
  auto counted = version7();
  counted.bytes = 900;
  counted.sha256 = "ab12";
  counted.counters = tdw::json::parse(R"({"cycles":3})").value();
  // last_used is true on purpose: the text expected below has to leave it out whatever its value.
  const flow::InstallOutcome here{
      flow::InstallOutcome::AlreadyInstalled{counted, "/af/aa00", true}};
  // booked_text() ends after the folder, while text() for the same alternative goes on with
  // last_used, as the Install row of the watch test shows. The counters appear as raw JSON inside
  // Some(), without quotes around them, but the hash is quoted like any other string.
  EXPECT_EQ(here.booked_text(),
            R"(AlreadyInstalled { version: VersionSummary { id: "v-7", seq: 7, kind: "commit", )"
            R"(cl650_version: "1.8.2", last_saved_utc: 0, on_gnd: false, parked: false, )"
            R"(created_at: "2026-12-15T05:00:00Z", bytes: Some(900), sha256: Some("ab12"), )"
            R"(counters: Some({"cycles":3}) }, folder: "/af/aa00" })");

  struct Case {
    flow::LiveryOutcome outcome;
    const char* json;
  };
  // The unset name of a failed livery is written as null, so the key is present either way; this
  // differs from the leftover of an installed aircraft, whose key disappears.
  for (const auto& c : std::vector<Case>{
           {{flow::LiveryOutcome::None{}}, R"({"action":"none"})"},
           {{flow::LiveryOutcome::Present{"Blue"}}, R"({"action":"present","name":"Blue"})"},
           {{flow::LiveryOutcome::LeftOut{"Blue"}}, R"({"action":"left_out","name":"Blue"})"},
           {{flow::LiveryOutcome::Blocked{"Blue"}}, R"({"action":"blocked","name":"Blue"})"},
           {{flow::LiveryOutcome::Failed{std::nullopt, "down"}},
            R"({"action":"failed","name":null,"error":"down"})"},
       }) {
    EXPECT_EQ(json_of(c.outcome), c.json);
  }
}

}  // namespace
