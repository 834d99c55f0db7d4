#include "tdw/api/storage.hpp"

#include "tdw/api/http.hpp"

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

namespace {
ApiClientError not_yet(std::string_view url) {
  return ApiClientError::Unreachable{std::string(url), TransportError{"not built yet", {}}};
}
}  // namespace

ApiResult<void> send_store_request(const ApiClient&, const UploadUrlResponse& grant, StoreBody) {
  return std::unexpected(not_yet(grant.url));
}

ApiResult<void> upload_to_store(const ApiClient&, const UploadUrlResponse& grant,
                                std::span<const std::uint8_t>, const TransferProgress&) {
  return std::unexpected(not_yet(grant.url));
}

ApiResult<void> upload_file_to_store(const ApiClient&, const UploadUrlResponse& grant, int,
                                     std::uint64_t, const TransferProgress&) {
  return std::unexpected(not_yet(grant.url));
}

ApiResult<std::vector<std::uint8_t>> download_package(const ApiClient&, const DownloadUrl& grant,
                                                      const TransferProgress&) {
  return std::unexpected(not_yet(grant.url));
}

ApiResult<std::string> download_to_file(const ApiClient&, std::string_view url, const HeaderPairs&,
                                        const std::filesystem::path&, std::uint64_t,
                                        const TransferProgress&) {
  return std::unexpected(not_yet(url));
}

}  // namespace tdw::api
