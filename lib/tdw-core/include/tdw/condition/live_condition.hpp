// What X-Plane says about the parked aircraft when a maintenance job is asked for: read from the
// simulator's and the CL650's datarefs (simwatch::webapi::read_live_condition) and sent as the
// maintenance request's `sim`. The three optional members are left out when absent.
#pragma once

#include <optional>

#include "tdw/json.hpp"

namespace tdw::condition {

struct LiveCondition {
  bool on_ground = false;
  bool engines_running = false;  // any N2 above 5 percent
  bool parking_brake = false;    // the brake ratio above 0.5
  std::optional<double> oat_c;
  std::optional<double> precipitation;
  std::optional<bool> main_door_open;
  friend bool operator==(const LiveCondition&, const LiveCondition&) = default;
};

constexpr auto json_record(json::tag_t<LiveCondition>) {
  using json::field;
  using L = LiveCondition;
  return json::record<L>("LiveCondition", field("on_ground", &L::on_ground),
                         field("engines_running", &L::engines_running),
                         field("parking_brake", &L::parking_brake),
                         field("oat_c", &L::oat_c).defaulted().omit_when_none(),
                         field("precipitation", &L::precipitation).defaulted().omit_when_none(),
                         field("main_door_open", &L::main_door_open).defaulted().omit_when_none());
}

}  // namespace tdw::condition
