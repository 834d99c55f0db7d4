/*
 * Builds an ApiClient for a URL or a running test server; a refused URL records a non-fatal
 * failure and yields a default-constructed client.
 */
#include "support/api_client.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tdw::test {

api::ApiClient client_for(const std::string& url, std::optional<std::string> token) {
  auto c = api::new_client(url, std::move(token));
  EXPECT_TRUE(c) << c.error().message();
  return c ? std::move(*c) : api::ApiClient{};
}

api::ApiClient client_for(const HttpTestServer& server, std::optional<std::string> token) {
  return client_for(server.base_url(), std::move(token));
}

}  // namespace tdw::test
