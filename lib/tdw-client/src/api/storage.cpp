#include "tdw/api/storage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "api/text.hpp"
#include "tdw/api/charset.hpp"
#include "tdw/api/http.hpp"
#include "tdw/api/url.hpp"
#include "tdw/error.hpp"
#include "tdw/sha256.hpp"

namespace tdw::api {

json::Result<void> json_read(json::Reader& r, HeaderPairs& out) {
  auto value = r.read_value();
  if (!value) return std::unexpected(value.error());
  const auto* list = value->as_array();
  if (!list) return std::unexpected(r.error("invalid type: expected a list of header pairs"));
  out.pairs.clear();
  for (const auto& pair : *list) {
    const auto* two = pair.as_array();
    if (!two || two->size() != 2 || !(*two)[0].as_string() || !(*two)[1].as_string()) {
      return std::unexpected(r.error("invalid value: expected a pair of two strings"));
    }
    out.pairs.emplace_back(*(*two)[0].as_string(), *(*two)[1].as_string());
  }
  return {};
}

void json_write(json::Writer& w, const HeaderPairs& v) {
  w.begin_array();
  for (const auto& [name, value] : v.pairs) {
    w.begin_array();
    w.write_string(name);
    w.write_string(value);
    w.end_array();
  }
  w.end_array();
}

std::string store_method(std::string_view method, std::string_view fallback) {
  return valid_header_name(method) ? std::string(method) : std::string(fallback);
}

ApiResult<UploadUrlResponse> version_upload_url(const ApiClient& client,
                                                std::string_view platform_id,
                                                const UploadUrlRequest& request) {
  Path p = path("/api/v1/airframes/{}/versions/upload-url", {platform_id});
  return send_json<UploadUrlResponse>(client, build_request(client, "POST", p).json(request),
                                      p.text);
}

ApiResult<UploadUrlResponse> recorder_upload_url(const ApiClient& client,
                                                 std::string_view platform_id,
                                                 const UploadUrlRequest& request) {
  Path p = path("/api/v1/airframes/{}/fdr/upload-url", {platform_id});
  return send_json<UploadUrlResponse>(client, build_request(client, "POST", p).json(request),
                                      p.text);
}

ApiResult<DownloadUrl> version_download_url(const ApiClient& client, std::string_view version_id) {
  Path p = path("/api/v1/versions/{}/download-url", {version_id});
  return send_json<DownloadUrl>(client, build_request(client, "GET", p), p.text);
}

// ---- transfers ----

namespace {

// The part of a store answer's body that is read when the store refuses.
constexpr std::size_t kErrorPageCap = 1024 * 1024;
constexpr std::size_t kErrorTextChars = 500;

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Grant URLs carry their signature in the query: errors quote them without it.
std::string shown_url(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

ApiClientError unreachable(std::string_view url, TransportError error) {
  return ApiClientError::Unreachable{shown_url(url), std::move(error)};
}

// A request on the transfer client for the store URL, sent as given, with the grant's headers in
// order and nothing of the platform's own (no bearer, no client header). The store may send it on
// to another origin; the grant's headers do not go there.
ApiResult<HttpRequest> store_request(const ApiClient& client, std::string method,
                                     std::string_view url, const HeaderPairs& headers) {
  if (!client.transfer_client) {
    return std::unexpected(unreachable(url, TransportError{"builder error", {"no HTTP client"}}));
  }
  auto parsed = parse_url(url);
  if (!parsed) {
    return std::unexpected(
        unreachable(url, TransportError{"builder error", {"relative URL without a base"}}));
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(
        unreachable(url, TransportError{"builder error", {"URL scheme is not allowed"}}));
  }
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::string(url);
  request.redirects = Redirects::any_origin;
  for (const auto& [name, value] : headers.pairs) {
    // Store headers may carry the store's own credentials: kept out of any diagnostic output.
    request.headers.push_back({name, value, true});
  }
  return request;
}

// The first megabyte of a refusing answer's body, and its Content-Type for the charset.
struct ErrorPage {
  std::string bytes;
  std::optional<std::string> content_type;
  bool capped = false;

  // False once the cap is reached: the rest is not read.
  bool take(std::string_view chunk) {
    std::size_t room = kErrorPageCap - bytes.size();
    bytes.append(chunk.substr(0, room));
    if (chunk.size() > room) capped = true;
    return !capped;
  }
  [[nodiscard]] std::string text() const {
    return std::string(first_chars(decode_body(bytes, content_type), kErrorTextChars));
  }
};

std::optional<std::string> content_type_of(const HttpResponse& head) {
  auto value = head.header("content-type");
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Hands a body out in pieces (at most store_chunk_size bytes each) and reports progress once a
// whole piece has gone to the connection.
class PieceStream {
 public:
  using NextPiece = std::function<std::expected<std::span<const std::uint8_t>, std::string>()>;

  // `restart` puts the source of pieces back at its start; false when it cannot.
  PieceStream(std::uint64_t total, NextPiece next, std::function<bool()> restart,
              TransferProgress progress)
      : total_(total),
        next_(std::move(next)),
        restart_(std::move(restart)),
        progress_(std::move(progress)) {}

  bool rewind() {
    if (!restart_ || !restart_()) return false;
    piece_ = {};
    done_ = 0;
    return true;
  }

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
    if (piece_.empty()) {
      auto piece = next_();
      if (!piece) return std::unexpected(std::move(piece.error()));
      piece_ = *piece;
      if (piece_.empty()) return 0;
    }
    std::size_t n = std::min(out.size(), piece_.size());
    std::copy_n(piece_.data(), n, out.data());
    piece_ = piece_.subspan(n);
    done_ += n;
    if (piece_.empty() && progress_ && *progress_) (*progress_)(done_, total_);
    return n;
  }

 private:
  std::uint64_t total_;
  NextPiece next_;
  std::function<bool()> restart_;
  TransferProgress progress_;
  std::span<const std::uint8_t> piece_;
  std::uint64_t done_ = 0;
};

StoreStream stream_of(const std::shared_ptr<PieceStream>& pieces, std::uint64_t length) {
  return StoreStream{length, [pieces](std::span<std::uint8_t> out) { return pieces->read(out); },
                     [pieces] { return pieces->rewind(); }};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now; the errno of a failed close, else 0.
  int close() {
    int fd = std::exchange(fd_, -1);
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

ApiClientError local_file_error(const std::filesystem::path& path, int err) {
  return ApiClientError::UnexpectedAnswer{0, path.string(), os_error_text(err)};
}

// The size of a transparent huge page where the kernel maps them (x86-64, and arm64 with 4 KiB
// pages). Elsewhere the buffer is merely aligned to more than it needs.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t large_pages_for(std::size_t bytes) {
  return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

void* allocate_package_memory(std::size_t bytes) {
  if (bytes < kLargePage) return ::operator new(bytes);
  if (bytes > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
  const std::size_t length = large_pages_for(bytes);
  // One large page more than needed, so that an aligned stretch lies within; the rest goes back.
  void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto from = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t at = (from + kLargePage - 1) / kLargePage * kLargePage;
  const std::uintptr_t end = from + length + kLargePage;
  if (at > from) ::munmap(mapped, at - from);
  if (end > at + length) ::munmap(reinterpret_cast<void*>(at + length), end - (at + length));
  // A kernel without transparent huge pages refuses or ignores it: the buffer is then faulted in
  // 4 KiB at a time as any other memory.
  (void)::madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(at);
}

void release_package_memory(void* at, std::size_t bytes) noexcept {
  if (at == nullptr) return;
  if (bytes < kLargePage) {
    ::operator delete(at);
    return;
  }
  ::munmap(at, large_pages_for(bytes));
}

bool operator==(const PackageBytes& a, const std::vector<std::uint8_t>& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

ApiResult<void> send_store_request(const ApiClient& client, const UploadUrlResponse& grant,
                                   StoreBody body) {
  auto request = store_request(client, store_method(grant.method, "PUT"), grant.url, grant.headers);
  if (!request) return std::unexpected(std::move(request.error()));

  // Bytes go out through the same reader as a stream, so they are never copied whole.
  std::span<const std::uint8_t> bytes;
  std::uint64_t bytes_pos = 0;
  std::optional<StoreStream> stream;
  if (auto* b = std::get_if<std::span<const std::uint8_t>>(&body)) {
    bytes = *b;
    request->body_source = BodySource{
        bytes.size(),
        [&](std::span<char> out) -> std::expected<std::size_t, std::string> {
          auto n = static_cast<std::size_t>(
              std::min<std::uint64_t>(out.size(), bytes.size() - bytes_pos));
          std::copy_n(bytes.data() + bytes_pos, n, reinterpret_cast<std::uint8_t*>(out.data()));
          bytes_pos += n;
          return n;
        },
        [&] {
          bytes_pos = 0;
          return true;
        }};
  } else {
    stream = std::move(std::get<StoreStream>(body));
    request->body_source =
        BodySource{stream->length,
                   [&](std::span<char> out) -> std::expected<std::size_t, std::string> {
                     if (!stream->read)
                       return std::unexpected(std::string("the body has no reader"));
                     return stream->read(std::span<std::uint8_t>(
                         reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
                   },
                   [&] { return stream->rewind && stream->rewind(); }};
  }

  std::optional<std::uint16_t> status;
  ErrorPage page;
  request->on_head = [&](const HttpResponse& head, std::optional<std::uint64_t>) {
    status = head.status;
    page.content_type = content_type_of(head);
    return true;
  };
  // The body of a success is not read; that of a refusal up to the cap.
  request->on_body = [&](std::string_view chunk) {
    return status && !success(*status) && page.take(chunk);
  };

  auto response = client.transfer_client->perform(*request);
  if (status && success(*status)) return {};
  if (status) {
    // A refusal whose body broke off counts as one without a body.
    std::string text = (response || page.capped) ? page.text() : std::string();
    return std::unexpected(
        ApiClientError::UnexpectedAnswer{*status, shown_url(grant.url), std::move(text)});
  }
  if (!response) return std::unexpected(unreachable(grant.url, std::move(response.error())));
  if (success(response->status)) return {};
  return std::unexpected(
      ApiClientError::UnexpectedAnswer{response->status, shown_url(grant.url), std::string()});
}

ApiResult<void> upload_to_store(const ApiClient& client, const UploadUrlResponse& grant,
                                std::span<const std::uint8_t> content,
                                const TransferProgress& progress) {
  if (!progress || !*progress) return send_store_request(client, grant, content);
  auto pos = std::make_shared<std::size_t>(0);
  auto pieces = std::make_shared<PieceStream>(
      content.size(),
      [content, pos]() -> std::expected<std::span<const std::uint8_t>, std::string> {
        std::size_t n = std::min(store_chunk_size, content.size() - *pos);
        auto piece = content.subspan(*pos, n);
        *pos += n;
        return piece;
      },
      [pos] {
        *pos = 0;
        return true;
      },
      progress);
  return send_store_request(client, grant, stream_of(pieces, content.size()));
}

ApiResult<void> upload_file_to_store(const ApiClient& client, const UploadUrlResponse& grant,
                                     int fd, std::uint64_t length,
                                     const TransferProgress& progress) {
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(store_chunk_size);
  auto consumed = std::make_shared<std::uint64_t>(0);
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  auto pieces = std::make_shared<PieceStream>(
      length,
      [fd, length, buffer,
       consumed]() -> std::expected<std::span<const std::uint8_t>, std::string> {
        if (*consumed == length) return std::span<const std::uint8_t>();
        auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer->size(), length - *consumed));
        for (;;) {
          ssize_t n = ::read(fd, buffer->data(), want);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return std::unexpected(os_error(errno, "cannot read the file").message());
          if (n == 0) {
            return std::unexpected(fmt::format("cannot read the file: it ends after {} of {} bytes",
                                               *consumed, length));
          }
          *consumed += static_cast<std::uint64_t>(n);
          return std::span<const std::uint8_t>(buffer->data(), static_cast<std::size_t>(n));
        }
      },
      [fd, start, consumed] {
        if (start < 0 || ::lseek(fd, start, SEEK_SET) != start) return false;
        *consumed = 0;
        return true;
      },
      progress);
  return send_store_request(client, grant, stream_of(pieces, length));
}

namespace {

ApiClientError store_answers_more(std::uint16_t status, std::string_view url, std::uint64_t length,
                                  std::uint64_t limit) {
  return ApiClientError::UnexpectedAnswer{
      status, shown_url(url),
      fmt::format("the store answers with {} bytes, more than the {} expected", length, limit)};
}

// Makes room for `needed` bytes in the download's buffer. Past its first room it grows once to
// the limit (the announced size, which the body may not pass), so that the package is neither
// copied from buffer to buffer nor held twice while the buffer doubles.
void grow_for(PackageBytes& buffer, std::uint64_t needed, std::uint64_t limit) {
  if (needed <= buffer.capacity()) return;
  buffer.reserve(static_cast<std::size_t>(std::max(needed, limit)));
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults in the pages of a download's buffer ahead of the bytes, on a thread of its own: the
// kernel's work of giving a fresh buffer its pages is then not done between two reads of the
// body. A page the receiving thread reaches first is faulted in there as ever; the contents are
// not touched.
class Prefault {
 public:
  Prefault() = default;
  ~Prefault() { finish(); }
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;

  void start(std::uint8_t* room, std::size_t size) {
    if (thread_.joinable()) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(room) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(room) + size) / page * page;
    if (to <= from) return;
    try {
      thread_ = std::thread([this, from, to] {
        // A large page at a time where the buffer has them (see allocate_package_memory).
        constexpr std::uintptr_t step = kLargePage;
        for (std::uintptr_t at = from; at < to && !stop_.load(std::memory_order_relaxed);
             at += step) {
          // A kernel without it answers EINVAL at once: the receiving thread faults them in.
          if (::madvise(reinterpret_cast<void*>(at), std::min(step, to - at),
                        MADV_POPULATE_WRITE) != 0) {
            return;
          }
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the pages come as the bytes do.
    }
  }

  void finish() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Feeds a download's bytes to the digests. Once the buffer has its final room, so that its bytes
// no longer move, each digest takes them on a thread of its own that trails the receiving one: a
// fast line is then not slowed by the hashing. The bytes before that, and those of a buffer that
// never grows past its first room, are fed as they arrive.
class TrailingDigests {
 public:
  explicit TrailingDigests(const PackageDigests& digests) {
    if (digests.package != nullptr) {
      feeds_.emplace_back(
          [hasher = digests.package](const std::uint8_t* base, std::size_t from, std::size_t to) {
            hasher->update(base + from, to - from);
          });
      whole_.push_back(true);
    }
    for (auto* scan : {digests.entry_crcs, digests.entry_sha256s}) {
      if (scan == nullptr) continue;
      feeds_.emplace_back([scan](const std::uint8_t* base, std::size_t, std::size_t to) {
        scan->advance(std::span<const std::uint8_t>(base, to));
      });
      whole_.push_back(false);
    }
    inline_.assign(feeds_.size(), true);
  }
  ~TrailingDigests() { finish(); }
  TrailingDigests(const TrailingDigests&) = delete;
  TrailingDigests& operator=(const TrailingDigests&) = delete;

  // The buffer holds new bytes at its end now; `settled` when it will not move again.
  void appended(const PackageBytes& buffer, bool settled) {
    if (feeds_.empty()) return;
    // The threads take the bytes from the first one not fed yet, these included.
    if (!started_ && settled) start(buffer.data());
    for (std::size_t i = 0; i < feeds_.size(); ++i) {
      if (inline_[i]) feeds_[i](buffer.data(), fed_, buffer.size());
    }
    fed_ = buffer.size();
    if (threads_.empty()) return;
    // No lock: the receiving thread never waits for a trailing one. A thread that waits is woken
    // for a good piece of new bytes, not for each chunk: a wake-up for a few KiB costs the
    // receiving thread more than the hashing saves it.
    state_.store(fed_);
    if (waiting_.load() > 0 && fed_ - woken_at_ >= wake_step) {
      woken_at_ = fed_;
      state_.notify_all();
    }
  }

  // Waits until every byte handed over is fed to the package's digest. The scans of the entries
  // stop where they are: what they have not digested yet the verify reads on all its threads,
  // sooner than one thread each would catch up.
  void finish() {
    if (threads_.empty()) return;
    state_.fetch_or(done_bit);
    state_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void start(const std::uint8_t* base) {
    started_ = true;
    base_ = base;
    state_.store(fed_);
    woken_at_ = fed_;
    for (std::size_t i = 0; i < feeds_.size(); ++i) {
      try {
        threads_.emplace_back([this, i, from = fed_] { run(i, from); });
        inline_[i] = false;
      } catch (const std::system_error&) {
        // No thread to be had: this digest takes the bytes as they arrive.
      }
    }
  }

  void run(std::size_t feed, std::size_t from) {
    if (!whole_[feed]) {
      // The scans only take a core that nothing else wants: on a busy machine they would slow
      // the receiving thread more than the verify's threads take for the same bytes afterwards.
      // Where the policy is refused they run as any thread.
      sched_param idle{};
      (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    }
    for (;;) {
      const std::uint64_t now = state_.load();
      const auto filled = static_cast<std::size_t>(now & ~done_bit);
      const bool done = (now & done_bit) != 0;
      if (filled == from) {
        if (done) return;  // all fed
        // Caught up: woken again once a good piece more has arrived, or at the end.
        ++waiting_;
        if (state_.load() == now) state_.wait(now);
        --waiting_;
        continue;
      }
      if (done && !whole_[feed]) return;
      const std::size_t to = std::min(filled, from + (whole_[feed] ? piece : scan_piece));
      feeds_[feed](base_, from, to);
      from = to;
    }
  }

  using Feed = std::function<void(const std::uint8_t* base, std::size_t from, std::size_t to)>;
  std::vector<Feed> feeds_;
  std::vector<bool> whole_;   // fed to the last byte, not left where it is at the end
  std::vector<bool> inline_;  // fed on the receiving thread
  bool started_ = false;
  std::size_t fed_ = 0;  // bytes handed over so far
  const std::uint8_t* base_ = nullptr;
  static constexpr std::size_t wake_step = std::size_t{1} << 20;
  static constexpr std::size_t piece = std::size_t{1} << 20;  // fed at a time by a thread
  // A scan's, small: at the end the download waits for the piece a scan has in hand, and a thread
  // of the idle class may get little of a busy core to finish it.
  static constexpr std::size_t scan_piece = std::size_t{64} << 10;
  static constexpr std::uint64_t done_bit = std::uint64_t{1} << 63;
  std::atomic<std::uint64_t> state_{0};  // the bytes handed over, and done_bit at the end
  std::atomic<unsigned> waiting_{0};     // threads that caught up
  std::size_t woken_at_ = 0;             // the receiving thread's own
  std::vector<std::thread> threads_;
};

}  // namespace

ApiResult<PackageBytes> download_package(const ApiClient& client, const DownloadUrl& grant,
                                         const TransferProgress& progress, sha256::Hasher* digest) {
  return download_package(client, grant, progress, PackageDigests{digest, nullptr, nullptr});
}

ApiResult<PackageBytes> download_package(const ApiClient& client, const DownloadUrl& grant,
                                         const TransferProgress& progress,
                                         const PackageDigests& digests) {
  const std::uint64_t expected = grant.bytes > 0 ? static_cast<std::uint64_t>(grant.bytes) : 0;
  auto request = store_request(client, store_method(grant.method, "GET"), grant.url, grant.headers);
  if (!request) return std::unexpected(std::move(request.error()));

  std::uint16_t status = 0;
  // A refusal's page is bounded by 1 MiB and reported with its own status; only a 2xx answer is
  // held to the grant's size (and then reported as status 200).
  std::uint64_t limit = 0;
  std::uint16_t limit_status = 200;
  std::uint64_t total = expected;
  std::optional<std::string> content_type;
  PackageBytes buffer;
  std::optional<ApiClientError> failure;
  // Both end before the buffer goes.
  Prefault pages;
  TrailingDigests fed(digests);

  request->on_head = [&](const HttpResponse& head, std::optional<std::uint64_t> announced) {
    status = head.status;
    content_type = content_type_of(head);
    if (success(status)) {
      limit = expected;
      limit_status = 200;
    } else {
      limit = kErrorPageCap;
      limit_status = status;
    }
    if (announced && *announced > limit) {
      failure = store_answers_more(limit_status, grant.url, *announced, limit);
      return false;
    }
    // A package gets its whole room at once, which the body may not pass; an error page at most
    // its cap.
    const std::uint64_t room = success(status) ? limit : std::min(limit, kErrorPageCap);
    buffer.reserve(static_cast<std::size_t>(room));
    if (success(status) && room > kErrorPageCap) pages.start(buffer.data(), buffer.capacity());
    total = announced.value_or(expected);
    return true;
  };
  request->on_body = [&](std::string_view chunk) {
    std::uint64_t after = buffer.size() + static_cast<std::uint64_t>(chunk.size());
    if (after > limit) {
      failure = store_answers_more(limit_status, grant.url, after, limit);
      return false;
    }
    grow_for(buffer, after, limit);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    // Fed while the next bytes are still on their way. A buffer with room for the limit never
    // moves again: no body passes it. An error page's is not worth a thread.
    fed.appended(buffer, limit > kErrorPageCap && buffer.capacity() >= limit);
    if (progress && *progress) (*progress)(buffer.size(), total);
    return true;
  };

  auto response = client.transfer_client->perform(*request);
  pages.finish();
  fed.finish();
  if (failure) return std::unexpected(std::move(*failure));
  if (!response) return std::unexpected(unreachable(grant.url, std::move(response.error())));
  status = response->status;
  if (!success(status)) {
    std::string_view page(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return std::unexpected(ApiClientError::UnexpectedAnswer{
        status, shown_url(grant.url),
        std::string(first_chars(decode_body(page, content_type), kErrorTextChars))});
  }
  if (buffer.size() != expected) {
    return std::unexpected(ApiClientError::UnexpectedAnswer{
        200, shown_url(grant.url),
        fmt::format("the package is {} bytes, the platform announced {}", buffer.size(),
                    grant.bytes)});
  }
  return buffer;
}

ApiResult<std::string> download_to_file(const ApiClient& client, std::string_view url,
                                        const HeaderPairs& headers,
                                        const std::filesystem::path& path, std::uint64_t expected,
                                        const TransferProgress& progress) {
  auto request = store_request(client, "GET", url, headers);
  if (!request) return std::unexpected(std::move(request.error()));

  std::optional<std::uint16_t> status;
  ErrorPage page;
  Fd file;
  sha256::Hasher hasher;
  std::uint64_t received = 0;
  std::optional<ApiClientError> failure;

  request->on_head = [&](const HttpResponse& head, std::optional<std::uint64_t> announced) {
    status = head.status;
    if (!success(head.status)) {
      page.content_type = content_type_of(head);
      return true;
    }
    // Checked before the file is created, so a file already there stays as it was.
    if (announced && *announced != expected) {
      failure = ApiClientError::UnexpectedAnswer{
          200, shown_url(url),
          fmt::format("the store answers with {} bytes, the platform announced {}", *announced,
                      expected)};
      return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure = local_file_error(path, errno);
      return false;
    }
    file.reset(fd);
    return true;
  };
  request->on_body = [&](std::string_view chunk) {
    if (!status || !success(*status)) return page.take(chunk);
    received += chunk.size();
    if (received > expected) {
      failure = ApiClientError::UnexpectedAnswer{
          200, shown_url(url),
          fmt::format("the store sends more than the {} bytes announced", expected)};
      return false;
    }
    if (int err = write_all(file.get(), chunk); err != 0) {
      failure = local_file_error(path, err);
      return false;
    }
    hasher.update(chunk);
    if (progress && *progress) (*progress)(received, expected);
    return true;
  };

  auto response = client.transfer_client->perform(*request);
  if (failure) return std::unexpected(std::move(*failure));
  if (status && !success(*status)) {
    std::string text = (response || page.capped) ? page.text() : std::string();
    return std::unexpected(
        ApiClientError::UnexpectedAnswer{*status, shown_url(url), std::move(text)});
  }
  if (!response) return std::unexpected(unreachable(url, std::move(response.error())));
  if (received != expected) {
    return std::unexpected(ApiClientError::UnexpectedAnswer{
        200, shown_url(url),
        fmt::format("the download is {} bytes, the platform announced {}", received, expected)});
  }
  if (int err = file.close(); err != 0) return std::unexpected(local_file_error(path, err));
  return hasher.finish_hex();
}

}  // namespace tdw::api
