// The small HTTP/1.1 client under the X-Plane web API client: one fresh TCP connection per
// request ("Connection: close"), everything bounded by one deadline, answers framed by content
// length, chunked coding or the end of the connection, and never more than about 1 MiB read.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <netinet/in.h>
#include <sys/socket.h>

#include "tdw/clock.hpp"
#include "tdw/error.hpp"

namespace tdw::simwatch {

// An IPv4 or IPv6 address with a port. Host names are never resolved.
class SocketAddr {
 public:
  SocketAddr() = default;

  // "127.0.0.1:8086" or "[::1]:8086". The error names what is wrong with the text.
  [[nodiscard]] static Result<SocketAddr> parse(std::string_view text);
  [[nodiscard]] static SocketAddr ipv4_loopback(std::uint16_t port);

  // The usual text form: "127.0.0.1:8086", "[::1]:8086".
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::uint16_t port() const noexcept;
  [[nodiscard]] const sockaddr* raw() const noexcept {
    return reinterpret_cast<const sockaddr*>(&storage_);
  }
  [[nodiscard]] socklen_t raw_size() const noexcept { return size_; }
  friend bool operator==(const SocketAddr& a, const SocketAddr& b) {
    return a.to_string() == b.to_string();
  }

 private:
  sockaddr_storage storage_{};
  socklen_t size_ = 0;
};

namespace webapi {

// The error of every web API operation.
struct NoAnswer {
  std::string addr;   // the client's address in text form
  std::string error;  // the operating system's error text, or one of the causes below
  bool timed_out = false;
};
struct Status {
  std::string request;  // the path that was requested
  std::uint16_t status = 0;
};
struct NotJson {
  std::string text;
};

class WebApiError {
 public:
  WebApiError(NoAnswer e) : v_(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  WebApiError(Status e) : v_(std::move(e)) {}    // NOLINT(google-explicit-constructor)
  WebApiError(NotJson e) : v_(std::move(e)) {}   // NOLINT(google-explicit-constructor)

  [[nodiscard]] const NoAnswer* no_answer() const { return std::get_if<NoAnswer>(&v_); }
  [[nodiscard]] const Status* status() const { return std::get_if<Status>(&v_); }
  [[nodiscard]] const NotJson* not_json() const { return std::get_if<NotJson>(&v_); }
  // True for a Status error with this HTTP status.
  [[nodiscard]] bool is_status(std::uint16_t code) const {
    const auto* s = status();
    return s != nullptr && s->status == code;
  }

  // The display text.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] Error to_error() const { return Error(message()); }

 private:
  std::variant<NoAnswer, Status, NotJson> v_;
};

[[nodiscard]] std::string format_error(const WebApiError& error);

template <class T>
using WebResult = std::expected<T, WebApiError>;

inline constexpr std::string_view kBudgetSpent = "the budget is spent";
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";
inline constexpr std::string_view kTooLong = "the answer is too long";
// Answers still incomplete past this many bytes are refused.
inline constexpr std::size_t kAnswerLimit = 0xFFFFF;

// An answer of the HTTP layer: the status and the body, decoded as UTF-8 with replacement.
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
  friend bool operator==(const HttpAnswer&, const HttpAnswer&) = default;
};

// Tries to complete an answer from everything received so far; `finished` says whether the
// peer has closed (or fallen silent after sending something). None while incomplete.
[[nodiscard]] std::optional<HttpAnswer> complete_answer(std::string_view received, bool finished);

// The same, fed piece by piece as the answer arrives: each byte is looked at about once, wherever
// the pieces end (the head's end and the chunk lines are searched from where the last search
// stopped, and complete chunks are decoded once). answer() gives what complete_answer would give
// for everything fed so far.
class AnswerReader {
 public:
  void feed(std::string_view bytes);
  [[nodiscard]] std::optional<HttpAnswer> answer(bool finished) const;
  [[nodiscard]] std::size_t size() const noexcept { return received_.size(); }
  [[nodiscard]] std::string_view received() const noexcept { return received_; }
  // How many bytes the searches for the head's end and the chunk lines have looked at.
  [[nodiscard]] std::uint64_t bytes_scanned() const noexcept { return scanned_; }

 private:
  enum class Walk : std::uint8_t { Walking, Done, Malformed };
  struct Pending {
    std::uint64_t size = 0;
    std::size_t data_at = 0;  // offset of the chunk's data in the body
  };
  void find_head();
  void walk();
  [[nodiscard]] std::string_view body() const;
  [[nodiscard]] std::string partial_chunks() const;

  std::string received_;
  std::size_t head_scan_ = 0;  // where the search for the blank line goes on
  std::optional<std::size_t> body_at_;
  std::optional<std::uint16_t> status_;
  bool chunked_ = false;
  std::optional<std::uint64_t> length_;
  Walk walk_ = Walk::Walking;
  std::size_t chunk_at_ = 0;   // offset in the body of the next chunk's size line
  std::size_t line_scan_ = 0;  // where the search for that line's end goes on
  std::optional<Pending> pending_;
  std::string chunks_;  // the data of the chunks complete so far
  std::uint64_t scanned_ = 0;
};

// The whole body of a chunked transfer, or none while it is incomplete or malformed.
[[nodiscard]] std::optional<std::string> decode_chunked(std::string_view body);
// The data of the complete chunks, for a peer that has finished before the last chunk.
[[nodiscard]] std::string decode_chunked_partial(std::string_view body);

using Deadline = std::chrono::steady_clock::time_point;

// One exchange with the web API at `addr`: connect, send "{method} {path} HTTP/1.1" with the
// optional JSON body, read the answer; all of it before `deadline`, as measured by `clock`.
[[nodiscard]] WebResult<HttpAnswer> exchange(const SocketAddr& addr, const Clock& clock,
                                             std::string_view method, std::string_view path,
                                             const std::optional<std::string>& body,
                                             Deadline deadline);

}  // namespace webapi
}  // namespace tdw::simwatch
