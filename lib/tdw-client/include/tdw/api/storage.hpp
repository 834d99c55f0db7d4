// Storage grants: the short-lived store URLs, methods and headers that the platform hands out for
// a version's package and for flight-recorder files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/json.hpp"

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

}  // namespace tdw::api
