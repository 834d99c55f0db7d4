// Every sentence of the flows' error, with the values in their places.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tdw/flow/errors.hpp"

namespace {

using tdw::flow::FlowError;
namespace api = tdw::api;

// The return type is the error wrapper and the statement returns one of its alternatives, so the
// conversion is implicit. FlowError takes the result in the same way, which lets a table row hold
// a bare not_found().
api::ApiClientError not_found() {
  return api::ApiClientError::Api{404, "not_found", "no such airframe", std::nullopt};
}

// Version and both hashes are filled in, but the tests compare the flow's sentence with this
// error's own message(). The wording therefore belongs to the install module and may change there
// without touching these tests.
tdw::install::InstallError hash_mismatch() {
  tdw::install::InstallError e;
  e.kind = tdw::install::InstallError::Kind::HashMismatch;
  e.version = 7;
  e.expected = "aa";
  e.found = "bb";
  return e;
}

// The I/O kind takes its reason from an errno value, so the expected sentence is the path followed
// by the system's text for EACCES.
tdw::state::StateError unreadable_state() {
  tdw::state::StateError e;
  e.kind = tdw::state::StateError::Kind::Io;
  e.path = "/h/state.json";
  e.io = tdw::state::IoError::from_errno(EACCES);
  return e;
}

// The invalid kind carries the parser's text in json_text instead of an I/O error. The sentence
// puts the path first and that text last, after "is not valid:".
tdw::state::StateError invalid_state() {
  tdw::state::StateError e;
  e.kind = tdw::state::StateError::Kind::Invalid;
  e.path = "/h/state.json";
  e.json_text = "expected value at line 1 column 1";
  return e;
}

// Unlike the other wrapped errors, this one goes into FlowError::Livery together with the livery's
// name, so its text follows "the livery Blue: " in the finished sentence.
tdw::livery::LiveryError bad_name() {
  tdw::livery::LiveryError e;
  e.kind = tdw::livery::LiveryError::Kind::BadName;
  e.subject = "../up";
  return e;
}

// Runs each error through message(), fmt_error() and name(). A new variant needs a row here, or
// the count at the end no longer matches.
TEST(FlowErrors, EverySentence) {
  struct Case {
    // Holds the flow's wrapper, not the single alternative, so a row can start from a nested
    // struct such as NotShared or directly from an API, install, state or I/O error.
    FlowError error;
    std::string name;
    std::string text;
  };
  // The wording for EACCES is up to the platform, so it is fetched at run time rather than written
  // into the expected sentences.
  const std::string denied = tdw::os_error_text(EACCES);
  // Rows of the same variant must stand next to each other, because the loop below folds only
  // neighbouring names into one. The doubled rows show a choice in the wording: PluginTooOld
  // without a found version says "older than F408", with "1.2.0" it names that version;
  // CountersWentBack joins two counters with a comma; State has one row for an unreadable file and
  // one for an invalid one.
  const std::vector<Case> cases = {
      {not_found(), "Api", "404 (not_found): no such airframe"},
      {FlowError::ReadAirframe{
           "D-CTWA", "aa00",
           tdw::metadata::MetadataError{tdw::metadata::MetadataError::FolderMissing{"/af/aa00"}}},
       "ReadAirframe",
       "cannot read the airframe D-CTWA (aa00): airframe folder /af/aa00 is missing"},
      {FlowError::NotShared{"D-CTWA"}, "NotShared",
       "D-CTWA is not shared on the platform; share it first or ask the owner for access"},
      {FlowError::HeldByOther{"D-CTWA", "Kim", "2026-12-15T08:00:00Z"}, "HeldByOther",
       "D-CTWA is with Kim until 2026-12-15T08:00:00Z"},
      {FlowError::NotBooked{"D-CTWA"}, "NotBooked",
       "D-CTWA is not yours on this PC; book it first"},
      {FlowError::NoLongerYours{"D-CTWA", "stale_lease"}, "NoLongerYours",
       "D-CTWA is no longer yours (stale_lease); this PC forgot it"},
      {FlowError::NotParked{"D-CTWA", true, false}, "NotParked",
       "D-CTWA is not parked (on ground: true, parked: false); park it and shut down before "
       "returning it"},
      {FlowError::LimitWhileRunning{"D-CTWA"}, "LimitWhileRunning",
       "the session on D-CTWA ran past its limit while the simulator is still running; the "
       "aircraft was not returned"},
      {FlowError::LimitNeverRan{"D-CTWA"}, "LimitNeverRan",
       "the session on D-CTWA ran past its limit without the simulator ever running; the "
       "booking was cancelled"},
      {FlowError::SimStillRunning{"D-CTWA"}, "SimStillRunning",
       "X-Plane is running; the files of D-CTWA are final only after it is closed (use `tdw "
       "fly`, which waits)"},
      {FlowError::InstallWaitsForSim{"D-CTWA", 12}, "InstallWaitsForSim",
       "X-Plane is running: D-CTWA is yours, but entry 12 is installed only once X-Plane is "
       "closed (or another aircraft is loaded); close it and book the aircraft again"},
      {FlowError::SimLost{"D-CTWA", 15}, "SimLost",
       "the simulator lost D-CTWA in flight and did not come back within 15 minutes: the "
       "booking was closed and the aircraft stands as before it; nothing of the flight was "
       "written"},
      {FlowError::UnknownAirframe{"D-XXXX"}, "UnknownAirframe",
       "no airframe with uuid or registration D-XXXX here or on the platform"},
      {FlowError::AmbiguousRegistration{"D-CTWA", {"aa00", "bb00"}}, "AmbiguousRegistration",
       "registration D-CTWA is ambiguous on the platform; use the uuid: aa00, bb00"},
      {FlowError::NoVersion{"D-CTWA"}, "NoVersion", "D-CTWA has no version on the platform"},
      {FlowError::NeverReturned{"D-CTWA"}, "NeverReturned",
       "D-CTWA has never been returned: its files are still on its owner's PC; ask the owner to "
       "return it once (Fly, or Return the aircraft), then book it"},
      {FlowError::NobodyFlying{"D-CTWA"}, "NobodyFlying", "nobody has D-CTWA: no flight to watch"},
      {FlowError::PluginTooOld{"1.4.0", std::nullopt}, "PluginTooOld",
       "the plugin in X-Plane is older than F408 (it has no version), the platform needs 1.4.0 "
       "or newer: install the newest plugin; nothing of this flight would be recorded"},
      {FlowError::PluginTooOld{"1.4.0", "1.2.0"}, "PluginTooOld",
       "the plugin in X-Plane is 1.2.0, the platform needs 1.4.0 or newer: install the newest "
       "plugin; nothing of this flight would be recorded"},
      {FlowError::PluginVersionUnknown{"no answer"}, "PluginVersionUnknown",
       "the plugin in X-Plane could not say its version (no answer): try again once the "
       "simulator has settled"},
      {FlowError::NoLiveryFolder{"Blue", "/x/liveries"}, "NoLiveryFolder",
       "no livery folder named Blue under /x/liveries: nothing to share"},
      {FlowError::LiveryWaitsForSim{"Blue"}, "LiveryWaitsForSim",
       "the livery Blue waits for X-Plane to be closed"},
      {FlowError::Livery{"Blue", bad_name()}, "Livery",
       "the livery Blue: " + tdw::livery::fmt_livery_error(bad_name())},
      {FlowError::InMaintenance{"D-CTWA", "Wash exterior", 300}, "InMaintenance",
       "D-CTWA is in Wash exterior for another 300 s; the aircraft is not to be flown meanwhile"},
      {FlowError::PluginStateUnreadable{"D-CTWA"}, "PluginStateUnreadable",
       "X-Plane runs but the companion cannot read D-CTWA's state through the plugin; try again "
       "in a moment"},
      {hash_mismatch(), "Install", hash_mismatch().message()},
      {FlowError::CountersWentBack{"D-CTWA", {{"apu_hobbs_s", 1200.0, 1100.5}}}, "CountersWentBack",
       "cannot return D-CTWA: apu_hobbs_s went from 1200 to 1100.5; the aircraft stays yours, "
       "nothing was sent"},
      {FlowError::CountersWentBack{"D-CTWA",
                                   {{"apu_hobbs_s", 1200.0, 1100.5}, {"abus_uptime_s", 0.001, 0}}},
       "CountersWentBack",
       "cannot return D-CTWA: apu_hobbs_s went from 1200 to 1100.5, abus_uptime_s went from "
       "0.001 to 0; the aircraft stays yours, nothing was sent"},
      {FlowError::ReturnRefused{"D-CTWA", "not_eligible", "the airframe is in maintenance"},
       "ReturnRefused",
       "cannot return D-CTWA: the airframe is in maintenance (not_eligible); the aircraft stays "
       "yours"},
      {FlowError::ReturnKept{"D-CTWA", "/h/outbox/e1", "timed out"}, "ReturnKept",
       "the platform could not be reached (timed out); the state of D-CTWA is packed and kept "
       "in /h/outbox/e1; return it again to resume, the aircraft stays yours"},
      {FlowError::StateHeld{"D-CTWA", "superseded", "/h/conflicts/e1"}, "StateHeld",
       "D-CTWA is no longer yours (superseded); the state was held on this PC in "
       "/h/conflicts/e1: ask the owner to accept it"},
      {FlowError::UploadHeld{"D-CTWA", "stale_lease", "c-9", "/h/conflicts/e1"}, "UploadHeld",
       "D-CTWA was no longer yours (stale_lease); the upload is held as c-9 for the owner or a "
       "captain to accept (local copy in /h/conflicts/e1)"},
      {tdw::state::IoError::from_errno(EACCES), "Outbox",
       "the pending returns under the companion home: " + denied},
      {FlowError::Pack{"D-CTWA", tdw::package::PackageError::io("disk full")}, "Pack",
       "cannot pack D-CTWA: " + tdw::package::PackageError::io("disk full").message()},
      {FlowError::Stopped{"D-CTWA"}, "Stopped",
       "the session on D-CTWA was stopped before the return; the aircraft stays yours"},
      {unreadable_state(), "State", "state file /h/state.json: " + denied},
      {invalid_state(), "State",
       "state file /h/state.json is not valid: expected value at line 1 column 1"},
      {FlowError::UnreturnedFlight{"D-CTWA", "its return waits in /h/outbox/e1"},
       "UnreturnedFlight",
       "D-CTWA holds a flight of this PC that was not returned (its return waits in "
       "/h/outbox/e1); nothing was installed over it. The aircraft is booked for you: open it "
       "in X-Plane and close X-Plane parked, and that flight is returned"},
  };
  // Gathers the names in table order, one entry for each run of equal names, so that its size can
  // be held against the number of alternatives in the variant.
  std::vector<std::string> seen;
  for (const auto& c : cases) {
    // The name is streamed because a wrong sentence alone does not say which variant produced it.
    EXPECT_EQ(c.error.message(), c.text) << c.name;
    // The free function and the member must agree, so callers may use either one.
    EXPECT_EQ(tdw::flow::fmt_error(c.error), c.text);
    EXPECT_EQ(c.error.name(), c.name);
    // With two PluginTooOld rows in a row, the first adds the name and the second finds it at the
    // back and adds nothing. The empty() test has to come first, since back() on an empty vector
    // is undefined.
    if (seen.empty() || seen.back() != c.name) seen.push_back(c.name);
  }
  // Every variant has its case, in the variants' order.
  EXPECT_EQ(seen.size(), std::variant_size_v<FlowError::Variant>);
}

// Wrapped errors add no prefix of their own: the sentence equals what the wrapped module's
// formatter gives for the same error. The helpers are called again for the expected side, which
// works because they return equal errors on each call.
TEST(FlowErrors, WrappedErrorsShowTheirOwnTextAlone) {
  FlowError from_api = not_found();
  // api() gives a pointer that is null unless the flow error wraps an API error. ASSERT ends the
  // test here if the wrapped error was lost, since the comparisons below would then say little.
  ASSERT_NE(from_api.api(), nullptr);
  EXPECT_EQ(from_api.message(), api::format_error(not_found()));
  FlowError from_state = invalid_state();
  EXPECT_EQ(from_state.message(), tdw::state::fmt_error(invalid_state()));
  FlowError from_install = hash_mismatch();
  EXPECT_EQ(from_install.message(), hash_mismatch().message());
  // The counterpart of the check above: an error the flow raised itself must yield null, so
  // callers have to test the pointer before they use it.
  EXPECT_EQ(FlowError(FlowError::NotBooked{"x"}).api(), nullptr);
}

// Paths on some systems are plain bytes, so a message may have to show one that is not valid text.
// It must still come out as valid UTF-8.
TEST(FlowErrors, PathsThatAreNotUtf8AreStillShown) {
  // The byte 0xFF cannot occur anywhere in UTF-8, which makes the end of this path certain to be
  // malformed.
  FlowError kept = FlowError::ReturnKept{"D-CTWA", std::string("/h/out\xff"), "down"};
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: the one bad byte becomes one
  // such character and the rest of the path stays as it was. The semicolon after \xBD also matters
  // to the literal, because a hex escape runs on for as long as hex digits follow.
  EXPECT_EQ(kept.message(),
            "the platform could not be reached (down); the state of D-CTWA is packed and kept in "
            "/h/out\xEF\xBF\xBD; return it again to resume, the aircraft stays yours");
}

// This form is used where counters appear in a sentence, as in "from 1200 to 1100.5". Whole
// numbers lose their fraction, and very large or small ones are written out without an exponent.
TEST(FlowErrors, ShortestDecimal) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.1 has no exact binary form, yet it must print as 0.1 and not with a long tail of digits.
  // 1e21 becomes a 1 with 21 zeros, and 1.5e-7 gets six zeros after the point before the 15.
  for (const auto& c : std::vector<Case>{{1000.0, "1000"},
                                         {12.5, "12.5"},
                                         {1100.5, "1100.5"},
                                         {0.1, "0.1"},
                                         {-3.0, "-3"},
                                         {1e21, "1000000000000000000000"},
                                         {1.5e-7, "0.00000015"}}) {
    EXPECT_EQ(tdw::flow::shortest_decimal(c.value), c.text);
  }
}

}  // namespace
