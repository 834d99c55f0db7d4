// The member records and the account requests: who is signed in, exchanging a sign-in code for a
// token, and ending the platform's session.
#pragma once

#include <string>

#include "tdw/api/client.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

using condition::UserRef;

// The answer of GET /api/v1/me.
struct Me {
  UserRef user;
  std::string session;
};
constexpr auto json_record(json::tag_t<Me>) {
  using json::field;
  return json::record<Me>("Me", field("user", &Me::user), field("session", &Me::session));
}

// The answer of POST /api/v1/auth/companion/token.
struct CompanionTokenResponse {
  std::string token;
  std::string expires_at;
  UserRef user;
};
constexpr auto json_record(json::tag_t<CompanionTokenResponse>) {
  using json::field;
  return json::record<CompanionTokenResponse>(
      "CompanionTokenResponse", field("token", &CompanionTokenResponse::token),
      field("expires_at", &CompanionTokenResponse::expires_at),
      field("user", &CompanionTokenResponse::user));
}

// The body of POST /api/v1/auth/companion/token.
struct TokenRequest {
  std::string code;
  std::string code_verifier;
};
constexpr auto json_record(json::tag_t<TokenRequest>) {
  using json::field;
  return json::record<TokenRequest>("TokenRequest", field("code", &TokenRequest::code),
                                    field("code_verifier", &TokenRequest::code_verifier));
}

// GET /api/v1/me with the client's token.
[[nodiscard]] ApiResult<Me> get_me(const ApiClient& client);

// POST /api/v1/auth/companion/token. An answer that does not read keeps its body out of the
// error: it may hold the token.
[[nodiscard]] ApiResult<CompanionTokenResponse> exchange_code(const ApiClient& client,
                                                              const TokenRequest& request);

// POST /api/v1/auth/logout without a body; any JSON answer is accepted and dropped.
[[nodiscard]] ApiResult<void> logout(const ApiClient& client);

}  // namespace tdw::api
