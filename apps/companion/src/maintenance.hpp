// The maintenance jobs a pilot can ask for: each has the key that the pages send and the platform
// receives, and a display name for log lines. The values are the flows' job codes, so a job goes
// into a running session's queue as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tdw::app {

enum class MaintenanceJob : std::uint8_t {
  wash_exterior,
  clean_windshield,
  clean_cabin,
  wipe_cockpit,
  detail_cockpit,
  change_tyres,
  change_brakes,
  inspect_gear,
  inspect_engine_1,
  inspect_engine_2,
  service_batteries,
  check_airframe,
  repair_hydraulics,
  repair_electrical,
  repair_pneumatics,
  repair_fuel_system,
  repair_ice_protection,
  repair_flight_controls,
  service_oxygen,
  repair_fire_protection,
  repair_avionics,
  repair_apu,
  replenish_oil,
  restow_adg,
  overhaul_gear,
  shop_visit_engine_1,
  shop_visit_engine_2,
};
inline constexpr std::size_t kMaintenanceJobs = 27;

[[nodiscard]] std::string_view job_key(MaintenanceJob job);
[[nodiscard]] std::string_view job_display_name(MaintenanceJob job);
[[nodiscard]] std::optional<MaintenanceJob> job_from_key(std::string_view key);

}  // namespace tdw::app
