/*
 * Requests, keeps alive and releases the lease on an airframe through JSON POST calls, and sorts
 * the errors such calls can return. The two classifiers work on an error already in hand and send
 * nothing, so a caller can tell a lease held by someone else from one that no longer exists.
 */
#include "tdw/api/leases.hpp"

namespace tdw::api {

ApiResult<LeaseSummary> request_lease(const ApiClient& client, std::string_view platform_id) {
  Path p = path("/api/v1/airframes/{}/lease", {platform_id});
  return send_json<LeaseSummary>(client, build_request(client, "POST", p), p.text);
}

ApiResult<LeaseSummary> lease_heartbeat(const ApiClient& client, std::string_view lease_id,
                                        const LeaseTokenRequest& request) {
  Path p = path("/api/v1/leases/{}/heartbeat", {lease_id});
  return send_json<LeaseSummary>(client, build_request(client, "POST", p).json(request), p.text);
}

ApiResult<LeaseSummary> release_lease(const ApiClient& client, std::string_view lease_id,
                                      std::optional<std::int64_t> token,
                                      std::optional<std::string> reason) {
  Path p = path("/api/v1/leases/{}/release", {lease_id});
  LeaseTokenRequest body{token, std::move(reason)};
  return send_json<LeaseSummary>(client, build_request(client, "POST", p).json(body), p.text);
}

std::optional<LeasedByOther> leased_by_other(const ApiClientError& error) {
  if (error.code() != "leased_by_other") return std::nullopt;
  LeasedByOther out;
  auto name = error.detail({"holder", "name"});
  auto handle = error.detail({"holder", "handle"});
  // An empty name counts as missing, so the handle is tried next; the fixed wording is left for
  // when neither is present.
  if (name && !name->empty()) {
    out.holder = *name;
  } else if (handle) {
    out.holder = *handle;
  } else {
    out.holder = "another pilot";
  }
  out.until = error.detail({"expires_at"}).value_or("later");
  return out;
}

bool lease_gone(const ApiClientError& error) {
  if (const auto* api = error.get<ApiClientError::Api>()) {
    if (api->code == "not_found" || api->code == "lease_closed" || api->code == "stale_lease") {
      return true;
    }
  }
  // Reached for other API codes too, so a 404 or 412 with an unlisted code still counts as gone.
  auto status = error.status();
  return status == 404 || status == 412;
}

}  // namespace tdw::api
