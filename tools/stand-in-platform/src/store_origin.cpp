// The object store: a second server, on an origin of its own, as the platform's storage is. It
// takes no platform credentials: a grant URL carries its grant, its end and its signature in the
// query. A download is redirected once (307) to the place that serves it, as stores send readers
// on to another endpoint; an upload is taken where the grant points. It answers in plain text.
//
//   {store}/o/{grant}?expires={epoch seconds}&signature={hex}   the URL a grant names
//   {store}/r/{grant}?expires=...&signature=...                  where a download is redirected
//
// The signature is the HMAC-SHA256, under a key of this run, of the method, the path and the end.
// A request carrying `Authorization` or `x-tdw-client` is refused: the platform's token and
// client header never belong here.
#include "impl.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tdw::standin {

namespace {

constexpr std::string_view first_leg = "o";
constexpr std::string_view final_leg = "r";

std::string signature(const std::string& key, std::string_view method, std::string_view path,
                      std::int64_t expires) {
  std::string text =
      std::string(method) + "\n" + std::string(path) + "\n" + std::to_string(expires);
  return support::hmac_sha256_hex(key, text);
}

std::string signed_path(const std::string& key, std::string_view method, std::string_view leg,
                        const std::string& grant, std::int64_t expires) {
  std::string path = "/" + std::string(leg) + "/" + grant;
  return path + "?expires=" + std::to_string(expires) +
         "&signature=" + signature(key, method, path, expires);
}

std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The method a grant's operation is signed for.
std::string grant_method(const Json& grant) { return grant["op"] == "put" ? "PUT" : "GET"; }

// Whether an injection gives the answer a shape of its own (see apply_shape).
bool shaped(const Injection& spec) { return spec.drop || spec.length || spec.chunked; }

// The piece of an object's body written at a time: paced, and as fast as it goes.
constexpr std::size_t paced_piece = 64 * 1024;
constexpr std::size_t streamed_piece = 1024 * 1024;

}  // namespace

std::string Platform::Impl::store_url() const {
  return "http://127.0.0.1:" + std::to_string(store_port);
}

std::string Platform::Impl::grant_url(const std::string& grant_id) const {
  const auto& grant = st["grants"][grant_id];
  return store_url() + signed_path(store_key, grant_method(grant), first_leg, grant_id,
                                   grant["expires_at"].get<std::int64_t>());
}

std::expected<void, std::string> Platform::Impl::start_store() {
  if (store_key.empty()) store_key = support::random_hex(32);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch_store(req, res);
  };
  store_server.Get(".*", handler);
  store_server.Put(".*", handler);
  store_server.Post(".*", handler);
  store_server.Delete(".*", handler);
  store_server.set_keep_alive_timeout(2);
  store_server.set_payload_max_length(std::size_t{8} << 30);
  // A head and a body written apart, and each piece of a paced body, go out at once: they would
  // otherwise wait for the reader's delayed acknowledgement.
  store_server.set_tcp_nodelay(true);
  int port = store_server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected("cannot listen on 127.0.0.1 for the object store");
  store_port = port;
  auto done = std::make_shared<std::atomic<bool>>(false);
  store_thread = std::thread([this, done] {
    store_server.listen_after_bind();
    done->store(true);
  });
  while (!store_server.is_running() && !done->load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!store_server.is_running()) {
    store_thread.join();
    return std::unexpected("the object store on 127.0.0.1:" + std::to_string(port) +
                           " did not start");
  }
  return {};
}

void Platform::Impl::register_store_control_routes() {
  routes.push_back(
      {"POST", {"__control", "store-rate"}, [](Impl& p, Context& c) {
         auto body = body_object(c);
         if (!body.contains("bytes_per_second") || !body["bytes_per_second"].is_number_unsigned())
           throw Refusal{400, "invalid_request", "\"bytes_per_second\" must be a count"};
         p.store_rate = body["bytes_per_second"].get<std::uint64_t>();
         send_json(c.res, 200, Json{{"bytes_per_second", p.store_rate.load()}});
       }});
}

void Platform::Impl::stop_store() {
  store_server.stop();
  if (store_thread.joinable()) store_thread.join();
}

void Platform::Impl::serve_object(httplib::Response& res, const std::filesystem::path& path,
                                  std::uint64_t bytes_per_second) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return refuse(res, 500, "cannot open " + path.string() + ": " + std::strerror(err));
  }
  // The descriptor keeps the object readable to the end even when a later upload replaces it.
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t piece = bytes_per_second > 0 ? paced_piece : streamed_piece;
  auto buffer = std::make_shared<std::vector<char>>(piece);
  // Paced, the clock starts with the first piece: the bytes before `offset` are due
  // `offset / rate` seconds after it, as a line of that rate delivers them.
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  res.status = 200;
  res.set_content_provider(
      size, "application/octet-stream",
      [this, file, size, buffer, started, bytes_per_second](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
        if (bytes_per_second > 0) {
          if (!*started) *started = std::chrono::steady_clock::now();
          const auto due = **started + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                           static_cast<long double>(offset) * 1e9L /
                                           static_cast<long double>(bytes_per_second)));
          std::unique_lock lock(stop_mutex);
          if (stop_cv.wait_until(lock, due, [this] { return stopping; })) return false;
        }
        const auto want = std::min({length, size - offset, buffer->size()});
        ssize_t got = 0;
        do {
          got = ::pread(*file, buffer->data(), want, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // A file that ends early closes the connection, as a store that loses the object would.
        if (got <= 0) return false;
        return sink.write(buffer->data(), static_cast<std::size_t>(got));
      });
}

void Platform::Impl::dispatch_store(const httplib::Request& req, httplib::Response& res) {
  const std::string target = req.target.empty() ? req.path : req.target;
  const std::string raw_path = target.substr(0, target.find('?'));
  struct Recorder {
    Impl& p;
    const httplib::Request& req;
    const httplib::Response& res;
    const std::string& target;
    ~Recorder() { p.record(req, res, target); }
  } recorder{*this, req, res, target};

  auto injected = take_injection(req.method, raw_path);
  if (answer_injection(injected, res)) return;
  struct Shape {
    httplib::Response& res;
    const std::optional<Injection>& injected;
    ~Shape() {
      if (injected) apply_shape(res, *injected);
    }
  } shape{res, injected};

  if (req.has_header("Authorization"))
    return refuse(res, 400, "the store takes no Authorization header; the URL is signed");
  if (req.has_header("x-tdw-client"))
    return refuse(res, 400, "the store takes no x-tdw-client header");

  const auto segments = support::split_path(raw_path);
  if (segments.size() != 2 || (segments[0] != first_leg && segments[0] != final_leg))
    return refuse(res, 404, "no such object");
  const std::string& leg = segments[0];
  const std::string& grant_id = segments[1];
  auto expires = whole_number(req.get_param_value("expires"));
  const std::string given = req.get_param_value("signature");
  const std::string wanted =
      expires ? signature(store_key, req.method, raw_path, *expires) : std::string();
  if (!expires || given.size() != wanted.size() ||
      CRYPTO_memcmp(given.data(), wanted.data(), wanted.size()) != 0)
    return refuse(res, 403, "the signature does not match");

  std::lock_guard lock(mutex);
  if (*expires <= now_locked()) return refuse(res, 403, "the grant has expired");
  if (!st["grants"].contains(grant_id)) return refuse(res, 403, "no such grant");
  auto& grant = st["grants"][grant_id];
  if (grant_method(grant) != req.method) return refuse(res, 403, "the grant is not for this");

  if (leg == first_leg && req.method == "GET") {
    res.status = 307;
    res.set_header("Location",
                   store_url() + signed_path(store_key, req.method, final_leg, grant_id, *expires));
    return;
  }

  if (req.method == "GET") {
    auto key = grant["key"].get<std::string>();
    if (!st["objects"].contains(key)) return refuse(res, 404, "no such object");
    const auto path = object_path(st["objects"][key]["file"].get<std::string>());
    // A shaped answer is given its body whole, for the shape to cut; any other is read from the
    // object as it goes out, at the line's rate when one is set.
    if (!(injected && shaped(*injected))) return serve_object(res, path, store_rate.load());
    auto bytes = support::read_file(path);
    if (!bytes) return refuse(res, 500, bytes.error());
    res.status = 200;
    res.set_content(std::move(*bytes), "application/octet-stream");
    return;
  }

  if (grant["used"].get<bool>()) return refuse(res, 403, "the grant has been used");
  if (req.get_header_value("Content-Type") != "application/octet-stream")
    return refuse(res, 403, "the grant's content-type header is missing");
  auto want = grant["bytes"].get<std::int64_t>();
  if (static_cast<std::int64_t>(req.body.size()) != want)
    return refuse(res, 400,
                  "the body is " + std::to_string(req.body.size()) + " bytes, the grant is for " +
                      std::to_string(want));
  auto file = "object-" + support::random_hex(16);
  auto written = support::write_file_atomic(object_path(file), req.body);
  if (!written) return refuse(res, 500, written.error());
  auto key = grant["key"].get<std::string>();
  if (st["objects"].contains(key)) {
    std::error_code ec;
    std::filesystem::remove(object_path(st["objects"][key]["file"].get<std::string>()), ec);
  }
  st["objects"][key] = {{"file", file},
                        {"bytes", want},
                        {"sha256", support::sha256_hex(req.body)},
                        {"kind", grant["kind"]},
                        {"airframe_id", grant["airframe_id"]},
                        {"member", grant["member"]},
                        {"created_at", now_locked()}};
  grant["used"] = true;
  save_locked();
  res.status = 200;
}

}  // namespace tdw::standin
