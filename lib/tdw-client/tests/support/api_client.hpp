#pragma once

// A platform client for a test, pointed at a loopback server.

#include <optional>
#include <string>

#include "support/http_test_server.hpp"
#include "tdw/api/client.hpp"

namespace tdw::test {

// A client of the platform at `url` holding `token`; a refused URL fails the test that asked.
[[nodiscard]] api::ApiClient client_for(const std::string& url,
                                        std::optional<std::string> token = std::string("tok"));
[[nodiscard]] api::ApiClient client_for(const HttpTestServer& server,
                                        std::optional<std::string> token = std::string("tok"));

}  // namespace tdw::test
