// The failures and ground services that wait for an airframe's next load, carried out on the
// CL650 step by step over a fly session's ticks: failures armed and cleared through the CL650's
// failure datarefs, the CL650's own ground-service commands run, oil pumped through its oil
// service, everything checked a minute later and started again up to three times. The finished
// job answers a report for the platform ("faults/applied").
//
//   FaultSchedule schedule;
//   schedule_faults(schedule, pending, 20s, clock);
//   every tick: if (auto report = apply_faults(schedule, probe, clock)) send(*report);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/faults.hpp"
#include "tdw/clock.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/simwatch/webapi.hpp"

namespace tdw::flow {

// The oil replenishment: side 0 pumps through "CL650/oilsvc/replenish_down", side 1 through
// ".../replenish_up".
struct OilJob {
  enum class Phase { none, waiting, pumping };
  Phase phase = Phase::none;
  double level_before = 0;  // litres in the service tank just before the running pump
  Clock::Steady next_look{};
  int side = 0;
  std::array<double, 2> target{0, 0};
  std::array<double, 2> pumped{0, 0};
  std::int32_t pumps = 0;  // pump runs on the current side
  bool done = false;
  bool failed = false;  // ended because a read or a command failed
};

struct FaultSchedule {
  std::optional<api::FaultsPending> pending;
  std::optional<Clock::Steady> start_at;
  std::optional<Clock::Steady> check_at;
  std::uint32_t attempts = 0;
  std::vector<std::string> refused;  // services whose CL650 command was not run at the last start
  OilJob oil;
};

// What a finished job did, in the job's order.
struct FaultReport {
  std::vector<std::string> set;       // failures that hold (armed, or waiting for their trigger)
  std::vector<std::string> clear;     // failures that read cleared
  std::vector<std::string> services;  // services done, and those not handled here
  std::vector<std::string> refused;   // handled services whose check does not hold
  std::array<double, 2> oil_pumped_l{0, 0};  // rounded to hundredths; 0 unless the oil check holds
  friend bool operator==(const FaultReport&, const FaultReport&) = default;
};

// The four checks of the handled services.
struct ServiceChecks {
  bool oil = false;
  bool oxygen = false;
  bool fire = false;
  bool adg = false;
};

// The services carried out here: "restow_adg", "service_oxygen", "repair_fire_protection",
// "replenish_oil".
[[nodiscard]] bool is_handled_service(std::string_view name) noexcept;

// Takes the platform's pending work. Nothing to arm, clear or perform empties the schedule;
// anything else starts `delay` from now.
void schedule_faults(FaultSchedule& schedule, const api::FaultsPending& pending,
                     Clock::Duration delay, const Clock& clock);

// One step of the job; the report once it is finished. Without the probe's web-API client nothing
// happens. Each dataref or command costs at most one budget, and once X-Plane leaves one unanswered
// the step touches nothing more (the next tick goes on).
[[nodiscard]] std::optional<FaultReport> apply_faults(FaultSchedule& schedule,
                                                      simwatch::SimProbe& probe,
                                                      const Clock& clock);

// Closes the oil service (master, then door); failures are ignored.
void close_oil_service(const simwatch::XPlaneWebApi& api);

// "CL650/failures/{suffix}" as an integer (reals truncated toward zero, NaN 0, clamped to the
// 64-bit range); none when it cannot be read or is not a number.
[[nodiscard]] std::optional<std::int64_t> read_failure_value(const simwatch::XPlaneWebApi& api,
                                                             std::string_view suffix);
// Armed (state 1), or with a trigger delay waiting for its trigger (trig_dt above 0).
[[nodiscard]] bool failure_is_set(const simwatch::XPlaneWebApi& api,
                                  const api::FaultsPendingSet& entry);

[[nodiscard]] bool services_all_done(const ServiceChecks& checks,
                                     const std::vector<std::string>& services);
[[nodiscard]] std::vector<std::string> services_done(const ServiceChecks& checks,
                                                     const std::vector<std::string>& services);
[[nodiscard]] std::vector<std::string> services_refused(const ServiceChecks& checks,
                                                        const std::vector<std::string>& services);

// The platform's body for a finished job.
[[nodiscard]] api::FaultsAppliedRequest applied_request(const FaultReport& report,
                                                        std::int64_t lease_token);

}  // namespace tdw::flow
