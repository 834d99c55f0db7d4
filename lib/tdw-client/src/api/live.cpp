/*
 * Publishes and reads the live condition of an airframe, shares its cockpit and manages the
 * caller's own crew place. Live answers pass through a private wrapper whose reader insists on a
 * JSON object, and the public functions unwrap it before returning. The note builder is separate:
 * it makes a length-limited text without control characters and does no I/O.
 */
#include "tdw/api/live.hpp"

#include <cstdint>

namespace tdw::api {

void json_write(json::Writer& w, const LiveUpdate& u) {
  w.begin_object();
  w.key("lease_token");
  w.write_i64(u.lease_token);
  w.key("windshield_bugs");
  w.write_f64(u.windshield_bugs);
  w.key("exterior_dirt");
  w.write_f64(u.exterior_dirt);
  w.key("cabin_dirt");
  w.write_f64(u.cabin_dirt);
  w.key("sim_t");
  w.write_f64(u.sim_t);
  w.key("doors");
  w.write_value(u.doors);
  w.key("events");
  json::write_to(w, u.events);
  w.key("events_before");
  w.write_i64(u.events_before);
  // Position and path are left out when there is nothing to send, never written as null or an
  // empty array; the fields above are written every time, even with no events.
  if (u.position) {
    w.key("position");
    json::write_to(w, *u.position);
  }
  if (!u.path.empty()) {
    w.key("path");
    json::write_to(w, u.path);
  }
  w.end_object();
}

// Exists only to satisfy the JSON interface; any attempt to read this type ends in an error.
json::Result<void> json_read(json::Reader& r, LiveUpdate&) {
  return std::unexpected(r.error("struct LiveUpdate is written only"));
}

namespace {

// Appends the code point at `i` of valid UTF-8 text and moves past it; false for a control
// character, which is skipped.
bool take_code_point(std::string_view s, std::size_t& i, std::string& out) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. The clamp below
  // keeps a sequence cut off at the end from reading past the text.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = s.size() - i;
  std::uint32_t cp = b;
  // Only two-byte sequences need decoding, since the controls 0x80 to 0x9F are encoded that way:
  // C2 85 gives 0x85 and is dropped. For longer ones cp stays the lead byte, at least 0xE0, which
  // no control range covers.
  if (len == 2) cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
  bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  if (!control) out.append(s.substr(i, len));
  i += len;
  return !control;
}

// The answer of the live calls: a LiveCondition object. The record reader would also take the
// array form of the record, so that `[]` read as an empty live condition; the platform answers
// objects only, and anything else is an unexpected answer.
struct LiveAnswer {
  LiveCondition live;
};

json::Result<void> json_read(json::Reader& r, LiveAnswer& out) {
  // The kind is checked before the record reader runs, because that reader would accept an array
  // as well.
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::object) return std::unexpected(r.invalid_type("struct LiveCondition"));
  return json::read_into(r, out.live);
}

void json_write(json::Writer& w, const LiveAnswer& answer) { json::write_to(w, answer.live); }

}  // namespace

std::string cockpit_note(std::string_view user_name) {
  std::string text = user_name.empty()
                         ? std::string("Read by the companion from the pilot's X-Plane")
                         : "Read by the companion from " + std::string(user_name) + "'s X-Plane";
  std::string out;
  std::size_t i = 0;
  // The limit counts code points taken from the input, not bytes: a skipped control character uses
  // up one of the 200, and a cut never splits a character.
  for (int n = 0; n < 200 && i < text.size(); ++n) take_code_point(text, i, out);
  return out;
}

ApiResult<LiveCondition> publish_live(const ApiClient& client, std::string_view platform_id,
                                      const LiveUpdate& update) {
  Path p = path("/api/v1/airframes/{}/live", {platform_id});
  auto answer =
      send_json<LiveAnswer>(client, build_request(client, "PUT", p).json(update), p.text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->live);
}

ApiResult<std::optional<LiveCondition>> get_live(const ApiClient& client,
                                                 std::string_view platform_id) {
  Path p = path("/api/v1/airframes/{}/live", {platform_id});
  auto answer =
      send_json<std::optional<LiveAnswer>>(client, build_request(client, "GET", p), p.text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Success without a live condition is an empty optional inside a good result, so callers must
  // check both levels; a failed call returned above.
  if (!*answer) return std::optional<LiveCondition>();
  return std::optional<LiveCondition>(std::move((*answer)->live));
}

ApiResult<void> share_cockpit(const ApiClient& client, std::string_view platform_id,
                              const CockpitShare& share) {
  Path p = path("/api/v1/airframes/{}/cockpit", {platform_id});
  // The answer is read as a plain JSON value and dropped, so its shape does not matter; only the
  // error is passed on.
  auto answer = send_json<json::Value>(client, build_request(client, "PUT", p).json(share), p.text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

ApiResult<void> join_crew(const ApiClient& client, std::string_view platform_id,
                          const CrewJoinRequest& place) {
  Path p = path("/api/v1/airframes/{}/crew/me", {platform_id});
  auto answer = send_json<NoValue>(client, build_request(client, "PUT", p).json(place), p.text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

ApiResult<void> leave_crew(const ApiClient& client, std::string_view platform_id) {
  Path p = path("/api/v1/airframes/{}/crew/me", {platform_id});
  auto answer = send_json<NoValue>(client, build_request(client, "DELETE", p), p.text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace tdw::api
