#include "tdw/simwatch/tracks.hpp"

#include <algorithm>

#include "tdw/simwatch/spool.hpp"

namespace tdw::simwatch::events {

namespace {

double number(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  if (v == nullptr) return 0.0;
  return v->as_f64().value_or(0.0);
}

bool flag(const json::Value& data, std::string_view key) {
  const json::Value* v = data.find(key);
  if (v == nullptr) return false;
  return v->as_bool().value_or(false);
}

bool has_position(const json::Value& data) {
  if (!data.is_object()) return false;
  const json::Value* lat = data.find("lat");
  const json::Value* lon = data.find("lon");
  return lat != nullptr && lon != nullptr && lat->is_number() && lon->is_number();
}

template <class V>
void keep_last(V& column, std::size_t n) {
  if (column.size() > n) {
    column.erase(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(column.size() - n));
  }
}

}  // namespace

std::size_t track_rows(const Track& track) { return track.t.size(); }

bool push_sample(Track& track, std::int64_t t, const json::Value& data, double sim_t) {
  if (!has_position(data)) return false;
  auto f32 = [&](std::string_view key) { return static_cast<float>(number(data, key)); };
  track.t.push_back(t);
  track.sim_t.push_back(sim_t);
  track.lat.push_back(number(data, "lat"));
  track.lon.push_back(number(data, "lon"));
  track.alt_ft.push_back(f32("alt_ft"));
  track.agl_ft.push_back(f32("agl_ft"));
  track.ias_kt.push_back(f32("ias_kt"));
  track.gs_kt.push_back(f32("gs_kt"));
  track.mach.push_back(f32("mach"));
  track.vs_fpm.push_back(f32("vs_fpm"));
  track.hdg_deg.push_back(f32("hdg_deg"));
  track.pitch_deg.push_back(f32("pitch_deg"));
  track.roll_deg.push_back(f32("roll_deg"));
  track.g.push_back(f32("g"));
  track.flap_deg.push_back(f32("flap_deg"));
  track.gear.push_back(f32("gear"));
  track.speedbrake.push_back(f32("speedbrake"));
  track.n1_1.push_back(f32("n1_1"));
  track.n1_2.push_back(f32("n1_2"));
  track.itt_1.push_back(f32("itt_1"));
  track.itt_2.push_back(f32("itt_2"));
  track.fuel_kg.push_back(f32("fuel_kg"));
  track.on_ground.push_back(flag(data, "on_ground"));
  return true;
}

void keep_last_samples(Track& track, std::size_t n) {
  keep_last(track.t, n);
  keep_last(track.sim_t, n);
  keep_last(track.lat, n);
  keep_last(track.lon, n);
  keep_last(track.alt_ft, n);
  keep_last(track.agl_ft, n);
  keep_last(track.ias_kt, n);
  keep_last(track.gs_kt, n);
  keep_last(track.mach, n);
  keep_last(track.vs_fpm, n);
  keep_last(track.hdg_deg, n);
  keep_last(track.pitch_deg, n);
  keep_last(track.roll_deg, n);
  keep_last(track.g, n);
  keep_last(track.flap_deg, n);
  keep_last(track.gear, n);
  keep_last(track.speedbrake, n);
  keep_last(track.n1_1, n);
  keep_last(track.n1_2, n);
  keep_last(track.itt_1, n);
  keep_last(track.itt_2, n);
  keep_last(track.fuel_kg, n);
  keep_last(track.on_ground, n);
}

Track build_track(const std::filesystem::path& folder, std::int64_t since, const Clock& clock) {
  Track track;
  for (const auto& event : read_spool(folder, since, clock)) {
    if (event.type == "sample") push_sample(track, event.t, event.data, event.sim_t);
  }
  keep_last_samples(track, kMaxTrackRows);
  return track;
}

namespace {

TrailPoint trail_point(std::int64_t t, const json::Value& data) {
  return {t,
          number(data, "lat"),
          number(data, "lon"),
          number(data, "alt_ft"),
          number(data, "gs_kt"),
          number(data, "hdg_deg"),
          flag(data, "on_ground")};
}

}  // namespace

std::vector<TrailPoint> latest_trail(const std::filesystem::path& folder, std::int64_t since,
                                     std::size_t count, const Clock& clock) {
  std::vector<TrailPoint> points;
  for (const auto& event : read_spool(folder, since, clock)) {
    if (event.type != "sample" || event.t <= since || !has_position(event.data)) continue;
    points.push_back(trail_point(event.t, event.data));
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const TrailPoint& a, const TrailPoint& b) { return a.t < b.t; });
  if (points.size() > count) {
    points.erase(points.begin(),
                 points.begin() + static_cast<std::ptrdiff_t>(points.size() - count));
  }
  return points;
}

std::optional<LivePosition> latest_position(const std::filesystem::path& folder,
                                            std::int64_t since, const Clock& clock) {
  const SpoolEvent* newest = nullptr;
  auto events = read_spool(folder, since, clock);
  for (const auto& event : events) {
    if (event.type != "sample") continue;
    if (newest == nullptr || event.t >= newest->t) newest = &event;
  }
  if (newest == nullptr || !has_position(newest->data)) return std::nullopt;
  const auto& d = newest->data;
  return LivePosition{number(d, "lat"),    number(d, "lon"),     number(d, "alt_ft"),
                      number(d, "gs_kt"), number(d, "hdg_deg"), flag(d, "on_ground")};
}

}  // namespace tdw::simwatch::events
