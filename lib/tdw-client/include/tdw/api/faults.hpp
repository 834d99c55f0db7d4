// The work that waits for an airframe's next load (failures to arm and to clear, ground services,
// oil to add): fetching it under the lease, and reporting what was done on the aircraft.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

// Litres of oil for the first and the second engine: a JSON array of exactly two numbers.
struct EngineLitres {
  std::array<double, 2> litres{0, 0};
  friend bool operator==(const EngineLitres&, const EngineLitres&) = default;
};
[[nodiscard]] json::Result<void> json_read(json::Reader& r, EngineLitres& out);
void json_write(json::Writer& w, const EngineLitres& v);

// One failure to arm: written to "CL650/failures/{path}/trig_dt" and ".../state".
struct FaultsPendingSet {
  std::string path;
  std::int64_t trigger_delay_s = 0;
  friend bool operator==(const FaultsPendingSet&, const FaultsPendingSet&) = default;
};
constexpr auto json_record(json::tag_t<FaultsPendingSet>) {
  using json::field;
  return json::record<FaultsPendingSet>(
      "FaultsPendingSet", field("path", &FaultsPendingSet::path),
      field("trigger_delay_s", &FaultsPendingSet::trigger_delay_s).defaulted());
}

// The answer of both calls; every field may be absent (null is refused).
struct FaultsPending {
  std::vector<FaultsPendingSet> set;
  std::vector<std::string> clear;     // failure paths to reset
  std::vector<std::string> services;  // "replenish_oil", "service_oxygen", ...
  EngineLitres oil_litres;
  friend bool operator==(const FaultsPending&, const FaultsPending&) = default;
};
constexpr auto json_record(json::tag_t<FaultsPending>) {
  using json::field;
  using F = FaultsPending;
  return json::record<F>(
      "FaultsPending", field("set", &F::set).defaulted(), field("clear", &F::clear).defaulted(),
      field("services", &F::services).defaulted(), field("oil_litres", &F::oil_litres).defaulted());
}

// Nothing to arm, reset or perform: no job (oil alone makes none).
[[nodiscard]] bool nothing_pending(const FaultsPending& pending) noexcept;

struct FaultsPendingRequest {
  std::int64_t lease_token = 0;
};
constexpr auto json_record(json::tag_t<FaultsPendingRequest>) {
  using json::field;
  return json::record<FaultsPendingRequest>(
      "FaultsPendingRequest", field("lease_token", &FaultsPendingRequest::lease_token));
}

// What a job did on the aircraft (written only). The litres of oil are sent rounded to
// hundredths, halves away from zero.
struct FaultsAppliedRequest {
  std::int64_t lease_token = 0;
  std::vector<std::string> set;       // failure paths found armed after the job
  std::vector<std::string> clear;     // failure paths reset
  std::vector<std::string> services;  // ground services performed
  std::array<double, 2> oil_pumped_l{0, 0};
};
[[nodiscard]] json::Result<void> json_read(json::Reader& r, FaultsAppliedRequest& out);
void json_write(json::Writer& w, const FaultsAppliedRequest& v);

// A number of litres rounded to hundredths, halves away from zero (1.236 gives 1.24).
[[nodiscard]] double round_litres(double litres) noexcept;

// POST /api/v1/airframes/{platform_id}/faults/pending with {"lease_token":...}.
[[nodiscard]] ApiResult<FaultsPending> fetch_pending_faults(const ApiClient& client,
                                                            std::string_view platform_id,
                                                            std::int64_t lease_token);

// POST /api/v1/airframes/{platform_id}/faults/applied with the report.
[[nodiscard]] ApiResult<FaultsPending> report_applied_faults(const ApiClient& client,
                                                             std::string_view platform_id,
                                                             const FaultsAppliedRequest& request);

}  // namespace tdw::api
