/*
 * Builds an airframe's identity from its registry block and metadata, and wraps two airframe
 * calls, a GET by platform id and a creating POST, which both go through build_request and
 * send_json to yield an AirframeDetail or an error.
 */
#include "tdw/api/publishing.hpp"

namespace tdw::api {

Identity identity_from_block(const registry::RegistryBlock& block,
                             const metadata::AirframeMetadata& metadata) {
  Identity out;
  out.hs_uuid = block.uuid;
  out.reg = block.reg;
  out.msn = block.msn;
  out.selcal = block.selcal;
  out.livery = block.livery;
  // Without isi metadata, isi_sn keeps the value a fresh Identity gives it.
  if (metadata.isi) out.isi_sn = metadata.isi->serial;
  out.cl650_version = metadata.cl650_version;
  return out;
}

ApiResult<AirframeDetail> get_airframe(const ApiClient& client, std::string_view platform_id) {
  Path p = path("/api/v1/airframes/{}", {platform_id});
  return send_json<AirframeDetail>(client, build_request(client, "GET", p), p.text);
}

ApiResult<AirframeDetail> create_airframe(const ApiClient& client,
                                          const AirframeCreateRequest& request) {
  constexpr std::string_view p = "/api/v1/airframes";
  return send_json<AirframeDetail>(client, build_request(client, "POST", p).json(request), p);
}

}  // namespace tdw::api
