// The live state of a flight: publishing it from the fly session, reading it back while watching,
// the member's place in the shared cockpit, and handing over the shared-cockpit key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/events/position.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/json.hpp"

namespace tdw::api {

// A position and a path point: the records the spool's samples become, sent and read back as
// they are.
using ::tdw::events::LivePosition;
using ::tdw::events::TrailPoint;

// The body of the live publication (written only). `path` is left out when empty.
struct LiveUpdate {
  std::int64_t lease_token = 0;
  double windshield_bugs = 0;
  double exterior_dirt = 0;
  double cabin_dirt = 0;
  double sim_t = 0;
  json::Value doors = json::Value::Object{};
  std::vector<events::SpoolEvent> events;
  std::int64_t events_before = 0;
  std::optional<LivePosition> position;
  std::vector<TrailPoint> path;
};
void json_write(json::Writer& w, const LiveUpdate& update);
[[nodiscard]] json::Result<void> json_read(json::Reader& r, LiveUpdate& out);  // refuses: write only

struct LiveFlight {
  std::string phase;
  std::optional<double> vs_fpm;
  std::optional<std::string> from_icao;
  std::optional<std::string> from_name;
  std::optional<std::int64_t> airborne_since;
  double flown_nm = 0;
  std::int64_t heard_s = 0;
};
constexpr auto json_record(json::tag_t<LiveFlight>) {
  using json::field;
  using F = LiveFlight;
  return json::record<F>("LiveFlight", field("phase", &F::phase),
                         field("vs_fpm", &F::vs_fpm).defaulted().omit_when_none(),
                         field("from_icao", &F::from_icao).defaulted().omit_when_none(),
                         field("from_name", &F::from_name).defaulted().omit_when_none(),
                         field("airborne_since", &F::airborne_since).defaulted().omit_when_none(),
                         field("flown_nm", &F::flown_nm).defaulted(),
                         field("heard_s", &F::heard_s).defaulted());
}

struct CrewMember {
  std::optional<condition::UserRef> user;
  bool guest = false;
  std::int32_t role = 0;
  std::int32_t pilot_seat = 0;
  std::int32_t zone = 0;
  std::int64_t seen_s = 0;
};
constexpr auto json_record(json::tag_t<CrewMember>) {
  using json::field;
  using C = CrewMember;
  return json::record<C>("CrewMember", field("user", &C::user).defaulted().omit_when_none(),
                         field("guest", &C::guest), field("role", &C::role),
                         field("pilot_seat", &C::pilot_seat), field("zone", &C::zone),
                         field("seen_s", &C::seen_s));
}

// The platform's live condition of an airframe; `{}` is a valid one.
struct LiveCondition {
  double windshield_bugs = 0;
  double exterior_dirt = 0;
  double cabin_dirt = 0;
  double sim_t = 0;
  json::Value doors;
  std::optional<condition::UserRef> holder;
  std::int64_t seq = 0;
  std::int64_t events_count = 0;
  std::vector<TrailPoint> trail;
  std::optional<LiveFlight> flight;
  std::optional<std::string> updated_at;
  std::optional<LivePosition> position;
  std::vector<CrewMember> crew;
  double cockpit_grime = 0;
  std::int32_t level_cockpit = 0;
  std::vector<condition::ControlGrime> cockpit;
  bool details = false;
};
constexpr auto json_record(json::tag_t<LiveCondition>) {
  using json::field;
  using L = LiveCondition;
  return json::record<L>(
      "LiveCondition", field("windshield_bugs", &L::windshield_bugs).defaulted(),
      field("exterior_dirt", &L::exterior_dirt).defaulted(),
      field("cabin_dirt", &L::cabin_dirt).defaulted(), field("sim_t", &L::sim_t).defaulted(),
      field("doors", &L::doors).defaulted(),
      field("holder", &L::holder).defaulted().omit_when_none(),
      field("seq", &L::seq).defaulted(), field("events_count", &L::events_count).defaulted(),
      field("trail", &L::trail).defaulted(),
      field("flight", &L::flight).defaulted().omit_when_none(),
      field("updated_at", &L::updated_at).defaulted().omit_when_none(),
      field("position", &L::position).defaulted().omit_when_none(),
      field("crew", &L::crew).defaulted(), field("cockpit_grime", &L::cockpit_grime).defaulted(),
      field("level_cockpit", &L::level_cockpit).defaulted(),
      field("cockpit", &L::cockpit).defaulted(), field("details", &L::details).defaulted());
}

// The member's place in the shared cockpit (written only).
struct CrewJoinRequest {
  bool guest = false;
  std::int32_t role = 0;
  std::int32_t pilot_seat = 0;
  std::int32_t zone = 0;
  friend bool operator==(const CrewJoinRequest&, const CrewJoinRequest&) = default;
};
constexpr auto json_record(json::tag_t<CrewJoinRequest>) {
  using json::field;
  using C = CrewJoinRequest;
  return json::record<C>("CrewJoinRequest", field("guest", &C::guest), field("role", &C::role),
                         field("pilot_seat", &C::pilot_seat), field("zone", &C::zone));
}

// The shared-cockpit key and where it comes from (written only).
struct CockpitShare {
  std::string key;
  std::string note;
};
constexpr auto json_record(json::tag_t<CockpitShare>) {
  using json::field;
  return json::record<CockpitShare>("CockpitShare", field("key", &CockpitShare::key),
                                    field("note", &CockpitShare::note));
}

// The note sent with a shared key: "Read by the companion from {user}'s X-Plane" (or "... from the
// pilot's X-Plane" without a user name), cut to its first 200 characters, control characters
// (U+0000-U+001F, U+007F-U+009F) dropped from those.
[[nodiscard]] std::string cockpit_note(std::string_view user_name);

// PUT /api/v1/airframes/{}/live; the answer must be a LiveCondition object.
[[nodiscard]] ApiResult<LiveCondition> publish_live(const ApiClient& client,
                                                    std::string_view platform_id,
                                                    const LiveUpdate& update);
// GET /api/v1/airframes/{}/live; none when the platform knows no live flight (null or empty).
[[nodiscard]] ApiResult<std::optional<LiveCondition>> get_live(const ApiClient& client,
                                                               std::string_view platform_id);
// PUT /api/v1/airframes/{}/cockpit; any JSON answer is accepted and dropped.
[[nodiscard]] ApiResult<void> share_cockpit(const ApiClient& client, std::string_view platform_id,
                                            const CockpitShare& share);
// PUT /api/v1/airframes/{}/crew/me; only an empty or null answer is accepted.
[[nodiscard]] ApiResult<void> join_crew(const ApiClient& client, std::string_view platform_id,
                                        const CrewJoinRequest& place);
// DELETE /api/v1/airframes/{}/crew/me; only an empty or null answer is accepted.
[[nodiscard]] ApiResult<void> leave_crew(const ApiClient& client, std::string_view platform_id);

}  // namespace tdw::api
