// The platform's health answer with the versions of this program and of the plug-in that the
// platform requires and offers, and the refusal that stands in for it when this program is too old.
#pragma once

#include <optional>
#include <string>

#include "tdw/api/client.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

struct ClientMinimums {
  std::string companion;
  std::string plugin;
  std::optional<std::string> latest_companion;
  std::optional<std::string> latest_plugin;
};
constexpr auto json_record(json::tag_t<ClientMinimums>) {
  using json::field;
  return json::record<ClientMinimums>("ClientMinimums",
                                      field("companion", &ClientMinimums::companion),
                                      field("plugin", &ClientMinimums::plugin),
                                      field("latest_companion", &ClientMinimums::latest_companion),
                                      field("latest_plugin", &ClientMinimums::latest_plugin));
}

struct PlatformHealth {
  std::string status;
  std::string version;
  std::optional<ClientMinimums> clients;
};
constexpr auto json_record(json::tag_t<PlatformHealth>) {
  using json::field;
  return json::record<PlatformHealth>("PlatformHealth", field("status", &PlatformHealth::status),
                                      field("version", &PlatformHealth::version),
                                      field("clients", &PlatformHealth::clients));
}

// GET /healthz at the root of the base URL.
[[nodiscard]] ApiResult<PlatformHealth> get_health(const ApiClient& client);

// What a `client_outdated` refusal says in its details, each value only when it is a string.
struct ClientOutdated {
  std::optional<std::string> min;  // the lowest version of this program accepted
  std::optional<std::string> plugin;
  std::optional<std::string> latest_companion;
  std::optional<std::string> latest_plugin;
};

// The refusal's facts when the error is an Api error with the code `client_outdated`.
[[nodiscard]] std::optional<ClientOutdated> client_outdated(const ApiClientError& error);

}  // namespace tdw::api
