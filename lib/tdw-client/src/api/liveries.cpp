/*
 * Builds the request records for a livery upload and makes the calls that get download and upload
 * URLs and commit a livery. Sizes are unsigned on the caller's side but signed in the records, so
 * the helpers convert between the two without wrapping around.
 */
#include "tdw/api/liveries.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tdw::api {

namespace {

// Clamps before the cast: without it, 2^63 would turn into a negative size; here it becomes
// 9223372036854775807.
std::int64_t capped_i64(std::uint64_t n) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(n, max));
}

// The same clamp for the narrower file count: 3000000000 becomes 2147483647.
std::int32_t capped_i32(std::uint64_t n) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(n, max));
}

}  // namespace

// Zero or a negative byte count gives 0, so callers cannot tell the two apart; a bare cast would
// turn -1 into 18446744073709551615.
std::uint64_t expected_size(const LiveryDownload& grant) noexcept {
  return grant.bytes > 0 ? static_cast<std::uint64_t>(grant.bytes) : 0;
}

LiveryUploadUrlRequest livery_upload_request(std::string name, std::uint64_t size) {
  return {std::move(name), capped_i64(size)};
}

LiveryCommitRequest livery_commit_request(std::string s3_key, std::string sha256,
                                          std::uint64_t size, std::uint64_t files,
                                          std::string name) {
  LiveryCommitRequest out;
  out.s3_key = std::move(s3_key);
  out.sha256 = std::move(sha256);
  out.bytes = capped_i64(size);
  out.files = capped_i32(files);
  out.name = std::move(name);
  // Set unconditionally, with no parameter to say otherwise: the caller must have the user's
  // confirmation of rights before building this record.
  out.rights_confirmed = true;
  return out;
}

ApiResult<LiveryDownload> livery_download_url(const ApiClient& client,
                                              std::string_view platform_id) {
  Path p = path("/api/v1/airframes/{}/livery/download-url", {platform_id});
  return send_json<LiveryDownload>(client, build_request(client, "GET", p), p.text);
}

ApiResult<UploadUrlResponse> livery_upload_url(const ApiClient& client,
                                               std::string_view platform_id,
                                               const LiveryUploadUrlRequest& request) {
  Path p = path("/api/v1/airframes/{}/livery/upload-url", {platform_id});
  return send_json<UploadUrlResponse>(client, build_request(client, "POST", p).json(request),
                                      p.text);
}

ApiResult<LiverySummary> commit_livery(const ApiClient& client, std::string_view platform_id,
                                       const LiveryCommitRequest& request) {
  Path p = path("/api/v1/airframes/{}/livery", {platform_id});
  return send_json<LiverySummary>(client, build_request(client, "POST", p).json(request), p.text);
}

}  // namespace tdw::api
