// The plug-in's event spool (JSON Lines files in one folder) and the CL650's flight recorder
// folder. Both are read afresh at each call; whatever cannot be read is passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/events/spool_event.hpp"

namespace tdw::simwatch::events {

using ::tdw::events::SpoolEvent;

inline constexpr std::int64_t kEarliestT = 946684800;   // 2000-01-01T00:00:00Z
inline constexpr std::int64_t kLatestT = 4102444800;    // 2100-01-01T00:00:00Z
inline constexpr std::int64_t kFutureTolerance = 300;   // seconds ahead of this PC's clock
inline constexpr std::size_t kMaxDataBytes = 2048;
inline constexpr std::size_t kRecentEvents = 5000;
inline constexpr std::size_t kMaxFdrFiles = 9;
inline constexpr std::uintmax_t kMaxFdrBytes = 8388608;
// A spool file larger than this is passed over (the plug-in rotates its files long before).
inline constexpr std::uintmax_t kMaxSpoolBytes = 64 * 1024 * 1024;

// TDW_EVENTS_DIR when set and not empty, else <root>/Output/Tandemwing/events for an airframes
// folder <root>/Output/CL650/airframes; none for any other airframes folder.
[[nodiscard]] std::optional<std::filesystem::path> locate_spool_folder(
    const std::filesystem::path& airframes_folder);

// Every valid event with since <= t <= now + 300 s, sorted by t, then sim_t (stable). Only
// regular files no larger than kMaxSpoolBytes are read; a torn last line is skipped alone.
[[nodiscard]] std::vector<SpoolEvent> read_spool(const std::filesystem::path& folder,
                                                 std::int64_t since,
                                                 const Clock& clock = SystemClock::instance());
// read_spool cut to the newest 5000 events.
[[nodiscard]] std::vector<SpoolEvent> recent_events(const std::filesystem::path& folder,
                                                    std::int64_t since,
                                                    const Clock& clock = SystemClock::instance());
// Whether a folder entry of that name is a spool file: its extension (after the last dot, one
// that starts the name does not count) is exactly "jsonl".
[[nodiscard]] bool is_spool_file_name(std::string_view name);
// One line of a spool file (a CR before its end and white space around it dropped) as an event:
// a JSON object with the event's fields, or none.
[[nodiscard]] std::optional<SpoolEvent> parse_spool_line(std::string_view line);

// The first rule the event breaks, or none.
[[nodiscard]] std::optional<std::string_view> validate_event(const SpoolEvent& event);

// <X-Plane>/Output/CL650/FDR for a folder two levels below <X-Plane>/Output.
[[nodiscard]] std::filesystem::path locate_fdr_folder(const std::filesystem::path& folder);
// The recorder files modified at or after `since`: at most the 9 newest, oldest first.
[[nodiscard]] std::vector<std::filesystem::path> list_fdr_files(
    const std::filesystem::path& folder, std::int64_t since);

}  // namespace tdw::simwatch::events
