/*
 * Turns a FlowError into the sentence shown to the user and into a short fixed name. Both start
 * from the variant the error holds: message() visits it with Sentence, which has one overload per
 * alternative, and name() uses its index in a table. Errors that wrap another layer's error let
 * that layer's formatter write the cause. The decimal formatter at the end also serves the flows'
 * log texts.
 */
#include "tdw/flow/errors.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "tdw/utf8.hpp"

namespace tdw::flow {
namespace {

std::string shown(const std::filesystem::path& path) { return utf8::to_lossy(path.native()); }

// Spelled out so that a sentence reads "parked: false" and not "parked: 0".
std::string_view flag(bool value) { return value ? "true" : "false"; }

// The separator goes in front of a part once there is some text, so one part comes back unchanged
// and an empty list gives "". With ", " the parts "a" and "b" give "a, b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Indexed by the variant's index, so the rows must stand in the order of its alternatives: Api is
// 0 and UnreturnedFlight is 34. A new alternative needs its name at the same position here, and
// the array's size raised with it.
constexpr std::array<std::string_view, 35> names = {
    "Api",
    "ReadAirframe",
    "NotShared",
    "HeldByOther",
    "NotBooked",
    "NoLongerYours",
    "NotParked",
    "LimitWhileRunning",
    "LimitNeverRan",
    "SimStillRunning",
    "InstallWaitsForSim",
    "SimLost",
    "UnknownAirframe",
    "AmbiguousRegistration",
    "NoVersion",
    "NeverReturned",
    "NobodyFlying",
    "PluginTooOld",
    "PluginVersionUnknown",
    "NoLiveryFolder",
    "LiveryWaitsForSim",
    "Livery",
    "InMaintenance",
    "PluginStateUnreadable",
    "Install",
    "CountersWentBack",
    "ReturnRefused",
    "ReturnKept",
    "StateHeld",
    "UploadHeld",
    "Outbox",
    "Pack",
    "Stopped",
    "State",
    "UnreturnedFlight",
};
// Compares the sizes only. Two swapped rows, or an initializer left out at the end, still compile,
// so the order has to be checked by eye when the variant changes.
static_assert(names.size() == std::variant_size_v<FlowError::Variant>);

// The visitor behind message(). The overloads are chosen by type, so their order is free, unlike
// that of the names table; an alternative without an overload stops the build at std::visit.
struct Sentence {
  using E = FlowError;

  // The API layer's sentence is passed on whole, with no airframe added.
  std::string operator()(const E::Api& e) const { return api::format_error(e.error); }
  std::string operator()(const E::ReadAirframe& e) const {
    return fmt::format("cannot read the airframe {} ({}): {}", e.reg, e.hs_uuid,
                       metadata::fmt_metadata_error(e.error));
  }
  std::string operator()(const E::NotShared& e) const {
    return fmt::format(
        "{} is not shared on the platform; share it first or ask the owner for access", e.airframe);
  }
  // The placeholders are filled by position. Swapping two arguments of the same kind, such as the
  // holder and the time, would still compile and only garble the sentence.
  std::string operator()(const E::HeldByOther& e) const {
    return fmt::format("{} is with {} until {}", e.airframe, e.holder, e.until);
  }
  std::string operator()(const E::NotBooked& e) const {
    return fmt::format("{} is not yours on this PC; book it first", e.airframe);
  }
  std::string operator()(const E::NoLongerYours& e) const {
    return fmt::format("{} is no longer yours ({}); this PC forgot it", e.airframe, e.reason);
  }
  // Both flags are shown because either can be the reason: "on ground: true, parked: false" tells
  // the pilot that landing was not enough.
  std::string operator()(const E::NotParked& e) const {
    return fmt::format(
        "{} is not parked (on ground: {}, parked: {}); park it and shut down before returning it",
        e.airframe, flag(e.on_ground), flag(e.parked));
  }
  std::string operator()(const E::LimitWhileRunning& e) const {
    return fmt::format(
        "the session on {} ran past its limit while the simulator is still running; the "
        "aircraft was not returned",
        e.airframe);
  }
  std::string operator()(const E::LimitNeverRan& e) const {
    return fmt::format(
        "the session on {} ran past its limit without the simulator ever running; the booking "
        "was cancelled",
        e.airframe);
  }
  std::string operator()(const E::SimStillRunning& e) const {
    return fmt::format(
        "X-Plane is running; the files of {} are final only after it is closed (use `tdw fly`, "
        "which waits)",
        e.airframe);
  }
  std::string operator()(const E::InstallWaitsForSim& e) const {
    return fmt::format(
        "X-Plane is running: {} is yours, but entry {} is installed only once X-Plane is closed "
        "(or another aircraft is loaded); close it and book the aircraft again",
        e.airframe, e.seq);
  }
  std::string operator()(const E::SimLost& e) const {
    return fmt::format(
        "the simulator lost {} in flight and did not come back within {} minutes: the booking "
        "was closed and the aircraft stands as before it; nothing of the flight was written",
        e.airframe, e.minutes);
  }
  std::string operator()(const E::UnknownAirframe& e) const {
    return fmt::format("no airframe with uuid or registration {} here or on the platform", e.query);
  }
  // Lists the candidates, separated by commas, so that the user can copy one uuid and ask again.
  std::string operator()(const E::AmbiguousRegistration& e) const {
    return fmt::format("registration {} is ambiguous on the platform; use the uuid: {}", e.reg,
                       joined(e.uuids, ", "));
  }
  std::string operator()(const E::NoVersion& e) const {
    return fmt::format("{} has no version on the platform", e.airframe);
  }
  std::string operator()(const E::NeverReturned& e) const {
    return fmt::format(
        "{} has never been returned: its files are still on its owner's PC; ask the owner to "
        "return it once (Fly, or Return the aircraft), then book it",
        e.airframe);
  }
  std::string operator()(const E::NobodyFlying& e) const {
    return fmt::format("nobody has {}: no flight to watch", e.airframe);
  }
  std::string operator()(const E::PluginTooOld& e) const {
    // An absent version is worded to fit the same place in the sentence as a version would, after
    // "the plugin in X-Plane is".
    std::string found = e.found ? *e.found : std::string("older than F408 (it has no version)");
    return fmt::format(
        "the plugin in X-Plane is {}, the platform needs {} or newer: install the newest plugin; "
        "nothing of this flight would be recorded",
        found, e.needed);
  }
  std::string operator()(const E::PluginVersionUnknown& e) const {
    return fmt::format(
        "the plugin in X-Plane could not say its version ({}): try again once the simulator has "
        "settled",
        e.error);
  }
  std::string operator()(const E::NoLiveryFolder& e) const {
    return fmt::format("no livery folder named {} under {}: nothing to share", e.name,
                       shown(e.folder));
  }
  std::string operator()(const E::LiveryWaitsForSim& e) const {
    return fmt::format("the livery {} waits for X-Plane to be closed", e.name);
  }
  std::string operator()(const E::Livery& e) const {
    return fmt::format("the livery {}: {}", e.name, livery::fmt_livery_error(e.error));
  }
  std::string operator()(const E::InMaintenance& e) const {
    return fmt::format("{} is in {} for another {} s; the aircraft is not to be flown meanwhile",
                       e.airframe, e.job, e.seconds);
  }
  std::string operator()(const E::PluginStateUnreadable& e) const {
    return fmt::format(
        "X-Plane runs but the companion cannot read {}'s state through the plugin; try again in "
        "a moment",
        e.airframe);
  }
  std::string operator()(const E::Install& e) const { return e.error.message(); }
  std::string operator()(const E::CountersWentBack& e) const {
    // One clause per counter, so that the user sees every change in the error at once. A counter
    // "hours" with before 12.5 and after 12 gives "hours went from 12.5 to 12"; several are joined
    // by commas.
    std::vector<std::string> parts;
    parts.reserve(e.changes.size());
    for (const auto& c : e.changes) {
      parts.push_back(fmt::format("{} went from {} to {}", c.name, shortest_decimal(c.before),
                                  shortest_decimal(c.after)));
    }
    return fmt::format("cannot return {}: {}; the aircraft stays yours, nothing was sent",
                       e.airframe, joined(parts, ", "));
  }
  std::string operator()(const E::ReturnRefused& e) const {
    return fmt::format("cannot return {}: {} ({}); the aircraft stays yours", e.reg, e.message,
                       e.code);
  }
  // The folder is named because the packed state stays there, and a repeated return resumes from
  // it.
  std::string operator()(const E::ReturnKept& e) const {
    return fmt::format(
        "the platform could not be reached ({}); the state of {} is packed and kept in {}; "
        "return it again to resume, the aircraft stays yours",
        e.error, e.airframe, shown(e.folder));
  }
  std::string operator()(const E::StateHeld& e) const {
    return fmt::format(
        "{} is no longer yours ({}); the state was held on this PC in {}: ask the owner to "
        "accept it",
        e.airframe, e.reason, shown(e.folder));
  }
  // Differs from StateHeld in where the state waits: here the upload has a conflict id that the
  // owner or a captain can accept, and the folder is named only as the local copy.
  std::string operator()(const E::UploadHeld& e) const {
    return fmt::format(
        "{} was no longer yours ({}); the upload is held as {} for the owner or a captain to "
        "accept (local copy in {})",
        e.airframe, e.reason, e.conflict_id, shown(e.folder));
  }
  std::string operator()(const E::Outbox& e) const {
    return fmt::format("the pending returns under the companion home: {}", e.error.text);
  }
  std::string operator()(const E::Pack& e) const {
    return fmt::format("cannot pack {}: {}", e.airframe, e.error.message());
  }
  std::string operator()(const E::UnreturnedFlight& e) const {
    return fmt::format(
        "{} holds a flight of this PC that was not returned ({}); nothing was installed over it. "
        "The aircraft is booked for you: open it in X-Plane and close X-Plane parked, and that "
        "flight is returned",
        e.airframe, e.why);
  }
  std::string operator()(const E::Stopped& e) const {
    return fmt::format("the session on {} was stopped before the return; the aircraft stays yours",
                       e.airframe);
  }
  // Like Api, adds nothing of its own to the wrapped error's text.
  std::string operator()(const E::State& e) const { return state::fmt_error(e.error); }
};

}  // namespace

// Built anew on each call from the fields of the error, so nothing is cached in it.
std::string FlowError::message() const { return std::visit(Sentence{}, v_); }

// The view points at a string literal in the table and so stays valid after the error itself is
// gone.
std::string_view FlowError::name() const noexcept { return names[v_.index()]; }

std::string fmt_error(const FlowError& error) { return error.message(); }

// 2.0 gives "2", 0.1 gives "0.1" and 1e21 gives a 1 with 21 zeros. The duration texts rely on
// this: 1.5 s is written as "1.5s".
std::string shortest_decimal(double value) {
  // Handled first because to_chars has its own spelling for these, "nan" in place of "NaN". The
  // sign of a NaN is dropped.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // Fixed notation in the shortest form that reads back: no exponent, and a whole number comes
  // without ".0".
  std::array<char, 400> buf{};
  // The longest fixed forms are the tiniest values, with over 300 zeros after the point, and at
  // under 330 characters they fit the 400 of the buffer.
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  // Reached only if the buffer were too short; this form may use an exponent.
  if (ec != std::errc()) return fmt::format("{}", value);
  // to_chars writes no terminating zero, so the length comes from the end pointer.
  return std::string(buf.data(), end);
}

}  // namespace tdw::flow
