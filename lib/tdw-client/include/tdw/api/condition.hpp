// Maintenance jobs: the request that starts one on an airframe, the aircraft's state read from
// X-Plane that travels with it, and how a refusal tells that the lease is gone. The condition
// records themselves (ConditionSummary and the records inside it) are tdw::condition's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/client.hpp"
#include "tdw/condition/live_condition.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

using condition::ConditionSummary;
using condition::ControlGrime;
using condition::MaintenanceInProgress;
using condition::MaintenanceRecord;
using condition::ParkedSpan;

// The jobs the platform knows, in the order the callers number them: the cleaning jobs first,
// then the component jobs.
inline constexpr std::array<std::string_view, 27> maintenance_jobs = {
    "wash_exterior",      "clean_windshield",       "clean_cabin",
    "wipe_cockpit",       "detail_cockpit",         "change_tyres",
    "change_brakes",      "inspect_gear",           "inspect_engine_1",
    "inspect_engine_2",   "service_batteries",      "check_airframe",
    "repair_hydraulics",  "repair_electrical",      "repair_pneumatics",
    "repair_fuel_system", "repair_ice_protection",  "repair_flight_controls",
    "service_oxygen",     "repair_fire_protection", "repair_avionics",
    "repair_apu",         "replenish_oil",          "restow_adg",
    "overhaul_gear",      "shop_visit_engine_1",    "shop_visit_engine_2",
};

// The body of POST /api/v1/airframes/{}/maintenance (written only).
struct MaintenanceRequest {
  std::optional<std::int64_t> lease_token;
  std::string action;
  std::optional<condition::LiveCondition> sim;  // the aircraft as X-Plane shows it
};
constexpr auto json_record(json::tag_t<MaintenanceRequest>) {
  using json::field;
  using M = MaintenanceRequest;
  return json::record<M>(
      "MaintenanceRequest", field("lease_token", &M::lease_token).defaulted().omit_when_none(),
      field("action", &M::action), field("sim", &M::sim).defaulted().omit_when_none());
}

// POST /api/v1/airframes/{platform_id}/maintenance; the answer is the airframe's condition after
// the request (an empty 2xx body is an unexpected answer).
[[nodiscard]] ApiResult<ConditionSummary> start_maintenance(const ApiClient& client,
                                                            std::string_view platform_id,
                                                            const MaintenanceRequest& request);

// Whether a refused maintenance request says that the lease is gone, and why: the envelope's code,
// or "gone" when the answer held no envelope. A 404 never counts (it is passed on as it is); the
// codes "not_found", "lease_closed" and "stale_lease" and the status 412 do.
[[nodiscard]] std::optional<std::string> maintenance_lease_gone(const ApiClientError& error);

}  // namespace tdw::api
