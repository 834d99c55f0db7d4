/*
 * Starts maintenance on an airframe and tells from a failed call whether the maintenance lease is
 * gone.
 */
#include "tdw/api/condition.hpp"

namespace tdw::api {

ApiResult<ConditionSummary> start_maintenance(const ApiClient& client, std::string_view platform_id,
                                              const MaintenanceRequest& request) {
  Path p = path("/api/v1/airframes/{}/maintenance", {platform_id});
  return send_json<ConditionSummary>(client, build_request(client, "POST", p).json(request),
                                     p.text);
}

std::optional<std::string> maintenance_lease_gone(const ApiClientError& error) {
  auto status = error.status();
  // Tested first, so a 404 never counts as a lost lease, even with the code not_found.
  if (status == 404) return std::nullopt;
  if (const auto* api = error.get<ApiClientError::Api>()) {
    if (api->code == "not_found" || api->code == "lease_closed" || api->code == "stale_lease" ||
        api->status == 412) {
      return api->code;
    }
    return std::nullopt;
  }
  // A 412 without a readable error body has no code to pass on, so a fixed word is returned.
  if (error.get<ApiClientError::UnexpectedAnswer>() && status == 412) return "gone";
  return std::nullopt;
}

}  // namespace tdw::api
