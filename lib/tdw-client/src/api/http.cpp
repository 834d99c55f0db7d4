#include "tdw/api/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "tdw/api/url.hpp"
#include "tdw/ascii.hpp"

namespace tdw::api {
namespace {

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Transfer {
  const HttpRequest* request;
  HttpResponse response;
  bool head_done = false;
  bool head_called = false;
  bool too_large = false;
  bool stopped = false;
  bool redirect = false;  // the head is a redirect this client follows (or refuses)
  std::uint64_t redirect_body = 0;
  std::uint64_t body_pos = 0;
  std::optional<std::string> read_error;
};

constexpr int kMaxRedirects = 10;

// The read size of a body taken chunk by chunk.
constexpr long kStreamedReadSize = 256L * 1024;

// The exact length the answer's head announces: its Content-Length, unless the body is chunked.
std::optional<std::uint64_t> announced_length(const HttpResponse& head) {
  if (head.header("transfer-encoding")) return std::nullopt;
  auto value = head.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// A head that sends the request on to its Location.
bool redirect_head(const HttpResponse& head) {
  const auto s = head.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
         head.header("location").has_value();
}

// "scheme://host:port", the port written out even when it is the scheme's default.
std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return std::nullopt;
  std::uint16_t port = parsed->port.value_or(parsed->scheme == "https" ? 443 : 80);
  return parsed->scheme + "://" + *parsed->host + ":" + std::to_string(port);
}

// Header names a request body brings along, dropped when a redirect turns it into a GET.
bool body_header(std::string_view name) {
  for (std::string_view h :
       {"content-type", "content-encoding", "content-language", "content-location"}) {
    if (ascii::iequals(name, h)) return true;
  }
  return false;
}

// Hands the final answer's head to the request's callback, once; false when it stops the transfer.
bool call_on_head(Transfer& t) {
  if (t.head_called || !t.request->on_head) return true;
  t.head_called = true;
  if (!t.request->on_head(t.response, announced_length(t.response))) {
    t.stopped = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer head (after a redirect or an interim answer): start over.
    t->response.headers.clear();
    t->head_done = false;
    auto sp = line.find(' ');
    std::uint16_t status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
      }
    }
    t->response.status = status;
  } else if (line.empty()) {
    t->head_done = t->response.status >= 200;
    if (t->head_done) t->redirect = redirect_head(t->response);
    if (t->head_done && !t->redirect && !call_on_head(*t)) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  // A redirect's own body is read and dropped, up to the size of an answer's.
  if (t->redirect) {
    t->redirect_body += chunk.size();
    if (t->redirect_body > t->request->max_body) {
      t->too_large = true;
      return 0;
    }
    return chunk.size();
  }
  if (!call_on_head(*t)) return 0;
  if (t->request->on_body) {
    if (!t->request->on_body(chunk)) {
      t->stopped = true;
      return 0;
    }
    return chunk.size();
  }
  if (t->response.body.size() + chunk.size() > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(chunk);
  return chunk.size();
}

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (const auto& source = t->request->body_source) {
    std::uint64_t left = source->length - t->body_pos;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, left));
    if (want == 0) return 0;
    if (!source->read) {
      t->read_error = "the body has no reader";
      return CURL_READFUNC_ABORT;
    }
    auto got = source->read(std::span<char>(buffer, want));
    if (!got) {
      t->read_error = std::move(got.error());
      return CURL_READFUNC_ABORT;
    }
    if (*got == 0) {
      t->read_error =
          fmt::format("the body ended after {} of {} bytes", t->body_pos, source->length);
      return CURL_READFUNC_ABORT;
    }
    std::size_t count = std::min(*got, want);
    t->body_pos += count;
    return count;
  }
  const std::string& body = *t->request->body;
  auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(size * n, body.size() - t->body_pos));
  std::memcpy(buffer, body.data() + t->body_pos, count);
  t->body_pos += count;
  return count;
}

// libcurl rewinds the body to send it again (a redirect that keeps the method, or a kept-alive
// connection the server had closed). A stream can only go back while nothing has been read.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto to = static_cast<std::uint64_t>(offset);
  if (const auto& source = t->request->body_source) {
    if (to == t->body_pos) return CURL_SEEKFUNC_OK;
    if (to != 0 || !source->rewind || !source->rewind()) return CURL_SEEKFUNC_CANTSEEK;
    t->body_pos = 0;
    return CURL_SEEKFUNC_OK;
  }
  if (to > t->request->body->size()) return CURL_SEEKFUNC_FAIL;
  t->body_pos = to;
  return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                curl_off_t ul_now) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->on_progress) {
    if (ul_total > 0 && ul_now < ul_total) {
      t->request->on_progress(static_cast<std::uint64_t>(ul_now),
                              static_cast<std::uint64_t>(ul_total));
    } else if (dl_total > 0 || dl_now > 0) {
      t->request->on_progress(static_cast<std::uint64_t>(dl_now),
                              static_cast<std::uint64_t>(dl_total));
    }
  }
  return 0;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string TransportError::full_text() const {
  std::string out = text;
  for (const auto& cause : causes) {
    if (out.find(cause) != std::string::npos) continue;
    out += ": ";
    out += cause;
  }
  return out;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return token_char(static_cast<unsigned char>(c));
  });
}

bool framing_header(std::string_view name) {
  for (std::string_view h :
       {"content-length", "transfer-encoding", "expect", "connection", "host"}) {
    if (ascii::iequals(name, h)) return true;
  }
  return false;
}

void http_global_init() { static CurlInit once; }

// Name lookups and TLS sessions are shared between the requests of one client, under locks.
// Connections are not: libcurl does not support a connection cache used by threads at once.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

namespace {

// A request handle that one thread keeps for one client, so that the connections it holds are
// only ever used by that thread. It keeps the client's share alive until it is cleaned up.
struct ThreadHandle {
  std::weak_ptr<const int> owner;  // the client's; expired once the client is gone
  std::shared_ptr<void> share;
  CURL* easy = nullptr;
  bool busy = false;

  ThreadHandle(std::weak_ptr<const int> o, std::shared_ptr<void> s, CURL* e)
      : owner(std::move(o)), share(std::move(s)), easy(e) {}
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  // The handle goes before the share it uses.
  ~ThreadHandle() { curl_easy_cleanup(easy); }
};

// The handles of one thread, a few clients' worth.
class ThreadHandles {
 public:
  // An idle handle of this thread for the client, or a new one; none when out of memory. Handles
  // of clients that are gone are cleaned up first, and the oldest idle ones beyond the few kept.
  ThreadHandle* acquire(const std::shared_ptr<const int>& owner, std::shared_ptr<void> share) {
    std::erase_if(handles_, [](const auto& h) { return !h->busy && h->owner.expired(); });
    for (auto& h : handles_) {
      if (!h->busy && h->owner.lock() == owner) {
        h->busy = true;
        return h.get();
      }
    }
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    while (handles_.size() >= kKept) {
      auto idle = std::find_if(handles_.begin(), handles_.end(), [](auto& h) { return !h->busy; });
      if (idle == handles_.end()) break;
      handles_.erase(idle);
    }
    handles_.push_back(std::make_unique<ThreadHandle>(owner, std::move(share), easy));
    handles_.back()->busy = true;
    return handles_.back().get();
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::vector<std::unique_ptr<ThreadHandle>> handles_;
};

thread_local ThreadHandles thread_handles;

TransportError transfer_error(const Transfer& t, CURLcode rc, const char* errbuf,
                              std::size_t max_body) {
  TransportError err;
  if (t.too_large) {
    err.text = "error reading the answer's body";
    err.causes.push_back("the body is larger than " + std::to_string(max_body) + " bytes");
    return err;
  }
  if (t.read_error) {
    err.text = "error sending request";
    err.causes.push_back(*t.read_error);
    return err;
  }
  if (t.stopped) {
    err.text = "error reading the answer's body";
    err.causes.push_back("the transfer was stopped");
    return err;
  }
  err.text = t.head_done ? "error reading the answer's body" : "error sending request";
  err.causes.push_back(rc == CURLE_OPERATION_TIMEDOUT ? "operation timed out"
                                                      : curl_easy_strerror(rc));
  if (errbuf[0]) err.causes.push_back(errbuf);
  return err;
}

TransportError redirect_error(std::string cause) {
  return TransportError{"error following a redirect", {std::move(cause)}};
}

}  // namespace

HttpClient::HttpClient(std::string user_agent, std::chrono::milliseconds timeout,
                       HttpClientOptions options, std::shared_ptr<Shared> shared)
    : user_agent_(std::move(user_agent)),
      timeout_(timeout),
      options_(std::move(options)),
      shared_(std::move(shared)),
      alive_(std::make_shared<const int>(0)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<const HttpClient>, TransportError> HttpClient::create(
    std::string user_agent, std::chrono::milliseconds timeout, HttpClientOptions options) {
  http_global_init();
  if (!valid_header_value(user_agent)) {
    return std::unexpected(TransportError{"the user agent holds a control character", {}});
  }
  auto shared = std::make_shared<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) {
    return std::unexpected(TransportError{"cannot build the HTTP client", {"out of memory"}});
  }
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<const HttpClient>(
      new HttpClient(std::move(user_agent), timeout, std::move(options), std::move(shared)));
}

std::expected<HttpResponse, TransportError> HttpClient::perform(const HttpRequest& request) const {
  // libcurl passes line breaks in header values through; nothing reaches it unchecked.
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) {
      return std::unexpected(TransportError{"builder error", {"invalid HTTP header name"}});
    }
    if (!valid_header_value(h.value)) {
      return std::unexpected(TransportError{
          "builder error", {"failed to parse header value: a control character is not allowed"}});
    }
    // The framing is the client's: a header that sets it could cut the body short.
    if (framing_header(h.name)) {
      return std::unexpected(
          TransportError{"builder error", {fmt::format("the header {} may not be set", h.name)}});
    }
  }
  if (!valid_header_name(request.method)) {
    return std::unexpected(TransportError{"builder error", {"invalid HTTP method"}});
  }
  if (request.url.empty() || !valid_header_value(request.url) ||
      request.url.find_first_of(" \t") != std::string::npos) {
    return std::unexpected(TransportError{"builder error", {"relative URL without a base"}});
  }
  const bool has_body = request.body || request.body_source;
  if (has_body) {
    std::uint64_t length = request.body_source ? request.body_source->length : request.body->size();
    if (length > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
      return std::unexpected(TransportError{"builder error", {"the body is too large"}});
    }
  }

  ThreadHandle* handle = thread_handles.acquire(alive_, shared_);
  if (!handle) return std::unexpected(TransportError{"cannot start a request", {"out of memory"}});
  // Options point into this call's frame: they go when it ends, the connections stay.
  struct Release {
    ThreadHandle* h;
    ~Release() {
      curl_easy_reset(h->easy);
      h->busy = false;
    }
  } release{handle};
  CURL* c = handle->easy;

  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::string url = request.url;
  std::string method = request.method;
  bool send_body = has_body;
  bool own_headers = true;  // false once a redirect has left the request's origin
  bool body_read = false;   // a body source has been read from
  for (int hop = 0;; ++hop) {
    Transfer t;
    t.request = &request;
    char errbuf[CURL_ERROR_SIZE] = {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::unexpected(TransportError{"error sending request", {"operation timed out"}});
    }
    curl_easy_reset(c);

    curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
    // Redirects are followed here, one hop at a time, to choose what goes with each.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (options_.trusted_ca_pem) {
      curl_blob blob{const_cast<char*>(options_.trusted_ca_pem->data()),
                     options_.trusted_ca_pem->size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    // A body taken chunk by chunk is a transfer's (a package, a livery): read in large pieces,
    // as a download tool reads, not in libcurl's 16 KiB.
    if (request.on_body) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kStreamedReadSize);
    if (request.on_progress) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    bool has_content_type = false;
    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add = [&](const std::string& line) {
      list.reset(curl_slist_append(list.release(), line.c_str()));
    };
    if (own_headers) {
      for (const auto& h : request.headers) {
        if (!send_body && has_body && body_header(h.name)) continue;
        if (ascii::iequals(h.name, "content-type")) has_content_type = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
      }
    }
    if (send_body) {
      std::uint64_t length =
          request.body_source ? request.body_source->length : request.body->size();
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // With a known size libcurl sends Content-Length and never chunks.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &on_seek);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
      if (request.body_source) curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
      // No form content type of libcurl's own, no waiting for "100 Continue".
      if (!has_content_type) add("Content-Type:");
      add("Expect:");
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      if (!has_content_type) add("Content-Type:");
    } else if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    CURLcode rc = curl_easy_perform(c);
    if (send_body && request.body_source && t.body_pos > 0) body_read = true;
    if (rc != CURLE_OK) return std::unexpected(transfer_error(t, rc, errbuf, request.max_body));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<std::uint16_t>(status);

    if (t.redirect) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      auto from = origin_of(url);
      auto to = location ? origin_of(location) : std::nullopt;
      if (!to) return std::unexpected(redirect_error("the redirect names no usable address"));
      if (!to->starts_with("http://") && !to->starts_with("https://")) {
        return std::unexpected(redirect_error("the redirect leaves http and https"));
      }
      if (options_.https_only && !to->starts_with("https://")) {
        return std::unexpected(redirect_error("the redirect leaves https"));
      }
      if (hop == kMaxRedirects) {
        return std::unexpected(
            redirect_error(fmt::format("more than {} redirects", kMaxRedirects)));
      }
      if (to != from) {
        if (request.redirects == Redirects::same_origin) {
          return std::unexpected(
              redirect_error(fmt::format("a redirect to another origin ({}) is refused", *to)));
        }
        own_headers = false;
      }
      const auto code = t.response.status;
      if ((code == 303 && method != "HEAD") || ((code == 301 || code == 302) && method == "POST")) {
        method = "GET";
        send_body = false;
      } else if (send_body && request.body_source && body_read) {
        const auto& source = *request.body_source;
        if (!source.rewind || !source.rewind()) {
          return std::unexpected(TransportError{
              "error sending request", {"the body cannot be sent again after a redirect"}});
        }
        body_read = false;
      }
      url = location;
      continue;
    }
    if (!call_on_head(t)) {
      return std::unexpected(
          TransportError{"error reading the answer's body", {"the transfer was stopped"}});
    }
    return std::move(t.response);
  }
}

}  // namespace tdw::api
