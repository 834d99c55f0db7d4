/*
 * Parses and prints socket addresses, and runs one HTTP request over a fresh TCP connection within
 * a deadline. exchange() connects, sends the request, then passes each received piece to an
 * AnswerReader and asks it after each piece whether the answer is complete. The reader keeps all
 * bytes received and remembers where its scans stopped, so a head or chunk split between pieces is
 * picked up where it was left. The end of the stream is passed in as a flag, which turns an
 * incomplete body into an acceptable one. Failures come back as WebApiError values that say
 * whether the server was silent or answered badly.
 */
#include "tdw/simwatch/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "tdw/ascii.hpp"
#include "tdw/utf8.hpp"

namespace tdw::simwatch {

namespace {

// Accepts decimal digits only, with no sign or space, and the whole text must be used. "0" and
// "65535" pass, "65536" and "80a" fail. `port` is written only on success.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return false;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

// Takes numeric addresses only, since inet_pton does no name lookup: "localhost:8086" is refused.
// The bracketed form is tried first because an IPv6 address contains colons itself. `out` is
// filled in only after both address and port have been accepted.
Result<SocketAddr> SocketAddr::parse(std::string_view text) {
  SocketAddr out;
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return fail("the IPv6 address has no closing bracket");
    // For "[::1]:8086" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // the rest is ":8086".
    host = std::string(text.substr(1, close - 1));
    auto rest = text.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return fail("no port after the IPv6 address");
    port_text = rest.substr(1);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) {
      return fail(fmt::format("{} is not an IPv6 address", host));
    }
    std::uint16_t port = 0;
    if (!parse_port(port_text, port)) return fail(fmt::format("invalid port {:?}", port_text));
    auto* sa = reinterpret_cast<sockaddr_in6*>(&out.storage_);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = a6;
    sa->sin6_port = htons(port);
    out.size_ = sizeof(sockaddr_in6);
    return out;
  }
  // The last colon splits off the port. For "::1:8086" this leaves the host "::1", whose remaining
  // colons give the error about brackets below rather than a misleading one about IPv4.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("no port (expected address:port)");
  host = std::string(text.substr(0, colon));
  port_text = text.substr(colon + 1);
  in_addr a4{};
  if (host.find(':') != std::string::npos) {
    return fail("an IPv6 address must be written in brackets");
  }
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1) {
    return fail(fmt::format("{:?} is not an IP address", host));
  }
  std::uint16_t port = 0;
  if (!parse_port(port_text, port)) return fail(fmt::format("invalid port {:?}", port_text));
  auto* sa = reinterpret_cast<sockaddr_in*>(&out.storage_);
  sa->sin_family = AF_INET;
  sa->sin_addr = a4;
  sa->sin_port = htons(port);
  // The size must match the family, because connect() is handed this length together with the
  // storage.
  out.size_ = sizeof(sockaddr_in);
  return out;
}

SocketAddr SocketAddr::ipv4_loopback(std::uint16_t port) {
  SocketAddr out;
  auto* sa = reinterpret_cast<sockaddr_in*>(&out.storage_);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa->sin_port = htons(port);
  out.size_ = sizeof(sockaddr_in);
  return out;
}

std::uint16_t SocketAddr::port() const noexcept {
  if (storage_.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
}

// Writes the form that parse() reads, with brackets around IPv6. exchange() also uses it for the
// Host header and for the address in its errors.
std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (storage_.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&storage_);
    inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, port());
  }
  if (storage_.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&storage_);
    inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, port());
  }
  return "(no address)";
}

namespace webapi {

// The last branch dereferences not_json() without a test, so an error must hold one of these three
// forms. A new form needs its own branch before it.
std::string WebApiError::message() const {
  if (const auto* e = no_answer()) {
    return fmt::format("the X-Plane Web API at {} did not answer: {}", e->addr, e->error);
  }
  if (const auto* e = status()) {
    return fmt::format("the X-Plane Web API answered {} to {}", e->status, e->request);
  }
  return fmt::format("the X-Plane Web API answered something that is not JSON: {}",
                     not_json()->text);
}

std::string format_error(const WebApiError& error) { return error.message(); }

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned number in `base`, optionally after one "+", using the whole text.
template <class T>
std::optional<T> parse_unsigned(std::string_view s, int base) {
  // Only one "+" is dropped. from_chars takes no sign for unsigned types, so "++5" and "-1" both
  // fail, as does a number too large for T.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return value;
}

// For "HTTP/1.1 200 OK" field 0 is "HTTP/1.1" and field 1 gives 200. A line with fewer than two
// fields, or a second field that is no number, gives none.
std::optional<std::uint16_t> status_of(std::string_view head) {
  auto line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Fields separated by white space; the second is the status.
  std::size_t i = 0;
  int field = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (field == 1) return parse_unsigned<std::uint16_t>(line.substr(start, i - start), 10);
    ++field;
  }
  return std::nullopt;
}

// The size on a chunk's size line (extensions after ";" ignored), or none when it is no number.
std::optional<std::uint64_t> chunk_size(std::string_view raw_line) {
  // The size is hexadecimal without a prefix: "1a;x=y" gives 26, while "0x1a" fails because
  // parsing stops at the "x".
  std::string line = utf8::to_lossy(raw_line);
  std::string_view size_text(line);
  size_text = size_text.substr(0, size_text.find(';'));
  // Unicode white space is trimmed too; after the lossy decoding only ASCII matters here,
  // as any other character fails the number anyway.
  return parse_unsigned<std::uint64_t>(trim(size_text), 16);
}

// Walks a chunked body. Strict: nothing unless the final chunk arrived. Partial: the data of the
// complete chunks, wherever the walk has to stop.
std::optional<std::string> walk_chunks(std::string_view body, bool partial) {
  std::string data;
  std::size_t pos = 0;
  for (;;) {
    // In "4\r\nWiki\r\n0\r\n\r\n" the first line end is at 1 and the size is 4, so pos moves by 1
    // + 2 + 4 + 2 = 9 to the "0" line, where the walk ends with "Wiki".
    std::string_view rest = body.substr(pos);
    auto crlf = rest.size() < 2 ? std::string_view::npos : rest.find("\r\n");
    if (crlf == std::string_view::npos) {
      if (partial) return data;
      return std::nullopt;
    }
    auto size = chunk_size(rest.substr(0, crlf));
    if (!size) {
      if (partial) return data;
      return std::nullopt;
    }
    // The zero size alone ends the body. Trailer lines or the last blank line need not have
    // arrived.
    if (*size == 0) return data;
    std::string_view after = rest.substr(crlf + 2);
    // This test comes before the subtractions below, which would otherwise wrap around for a size
    // larger than the data left.
    if (after.size() < *size) {
      if (partial) return data;
      return std::nullopt;
    }
    if (!partial && after.size() - *size < 2) return std::nullopt;
    data.append(after.substr(0, *size));
    if (after.size() - *size < 2) return data;  // partial: closing line end missing, data kept
    pos += crlf + 2 + *size + 2;
  }
}

}  // namespace

std::optional<std::string> decode_chunked(std::string_view body) { return walk_chunks(body, false); }

// The dereference holds because each exit of walk_chunks() returns data when `partial` is true.
std::string decode_chunked_partial(std::string_view body) { return *walk_chunks(body, true); }

// Feeds everything as a single piece, so whole texts and streamed ones go through the same
// parsing.
std::optional<HttpAnswer> complete_answer(std::string_view received, bool finished) {
  AnswerReader reader;
  reader.feed(received);
  return reader.answer(finished);
}

// The order matters: the head must be found in the enlarged buffer before walk() can know where
// the body starts and whether it is chunked. Appending may move the buffer, so views from body()
// must not be kept across a call.
void AnswerReader::feed(std::string_view bytes) {
  received_.append(bytes);
  find_head();
  if (body_at_ && chunked_) walk();
}

void AnswerReader::find_head() {
  // Once body_at_ is set the head is not read again. Four bytes are the least that can hold the
  // blank line, and they keep the `size() - 3` below from wrapping.
  if (body_at_ || received_.size() < 4) return;
  const auto end = received_.find("\r\n\r\n", head_scan_);
  if (end == std::string::npos) {
    // The last three bytes may begin the blank line that the next piece ends.
    const std::size_t next = received_.size() - 3;
    scanned_ += next - head_scan_;
    head_scan_ = next;
    return;
  }
  // scanned_ adds up the bytes searched. It grows by the distance from the old scan position, so
  // bytes already ruled out are not counted twice.
  scanned_ += end + 4 - head_scan_;
  // The offset is taken from the raw bytes. The decoded copy of the head may differ in length, so
  // positions in it must not be used on received_.
  body_at_ = end + 4;
  std::string head = utf8::to_lossy(std::string_view(received_).substr(0, end));
  status_ = status_of(head);
  std::string_view rest(head);
  auto first_nl = rest.find('\n');
  // Skips the status line, which status_of() has already read.
  rest = first_nl == std::string_view::npos ? std::string_view() : rest.substr(first_nl + 1);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto colon = line.find(':');
    // A line without a colon is no header and is passed over, without giving up the rest of the
    // head.
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (ascii::iequals(name, "transfer-encoding")) {
      // A search rather than a comparison, so that a list such as "gzip, Chunked" counts too.
      if (ascii::lower(value).find("chunked") != std::string::npos) chunked_ = true;
    } else if (ascii::iequals(name, "content-length")) {
      // A value that is no number leaves length_ empty, and the body then lasts until the stream
      // ends.
      length_ = parse_unsigned<std::uint64_t>(value, 10);
    }
  }
}

std::string_view AnswerReader::body() const {
  return body_at_ ? std::string_view(received_).substr(*body_at_) : std::string_view();
}

// Goes on from the chunk where the last walk stopped.
void AnswerReader::walk() {
  // The view stays valid for the whole walk, because the loop appends to chunks_ and not to
  // received_.
  const std::string_view all = body();
  while (walk_ == Walk::Walking) {
    // pending_ holds a chunk whose size line has been read but whose data has not fully arrived.
    // With it set, the next call goes straight to the data check and does not parse the line
    // again.
    if (!pending_) {
      const std::string_view rest = all.substr(chunk_at_);
      // line_scan_ is never before chunk_at_, so this is the part of the size line already
      // searched without finding its end.
      const std::size_t from = line_scan_ - chunk_at_;
      const auto crlf = rest.find("\r\n", from);
      if (crlf == std::string_view::npos) {
        // A CR at the end may pair with an LF still to come.
        const std::size_t next = rest.empty() ? chunk_at_ : chunk_at_ + rest.size() - 1;
        scanned_ += next > line_scan_ ? next - line_scan_ : 0;
        line_scan_ = std::max(line_scan_, next);
        return;
      }
      scanned_ += chunk_at_ + crlf + 2 - line_scan_;
      auto size = chunk_size(rest.substr(0, crlf));
      if (!size) {
        // Final: later calls skip the loop. The chunks gathered so far remain, and answer() gives
        // them once the stream has finished.
        walk_ = Walk::Malformed;
        return;
      }
      if (*size == 0) {
        walk_ = Walk::Done;
        return;
      }
      pending_ = Pending{*size, chunk_at_ + crlf + 2};
    }
    const std::size_t have = all.size() - pending_->data_at;
    // For a size of 5, 4 bytes lack data and 6 lack half of the line end, so both wait; 7 are
    // enough. The first test keeps the subtraction in the second from wrapping.
    if (have < pending_->size || have - pending_->size < 2) return;  // data or its line end to come
    chunks_.append(all.substr(pending_->data_at, static_cast<std::size_t>(pending_->size)));
    chunk_at_ = pending_->data_at + static_cast<std::size_t>(pending_->size) + 2;
    // Both positions move to the next size line together, which keeps line_scan_ from falling
    // behind chunk_at_.
    line_scan_ = chunk_at_;
    pending_.reset();
  }
}

// What the partial walk gives: the complete chunks, and the one whose data is all there but whose
// closing line end is missing.
std::string AnswerReader::partial_chunks() const {
  // Works on a copy, so answer() can stay const and be asked again after more data.
  std::string out = chunks_;
  if (walk_ == Walk::Walking && pending_) {
    const std::string_view all = body();
    if (all.size() - pending_->data_at >= pending_->size) {
      out.append(all.substr(pending_->data_at, static_cast<std::size_t>(pending_->size)));
    }
  }
  return out;
}

// Chunked coding takes precedence over a content length, and without either only the end of the
// stream marks the end of the body. With a readable status, `finished` always yields an answer,
// perhaps with a shortened body.
std::optional<HttpAnswer> AnswerReader::answer(bool finished) const {
  if (!body_at_ || !status_) return std::nullopt;
  const std::string_view all = body();
  HttpAnswer answer;
  answer.status = *status_;
  if (chunked_) {
    if (walk_ == Walk::Done) {
      // Decoding waits until the chunks are joined, because a multi-byte character may be split
      // between two of them.
      answer.body = utf8::to_lossy(chunks_);
    } else if (finished) {
      answer.body = utf8::to_lossy(partial_chunks());
    } else {
      return std::nullopt;
    }
  } else if (length_) {
    if (!finished && all.size() < *length_) return std::nullopt;
    // The length counts raw bytes, so the cut comes before decoding. With a length of 10 and only
    // 7 bytes at the end of the stream, the 7 are given; bytes beyond the length are dropped.
    answer.body = utf8::to_lossy(all.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(*length_, all.size()))));
  } else {
    if (!finished) return std::nullopt;
    answer.body = utf8::to_lossy(all);
  }
  return answer;
}

namespace {

// Owns one descriptor and closes it on each way out of exchange(). Copying is disabled because two
// owners would close the same number twice. A negative value is allowed, so a failed socket() can
// be stored first and tested afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

using Clock_ = std::chrono::steady_clock;

// Clamped at zero, so a passed deadline does not give a negative wait.
std::chrono::nanoseconds time_left(const Clock& clock, Deadline deadline) {
  auto now = clock.steady_now();
  return now >= deadline ? std::chrono::nanoseconds::zero() : deadline - now;
}

// A socket time-out of `left`, never zero (which the kernel would read as "no time-out").
timeval to_timeval(std::chrono::nanoseconds left) {
  // The cast rounds down, so 900 ns becomes 0 and is raised to 1 µs. 1,500,000 µs splits into 1 s
  // and 500,000 µs.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  if (us < 1) us = 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return tv;
}

// A blocking socket reports an expired send or receive time-out as EAGAIN or EWOULDBLOCK, so these
// count as time-outs along with ETIMEDOUT.
WebApiError os_fail(const SocketAddr& addr, int err) {
  bool timed_out = err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT;
  return NoAnswer{addr.to_string(), os_error_text(err), timed_out};
}

// For a budget used up between system calls, when there is no errno to report.
WebApiError spent(const SocketAddr& addr) {
  return NoAnswer{addr.to_string(), std::string(kBudgetSpent), true};
}

}  // namespace

// Each stage works out the time left again from the same deadline, so a slow connect leaves less
// for sending and receiving. An HTTP error status is still a successful result here; judging it is
// left to the caller.
WebResult<HttpAnswer> exchange(const SocketAddr& addr, const Clock& clock,
                               std::string_view method, std::string_view path,
                               const std::optional<std::string>& body, Deadline deadline) {
  auto left = time_left(clock, deadline);
  if (left <= std::chrono::nanoseconds::zero()) return std::unexpected(spent(addr));

  // Connect without blocking, waiting at most the time left.
  Fd sock(::socket(addr.raw()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return std::unexpected(os_fail(addr, errno));
  if (::connect(sock.get(), addr.raw(), addr.raw_size()) != 0) {
    // EINPROGRESS is the normal reply of a non-blocking connect. A connection made at once returns
    // 0 and skips the wait.
    if (errno != EINPROGRESS) return std::unexpected(os_fail(addr, errno));
    pollfd pfd{sock.get(), POLLOUT, 0};
    for (;;) {
      // Rounded up, since 0.4 ms cut to 0 would make poll() return at once. The cap keeps the
      // value within an int.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
      if (r < 0 && errno == EINTR) {
        // A signal must not restart the full wait, so the time left is measured again.
        left = time_left(clock, deadline);
        if (left <= std::chrono::nanoseconds::zero()) {
          return std::unexpected(os_fail(addr, ETIMEDOUT));
        }
        continue;
      }
      if (r < 0) return std::unexpected(os_fail(addr, errno));
      if (r == 0) return std::unexpected(os_fail(addr, ETIMEDOUT));
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // poll() also reports the socket ready when the connection failed. The real outcome is in
    // SO_ERROR.
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      return std::unexpected(os_fail(addr, errno));
    }
    if (err != 0) return std::unexpected(os_fail(addr, err));
  }
  // From here on the socket blocks, bounded by its send and receive time-outs.
  int flags = ::fcntl(sock.get(), F_GETFL);
  if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(os_fail(addr, errno));
  }

  left = time_left(clock, deadline);
  if (left <= std::chrono::nanoseconds::zero()) return std::unexpected(spent(addr));
  timeval tv = to_timeval(left);
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(os_fail(addr, errno));
  }

  // "Connection: close" asks the server to end the stream after its answer, which is how a body
  // with neither length nor chunks is known to be complete.
  std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}\r\nAccept: application/json\r\nConnection: close\r\n", method,
      path, addr.to_string());
  if (body) {
    request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                           body->size());
    request += *body;
  } else {
    request += "\r\n";
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process. send() may take only part of the data, hence the loop.
    ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_fail(addr, errno));
    }
    if (n == 0) return std::unexpected(NoAnswer{addr.to_string(), std::string(kShortWrite)});
    sent += static_cast<std::size_t>(n);
  }

  AnswerReader received;
  bool finished = false;
  char chunk[4096];
  for (;;) {
    // Asked before each read, so a complete answer returns without waiting for the server to
    // close.
    if (auto answer = received.answer(finished)) return std::move(*answer);
    // answer(true) fails only when the head is incomplete or its status unreadable, so the error
    // quotes the start of what came.
    if (finished) {
      std::string_view first = received.received().substr(0, 120);
      return std::unexpected(NotJson{fmt::format("no status line in {}", utf8::to_lossy(first))});
    }
    // Tested after answer(), so the limit applies only to answers still incomplete.
    if (received.size() > kAnswerLimit) return std::unexpected(NotJson{std::string(kTooLong)});
    left = time_left(clock, deadline);
    if (left <= std::chrono::nanoseconds::zero()) return std::unexpected(spent(addr));
    // Set anew before each read. With a fixed value, a server sending a few bytes at a time could
    // stretch the exchange past the deadline.
    tv = to_timeval(left);
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      return std::unexpected(os_fail(addr, errno));
    }
    ssize_t n = ::recv(sock.get(), chunk, sizeof chunk, 0);
    if (n == 0) {
      finished = true;
      continue;
    }
    if (n < 0) {
      int err = errno;
      // A time-out after some data is treated as the end of the stream, so a server that keeps the
      // connection open still gets its answer used. With nothing received it is an error.
      if ((err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) && received.size() > 0) {
        finished = true;
        continue;
      }
      return std::unexpected(os_fail(addr, err));
    }
    received.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    finished = false;
  }
}

}  // namespace webapi
}  // namespace tdw::simwatch
