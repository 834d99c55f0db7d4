#include "maintenance.hpp"

#include <array>
#include <utility>

namespace tdw::app {
namespace {

struct JobText {
  std::string_view key;
  std::string_view display;
};

constexpr std::array<JobText, kMaintenanceJobs> kJobs = {{
    {"wash_exterior", "exterior wash"},
    {"clean_windshield", "windshield cleaning"},
    {"clean_cabin", "cabin cleaning"},
    {"wipe_cockpit", "cockpit wipe"},
    {"detail_cockpit", "cockpit detailing"},
    {"change_tyres", "tyre change"},
    {"change_brakes", "brake change"},
    {"inspect_gear", "gear inspection"},
    {"inspect_engine_1", "engine 1 inspection"},
    {"inspect_engine_2", "engine 2 inspection"},
    {"service_batteries", "battery service"},
    {"check_airframe", "airframe check"},
    {"repair_hydraulics", "hydraulic system repair"},
    {"repair_electrical", "electrical repair"},
    {"repair_pneumatics", "pneumatic and pressurisation repair"},
    {"repair_fuel_system", "fuel system repair"},
    {"repair_ice_protection", "ice protection repair"},
    {"repair_flight_controls", "flight control repair"},
    {"service_oxygen", "oxygen service"},
    {"repair_fire_protection", "fire protection repair"},
    {"repair_avionics", "avionics repair"},
    {"repair_apu", "APU repair"},
    {"replenish_oil", "oil replenishment"},
    {"restow_adg", "ADG restow"},
    {"overhaul_gear", "landing gear overhaul"},
    {"shop_visit_engine_1", "engine 1 shop visit"},
    {"shop_visit_engine_2", "engine 2 shop visit"},
}};

}  // namespace

std::string_view job_key(MaintenanceJob job) { return kJobs[std::to_underlying(job)].key; }

std::string_view job_display_name(MaintenanceJob job) {
  return kJobs[std::to_underlying(job)].display;
}

std::optional<MaintenanceJob> job_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kJobs.size(); ++i) {
    if (kJobs[i].key == key) return static_cast<MaintenanceJob>(i);
  }
  return std::nullopt;
}

}  // namespace tdw::app
