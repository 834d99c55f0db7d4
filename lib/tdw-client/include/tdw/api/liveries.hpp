// Shared liveries on the platform: the download grant of an airframe's livery, the upload grant
// for a new livery file, the commit that makes an uploaded file the airframe's shared livery, and
// the platform's record of a shared livery.
//
//   auto grant = tdw::api::livery_upload_url(client, platform_id,
//                                            tdw::api::livery_upload_request(name, size));
//   ... tdw::api::upload_file_to_store(client, *grant, file, size, progress) ...
//   auto shared = tdw::api::commit_livery(
//       client, platform_id, tdw::api::livery_commit_request(grant->s3_key, sha256, size, files,
//                                                            name));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/client.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

// The download grant of an airframe's shared livery (read only). The download always uses GET,
// whatever `method` says.
struct LiveryDownload {
  std::string name;
  std::string url;
  std::string method;
  HeaderPairs headers;
  std::int64_t bytes = 0;  // a negative size counts as 0
  std::string sha256;
  std::string expires_at;
};
constexpr auto json_record(json::tag_t<LiveryDownload>) {
  using json::field;
  using L = LiveryDownload;
  return json::record<L>("LiveryDownload", field("name", &L::name), field("url", &L::url),
                         field("method", &L::method), field("headers", &L::headers).defaulted(),
                         field("bytes", &L::bytes), field("sha256", &L::sha256),
                         field("expires_at", &L::expires_at));
}

// The size a download of the grant must have: its `bytes`, or 0 when negative.
[[nodiscard]] std::uint64_t expected_size(const LiveryDownload& grant) noexcept;

// The body of the livery upload grant (written only).
struct LiveryUploadUrlRequest {
  std::string name;
  std::int64_t bytes = 0;
};
constexpr auto json_record(json::tag_t<LiveryUploadUrlRequest>) {
  using json::field;
  using L = LiveryUploadUrlRequest;
  return json::record<L>("LiveryUploadUrlRequest", field("name", &L::name),
                         field("bytes", &L::bytes));
}

// The body of the livery commit (written only). Only ever sent with `rights_confirmed` true: the
// sharer has confirmed that the livery may be shared before anything is uploaded.
struct LiveryCommitRequest {
  std::string s3_key;
  std::string sha256;
  std::int64_t bytes = 0;
  std::int32_t files = 0;
  std::string name;
  bool rights_confirmed = true;
};
constexpr auto json_record(json::tag_t<LiveryCommitRequest>) {
  using json::field;
  using L = LiveryCommitRequest;
  return json::record<L>("LiveryCommitRequest", field("s3_key", &L::s3_key),
                         field("sha256", &L::sha256), field("bytes", &L::bytes),
                         field("files", &L::files), field("name", &L::name),
                         field("rights_confirmed", &L::rights_confirmed));
}

// The upload grant's body for a packed livery of `size` bytes (capped at the largest signed
// 64-bit value).
[[nodiscard]] LiveryUploadUrlRequest livery_upload_request(std::string name, std::uint64_t size);
// The commit's body: the size capped as above, the file count capped at the largest signed 32-bit
// value, and the sharer's confirmation.
[[nodiscard]] LiveryCommitRequest livery_commit_request(std::string s3_key, std::string sha256,
                                                        std::uint64_t size, std::uint64_t files,
                                                        std::string name);

// The platform's record of a shared livery: the commit's answer, the `livery` of an airframe's
// detail, and the livery-share command's result for the pages.
struct LiverySummary {
  std::string name;
  std::int64_t bytes = 0;
  std::string sha256;
  std::int32_t files = 0;
  std::optional<condition::UserRef> uploaded_by;
  std::string created_at;
  bool rights_confirmed = false;
};
constexpr auto json_record(json::tag_t<LiverySummary>) {
  using json::field;
  using L = LiverySummary;
  return json::record<L>("LiverySummary", field("name", &L::name), field("bytes", &L::bytes),
                         field("sha256", &L::sha256), field("files", &L::files).defaulted(),
                         field("uploaded_by", &L::uploaded_by).defaulted().omit_when_none(),
                         field("created_at", &L::created_at),
                         field("rights_confirmed", &L::rights_confirmed).defaulted());
}

// GET /api/v1/airframes/{platform_id}/livery/download-url
[[nodiscard]] ApiResult<LiveryDownload> livery_download_url(const ApiClient& client,
                                                            std::string_view platform_id);
// POST /api/v1/airframes/{platform_id}/livery/upload-url
[[nodiscard]] ApiResult<UploadUrlResponse> livery_upload_url(const ApiClient& client,
                                                             std::string_view platform_id,
                                                             const LiveryUploadUrlRequest& request);
// POST /api/v1/airframes/{platform_id}/livery
[[nodiscard]] ApiResult<LiverySummary> commit_livery(const ApiClient& client,
                                                     std::string_view platform_id,
                                                     const LiveryCommitRequest& request);

}  // namespace tdw::api
