/*
 * Converts tracks to JSON and back, replacing NaN and infinities in the listed float columns by 0
 * in both directions. Writing and reading share one column list, so a float column left out of it
 * would be neither checked nor cleaned.
 */
#include "tdw/events/track.hpp"

#include <algorithm>
#include <cmath>

namespace tdw::events {
namespace {

template <class F>
bool all_finite(const std::vector<F>& column) {
  return std::all_of(column.begin(), column.end(), [](F v) { return std::isfinite(v); });
}

template <class F>
void zero_non_finite(std::vector<F>& column) {
  for (F& v : column) {
    if (!std::isfinite(v)) v = 0;
  }
}

// Applies `fn` to every floating-point column.
template <class TrackT, class Fn>
void for_each_float_column(TrackT& t, Fn&& fn) {
  fn(t.sim_t);
  fn(t.lat);
  fn(t.lon);
  for (auto* c : {&t.alt_ft, &t.agl_ft, &t.ias_kt, &t.gs_kt, &t.mach, &t.vs_fpm, &t.hdg_deg,
                  &t.pitch_deg, &t.roll_deg, &t.g, &t.flap_deg, &t.gear, &t.speedbrake, &t.n1_1,
                  &t.n1_2, &t.itt_1, &t.itt_2, &t.fuel_kg}) {
    fn(*c);
  }
}

}  // namespace

std::string serialize_track(const Track& track) {
  bool finite = true;
  for_each_float_column(track, [&](const auto& column) { finite = finite && all_finite(column); });
  if (finite) return json::write_compact(track);
  // The caller's track is const, so zeroing needs a copy; a track that is finite throughout is
  // written without one.
  Track copy = track;
  for_each_float_column(copy, [](auto& column) { zero_non_finite(column); });
  return json::write_compact(copy);
}

json::Result<Track> deserialize_track(std::string_view bytes) {
  auto track = json::read<Track>(bytes);
  // Only a successful parse holds a track to clean; an error passes through as it is.
  if (track) for_each_float_column(*track, [](auto& column) { zero_non_finite(column); });
  return track;
}

}  // namespace tdw::events
