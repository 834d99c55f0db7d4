// Maintenance jobs around a fly session: the 27 jobs with their keys and labels, cleaning done
// inside X-Plane found in the plug-in's spool ("wash" and "clean_cabin" events), the job an
// airframe's condition shows in progress, and the countdown the plug-in shows while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// A job's code: its place in the list of the 27 jobs (0 to 26).
using MaintenanceAction = std::uint8_t;
inline constexpr std::size_t kMaintenanceActions = 27;

// The key the platform knows the job by ("wash_exterior"), and the label the user reads
// ("exterior wash"); empty for a code outside the list.
[[nodiscard]] std::string_view action_key(MaintenanceAction code) noexcept;
[[nodiscard]] std::string_view action_label(MaintenanceAction code) noexcept;
// The code of a key (byte for byte), none for a key outside the list.
[[nodiscard]] std::optional<MaintenanceAction> action_of_key(std::string_view key) noexcept;
// The label of a key, or the key itself when it is none of the 27.
[[nodiscard]] std::string label_of_key(std::string_view key);

// A fly session's memory of cleaning events and of what the plug-in shows.
struct MaintenanceCountdown {
  std::optional<std::uint64_t> spool_size;              // at the last look for cleaning events
  std::set<std::pair<std::int64_t, std::string>> seen;  // (t, type) already turned into jobs
  std::int64_t since = 0;                               // the session's start, epoch seconds
  std::string note;                                     // the note last written
  std::optional<Clock::Steady> clear_at;                // when the "done" note goes
  std::int64_t last_seconds = -1;                       // the countdown last written
};

// The total size of the folder's spool files ("*.jsonl").
[[nodiscard]] std::uint64_t spool_size(const std::filesystem::path& folder);

// The codes of the cleaning jobs new since the last look, in event order; the spool is read only
// when its size changed.
[[nodiscard]] std::vector<MaintenanceAction> cleaning_jobs(MaintenanceCountdown& countdown,
                                                           const std::filesystem::path& folder,
                                                           const Clock& clock);

struct JobInProgress {
  std::string label;
  std::int64_t seconds_left = 0;  // 0 or below once its end has passed
};
// The job the airframe's condition shows in progress, or none.
[[nodiscard]] std::optional<JobInProgress> job_in_progress(const state::LocalState& state,
                                                           std::string_view hs_uuid,
                                                           const Clock& clock);

// "Exterior wash under way", "Exterior wash done".
[[nodiscard]] std::string status_line(std::string_view label, bool done);

// Writes the plug-in's maintenance note unless it is the one last written.
void set_maintenance_note(MaintenanceCountdown& countdown, const simwatch::SimProbe& probe,
                          std::string_view text);
// A running job: its note and the seconds left (written when they change).
void show_countdown(MaintenanceCountdown& countdown, const simwatch::SimProbe& probe,
                    std::string_view label, std::int64_t seconds);
// A finished job: the "done" note and 0 s; answers when the note is to be cleared (30 s later).
Clock::Steady finish_countdown(MaintenanceCountdown& countdown, const simwatch::SimProbe& probe,
                               std::string_view label, const Clock& clock);

}  // namespace tdw::flow
