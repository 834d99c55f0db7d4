/*
 * Shared ground for the API calls: it makes the client, builds requests, sends them and sorts
 * failures into ApiClientError. A request that cannot be built keeps its error inside, so calls
 * can be chained freely, and send_text reports that error before anything goes out. send_text
 * hands back an answer of any status; its callers judge the status and use refusal or
 * unexpected_answer to make the error.
 */
#include "tdw/api/client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "api/text.hpp"
#include "tdw/api/charset.hpp"
#include "tdw/ascii.hpp"

namespace tdw::api {
namespace {

// Merges several lambdas into one callable for std::visit, which picks the lambda by the type
// held. An alternative without a matching lambda does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Cap on how much of an unreadable refusal body goes into the error text.
constexpr std::size_t kRefusalTextChars = 500;

}  // namespace

// ---- errors ----

json::Result<ErrorBody> read_error_body(std::string_view text) {
  return json::read<ErrorBody>(text, json::RecordForm::object_only);
}

std::string ApiClientError::message() const {
  return std::visit(
      Overload{
          [](const Api& e) { return fmt::format("{} ({}): {}", e.status, e.code, e.message); },
          [](const NotSignedIn& e) { return fmt::format("not signed in: {}", e.message); },
          [](const Unreachable& e) {
            return fmt::format("cannot reach the API at {}: {}", e.url, e.source.full_text());
          },
          [](const UnexpectedAnswer& e) {
            return fmt::format("unexpected answer {} from {}: {}", e.status, e.url, e.text);
          },
          [](const BadUrl& e) { return fmt::format("bad API URL {}", e.url); },
      },
      v_);
}

// A NotSignedIn error does not keep the code the platform sent, so a fixed one is given for it.
std::optional<std::string> ApiClientError::code() const {
  if (const auto* e = get<Api>()) return e->code;
  if (get<NotSignedIn>()) return std::string("unauthenticated");
  return std::nullopt;
}

std::optional<std::string> ApiClientError::detail(
    std::initializer_list<std::string_view> keys) const {
  return detail(std::span<const std::string_view>(keys.begin(), keys.size()));
}

// Follows the keys down through nested objects of the error's details. A missing key, a step into
// something other than an object, or a final null gives nullopt. Strings come back without quotes
// and other values as compact JSON: for {"a":{"b":7}} the keys a, b give "7".
std::optional<std::string> ApiClientError::detail(std::span<const std::string_view> keys) const {
  const auto* e = get<Api>();
  if (!e || !e->details) return std::nullopt;
  const json::Value* at = &*e->details;
  for (auto key : keys) {
    if (!at->is_object()) return std::nullopt;
    at = at->find(key);
    if (!at) return std::nullopt;
  }
  if (at->is_null()) return std::nullopt;
  if (const auto* s = at->as_string()) return *s;
  return json::write_compact(*at);
}

// NotSignedIn gives nullopt here, although refusal makes it from a 401, so callers must test for
// that type itself.
std::optional<std::uint16_t> ApiClientError::status() const {
  if (const auto* e = get<Api>()) return e->status;
  if (const auto* e = get<UnexpectedAnswer>()) return e->status;
  return std::nullopt;
}

std::string format_error(const ApiClientError& error) { return error.message(); }

// ---- the client ----

ApiResult<HttpClientPtr> build_http_client(std::string_view base_url,
                                           std::uint64_t timeout_seconds) {
  auto client = HttpClient::create(
      std::string(user_agent), std::chrono::seconds(static_cast<std::int64_t>(timeout_seconds)));
  if (!client) {
    return std::unexpected(ApiClientError::Unreachable{std::string(base_url), client.error()});
  }
  return std::move(*client);
}

ApiResult<ApiClient> new_client(std::string_view base_url, std::optional<std::string> token) {
  // Closing slashes are cut because the endpoint paths begin with one; the joined URL would
  // otherwise hold two in a row.
  std::string_view trimmed = trim_white_space(base_url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto url = parse_url(trimmed);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
      url->host->empty()) {
    // The error shows the address as the caller gave it, before trimming.
    return std::unexpected(ApiClientError::BadUrl{std::string(base_url)});
  }
  auto rest = build_http_client(trimmed, rest_timeout_seconds);
  if (!rest) return std::unexpected(std::move(rest.error()));
  // The second client differs from the first only in its timeout. build_request picks rest_client.
  auto transfer = build_http_client(trimmed, transfer_timeout_seconds);
  if (!transfer) return std::unexpected(std::move(transfer.error()));
  ApiClient client;
  client.base_url = std::string(trimmed);
  client.token = std::move(token);
  client.rest_client = std::move(*rest);
  client.transfer_client = std::move(*transfer);
  return client;
}

// ---- requests ----

Path path(std::string_view tmpl, std::initializer_list<std::string_view> ids) {
  // Fills each "{}" with the next id, encoded as one path segment. A misfit is noted in refused,
  // which build_request turns into the request's error.
  Path out;
  auto id = ids.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      ++i;
      if (id == ids.end()) {
        out.refused = "the path has more places than ids";
        continue;
      }
      // URL parsing resolves "." and ".." away, which would lead the request to another endpoint.
      if (id->empty() || *id == "." || *id == "..") {
        out.refused = fmt::format("the id \"{}\" cannot stand in a path", *id);
      }
      out.text += encode_path_segment(*id);
      ++id;
    } else {
      out.text += tmpl[i];
    }
  }
  // A reason already noted is kept, as it names the fault more closely.
  if (id != ids.end() && !out.refused) out.refused = "the path has fewer places than ids";
  return out;
}

Request& Request::json_text(std::string compact) & {
  bool has_type = false;
  for (const auto& h : http_.headers) {
    // Header names ignore case, so a type set earlier in any spelling is respected and not sent
    // twice.
    if (ascii::iequals(h.name, "content-type")) has_type = true;
  }
  if (!has_type) http_.headers.push_back({"Content-Type", "application/json"});
  http_.body = std::move(compact);
  return *this;
}

Request& Request::query(const std::vector<std::pair<std::string, std::string>>& pairs) & {
  if (pairs.empty()) return *this;
  std::string& url = http_.url;
  // A URL that already has a query is extended: a second call adds its pairs after '&'.
  url += (url.find('?') == std::string::npos) ? '?' : '&';
  url += form_encode_pairs(pairs);
  return *this;
}

// Problems are stored in error_ and the rest of the request is still filled in. A later problem
// replaces an earlier one, so only the last is reported.
Request build_request(const ApiClient& client, std::string_view method, std::string_view path) {
  Request req;
  req.client_ = client.rest_client;
  req.http_.method = std::string(method);
  std::string text = client.base_url + std::string(path);
  if (auto url = parse_url(text)) {
    req.http_.url = url->href_without_fragment();
  } else {
    req.error_ = TransportError{"builder error", {"relative URL without a base"}};
  }
  if (client.token) {
    std::string value = "Bearer " + *client.token;
    if (!valid_header_value(value)) {
      req.error_ = TransportError{
          "builder error", {"failed to parse header value: a control character is not allowed"}};
    }
    req.http_.headers.push_back({"Authorization", std::move(value), true});
  }
  req.http_.headers.push_back({"Accept", "application/json"});
  if (!valid_header_value(client.client)) {
    req.error_ = TransportError{
        "builder error", {"failed to parse header value: a control character is not allowed"}};
  }
  req.http_.headers.push_back({"x-tdw-client", client.client});
  return req;
}

Request build_request(const ApiClient& client, std::string_view method, const Path& path) {
  Request req = build_request(client, method, std::string_view(path.text));
  // The reason from path() wins over any error found while building, since it explains the bad
  // text.
  if (path.refused) req.error_ = TransportError{"builder error", {*path.refused}};
  return req;
}

// ---- answers ----

ApiResult<TextAnswer> send_text(const ApiClient& client, const Request& request,
                                std::string_view path) {
  // Errors name this URL, made from the path alone, so query pairs do not show up in them.
  std::string url = client.base_url + std::string(path);
  if (request.error()) return std::unexpected(ApiClientError::Unreachable{url, *request.error()});
  if (!request.client()) {
    return std::unexpected(
        ApiClientError::Unreachable{url, TransportError{"builder error", {"no HTTP client"}}});
  }
  auto response = request.client()->perform(request.http());
  if (!response) return std::unexpected(ApiClientError::Unreachable{url, response.error()});
  return TextAnswer{response->status,
                    decode_body(response->body, response->header("content-type"))};
}

// Sorts an answer outside 200-299. A body that is no error record becomes UnexpectedAnswer, even
// for a 401; a readable 401 becomes NotSignedIn and any other readable refusal becomes Api.
ApiClientError refusal(std::uint16_t status, std::string url, std::string_view text) {
  auto body = read_error_body(text);
  if (!body) {
    return ApiClientError::UnexpectedAnswer{status, std::move(url),
                                            std::string(first_chars(text, kRefusalTextChars))};
  }
  if (status == 401) return ApiClientError::NotSignedIn{std::move(body->error.message)};
  return ApiClientError::Api{status, std::move(body->error.code), std::move(body->error.message),
                             std::move(body->error.details)};
}

ApiClientError unexpected_answer(std::uint16_t status, std::string url,
                                 const json::Error& reader_error, std::string_view text) {
  return ApiClientError::UnexpectedAnswer{status, std::move(url),
                                          fmt::format("{}: {}", reader_error.message(), text)};
}

// NoValue stands for JSON null in both directions. Peeking first lets any other kind be reported
// as a wrong type.
json::Result<void> json_read(json::Reader& r, NoValue&) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::null) return std::unexpected(r.invalid_type("unit"));
  return r.read_null();
}

void json_write(json::Writer& w, const NoValue&) { w.write_null(); }

}  // namespace tdw::api
