/*
 * Runs a small HTTP/1.1 server on its own threads, plain or over TLS, so tests can see what a
 * client sends and script what it gets back. An acceptor thread starts one worker per connection;
 * the worker parses a request, records it, looks up a handler and sends the reply, repeating while
 * the connection stays open. Routes, recorded requests, open sockets and the stop flags are shared
 * under mu_, and cv_ announces new requests, release and shutdown. The destructor stops the
 * threads in a fixed order, so handlers and what they refer to must live until it returns.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tdw::test {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lowercase digits without a prefix, as a chunk's size line needs them: 26 gives "1a".
std::string hex(std::size_t n) {
  char buf[32];
  snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

// One accepted connection, plain or TLS.
struct HttpTestServer::Conn {
  // Not closed by this struct: serve closes it after taking it off open_fds_. SSL_set_fd doesn't
  // hand ownership to the SSL object either, so freeing that leaves the descriptor alone.
  int fd;
  SSL* ssl = nullptr;

  ~Conn() {
    if (ssl) SSL_free(ssl);
  }

  // Loops because a write may take part of the data. MSG_NOSIGNAL turns a hung-up client into a
  // false return instead of SIGPIPE; the TLS branch relies on the signal mask set in serve.
  bool send_all(std::string_view data) {
    while (!data.empty()) {
      if (ssl) {
        int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into `buf`; false at the end of the stream or on an error.
  bool read_more(std::string& buf) {
    char chunk[16384];
    for (;;) {
      if (ssl) {
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }
};

// Names compare without regard to case, and the first match wins; header_count tells whether a
// name was sent more than once.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return std::nullopt;
}

std::size_t ReceivedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return lower(h.first) == lower(name);
  }));
}

Reply Reply::json(int status, std::string body) {
  return text(status, "application/json", std::move(body));
}

Reply Reply::text(int status, std::string content_type, std::string body) {
  Reply r;
  r.status = status;
  r.reason = status < 300 ? "OK" : "Status";
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

HttpTestServer::HttpTestServer(TestServerOptions options) : options_(std::move(options)) {
  if (options_.tls) {
    tls_ = SSL_CTX_new(TLS_server_method());
    // The BIO reads the string in place without copying, so the PEM text in options_ must stay
    // unchanged until the BIO is freed.
    auto load = [](const std::string& pem) {
      return BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    };
    BIO* certs = load(options_.tls->first);
    BIO* key = load(options_.tls->second);
    X509* leaf = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    bool ok = tls_ && leaf && pkey && SSL_CTX_use_certificate(tls_, leaf) == 1 &&
              SSL_CTX_use_PrivateKey(tls_, pkey) == 1;
    // The rest of the chain, if any.
    while (X509* more = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr)) {
      // On success the context takes ownership of the certificate, so it is freed here only on
      // failure.
      if (SSL_CTX_add_extra_chain_cert(tls_, more) != 1) X509_free(more);
    }
    // The loop above ends by failing to find another PEM block, which leaves an entry in this
    // thread's OpenSSL error queue.
    ERR_clear_error();
    // The context holds its own references to leaf and key, so the local ones can go. Cleanup
    // comes before the check of ok so that a failed load frees them too.
    X509_free(leaf);
    EVP_PKEY_free(pkey);
    BIO_free(certs);
    BIO_free(key);
    if (!ok) throw std::runtime_error("the test server's certificate or key does not load");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + options_.address);
  }
  // Port 0 lets the system pick a free port; getsockname below reads back which one, for base_url.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, because the loop uses the listening socket, the pipe and the TLS context at
  // once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Setting the flags and shutting the sockets down under one lock leaves no gap: a connection is
// either listed and woken here, or the acceptor sees stopping_ and closes it. The acceptor is
// joined before the workers are collected, so none can be added afterwards. Workers are joined
// without the lock, since they take mu_ on their way out.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // The byte is not read back; its presence in the pipe is what wakes poll.
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (tls_) SSL_CTX_free(tls_);
}

std::string HttpTestServer::base_url() const {
  return std::string(tls_ ? "https://" : "http://") + options_.address + ":" +
         std::to_string(port_);
}

void HttpTestServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(std::move(method), std::move(path));
  for (auto& r : routes_) {
    if (r.first == key) {
      r.second = std::move(handler);
      return;
    }
  }
  routes_.emplace_back(std::move(key), std::move(handler));
}

void HttpTestServer::otherwise(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

// Sets the fallback, so routes registered with on() still take precedence.
void HttpTestServer::always(Reply reply) {
  otherwise([reply](const ReceivedRequest&) { return reply; });
}

// The flag stays set, so replies marked hold that come later go out without waiting.
void HttpTestServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::size_t HttpTestServer::request_count() const {
  std::lock_guard lock(mu_);
  return received_.size();
}

// The index counts from 0 across connections: wait_request(2) returns once three requests have
// been recorded. If the server stops before that, it throws.
ReceivedRequest HttpTestServer::wait_request(std::size_t index) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return received_.size() > index || stopping_; });
  if (received_.size() <= index) throw std::runtime_error("the server stopped first");
  return received_[index];
}

void HttpTestServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held while the socket is listed and its thread stored, so the destructor sees both or
    // neither. Connection numbers follow the order of acceptance.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, n = accepted_++] { serve(fd, n); });
  }
}

// The handler is copied under the lock but called after it is dropped, so it may call methods such
// as on() or requests(), and a slow one doesn't hold up other connections. Routes match the path
// without its query.
Reply HttpTestServer::answer(const ReceivedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    for (const auto& r : routes_) {
      if (r.first.first == req.method && r.first.second == req.path) handler = r.second;
    }
    if (!handler) handler = fallback_;
  }
  if (!handler) {
    Reply r;
    r.status = 404;
    r.reason = "Not Found";
    return r;
  }
  return handler(req);
}

void HttpTestServer::serve(int fd, std::size_t connection) {
  Conn conn{fd};
  std::string buf;
  bool keep = true;
  if (tls_) {
    // OpenSSL writes with write(2): a client that hung up must not end the test with SIGPIPE.
    sigset_t pipe;
    // The mask applies to this worker thread alone; other threads of the test keep their signal
    // handling.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    conn.ssl = SSL_new(tls_);
    // A client that refuses the certificate ends the handshake; nothing is received then.
    keep = conn.ssl && SSL_set_fd(conn.ssl, fd) == 1 && SSL_accept(conn.ssl) == 1;
    ERR_clear_error();
  }
  while (keep) {
    std::size_t head_end;
    // Searches before reading, because buf may already hold the next request from an earlier read.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!conn.read_more(buf)) {
        keep = false;
        break;
      }
    }
    if (!keep) break;
    ReceivedRequest req;
    req.connection = connection;
    // A view into buf, valid until the erase below; what the request keeps is therefore copied
    // into strings.
    std::string_view head(buf.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // First and last space bound the target: "GET /a?x=1 HTTP/1.1" has them at 3 and 10, giving
    // target "/a?x=1", path "/a" and query "x=1".
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      // The last header line has no line break inside head, which stops just before the blank
      // line.
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      pos = end + 2;
    }
    buf.erase(0, head_end + 4);
    if (auto te = req.header("transfer-encoding"); te && lower(*te) == "chunked") {
      for (;;) {
        std::size_t e;
        while ((e = buf.find("\r\n")) == std::string::npos) {
          if (!conn.read_more(buf)) goto done;
        }
        // Parsing stops at the first character that isn't a hex digit, so a chunk extension is
        // ignored. For "1a", e is 2 and size 26, so the whole chunk takes 2 + 2 + 26 + 2 = 32
        // bytes.
        std::size_t size = std::stoul(buf.substr(0, e), nullptr, 16);
        while (buf.size() < e + 2 + size + 2) {
          if (!conn.read_more(buf)) goto done;
        }
        req.body += buf.substr(e + 2, size);
        buf.erase(0, e + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (auto cl = req.header("content-length")) {
      std::size_t size = std::stoul(*cl);
      while (buf.size() < size) {
        // A client that hangs up mid-body skips the recording below, so recorded requests have
        // complete bodies.
        if (!conn.read_more(buf)) goto done;
      }
      req.body = buf.substr(0, size);
      buf.erase(0, size);
    }
    {
      // Recorded before the reply is worked out, so a test can wait for a request whose reply is
      // still held.
      std::lock_guard lock(mu_);
      received_.push_back(req);
    }
    cv_.notify_all();
    {
      Reply reply = answer(req);
      if (reply.hold) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return released_; });
        if (stopping_) break;
      }
      keep = send_reply(conn, reply);
      if (auto c = req.header("connection"); c && lower(*c) == "close") keep = false;
    }
  }
done : {
  std::lock_guard lock(mu_);
  // Unlisted before the close: the system may reuse the number at once, and a later removal by
  // value could then strike the new connection's entry.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
}
  ::close(fd);
}

// Returns whether the connection can carry another request. A raw reply goes out as given and ends
// it.
bool HttpTestServer::send_reply(Conn& conn, const Reply& reply) {
  if (reply.raw) {
    conn.send_all(*reply.raw);
    return false;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  std::string_view body = reply.body;
  bool closes = reply.framing == Reply::Framing::until_close || reply.close_after.has_value();
  // Cuts the body but not the declared length: 10 bytes with close_after 4 announce 10 and send 4,
  // so the client sees a broken transfer.
  if (reply.close_after) body = body.substr(0, std::min(*reply.close_after, body.size()));
  switch (reply.framing) {
    case Reply::Framing::content_length:
      out += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
             "\r\n";
      // Without closing, the client would wait for bytes that don't come.
      if (reply.content_length && *reply.content_length > reply.body.size()) closes = true;
      break;
    case Reply::Framing::chunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
    case Reply::Framing::until_close:
      out += "Connection: close\r\n";
      break;
  }
  out += "\r\n";
  if (reply.framing == Reply::Framing::chunked) {
    // Ten bytes with chunk_size 4 go out as 4, 4 and 2. chunk_size must be above zero for the loop
    // to advance.
    for (std::size_t i = 0; i < body.size(); i += reply.chunk_size) {
      auto piece = body.substr(i, reply.chunk_size);
      out += hex(piece.size()) + "\r\n";
      out += piece;
      out += "\r\n";
    }
    // Left out after a cut, since this last chunk would mark the body as complete.
    if (!reply.close_after) out += "0\r\n\r\n";
  } else {
    out += body;
  }
  if (!conn.send_all(out)) return false;
  return !closes;
}

}  // namespace tdw::test
