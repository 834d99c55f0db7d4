/*
 * Maps maintenance jobs between codes, platform keys and labels, and shows a job's progress in the
 * simulator. cleaning_jobs turns new wash and cabin events of the spool folder into job codes,
 * while job_in_progress reads a running job from the stored state. show_countdown and
 * finish_countdown then write the note and the seconds left. They share a MaintenanceCountdown
 * that remembers what was last written without an error, so equal values are not sent twice and a
 * failed write is tried again at the next call.
 */
#include "tdw/flow/maintenance.hpp"

#include <algorithm>
#include <system_error>

#include <unicode/unistr.h>

#include "tdw/api/condition.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/simwatch/datarefs.hpp"
#include "tdw/simwatch/spool.hpp"

namespace tdw::flow {

namespace webapi = simwatch::webapi;
using namespace std::chrono_literals;

namespace {

// Indexed by the action code, in the same order as api::maintenance_jobs; a job added there needs
// its label at the same position here. With too few labels the rest would be empty without a
// compile error.
constexpr std::array<std::string_view, kMaintenanceActions> kLabels = {
    "exterior wash",
    "windshield cleaning",
    "cabin cleaning",
    "cockpit wipe",
    "cockpit detailing",
    "tyre change",
    "brake change",
    "gear inspection",
    "engine 1 inspection",
    "engine 2 inspection",
    "battery service",
    "airframe check",
    "hydraulic system repair",
    "electrical repair",
    "pneumatic and pressurisation repair",
    "fuel system repair",
    "ice protection repair",
    "flight control repair",
    "oxygen service",
    "fire protection repair",
    "avionics repair",
    "APU repair",
    "oil replenishment",
    "ADG restow",
    "landing gear overhaul",
    "engine 1 shop visit",
    "engine 2 shop visit",
};
// Compares the lengths only, not the order. It also keeps the lookup in action_key within the
// array.
static_assert(api::maintenance_jobs.size() == kMaintenanceActions);

constexpr std::string_view kSecondsLeft = "tandemwing/maintenance/seconds_left";

// The first character in upper case: ASCII by clearing its case bit, anything else by the full
// Unicode mapping (which may give more than one character).
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) {
    std::string out(text);
    // For example 'w' is 0x77, and without the bit 0x20 it is 0x57, 'W'.
    if (first >= 'a' && first <= 'z') out[0] = static_cast<char>(first & ~0x20);
    return out;
  }
  // The first byte of a UTF-8 character tells its length: 0xC3 starts one of two bytes. The limit
  // on the next line keeps a text that is cut off inside the character from being read past its
  // end.
  std::size_t length = (first >= 0xF0) ? 4 : (first >= 0xE0) ? 3 : (first >= 0xC0) ? 2 : 1;
  length = std::min(length, text.size());
  auto head = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(length)));
  std::string out;
  // The upper case can be longer than the original, as "ß" becomes "SS", so the result is built
  // anew and the rest of the text appended.
  head.toUpper().toUTF8String(out);
  out.append(text.substr(length));
  return out;
}

}  // namespace

// A code out of range gives an empty text instead of a read past the table.
std::string_view action_key(MaintenanceAction code) noexcept {
  return code < kMaintenanceActions ? api::maintenance_jobs[code] : std::string_view();
}

std::string_view action_label(MaintenanceAction code) noexcept {
  return code < kMaintenanceActions ? kLabels[code] : std::string_view();
}

std::optional<MaintenanceAction> action_of_key(std::string_view key) noexcept {
  auto it = std::find(api::maintenance_jobs.begin(), api::maintenance_jobs.end(), key);
  if (it == api::maintenance_jobs.end()) return std::nullopt;
  return static_cast<MaintenanceAction>(it - api::maintenance_jobs.begin());
}

std::string label_of_key(std::string_view key) {
  // A key without a code here is shown as it is, so a job this table does not know still gets a
  // name.
  if (auto code = action_of_key(key)) return std::string(action_label(*code));
  return std::string(key);
}

// Adds up the sizes of the .jsonl files directly in the folder, as a cheap sign that events were
// appended. A folder that cannot be opened counts as 0, and one that fails midway gives the sum so
// far.
std::uint64_t spool_size(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // "a.jsonl" counts; ".jsonl", with nothing before the dot, and "a.jsonl.tmp" do not.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(it->path(), size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

std::vector<MaintenanceAction> cleaning_jobs(MaintenanceCountdown& countdown,
                                             const std::filesystem::path& folder,
                                             const Clock& clock) {
  const std::uint64_t size = spool_size(folder);
  // The same total as last time is taken to mean no new events, which saves reading them.
  if (countdown.spool_size == size) return {};
  // The size was measured before the events are read, so a line appended in between changes the
  // total at the next call and is picked up then.
  countdown.spool_size = size;
  std::vector<MaintenanceAction> jobs;
  for (const auto& event : simwatch::events::recent_events(folder, countdown.since, clock)) {
    MaintenanceAction code = 0;
    if (event.type == "wash") {
      code = 0;
    } else if (event.type == "clean_cabin") {
      code = 2;
    } else {
      continue;
    }
    // Each reading gives the earlier events since `since` again, so time and type together decide
    // whether one is new. Two events of the same type and time count as one.
    if (countdown.seen.emplace(event.t, event.type).second) jobs.push_back(code);
  }
  return jobs;
}

std::optional<JobInProgress> job_in_progress(const state::LocalState& state,
                                             std::string_view hs_uuid, const Clock& clock) {
  auto it = state.airframes.find(std::string(hs_uuid));
  if (it == state.airframes.end() || !it->second.condition || !it->second.condition->in_progress) {
    return std::nullopt;
  }
  const auto& job = *it->second.condition->in_progress;
  auto seconds = seconds_until(job.completes_at, clock);
  if (!seconds) return std::nullopt;
  return JobInProgress{label_of_key(job.action), *seconds};
}

// "exterior wash" gives "Exterior wash under way", or "Exterior wash done".
std::string status_line(std::string_view label, bool done) {
  return upper_first(label) + (done ? " done" : " under way");
}

void set_maintenance_note(MaintenanceCountdown& countdown, const simwatch::SimProbe& probe,
                          std::string_view text) {
  if (text == countdown.note) return;
  const auto* api = probe.webapi();
  if (api == nullptr) return;
  // Remembered only after a write without an error; otherwise the next call with the same text
  // tries again.
  if (webapi::write_maintenance_note(*api, text)) countdown.note = std::string(text);
}

void show_countdown(MaintenanceCountdown& countdown, const simwatch::SimProbe& probe,
                    std::string_view label, std::int64_t seconds) {
  // A job under way cancels the clearing that an earlier finished one had scheduled.
  countdown.clear_at.reset();
  set_maintenance_note(countdown, probe, status_line(label, false));
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  const auto* api = probe.webapi();
  // Calls within the same second change nothing, so no request is made for them.
  if (s == countdown.last_seconds || api == nullptr) return;
  if (webapi::write_dataref(*api, kSecondsLeft, json::Value(webapi::clamp_i32(s)))) {
    countdown.last_seconds = s;
  }
}

Clock::Steady finish_countdown(MaintenanceCountdown& countdown, const simwatch::SimProbe& probe,
                               std::string_view label, const Clock& clock) {
  set_maintenance_note(countdown, probe, status_line(label, true));
  const auto* api = probe.webapi();
  if (countdown.last_seconds != 0 && api != nullptr) {
    if (webapi::write_dataref(*api, kSecondsLeft, json::Value(0))) countdown.last_seconds = 0;
  }
  // Set even when the writes above failed or no simulator was reachable. The steady clock keeps
  // the 30 seconds right when the PC's time is changed.
  countdown.clear_at = clock.steady_now() + 30s;
  return *countdown.clear_at;
}

}  // namespace tdw::flow
