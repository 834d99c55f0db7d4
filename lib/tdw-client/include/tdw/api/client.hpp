// The platform's REST client: the client value, building requests on it, sending them, and the
// one error type of every call.
//
//   auto client = tdw::api::new_client("https://platform.example", token);
//   if (!client) return client.error().message();           // "bad API URL ..."
//   auto path = tdw::api::path("/api/v1/airframes/{}/lease", {airframe_id});
//   auto req = tdw::api::build_request(*client, "POST", path).json(body);
//   auto lease = tdw::api::send_json<LeaseSummary>(*client, req, path.text);
//
// Calls block their thread until the answer has been read (at most the client's deadline); run
// them off the main thread. Any number may run at once on one client.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tdw/api/http.hpp"
#include "tdw/api/url.hpp"
#include "tdw/error.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

// The user agent of both HTTP clients, and the default client text.
inline constexpr std::string_view user_agent = "tdw-client/0.1.0";
inline constexpr std::uint64_t rest_timeout_seconds = 30;
inline constexpr std::uint64_t transfer_timeout_seconds = 600;

// ---- the error envelope ----

struct ErrorDetail {
  std::string code;
  std::string message;
  std::optional<json::Value> details;
};
constexpr auto json_record(json::tag_t<ErrorDetail>) {
  using json::field;
  return json::record<ErrorDetail>("ErrorDetail", field("code", &ErrorDetail::code),
                                   field("message", &ErrorDetail::message),
                                   field("details", &ErrorDetail::details));
}

struct ErrorBody {
  ErrorDetail error;
};
constexpr auto json_record(json::tag_t<ErrorBody>) {
  using json::field;
  return json::record<ErrorBody>("ErrorBody", field("error", &ErrorBody::error));
}

// Reads the whole text as an ErrorBody (only white space may follow it).
[[nodiscard]] json::Result<ErrorBody> read_error_body(std::string_view text);

// ---- the error of every call ----

class ApiClientError {
 public:
  // The platform refused the call (status outside 200-299 other than 401, with the envelope).
  struct Api {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
    std::optional<json::Value> details;
  };
  // 401 with the envelope.
  struct NotSignedIn {
    std::string message;
  };
  // Nothing usable came back: the request could not be built or sent, or timed out.
  struct Unreachable {
    std::string url;
    TransportError source;
  };
  // The answer does not read as what was expected.
  struct UnexpectedAnswer {
    std::uint16_t status = 0;
    std::string url;
    std::string text;
  };
  // The configured base URL is refused.
  struct BadUrl {
    std::string url;
  };
  using Variant = std::variant<Api, NotSignedIn, Unreachable, UnexpectedAnswer, BadUrl>;

  ApiClientError(Variant v) : v_(std::move(v)) {}  // NOLINT: each variant is an error
  template <class V>
  requires(std::is_constructible_v<Variant, V> &&
           !std::is_same_v<std::remove_cvref_t<V>, Variant> &&
           !std::is_same_v<std::remove_cvref_t<V>, ApiClientError>) ApiClientError(V&& v)
      : v_(std::forward<V>(v)) {}  // NOLINT

  // The display text: "404 (not_found): no such airframe", "not signed in: ...",
  // "cannot reach the API at {url}: {cause}", "unexpected answer {status} from {url}: {text}",
  // "bad API URL {url}".
  [[nodiscard]] std::string message() const;
  // The envelope's code for Api, "unauthenticated" for NotSignedIn, none otherwise.
  [[nodiscard]] std::optional<std::string> code() const;
  // A value inside the details of an Api error, reached through `keys`: none when absent or
  // null, strings as they are, anything else as compact JSON.
  [[nodiscard]] std::optional<std::string> detail(
      std::initializer_list<std::string_view> keys) const;
  [[nodiscard]] std::optional<std::string> detail(std::span<const std::string_view> keys) const;
  // The answer's status of an Api or UnexpectedAnswer error.
  [[nodiscard]] std::optional<std::uint16_t> status() const;

  [[nodiscard]] const Variant& variant() const noexcept { return v_; }
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v_);
  }
  [[nodiscard]] tdw::Error to_error() const { return tdw::Error(message()); }

 private:
  Variant v_;
};

// The display text of an error.
[[nodiscard]] std::string format_error(const ApiClientError& error);

template <class T>
using ApiResult = std::expected<T, ApiClientError>;

// ---- the client ----

struct ApiClient {
  std::string base_url;            // trimmed, trailing "/" removed, otherwise as configured
  std::string client{user_agent};  // the x-tdw-client header
  std::optional<std::string> token;
  HttpClientPtr rest_client;      // 30 s per request
  HttpClientPtr transfer_client;  // 600 s per request, for the storage's URLs
};

// The base URL is trimmed of white space and trailing "/"; it must then be an absolute http or
// https URL with a host (BadUrl otherwise, holding the text as given).
[[nodiscard]] ApiResult<ApiClient> new_client(std::string_view base_url,
                                              std::optional<std::string> token);

// One HTTP client with the user agent and the deadline. Unreachable (for `base_url`) on failure.
[[nodiscard]] ApiResult<HttpClientPtr> build_http_client(std::string_view base_url,
                                                         std::uint64_t timeout_seconds);

// ---- requests ----

// A request path with its ids put in, each as one percent-encoded segment. An id that is empty,
// "." or ".." would name another endpoint: such a path is refused, and a request built on it
// fails without being sent.
struct Path {
  std::string text;
  std::optional<std::string> refused;  // why the path may not be used
};
[[nodiscard]] Path path(std::string_view tmpl, std::initializer_list<std::string_view> ids);

class Request {
 public:
  // The record as compact JSON; Content-Type application/json unless one is already set.
  template <class T>
  Request& json(const T& record) & {
    return json_text(json::write_compact(record));
  }
  template <class T>
  Request&& json(const T& record) && {
    return std::move(json(record));
  }
  Request& json_text(std::string compact) &;
  Request&& json_text(std::string compact) && { return std::move(json_text(std::move(compact))); }

  // Appends form-encoded query pairs, in order.
  Request& query(const std::vector<std::pair<std::string, std::string>>& pairs) &;
  Request&& query(const std::vector<std::pair<std::string, std::string>>& pairs) && {
    return std::move(query(pairs));
  }

  // What will be sent, and the error the request was left in (sent as Unreachable).
  [[nodiscard]] const HttpRequest& http() const noexcept { return http_; }
  [[nodiscard]] HttpRequest& http() noexcept { return http_; }
  [[nodiscard]] const std::optional<TransportError>& error() const noexcept { return error_; }
  [[nodiscard]] const HttpClientPtr& client() const noexcept { return client_; }

 private:
  friend Request build_request(const ApiClient&, std::string_view, std::string_view);
  friend Request build_request(const ApiClient&, std::string_view, const Path&);
  HttpClientPtr client_;
  HttpRequest http_;
  std::optional<TransportError> error_;
};

// A request on the client's REST client: URL base_url + path, the bearer header when the client
// has a token, Accept application/json and x-tdw-client.
[[nodiscard]] Request build_request(const ApiClient& client, std::string_view method,
                                    std::string_view path);
[[nodiscard]] Request build_request(const ApiClient& client, std::string_view method,
                                    const Path& path);

// ---- answers ----

// An answer read whole and decoded as text by its charset.
struct TextAnswer {
  std::uint16_t status = 0;
  std::string text;
};

// Sends the request and reads the answer as text; Unreachable when nothing usable came back.
[[nodiscard]] ApiResult<TextAnswer> send_text(const ApiClient& client, const Request& request,
                                              std::string_view path);

// The error for an answer outside 200-299: NotSignedIn (401), Api, or UnexpectedAnswer when the
// body is no envelope (holding its first 500 characters).
[[nodiscard]] ApiClientError refusal(std::uint16_t status, std::string url, std::string_view text);

// The error for a 2xx answer that did not read.
[[nodiscard]] ApiClientError unexpected_answer(std::uint16_t status, std::string url,
                                               const json::Error& reader_error,
                                               std::string_view text);

// Sends the request and reads the answer as T. A 2xx body that is empty or white space reads as
// the JSON null.
template <class T>
[[nodiscard]] ApiResult<T> send_json(const ApiClient& client, const Request& request,
                                     std::string_view path) {
  auto answer = send_text(client, request, path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string url = client.base_url + std::string(path);
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(refusal(answer->status, std::move(url), answer->text));
  }
  std::string_view doc =
      is_white_space(answer->text) ? std::string_view("null") : std::string_view(answer->text);
  auto value = json::read<T>(doc, json::RecordForm::object_only);
  if (!value) {
    return std::unexpected(
        unexpected_answer(answer->status, std::move(url), value.error(), answer->text));
  }
  return std::move(*value);
}

// For calls whose answer has no value: only the JSON null (an empty body included) is accepted.
struct NoValue {};
[[nodiscard]] json::Result<void> json_read(json::Reader& r, NoValue& out);
void json_write(json::Writer& w, const NoValue& v);

}  // namespace tdw::api
