/*
 * Fetches the platform's health answer and recognises the API error that says this client is too
 * old, turning its JSON details into typed fields.
 */
#include "tdw/api/health.hpp"

namespace tdw::api {

ApiResult<PlatformHealth> get_health(const ApiClient& client) {
  constexpr std::string_view path = "/healthz";
  return send_json<PlatformHealth>(client, build_request(client, "GET", path), path);
}

std::optional<ClientOutdated> client_outdated(const ApiClientError& error) {
  const auto* api = error.get<ApiClientError::Api>();
  if (!api || api->code != "client_outdated") return std::nullopt;
  // From here on the result is never empty: an outdated error without details still reports as
  // outdated, with its fields left unset.
  ClientOutdated out;
  if (!api->details) return out;
  auto text = [](const json::Value* v) -> std::optional<std::string> {
    if (v && v->as_string()) return *v->as_string();
    return std::nullopt;
  };
  const json::Value& d = *api->details;
  out.min = text(d.find("min"));
  if (const json::Value* clients = d.find("clients")) {
    out.plugin = text(clients->find("plugin"));
    out.latest_companion = text(clients->find("latest_companion"));
    out.latest_plugin = text(clients->find("latest_plugin"));
  }
  return out;
}

}  // namespace tdw::api
