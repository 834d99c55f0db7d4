/*
 * Fetches the faults pending for an airframe and reports those applied, with the JSON forms both
 * calls need. Both calls send the lease token in the body and are answered with a FaultsPending,
 * which nothing_pending can test for emptiness.
 */
#include "tdw/api/faults.hpp"

#include <cmath>

namespace tdw::api {
namespace {

constexpr std::string_view kTwoNumbers = "a tuple of size 2";

}  // namespace

json::Result<void> json_read(json::Reader& r, EngineLitres& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::array) return std::unexpected(r.invalid_type(kTwoNumbers));
  if (auto e = r.begin_array(); !e) return e;
  // Filled in first and copied to out only at the end, so a failed read leaves out unchanged.
  EngineLitres read;
  for (std::size_t i = 0; i < read.litres.size(); ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // i is the count read so far: an empty array reports "invalid length 0".
      return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected " +
                                     std::string(kTwoNumbers)));
    }
    auto v = json::detail::read_double(r, "f64");
    if (!v) return std::unexpected(v.error());
    read.litres[i] = *v;
  }
  // This further step must find the end of the array; another element means it is too long.
  auto more = r.next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(r.error("trailing characters"));
  out = read;
  return {};
}

void json_write(json::Writer& w, const EngineLitres& v) {
  w.begin_array();
  for (double litres : v.litres) w.write_f64(litres);
  w.end_array();
}

bool nothing_pending(const FaultsPending& pending) noexcept {
  return pending.set.empty() && pending.clear.empty() && pending.services.empty();
}

double round_litres(double litres) noexcept {
  // A reading that is no number adds no oil; "+ 0.0" turns a negative zero into zero.
  if (!std::isfinite(litres)) return 0;
  // Rounds to hundredths, halves away from zero: 1.236 becomes 123.6, then 124, then 1.24. A
  // reading of -0.001 rounds to negative zero and comes out as plain 0.
  return std::round(litres * 100) / 100 + 0.0;
}

json::Result<void> json_read(json::Reader& r, FaultsAppliedRequest&) {
  return std::unexpected(r.error("struct FaultsAppliedRequest is written only"));
}

void json_write(json::Writer& w, const FaultsAppliedRequest& v) {
  w.begin_object();
  w.key("lease_token");
  w.write_i64(v.lease_token);
  w.key("set");
  json::write_to(w, v.set);
  w.key("clear");
  json::write_to(w, v.clear);
  w.key("services");
  json::write_to(w, v.services);
  w.key("oil_pumped_l");
  w.begin_array();
  // Rounding happens only on the way out; the request object keeps the full readings.
  for (double litres : v.oil_pumped_l) w.write_f64(round_litres(litres));
  w.end_array();
  w.end_object();
}

ApiResult<FaultsPending> fetch_pending_faults(const ApiClient& client, std::string_view platform_id,
                                              std::int64_t lease_token) {
  Path p = path("/api/v1/airframes/{}/faults/pending", {platform_id});
  return send_json<FaultsPending>(
      client, build_request(client, "POST", p).json(FaultsPendingRequest{lease_token}), p.text);
}

ApiResult<FaultsPending> report_applied_faults(const ApiClient& client,
                                               std::string_view platform_id,
                                               const FaultsAppliedRequest& request) {
  // p.text, with the id filled in, also serves as the path shown in errors.
  Path p = path("/api/v1/airframes/{}/faults/applied", {platform_id});
  return send_json<FaultsPending>(client, build_request(client, "POST", p).json(request), p.text);
}

}  // namespace tdw::api
