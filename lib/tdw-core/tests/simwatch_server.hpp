// A raw-socket HTTP server on 127.0.0.1 for the simulator-link tests. Each connection is read up
// to the end of its request, handed to a script that answers the exact bytes to send, and then
// closed or held open without a word until the client gives up. Connections are served one at a
// time, in order; every request is logged.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tdw::simwatch::testing {

struct RawRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string raw;
};

struct RawReply {
  std::string bytes;
  enum class Then { close, stall } then = Then::close;
};

// A plain JSON answer with a content length.
inline RawReply http_reply(int status, const std::string& body) {
  std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
  return {"HTTP/1.1 " + std::to_string(status) + " " + reason +
              "\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body,
          RawReply::Then::close};
}

class RawServer {
 public:
  using Script = std::function<RawReply(const RawRequest&)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer() {
    char c = 0;
    (void)!::write(stop_pipe_[1], &c, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

 private:
  bool stopping() {
    pollfd p{stop_pipe_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Waits for `fd` to become readable or the server to stop; false on stop.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
      int r = ::poll(p, 2, -1);
      if (r < 0) continue;
      if (p[1].revents != 0) return false;
      if (p[0].revents != 0) return true;
    }
  }

  void run() {
    while (wait_readable(listen_fd_)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    std::string in;
    RawRequest req;
    char buf[4096];
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        auto pos = in.find("Content-Length: ");
        if (pos != std::string::npos && pos < end) {
          std::from_chars(in.data() + pos + 16, in.data() + end, length);
        }
        if (in.size() >= end + 4 + length) {
          req.raw = in;
          auto sp1 = in.find(' ');
          auto sp2 = in.find(' ', sp1 + 1);
          req.method = in.substr(0, sp1);
          req.target = in.substr(sp1 + 1, sp2 - sp1 - 1);
          req.body = in.substr(end + 4, length);
          break;
        }
      }
      if (!wait_readable(fd)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    RawReply reply = script_(req);
    std::size_t sent = 0;
    while (sent < reply.bytes.size()) {
      ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    if (reply.then == RawReply::Then::stall) {
      // Say nothing more until the client hangs up (or the server stops).
      while (wait_readable(fd)) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
      }
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::atomic<int> accepted_{0};
};

}  // namespace tdw::simwatch::testing
