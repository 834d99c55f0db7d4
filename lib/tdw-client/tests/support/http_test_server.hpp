// A scriptable HTTP/1.1 server on the loopback interface (127.0.0.1 unless told another address,
// over TLS when given a certificate) for the client tests. It records every request it receives,
// with the connection it came on, and answers what the test scripts: any status, headers and body,
// a chunked body, a wrong Content-Length, a connection closed early, raw bytes, or an answer held
// back until the test lets it go (or the server stops).
//
//   tdw::test::HttpTestServer server;
//   server.on("GET", "/healthz", [](const auto&) { return Reply::json(200, R"({"status":"ok"})");
//   });
//   ... client talks to server.base_url() ...
//   auto req = server.wait_request(0);           // the first request received
//   EXPECT_EQ(req.header("x-tdw-client"), "tdw-client/0.1.0");
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace tdw::test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  std::string path;    // the target before "?"
  std::string query;   // after "?" (empty when none)
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  std::size_t connection = 0;  // the connection it came on, numbered from 0 in accepting order

  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // How many headers of that name were sent.
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  enum class Framing {
    content_length,  // Content-Length of the body (or `content_length` when set)
    chunked,         // Transfer-Encoding: chunked, the body in chunks of `chunk_size`
    until_close,     // no length: the body, then the connection is closed
  };
  Framing framing = Framing::content_length;
  std::size_t chunk_size = 7;
  std::optional<std::size_t> content_length;  // a Content-Length other than the body's size
  std::optional<std::size_t> close_after;     // close after this many bytes of the body
  std::optional<std::string> raw;             // sent as it is instead of all the above
  bool hold = false;                          // wait for release() (or the server's end) first

  [[nodiscard]] static Reply json(int status, std::string body);
  [[nodiscard]] static Reply text(int status, std::string content_type, std::string body);
};

struct TestServerOptions {
  std::string address = "127.0.0.1";  // any address of the loopback interface (127.0.0.0/8)
  // Serves HTTPS with this certificate chain and key (PEM) instead of HTTP.
  std::optional<std::pair<std::string, std::string>> tls;
};

class HttpTestServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  explicit HttpTestServer(TestServerOptions options = {});
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" ("https" over TLS, the address it was given)
  [[nodiscard]] std::string base_url() const;

  // Answers requests of that method and path (without the query) with the handler; later
  // registrations of the same pair replace earlier ones.
  void on(std::string method, std::string path, Handler handler);
  // Answers every request that no `on` matches (404 with an empty body until set).
  void otherwise(Handler handler);
  // Shorthand: every request gets this reply.
  void always(Reply reply);

  // Lets held answers go.
  void release();

  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // Waits until request number `index` (from 0) has arrived and gives it.
  [[nodiscard]] ReceivedRequest wait_request(std::size_t index) const;

 private:
  void accept_loop();
  struct Conn;
  void serve(int fd, std::size_t connection);
  bool send_reply(Conn& conn, const Reply& reply);
  Reply answer(const ReceivedRequest& req);

  TestServerOptions options_;
  ssl_ctx_st* tls_ = nullptr;
  std::size_t accepted_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<ReceivedRequest> received_;
  std::vector<std::pair<std::pair<std::string, std::string>, Handler>> routes_;
  Handler fallback_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tdw::test
