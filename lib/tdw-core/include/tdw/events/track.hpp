// A flight's track as 23 parallel columns, one row per sample: kept as `track.json` with a pending
// return and sent as the commit's `track`. Both forms are compact JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/json.hpp"

namespace tdw::events {

// The newest rows a track keeps.
inline constexpr std::size_t max_track_rows = 36000;

struct Track {
  std::vector<std::int64_t> t;  // the sample event's `t`
  std::vector<double> sim_t;    // the sample event's `sim_t`
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<float> alt_ft;
  std::vector<float> agl_ft;
  std::vector<float> ias_kt;
  std::vector<float> gs_kt;
  std::vector<float> mach;
  std::vector<float> vs_fpm;
  std::vector<float> hdg_deg;
  std::vector<float> pitch_deg;
  std::vector<float> roll_deg;
  std::vector<float> g;
  std::vector<float> flap_deg;
  std::vector<float> gear;
  std::vector<float> speedbrake;
  std::vector<float> n1_1;
  std::vector<float> n1_2;
  std::vector<float> itt_1;
  std::vector<float> itt_2;
  std::vector<float> fuel_kg;
  std::vector<bool> on_ground;

  friend bool operator==(const Track&, const Track&) = default;
};

constexpr auto json_record(json::tag_t<Track>) {
  using json::field;
  using T = Track;
  return json::record<T>(
      "Track", field("t", &T::t), field("sim_t", &T::sim_t), field("lat", &T::lat),
      field("lon", &T::lon), field("alt_ft", &T::alt_ft), field("agl_ft", &T::agl_ft),
      field("ias_kt", &T::ias_kt), field("gs_kt", &T::gs_kt), field("mach", &T::mach),
      field("vs_fpm", &T::vs_fpm), field("hdg_deg", &T::hdg_deg), field("pitch_deg", &T::pitch_deg),
      field("roll_deg", &T::roll_deg), field("g", &T::g), field("flap_deg", &T::flap_deg),
      field("gear", &T::gear), field("speedbrake", &T::speedbrake), field("n1_1", &T::n1_1),
      field("n1_2", &T::n1_2), field("itt_1", &T::itt_1), field("itt_2", &T::itt_2),
      field("fuel_kg", &T::fuel_kg), field("on_ground", &T::on_ground));
}

// Compact text of the 23 columns, no line feed at the end. A value that is not finite is written
// as 0, the value the track builder gives a missing sample, so that every written track reads
// back (null would make the whole file unreadable).
[[nodiscard]] std::string serialize_track(const Track& track);

// Reads `track.json` (white space may surround the object). The column lengths are not checked.
// A single-precision value beyond that range is stored as 0 (see serialize_track).
[[nodiscard]] json::Result<Track> deserialize_track(std::string_view bytes);

}  // namespace tdw::events
