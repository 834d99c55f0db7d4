// Storage grants: the short-lived store URLs, methods and headers that the platform hands out for
// a version's package and for flight-recorder files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/json.hpp"
#include "tdw/package/package.hpp"
#include "tdw/sha256.hpp"

namespace tdw::api {

// The store headers of a grant: a JSON array of [name, value] pairs, order kept.
struct HeaderPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
  friend bool operator==(const HeaderPairs&, const HeaderPairs&) = default;
};
[[nodiscard]] json::Result<void> json_read(json::Reader& r, HeaderPairs& out);
void json_write(json::Writer& w, const HeaderPairs& v);

struct UploadUrlRequest {
  std::int64_t lease_token = 0;
  std::int64_t bytes = 0;
};
constexpr auto json_record(json::tag_t<UploadUrlRequest>) {
  using json::field;
  return json::record<UploadUrlRequest>("UploadUrlRequest",
                                        field("lease_token", &UploadUrlRequest::lease_token),
                                        field("bytes", &UploadUrlRequest::bytes));
}

struct UploadUrlResponse {
  std::string url;
  std::string method;
  HeaderPairs headers;
  std::string s3_key;
  std::string expires_at;
};
constexpr auto json_record(json::tag_t<UploadUrlResponse>) {
  using json::field;
  using U = UploadUrlResponse;
  return json::record<U>("UploadUrlResponse", field("url", &U::url), field("method", &U::method),
                         field("headers", &U::headers).defaulted(), field("s3_key", &U::s3_key),
                         field("expires_at", &U::expires_at));
}

struct DownloadUrl {
  std::string url;
  std::string method;
  HeaderPairs headers;
  std::int64_t bytes = 0;
  std::string sha256;
  std::string expires_at;
};
constexpr auto json_record(json::tag_t<DownloadUrl>) {
  using json::field;
  using D = DownloadUrl;
  return json::record<D>("DownloadUrl", field("url", &D::url), field("method", &D::method),
                         field("headers", &D::headers).defaulted(), field("bytes", &D::bytes),
                         field("sha256", &D::sha256), field("expires_at", &D::expires_at));
}

// The method a grant names when it is a valid HTTP method token (sent as written, so "put" stays
// "put"), else the fallback.
[[nodiscard]] std::string store_method(std::string_view method, std::string_view fallback);

// POST /api/v1/airframes/{}/versions/upload-url
[[nodiscard]] ApiResult<UploadUrlResponse> version_upload_url(const ApiClient& client,
                                                              std::string_view platform_id,
                                                              const UploadUrlRequest& request);
// POST /api/v1/airframes/{}/fdr/upload-url
[[nodiscard]] ApiResult<UploadUrlResponse> recorder_upload_url(const ApiClient& client,
                                                               std::string_view platform_id,
                                                               const UploadUrlRequest& request);
// GET /api/v1/versions/{}/download-url
[[nodiscard]] ApiResult<DownloadUrl> version_download_url(const ApiClient& client,
                                                          std::string_view version_id);

// ---- transfers to and from the store ----
//
// Store requests go on the client's transfer client (600 s), with the grant's headers in order and
// neither the bearer token nor the client header. Errors quote the store URL without its query
// (grant URLs carry their signature there). A store answer outside 200-299 is UnexpectedAnswer
// with its status and at most 500 characters of its body (a 401 included).

// Called with (done, total) byte counts; shared, may be called from any thread.
using TransferProgress = std::shared_ptr<const std::function<void(std::uint64_t, std::uint64_t)>>;

// The size of the pieces an upload is handed to the connection in.
inline constexpr std::size_t store_chunk_size = 262144;

// A body of known length read piece by piece: `read` fills as much of the buffer as it can and
// gives the byte count (0 only when nothing is left), or a sentence saying why it cannot read.
// `rewind`, when set, starts it over for a request that must be sent again (a redirect); false
// when it cannot, which fails that request.
struct StoreStream {
  std::uint64_t length = 0;
  std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)> read;
  std::function<bool()> rewind;
};
// The body of a store request: bytes sent as they are, or a stream. Either is sent with its exact
// length as Content-Length.
using StoreBody = std::variant<std::span<const std::uint8_t>, StoreStream>;

// The common core of every upload: the grant's method (fallback PUT), URL and headers, the body.
[[nodiscard]] ApiResult<void> send_store_request(const ApiClient& client,
                                                 const UploadUrlResponse& grant, StoreBody body);

// Uploads the whole content; with a progress callback it goes out in chunks of 262,144 bytes,
// reporting (done, content size) after each. An empty content calls nothing.
[[nodiscard]] ApiResult<void> upload_to_store(const ApiClient& client,
                                              const UploadUrlResponse& grant,
                                              std::span<const std::uint8_t> content,
                                              const TransferProgress& progress = {});

// Uploads `length` bytes read from the file descriptor (from its current offset) in pieces of at
// most 262,144 bytes, reporting (done, length) after each. A read error, or a file that ends
// early, ends the request as Unreachable. The descriptor stays open. A redirected upload starts
// over from the first offset when the file can seek.
[[nodiscard]] ApiResult<void> upload_file_to_store(const ApiClient& client,
                                                   const UploadUrlResponse& grant, int fd,
                                                   std::uint64_t length,
                                                   const TransferProgress& progress = {});

// The memory of a downloaded package. A buffer of 2 MiB or more is mapped by itself, aligned to
// 2 MiB and marked for the kernel's transparent huge pages, so that a fresh buffer is faulted in
// a 2 MiB page at a time where the kernel allows it, not 4 KiB at a time: for a package of 20 MiB
// that is ten faults instead of five thousand, which on a busy machine cost the receiving side
// far more than the bytes themselves. Smaller buffers come from the heap. Both throw
// std::bad_alloc when there is no memory, as any allocation.
[[nodiscard]] void* allocate_package_memory(std::size_t bytes);
void release_package_memory(void* at, std::size_t bytes) noexcept;

template <class T>
struct PackageAllocator {
  using value_type = T;
  PackageAllocator() noexcept = default;
  template <class U>
  PackageAllocator(const PackageAllocator<U>&) noexcept {}  // NOLINT: as std::allocator
  [[nodiscard]] T* allocate(std::size_t n) {
    return static_cast<T*>(allocate_package_memory(n * sizeof(T)));
  }
  void deallocate(T* at, std::size_t n) noexcept { release_package_memory(at, n * sizeof(T)); }
  friend bool operator==(const PackageAllocator&, const PackageAllocator&) noexcept { return true; }
};

using PackageBytes = std::vector<std::uint8_t, PackageAllocator<std::uint8_t>>;

// Byte for byte, against bytes held the ordinary way.
[[nodiscard]] bool operator==(const PackageBytes& a, const std::vector<std::uint8_t>& b) noexcept;

// Fetches a package into memory; it must be exactly max(grant.bytes, 0) bytes long. The digest is
// the caller's to compare. When `digest` is given, every byte kept is also fed to it as it
// arrives, so that the caller has the package's SHA-256 without reading the package again; after
// a failure what it holds is of no use.
[[nodiscard]] ApiResult<PackageBytes> download_package(const ApiClient& client,
                                                       const DownloadUrl& grant,
                                                       const TransferProgress& progress = {},
                                                       sha256::Hasher* digest = nullptr);

// What a package's bytes are fed to as they arrive, each given one optional: the package's
// SHA-256, and the scans of its entries' CRC-32 and SHA-256 that the verify takes instead of
// reading the entries again. A package of more than 1 MiB is fed to them on threads that trail
// the receiving one.
struct PackageDigests {
  sha256::Hasher* package = nullptr;
  package::EntryScan* entry_crcs = nullptr;
  package::EntryScan* entry_sha256s = nullptr;
};

// The same, feeding every byte kept to `digests` as it arrives.
[[nodiscard]] ApiResult<PackageBytes> download_package(const ApiClient& client,
                                                       const DownloadUrl& grant,
                                                       const TransferProgress& progress,
                                                       const PackageDigests& digests);

// GETs the URL into the file at `path` (created 0666 before the umask, or truncated) and gives the
// SHA-256 of what was written, as 64 lower-case hex digits. The answer must be exactly `expected`
// bytes; a wrong announced length fails before the file is touched. A failed download leaves
// whatever was written; removing it is the caller's business.
[[nodiscard]] ApiResult<std::string> download_to_file(const ApiClient& client, std::string_view url,
                                                      const HeaderPairs& headers,
                                                      const std::filesystem::path& path,
                                                      std::uint64_t expected,
                                                      const TransferProgress& progress = {});

}  // namespace tdw::api
