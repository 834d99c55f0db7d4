/*
 * Maps jobs to keys and labels through the flow tables, using the enum value as the table's code.
 */
#include "maintenance.hpp"

#include <utility>

#include "tdw/flow/maintenance.hpp"

namespace tdw::app {

static_assert(kMaintenanceJobs == flow::kMaintenanceActions);
// The last job has value 26, so 26 + 1 must equal 27.
static_assert(std::to_underlying(MaintenanceJob::shop_visit_engine_2) + 1 == kMaintenanceJobs);

std::string_view job_key(MaintenanceJob job) { return flow::action_key(std::to_underlying(job)); }

std::string_view job_display_name(MaintenanceJob job) {
  return flow::action_label(std::to_underlying(job));
}

std::optional<MaintenanceJob> job_from_key(std::string_view key) {
  if (auto code = flow::action_of_key(key)) return static_cast<MaintenanceJob>(*code);
  return std::nullopt;
}

}  // namespace tdw::app
