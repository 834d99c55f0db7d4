// The aircraft's position as the live map shows it: the newest one and the points of the flown
// path. Made from the spool's "sample" events, sent in the live publication and read back from the
// platform's live condition and airframe list, so one record serves all of them.
#pragma once

#include <cstdint>

#include "tdw/json.hpp"

namespace tdw::events {

// One position of the aircraft. `on_ground` reads as false when absent; every other key is
// required. All keys are always written.
struct LivePosition {
  double lat = 0;      // degrees
  double lon = 0;      // degrees
  double alt_ft = 0;   // feet
  double gs_kt = 0;    // ground speed, knots
  double hdg_deg = 0;  // degrees
  bool on_ground = false;
  friend bool operator==(const LivePosition&, const LivePosition&) = default;
};

constexpr auto json_record(json::tag_t<LivePosition>) {
  using json::field;
  using P = LivePosition;
  return json::record<P>("LivePosition", field("lat", &P::lat), field("lon", &P::lon),
                         field("alt_ft", &P::alt_ft), field("gs_kt", &P::gs_kt),
                         field("hdg_deg", &P::hdg_deg),
                         field("on_ground", &P::on_ground).defaulted());
}

// One point of a flown path: a position with the sample's time. Same reading rules.
struct TrailPoint {
  std::int64_t t = 0;  // epoch seconds (UTC)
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
                         field("on_ground", &P::on_ground).defaulted());
}

}  // namespace tdw::events
