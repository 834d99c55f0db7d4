// Flight tracks, trails and the latest position, built from the spool's "sample" events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/events/position.hpp"
#include "tdw/events/track.hpp"
#include "tdw/json.hpp"

namespace tdw::simwatch::events {

using ::tdw::events::Track;

// The trail's points and the latest position are the records that the live publication sends.
using ::tdw::events::LivePosition;
using ::tdw::events::TrailPoint;

inline constexpr std::size_t kMaxTrackRows = 36000;

[[nodiscard]] Track build_track(const std::filesystem::path& folder, std::int64_t since,
                                const Clock& clock = SystemClock::instance());
[[nodiscard]] std::vector<TrailPoint> latest_trail(const std::filesystem::path& folder,
                                                   std::int64_t since, std::size_t count,
                                                   const Clock& clock = SystemClock::instance());
[[nodiscard]] std::optional<LivePosition> latest_position(
    const std::filesystem::path& folder, std::int64_t since,
    const Clock& clock = SystemClock::instance());

// Appends one sample as a row; false (nothing appended) unless `data` is an object with numbers
// under "lat" and "lon".
bool push_sample(Track& track, std::int64_t t, const json::Value& data, double sim_t);
// Keeps the newest `n` rows of every column.
void keep_last_samples(Track& track, std::size_t n);
[[nodiscard]] std::size_t track_rows(const Track& track);

}  // namespace tdw::simwatch::events
