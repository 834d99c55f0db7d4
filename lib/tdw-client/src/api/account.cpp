/*
 * Calls the account endpoints. Each function builds a request, sends it and turns the answer into
 * an ApiResult. The profile and logout calls leave the reading to send_json, while the code
 * exchange judges the status and parses the body itself, so that it decides what an error may
 * quote.
 */
#include "tdw/api/account.hpp"

namespace tdw::api {

ApiResult<Me> get_me(const ApiClient& client) {
  constexpr std::string_view path = "/api/v1/me";
  return send_json<Me>(client, build_request(client, "GET", path), path);
}

ApiResult<CompanionTokenResponse> exchange_code(const ApiClient& client,
                                                const TokenRequest& request) {
  constexpr std::string_view path = "/api/v1/auth/companion/token";
  auto answer = send_text(client, build_request(client, "POST", path).json(request), path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string url = client.base_url + std::string(path);
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(refusal(answer->status, std::move(url), answer->text));
  }
  // A blank body is read as the JSON word null, so the reader still gets a whole document.
  std::string_view doc =
      is_white_space(answer->text) ? std::string_view("null") : std::string_view(answer->text);
  auto value = json::read<CompanionTokenResponse>(doc, json::RecordForm::object_only);
  if (!value) {
    // The body of a token answer is never shown: it may carry the token.
    return std::unexpected(unexpected_answer(answer->status, std::move(url), value.error(),
                                             "(the answer's body is withheld)"));
  }
  return std::move(*value);
}

ApiResult<void> logout(const ApiClient& client) {
  constexpr std::string_view path = "/api/v1/auth/logout";
  // Reading into json::Value puts no demand on the answer's shape; the value is dropped and only
  // an error is passed on.
  auto answer = send_json<json::Value>(client, build_request(client, "POST", path), path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace tdw::api
