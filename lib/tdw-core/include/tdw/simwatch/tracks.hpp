// Flight tracks, trails and the latest position, built from the spool's "sample" events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/events/track.hpp"
#include "tdw/json.hpp"

namespace tdw::simwatch::events {

using ::tdw::events::Track;

// One point of a live update's trail.
struct TrailPoint {
  std::int64_t t = 0;
  double lat = 0;
  double lon = 0;
  double alt_ft = 0;
  double gs_kt = 0;
  double hdg_deg = 0;
  bool on_ground = false;
  friend bool operator==(const TrailPoint&, const TrailPoint&) = default;
};

constexpr auto json_record(json::tag_t<TrailPoint>) {
  using json::field;
  using P = TrailPoint;
  return json::record<P>("TrailPoint", field("t", &P::t), field("lat", &P::lat),
                         field("lon", &P::lon), field("alt_ft", &P::alt_ft),
                         field("gs_kt", &P::gs_kt), field("hdg_deg", &P::hdg_deg),
                         field("on_ground", &P::on_ground));
}

// The aircraft's latest position for the live map.
struct LivePosition {
  double lat = 0;
  double lon = 0;
  double alt_ft = 0;
  double gs_kt = 0;
  double hdg_deg = 0;
  bool on_ground = false;
  friend bool operator==(const LivePosition&, const LivePosition&) = default;
};

constexpr auto json_record(json::tag_t<LivePosition>) {
  using json::field;
  using P = LivePosition;
  return json::record<P>("LivePosition", field("lat", &P::lat), field("lon", &P::lon),
                         field("alt_ft", &P::alt_ft), field("gs_kt", &P::gs_kt),
                         field("hdg_deg", &P::hdg_deg), field("on_ground", &P::on_ground));
}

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
