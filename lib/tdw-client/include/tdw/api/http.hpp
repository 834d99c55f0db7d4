// The HTTPS client under the platform client: libcurl with a fixed user agent and a whole-request
// deadline, speaking only http and https (redirects included), with every header checked before it
// is handed to libcurl. A client is a shared handle; requests on it may run from any thread. Its
// requests share name lookups and TLS sessions; connections are kept per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdw::api {

struct Header {
  std::string name;
  std::string value;
  // Left out of any diagnostic output (the bearer credential).
  bool sensitive = false;
};

// A failure of the transport: its own text and, in order, the texts of its causes.
struct TransportError {
  std::string text;
  std::vector<std::string> causes;

  // The text followed by each cause after ": ", skipping a cause whose text is already contained
  // in what has been written so far (an empty cause always is).
  [[nodiscard]] std::string full_text() const;
};

// The largest answer body read into memory by default.
inline constexpr std::size_t default_max_body = 16 * 1024 * 1024;

struct HttpResponse;

// A request body of known length read piece by piece. `read` fills as much of the buffer as it
// can (never more) and gives the byte count, or a sentence saying why it cannot read; an error,
// or nothing read before `length` bytes have gone, ends the request as a transport failure.
// `rewind`, when set, starts the body over (libcurl sends it again after a redirect that keeps the
// method, or on a kept-alive connection the server had closed); false when it cannot.
struct BodySource {
  std::uint64_t length = 0;
  std::function<std::expected<std::size_t, std::string>(std::span<char>)> read;
  std::function<bool()> rewind;
};

// Which redirects a request follows (at most 10, http and https only).
enum class Redirects {
  // Only to the same origin (scheme, host and port): the platform's own calls, whose headers and
  // bodies carry credentials and codes.
  same_origin,
  // To any origin; one on another origin gets none of the request's own headers. For the storage's
  // URLs, whose grants may name other hosts.
  any_origin,
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Headers that decide the framing (Content-Length, Transfer-Encoding, Expect, Connection,
  // Host) are the client's own: a request naming one is refused unsent.
  std::vector<Header> headers;
  // Sent with Content-Length when present (an empty body sends Content-Length: 0).
  std::optional<std::string> body;
  // Used instead of `body` when set; sent with Content-Length `length`, never chunked.
  std::optional<BodySource> body_source;
  // Called once with the head of the final answer (status and headers, no body) and its announced
  // Content-Length, before the first chunk of its body and also when the body is empty; returning
  // false stops the transfer with an error.
  std::function<bool(const HttpResponse&, std::optional<std::uint64_t>)> on_head;
  // When set, the answer's body goes here chunk by chunk instead of into the answer; returning
  // false stops the transfer with an error.
  std::function<bool(std::string_view)> on_body;
  // Called with (done, total) byte counts of the upload or the download as they move.
  std::function<void(std::uint64_t, std::uint64_t)> on_progress;
  std::size_t max_body = default_max_body;
  Redirects redirects = Redirects::same_origin;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the final answer, names as sent
  std::string body;

  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A header value may hold no byte below 0x20 other than the tab, and no 0x7F.
[[nodiscard]] bool valid_header_value(std::string_view value);
// A header name is a non-empty token.
[[nodiscard]] bool valid_header_name(std::string_view name);
// A header that decides how the request is framed or routed, which only the client sets.
[[nodiscard]] bool framing_header(std::string_view name);

struct HttpClientOptions {
  // Certificate authorities (PEM) trusted instead of the system's; only tests set them.
  std::optional<std::string> trusted_ca_pem;
  // Speaks https alone, redirects included (the program's own update).
  bool https_only = false;
};

// Initialises libcurl for the whole program; safe to call more than once and from any thread.
void http_global_init();

class HttpClient {
 public:
  // A client with the given user agent and whole-request deadline.
  [[nodiscard]] static std::expected<std::shared_ptr<const HttpClient>, TransportError> create(
      std::string user_agent, std::chrono::milliseconds timeout, HttpClientOptions options = {});

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer. Any failure to connect, send, or read the
  // answer in time is a TransportError; a refused header or URL fails before anything is sent.
  [[nodiscard]] std::expected<HttpResponse, TransportError> perform(
      const HttpRequest& request) const;

  [[nodiscard]] const std::string& user_agent() const { return user_agent_; }
  [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  struct Shared;
  HttpClient(std::string user_agent, std::chrono::milliseconds timeout, HttpClientOptions options,
             std::shared_ptr<Shared> shared);

  std::string user_agent_;
  std::chrono::milliseconds timeout_;
  HttpClientOptions options_;
  // Also held by the per-thread request handles, which outlive the client until their thread
  // next sends a request or ends.
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const int> alive_;
};

using HttpClientPtr = std::shared_ptr<const HttpClient>;

}  // namespace tdw::api
