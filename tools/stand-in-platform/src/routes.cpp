// The platform's own endpoints: accounts and sign-in, health, airframes, leases, storage grants,
// versions, liveries, condition and maintenance, live state, crew, cockpit, pending faults and the
// release pointers. The object store they grant is in store_origin.cpp.
#include "impl.hpp"
#include "route_checks.hpp"
#include "support.hpp"

#include <algorithm>
#include <cmath>

namespace tdw::standin {

namespace {

using routes::bad_field;
using routes::present;
using routes::require_member;
using routes::require_owner;
using routes::role_of;
using routes::text_or;

using support::rfc3339;

// The largest object the store takes, the same as the largest request body the server reads.
constexpr std::int64_t max_object_bytes = std::int64_t{8} << 30;

// ---- request reading
// -------------------------------------------------------------------------------



std::int64_t int_field(const Json& o, const std::string& key) {
  // The two tests run in this order because reading a missing key of a const object is not
  // allowed. bad_field does not return, so the code below it can rely on an integer being there. A
  // value such as 3.0 is a floating number to the JSON library and is refused.
  if (!present(o, key) || !o[key].is_number_integer()) bad_field(key, "an integer");
  // The JSON library stores a non-negative integer as unsigned, so 9223372036854775808 passes the
  // test above, yet get<std::int64_t>() would wrap it to a negative number. Values up to
  // 9223372036854775807 go through.
  if (o[key].is_number_unsigned() && o[key].get<std::uint64_t>() > INT64_MAX)
    bad_field(key, "a signed 64-bit integer");
  return o[key].get<std::int64_t>();
}

// An absent key and an explicit null both read as "not given". A value of the wrong kind is still
// refused with 422 by int_field, so a caller cannot mistake a malformed token for a missing one.
std::optional<std::int64_t> opt_int(const Json& o, const std::string& key) {
  if (!present(o, key)) return std::nullopt;
  return int_field(o, key);
}

// An empty text passes. Handlers that need content test for it themselves, as is done for hs_uuid,
// a livery's name and the cockpit key.
std::string str_field(const Json& o, const std::string& key) {
  if (!present(o, key) || !o[key].is_string()) bad_field(key, "a text");
  return o[key].get<std::string>();
}

// Follows the same rule as opt_int: null counts as absent and a wrong kind is refused. Callers
// supply their default with value_or, so that default applies to a missing field and not to a
// malformed one.
std::optional<std::string> opt_str(const Json& o, const std::string& key) {
  if (!present(o, key)) return std::nullopt;
  return str_field(o, key);
}

// Nothing is coerced: 0, 1 and "true" are refused just as a missing field is. Statements such as
// rights_confirmed therefore have to be made as a real JSON boolean.
bool bool_field(const Json& o, const std::string& key) {
  if (!present(o, key) || !o[key].is_boolean()) bad_field(key, "true or false");
  return o[key].get<bool>();
}

// The lenient counterpart of int_field: a missing, null or non-numeric value gives the fallback
// and no refusal. It reads stored records, where a key may not have been written yet, and body
// fields whose absence is acceptable, such as sim_t or precipitation.
double num_or(const Json& o, const std::string& key, double fallback) {
  return present(o, key) && o[key].is_number() ? o[key].get<double>() : fallback;
}


// ---- the fixed vocabulary
// ---------------------------------------------------------------------------

const std::vector<std::string>& job_names() {
  // Built once on the first call, so the returned reference stays valid. The maintenance handler
  // accepts just these names. A name added here takes one hour by default in job_seconds and,
  // unless Impl::condition gets a branch for it, ends with a timeline entry and no other effect.
  static const std::vector<std::string> names = {
      "wash_exterior",      "clean_windshield",       "clean_cabin",
      "wipe_cockpit",       "detail_cockpit",         "change_tyres",
      "change_brakes",      "inspect_gear",           "inspect_engine_1",
      "inspect_engine_2",   "service_batteries",      "check_airframe",
      "repair_hydraulics",  "repair_electrical",      "repair_pneumatics",
      "repair_fuel_system", "repair_ice_protection",  "repair_flight_controls",
      "service_oxygen",     "repair_fire_protection", "repair_avionics",
      "repair_apu",         "replenish_oil",          "restow_adg",
      "overhaul_gear",      "shop_visit_engine_1",    "shop_visit_engine_2"};
  return names;
}

// Decides two things: the short duration in job_seconds, and whether the maintenance handler goes
// on to look at the weather. A new cleaning job has to be added here as well as in job_names and
// in Impl::condition.
bool is_cleaning(const std::string& job) {
  return job == "wash_exterior" || job == "clean_windshield" || job == "clean_cabin" ||
         job == "wipe_cockpit" || job == "detail_cockpit";
}

// Gives the job's length in seconds of platform time: 15 minutes for cleaning, a day for shop
// visits and the gear overhaul, an hour for the rest. For example shop_visit_engine_2 matches the
// prefix and gives 86400, while inspect_engine_2 falls through to 3600.
std::int64_t job_seconds(const std::string& job) {
  if (is_cleaning(job)) return 900;
  if (job.starts_with("shop_visit") || job == "overhaul_gear") return 86400;
  return 3600;
}

// Turns an amount from 0 to 1 into a level from 0 to 4. Each bound belongs to the higher level:
// 0.05 gives 1, 0.3 gives 2 and 0.75 gives 4. A NaN would fail each comparison and end at 4, which
// clamp01 prevents for the dirt amounts read from a live update.
int level_for(double amount) {
  if (amount < 0.05) return 0;
  if (amount < 0.25) return 1;
  if (amount < 0.5) return 2;
  if (amount < 0.75) return 3;
  return 4;
}

// Infinities and NaN become 0, not the nearer bound. The finite test has to come first, because
// std::clamp hands a NaN back unchanged.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

// Gives the first problem found as a text, or nullopt when the shape is acceptable. The four keys
// are optional and unknown keys are ignored. Presence is tested with contains, so an explicit null
// counts as a wrong kind here, unlike in the request readers above.
std::optional<std::string> pending_faults_problem(const Json& f) {
  if (!f.is_object()) return "pending faults are an object";
  // A missing key is fine and so is an empty array; the check fails for a non-array or for an
  // array holding something other than texts.
  auto texts = [&](const char* key) {
    if (!f.contains(key)) return true;
    if (!f[key].is_array()) return false;
    return std::all_of(f[key].begin(), f[key].end(), [](const Json& v) { return v.is_string(); });
  };
  if (f.contains("set")) {
    if (!f["set"].is_array()) return "set is an array";
    for (const auto& s : f["set"]) {
      if (!s.is_object() || !s.contains("path") || !s["path"].is_string())
        return "each entry of set has a text path";
      // The delay may be left out; the pending-faults endpoints then report it as 0.
      if (s.contains("trigger_delay_s") && !s["trigger_delay_s"].is_number_integer())
        return "trigger_delay_s is an integer";
    }
  }
  if (!texts("clear")) return "clear is an array of texts";
  if (!texts("services")) return "services is an array of texts";
  if (f.contains("oil_litres")) {
    const auto& oil = f["oil_litres"];
    // The size is tested before the elements are read, since indexing a const array beyond its end
    // is undefined. The order of these conditions must stay as it is.
    if (!oil.is_array() || oil.size() != 2 || !oil[0].is_number() || !oil[1].is_number())
      return "oil_litres is an array of two numbers";
  }
  return std::nullopt;
}

// ---- shared helpers
// ----------------------------------------------------------------------------------

void Platform::Impl::authenticate(Context& c) {
  // Finds the session token in the bearer header or the browser cookie, looks up its digest among
  // the stored tokens and puts the owner's id in c.member. Each failure is a 401 refusal. The
  // expiry is compared with now_locked, so the platform's mutex is expected to be held.
  std::string token;
  auto header = c.req.get_header_value("Authorization");
  // The cookie is consulted only when there is no Authorization header at all. A header with
  // another scheme leaves the token empty and ends in the 401 below, even if a valid cookie came
  // with it.
  if (header.starts_with("Bearer ")) {
    token = header.substr(7);
  } else if (header.empty()) {
    // A browser at the site signs in with a cookie instead.
    auto cookies = c.req.get_header_value("Cookie");
    auto at = cookies.find("tdw_session=");
    // The match has to begin a cookie, so a name that merely ends in tdw_session is not taken for
    // it. With "theme=a; tdw_session=ab12; x=1" the match is at 9, the value starts at 9 + 12 =
    // 21, the next semicolon is at 25, and 25 - 9 - 12 gives the four characters ab12.
    if (at != std::string::npos && (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';')) {
      auto end = cookies.find(';', at);
      token = cookies.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12);
    }
  }
  if (token.empty()) throw Refusal{401, "unauthenticated", "sign in to the platform first"};
  // Tokens are kept by their digest only, so that the state file holds no usable credential.
  const auto key = support::sha256_hex(token);
  if (!st["tokens"].contains(key)) throw Refusal{401, "unauthenticated", "the token is not valid"};
  const auto& entry = st["tokens"][key];
  // A token whose expires_at is not an integer does not expire; logout relies on the same
  // convention with null. The comparison is inclusive, so a token is already refused in the second
  // named by expires_at.
  if (entry["expires_at"].is_number_integer() &&
      entry["expires_at"].get<std::int64_t>() <= now_locked())
    throw Refusal{401, "unauthenticated", "the token has expired; sign in again"};
  c.member = entry["member"].get<std::string>();
}

// Does not fail for an unknown id: the id then stands in for the handle and the names are empty,
// so a record that mentions such a member can still be shown. avatar_url appears only when one is
// stored.
Json Platform::Impl::user_ref(const std::string& member_id) const {
  if (!st["members"].contains(member_id))
    return Json{{"id", member_id}, {"handle", member_id}, {"name", ""}, {"display_name", ""}};
  const auto& m = st["members"][member_id];
  Json out = {{"id", m["id"]},
              {"handle", m["handle"]},
              {"name", m["name"]},
              {"display_name", m["display_name"]}};
  if (m.contains("avatar_url")) out["avatar_url"] = m["avatar_url"];
  return out;
}

// Returns a reference into the stored state, so what a caller writes through it changes the
// airframe. The contains test matters because operator[] on a non-const object would create an
// empty airframe under an unknown id.
Json& Platform::Impl::airframe(const std::string& id) {
  if (!st["airframes"].contains(id)) throw Refusal{404, "not_found", "no such airframe"};
  return st["airframes"][id];
}

// Closes the lease record and clears what belonged to the flight on the airframe. It neither
// records an event nor saves: refresh_lease, the release handler and the version commit each
// record their own event, and saving is left to the request handlers.
void Platform::Impl::end_lease(Json& lease, const std::string& state) {
  lease["state"] = state;
  // An expiry is noticed at the next access, which may be much later, so an expired lease gets the
  // time at which it ran out. Other endings get the present time.
  lease["ended_at"] = state == "expired" ? lease["expires_at"].get<std::int64_t>() : now_locked();
  auto af_id = lease["airframe_id"].get<std::string>();
  if (st["airframes"].contains(af_id)) {
    auto& af = st["airframes"][af_id];
    // The flight records are cleared only while the airframe still points at this lease. Otherwise
    // ending an older lease would wipe the live state, crew and cockpit of the one that followed
    // it.
    if (af["lease"] == lease["id"]) {
      af["lease"] = nullptr;
      af["live"] = nullptr;
      af["crew"] = Json::object();
      af["cockpit"] = nullptr;
    }
  }
}

// Expiry is applied on access: code that looks at a lease calls this first, and a lease past its
// time is then closed. A request that only reads can therefore change the state. A lease that is
// not active is left alone, so the expiry event is recorded once.
void Platform::Impl::refresh_lease(Json& lease) {
  if (lease["state"] == "active" && now_locked() >= lease["expires_at"].get<std::int64_t>()) {
    end_lease(lease, "expired");
    const auto af_id = lease["airframe_id"].get<std::string>();
    // expires_at is the smaller of the renewed time and max_until. When the two are equal the
    // lease ran into its overall limit, and the event carries the reason "limit"; otherwise it
    // lapsed because no heartbeat renewed it.
    const bool limit = lease["expires_at"] == lease["max_until"];
    if (st["airframes"].contains(af_id))
      record_event(st["airframes"][af_id], "lease.expired", "",
                   limit ? Json{{"reason", "limit"}} : Json::object(),
                   lease["expires_at"].get<std::int64_t>());
  }
}

// Gives the lease in force on the airframe, or nullptr when there is none, when the recorded id
// has no lease, or when the lease has just been found expired. An unknown airframe is a 404
// refusal. The pointer leads into the stored state, so handlers renew or end the lease through it.
Json* Platform::Impl::active_lease(const std::string& airframe_id) {
  auto& af = airframe(airframe_id);
  if (!af["lease"].is_string()) return nullptr;
  auto id = af["lease"].get<std::string>();
  if (!st["leases"].contains(id)) return nullptr;
  auto& lease = st["leases"][id];
  refresh_lease(lease);
  // The state is read again after the refresh, because refresh_lease may have closed the lease a
  // moment ago.
  return lease["state"] == "active" ? &lease : nullptr;
}

// Besides building the answer, this finishes a job whose time has come: it resets the matching
// dirt figures or adds pending work, then records the event. That makes it a writing call, even
// when a handler wants only the figures. The returned object is a separate copy, so changing it
// does not touch the airframe.
Json Platform::Impl::condition(Json& af) {
  Json performed;  // the job that ended since the last look, for the timeline
  auto& c = af["condition"];
  if (!c.is_object()) c = Json::object();
  // A job under way is done once its time has come.
  if (present(c, "in_progress") &&
      c["in_progress"]["completes_at_s"].get<std::int64_t>() <= now_locked()) {
    // A copy, because in_progress is erased below while the job's details are still needed for the
    // timeline event at the end.
    auto job = c["in_progress"];
    auto action = job["action"].get<std::string>();
    // The record carries the time at which the job was due to finish, not the time of this call,
    // which can come long afterwards.
    Json record = {{"action", action}, {"at", job["completes_at"]}};
    if (job.contains("by")) record["by"] = job["by"];
    record["flights_since"] = 0;
    auto zero = [&](std::initializer_list<const char*> keys) {
      for (auto k : keys) c[k] = 0;
    };
    // A cleaning job resets the amounts together with the level derived from them. If the level
    // were left out, the answer would still show the old level beside an amount of 0.
    if (action == "wash_exterior") {
      zero({"exterior_dirt", "level_exterior", "exterior_weathering"});
      c["last_wash_exterior"] = record;
    } else if (action == "clean_windshield") {
      zero({"windshield_bugs", "windshield_dust", "windshield_spots", "windshield_streaks",
            "windshield_fixed", "level_windshield"});
      c["last_clean_windshield"] = record;
    } else if (action == "clean_cabin") {
      zero({"cabin_dirt", "level_cabin"});
      c["last_clean_cabin"] = record;
    } else if (action == "wipe_cockpit" || action == "detail_cockpit") {
      // Wiping and detailing have the same effect and share the last_wipe_cockpit record; the
      // action stored inside it tells which of the two was done.
      zero({"cockpit_grime", "level_cockpit"});
      c["cockpit"] = Json::array();
      c["last_wipe_cockpit"] = record;
    } else {
      // Component jobs reach the aircraft at its next load as pending work.
      auto& f = af["faults"];
      if (!f.is_object()) f = Json::object();
      if (action == "replenish_oil") {
        // Sets two litres for each of the two entries and replaces whatever oil was still waiting,
        // so two refills in a row leave 2.0 and not 4.0. The amounts go down when the aircraft
        // reports the oil as pumped.
        f["oil_litres"] = Json::array({2.0, 2.0});
        // If services does not exist yet, operator[] creates a null, and push_back turns a null
        // into an array, so no separate set-up is needed.
        f["services"].push_back(action);
      } else if (action == "service_oxygen" || action == "repair_fire_protection" ||
                 action == "restow_adg") {
        // These three jobs leave a service for the aircraft to carry out. Other component jobs,
        // such as change_tyres, add nothing to the pending work and show up only in the timeline.
        f["services"].push_back(action);
      }
    }
    // Erasing the job keeps it from being finished again at the next call. It also has to happen
    // before the answer is built, since the maintenance handler reads in_progress in that answer
    // as "a job is still running".
    c.erase("in_progress");
    c["updated_at"] = rfc3339(now_locked());
    performed = job;
  }
  // The answer is built key by key with defaults, so an airframe that has had no live update yet
  // still reports zeros and level 0, and internal keys of the stored record do not leak into it.
  Json out = Json::object();
  for (const char* k : {"windshield_bugs", "exterior_dirt", "cabin_dirt"}) out[k] = num_or(c, k, 0);
  for (const char* k : {"level_windshield", "level_exterior", "level_cabin"})
    out[k] = c.value(k, 0);
  for (const char* k : {"windshield_dust", "windshield_spots", "windshield_streaks",
                        "windshield_fixed", "exterior_weathering"})
    out[k] = num_or(c, k, 0);
  if (present(c, "parked")) out["parked"] = c["parked"];
  out["cockpit_grime"] = num_or(c, "cockpit_grime", 0);
  out["level_cockpit"] = c.value("level_cockpit", 0);
  out["cockpit"] = present(c, "cockpit") ? c["cockpit"] : Json::array();
  out["details"] = true;
  out["profile"] = text_or(c, "profile", "standard");
  for (const char* k :
       {"last_wash_exterior", "last_clean_windshield", "last_clean_cabin", "last_wipe_cockpit"})
    if (present(c, k)) out[k] = c[k];
  if (present(c, "in_progress")) {
    const auto& job = c["in_progress"];
    // Copies the public part of the running job. completes_at_s is left out: it is the numeric
    // time that this method compares with the clock, and clients get the same moment as text in
    // completes_at.
    Json p = {{"action", job["action"]}};
    if (job.contains("by")) p["by"] = job["by"];
    p["started_at"] = job["started_at"];
    p["completes_at"] = job["completes_at"];
    out["in_progress"] = p;
  }
  if (present(c, "updated_at")) out["updated_at"] = c["updated_at"];
  // Last: a new event may add the airframe's pages, which moves its members and so `c`.
  if (performed.is_object())
    record_event(af, "maintenance.performed",
                 performed.contains("by") ? performed["by"].value("id", std::string()) : "",
                 {{"action", performed["action"]}}, performed["completes_at_s"].get<std::int64_t>());
  return out;
}

// Turns the stored lease, whose times are seconds, into the form sent to clients, as seen by
// `viewer`. It also embeds the airframe's condition, and that call may finish a maintenance job,
// so building a summary can change the state.
Json Platform::Impl::lease_summary(const Json& lease, const std::string& viewer) {
  Json out = {{"id", lease["id"]},
              {"airframe_id", lease["airframe_id"]},
              {"holder", user_ref(lease["holder"].get<std::string>())},
              {"state", lease["state"]}};
  // The token proves the lease; only its holder learns it.
  if (lease["holder"] == viewer) out["token"] = lease["token"];
  out["acquired_at"] = rfc3339(lease["acquired_at"].get<std::int64_t>());
  out["expires_at"] = rfc3339(lease["expires_at"].get<std::int64_t>());
  out["max_until"] = rfc3339(lease["max_until"].get<std::int64_t>());
  out["last_heartbeat"] = rfc3339(lease["last_heartbeat"].get<std::int64_t>());
  out["heartbeat_seconds"] = lease["heartbeat_seconds"];
  // base_version_id and ended_at are stored as null until they have a value; the summary then
  // omits the key and does not send a null.
  if (lease["base_version_id"].is_string()) out["base_version_id"] = lease["base_version_id"];
  if (lease["ended_at"].is_number_integer())
    out["ended_at"] = rfc3339(lease["ended_at"].get<std::int64_t>());
  auto af_id = lease["airframe_id"].get<std::string>();
  if (st["airframes"].contains(af_id)) {
    auto& af = st["airframes"][af_id];
    out["condition"] = condition(af);
    // The slot the lease is flown in: the holder's own that is open now.
    if (lease["state"] == "active") {
      auto slot = slot_glance(af, viewer);
      // The slot is added only when it is open and its pilot is the holder of this lease. A viewer
      // who looks at another member's lease does not get a slot of their own attached to it.
      if (!slot.is_null() && slot["state"] == "open" && slot["pilot"]["id"] == lease["holder"])
        out["slot"] = slot;
    }
  }
  return out;
}

namespace {


void require_view(Platform::Impl& p, const Json& af, const std::string& member) {
  // A hidden airframe gives strangers the same 404 as an unknown id, so the answer does not reveal
  // that it exists. Members and admins pass, and so does anyone for public or unlisted airframes.
  // Passing here grants sight only; handlers that need more also call require_member or
  // require_owner.
  bool admin = p.st["members"].contains(member) && p.st["members"][member].value("admin", false);
  if (af["visibility"] == "hidden" && role_of(af, member).empty() && !admin)
    throw Refusal{404, "not_found", "no such airframe"};
}



Json live_position(const Json& p) {
  // Picks out the keys clients see. A path point's "t" is dropped on purpose of the shape, so
  // live_condition puts it back for the trail.
  return {{"lat", p["lat"]},         {"lon", p["lon"]},
          {"alt_ft", p["alt_ft"]},   {"gs_kt", p["gs_kt"]},
          {"hdg_deg", p["hdg_deg"]}, {"on_ground", p.value("on_ground", false)}};
}

// Checks a position or path point sent by the program, and gives it back in its stored form.
Json read_position(const Json& p, bool with_time) {
  // The point is rebuilt from known keys, so extra fields in the body do not reach the stored
  // state. The five numbers are required and kept as doubles. Path points also need their own time
  // "t"; a bare position has none and is timed by the caller.
  if (!p.is_object()) throw Refusal{422, "invalid_request", "a position is an object"};
  Json out = Json::object();
  if (with_time) out["t"] = int_field(p, "t");
  for (const char* k : {"lat", "lon", "alt_ft", "gs_kt", "hdg_deg"}) {
    if (!present(p, k) || !p[k].is_number()) bad_field(k, "a number");
    out[k] = p[k].get<double>();
  }
  // on_ground may be left out and then means airborne, but a value of the wrong kind is refused
  // and not read as false.
  out["on_ground"] = present(p, "on_ground") ? bool_field(p, "on_ground") : false;
  return out;
}

// The flight's summary as the platform keeps it from the points the holder publishes: the
// distance flown between them, the take-off's time, the vertical speed and whether it has landed.
void follow_flight(Json& live, const Json& point, std::int64_t t) {
  // Points have to arrive in time order, because each is compared with the one kept from the
  // previous call. The live handler sees to that by skipping path points that are not newer than
  // last_t and by not letting a position's time fall behind it. The first point only sets the
  // starting values.
  const bool ground = point.value("on_ground", false);
  if (live.contains("last_point")) {
    const Json last = live["last_point"];  // a copy: the keys set below move the live record's members
    live["flown_nm"] = num_or(live, "flown_nm", 0) +
                       support::great_circle_nm(last["lat"].get<double>(), last["lon"].get<double>(),
                                                point["lat"].get<double>(), point["lon"].get<double>());
    // With no time between two points the former vertical speed stays, which also avoids dividing
    // by zero. For example a climb from 3000 to 3100 feet in 4 seconds gives 100 / 4 * 60 = 1500
    // feet per minute.
    const auto dt = t - last["t"].get<std::int64_t>();
    if (dt > 0)
      live["vs_fpm"] = std::round((point["alt_ft"].get<double>() - last["alt_ft"].get<double>()) /
                                  static_cast<double>(dt) * 60.0);
  }
  // Set at the first airborne point and then kept, so after a touch-and-go it still names the
  // first take-off of this live record.
  if (!ground && !live.contains("airborne_since")) live["airborne_since"] = t;
  // A ground point counts as landed only after the aircraft has been airborne; before the take-off
  // it leaves no mark. The next airborne point removes the mark again.
  if (ground && live.contains("airborne_since")) live["landed"] = true;
  if (!ground) live.erase("landed");
  // Written last, since the distance and vertical speed above need the previous point. on_ground
  // and t come from the values worked out here, because a bare position carries no time of its
  // own.
  live["last_point"] = {{"lat", point["lat"]}, {"lon", point["lon"]}, {"alt_ft", point["alt_ft"]},
                        {"gs_kt", point["gs_kt"]}, {"on_ground", ground}, {"t", t}};
  live["last_t"] = t;
}

// The phase words of the live flight.
std::string flight_phase(const Json& live) {
  // Derives the phase from the last point kept by follow_flight. Without a point there is nothing
  // to judge, and the aircraft counts as stopped.
  if (!live.contains("last_point")) return "stopped";
  const auto& last = live["last_point"];
  if (last["on_ground"].get<bool>()) {
    // Tested before the speed, so an aircraft that has flown stays "landed" while it taxies in.
    // Before the first take-off, 2 knots or more means "taxiing".
    if (live.value("landed", false)) return "landed";
    return last["gs_kt"].get<double>() >= 2 ? "taxiing" : "stopped";
  }
  const double vs = num_or(live, "vs_fpm", 0);
  // The bounds are exclusive: exactly 300 feet per minute up or down is still cruising, and so is
  // a flight with no vertical speed yet. The 1500 of a normal climb gives "climbing".
  return vs > 300 ? "climbing" : vs < -300 ? "descending" : "cruising";
}

// Builds the answer of both live endpoints. af["live"] must be an object here: the GET handler
// tests for it and the PUT handler creates it first.
Json live_condition(Platform::Impl& p, Json& af) {
  const auto& live = af["live"];
  auto c = p.condition(af);
  Json out = {{"windshield_bugs", c["windshield_bugs"]},
              {"exterior_dirt", c["exterior_dirt"]},
              {"cabin_dirt", c["cabin_dirt"]},
              {"sim_t", live["sim_t"]},
              {"doors", live["doors"]},
              {"holder", p.user_ref(live["holder"].get<std::string>())},
              {"seq", live["seq"]},
              {"events_count", live["events_count"]},
              {"trail", Json::array()}};
  for (const auto& point : live["trail"]) {
    // The time is put in first and the position's keys are added to it, because live_position
    // leaves the time out.
    Json t = {{"t", point["t"]}};
    const Json position = live_position(point);
    for (const auto& [k, v] : position.items()) t[k] = v;
    out["trail"].push_back(t);
  }
  // Seconds since the holder's last live update, by the platform's clock, so a client can tell a
  // silent flight from a current one without comparing clocks.
  auto heard = p.now_locked() - live["heard_at"].get<std::int64_t>();
  Json flight = {{"phase", flight_phase(live)},
                 {"flown_nm", std::round(num_or(live, "flown_nm", 0) * 10) / 10},
                 {"heard_s", heard}};
  if (live.contains("airborne_since")) flight["airborne_since"] = live["airborne_since"];
  if (live.contains("vs_fpm")) flight["vs_fpm"] = live["vs_fpm"];
  out["flight"] = flight;
  out["updated_at"] = rfc3339(live["heard_at"].get<std::int64_t>());
  if (live["position"].is_object()) out["position"] = live_position(live["position"]);
  out["crew"] = Json::array();
  for (const auto& [member, place] : af["crew"].items()) {
    // The crew is stored under the member's id, which is why the id comes from the key and is
    // turned into a full reference here. seen_s is the age of that member's last crew report.
    out["crew"].push_back({{"user", p.user_ref(member)},
                           {"guest", place["guest"]},
                           {"role", place["role"]},
                           {"pilot_seat", place["pilot_seat"]},
                           {"zone", place["zone"]},
                           {"seen_s", p.now_locked() - place["seen_at"].get<std::int64_t>()}});
  }
  out["cockpit_grime"] = c["cockpit_grime"];
  out["level_cockpit"] = c["level_cockpit"];
  out["cockpit"] = c["cockpit"];
  out["details"] = c["details"];
  return out;
}

// The active lease of an airframe proven by `token` and held by `member`, or the refusal that the
// platform gives for a lease that is gone, not this member's or proven by the wrong token.
Json& lease_by_token(Platform::Impl& p, const std::string& af_id, const std::string& member,
                     std::optional<std::int64_t> token) {
  // Looking the lease up this way also applies its expiry, so a correct token for a lease that has
  // just run out ends in the 409 at the bottom and not in success.
  auto* lease = p.active_lease(af_id);
  // A missing token cannot match, so callers that pass nullopt get a refusal even when the member
  // holds the lease.
  if (lease && token && (*lease)["token"] == *token) {
    if ((*lease)["holder"] != member)
      throw Refusal{403, "not_holder", "the lease is another member's"};
    return *lease;
  }
  // From here the token was wrong or missing. Another member's lease gives 403, the caller's own
  // lease gives 412, and no lease gives 409. The order matters: a caller who is not the holder is
  // told that, and not that the token is stale.
  if (lease && (*lease)["holder"] != member)
    throw Refusal{403, "not_holder", "the airframe is leased by another member"};
  if (lease) throw Refusal{412, "stale_lease", "the lease token does not match the lease"};
  throw Refusal{409, "lease_closed", "the airframe is not leased"};
}

Json upload_grant(Platform::Impl& p, const std::string& kind, const std::string& af_id,
                  const std::string& member, std::int64_t bytes, const std::string& extension) {
  // The platform picks the storage key, and its random part gives each upload a place of its own,
  // so a new upload does not overwrite an earlier one. The airframe id is encoded because it
  // becomes one segment of the key.
  auto key = "airframes/" + support::url_component(af_id) + "/" + kind + "/" +
             support::random_hex(16) + extension;
  auto id = support::random_hex(20);
  auto expires = p.now_locked() + p.options.grant_seconds;
  // Airframe, kind and stated size are kept with the grant, so they are fixed at the moment the
  // permission is given. Saving is left to the handlers, so a new caller must call save_locked as
  // well.
  p.st["grants"][id] = {{"op", "put"},           {"key", key},       {"kind", kind},
                        {"airframe_id", af_id},  {"member", member}, {"bytes", bytes},
                        {"expires_at", expires}, {"used", false}};
  return {{"url", p.grant_url(id)},
          {"method", "PUT"},
          {"headers", Json::array({Json::array({"content-type", "application/octet-stream"})})},
          {"s3_key", key},
          {"expires_at", rfc3339(expires)}};
}

Json download_grant(Platform::Impl& p, const std::string& key) {
  // The key must already be in the object store's records; callers take it from a stored version
  // or livery. With an unknown key, operator[] would create an empty entry here.
  const auto& object = p.st["objects"][key];
  auto id = support::random_hex(20);
  auto expires = p.now_locked() + p.options.grant_seconds;
  // Unlike an upload grant, this one has no "used" mark and names no member; the handlers check
  // membership before asking for it.
  p.st["grants"][id] = {{"op", "get"}, {"key", key}, {"expires_at", expires}};
  return {{"url", p.grant_url(id)},     {"method", "GET"},
          {"headers", Json::array()},   {"bytes", object["bytes"]},
          {"sha256", object["sha256"]}, {"expires_at", rfc3339(expires)}};
}

// An uploaded object named by a commit: it must have come through a grant of this kind for this
// airframe, and its size and digest must be those the commit states.
void check_object(Platform::Impl& p, const std::string& key, const std::string& kind,
                  const std::string& af_id, std::int64_t bytes, const std::string& sha256,
                  const char* code) {
  // The checks go from existence to purpose, size and digest, so the refusal names the first thing
  // that differs. The caller chooses `code`, which lets a client tell a bad package from a bad
  // recording or livery.
  if (!p.st["objects"].contains(key)) throw Refusal{422, code, "nothing was uploaded under " + key};
  const auto& object = p.st["objects"][key];
  // Without this a commit could name an object uploaded for another airframe, or pass a flight
  // recording off as a version package, as long as size and digest were right.
  if (object["kind"] != kind || object["airframe_id"] != af_id)
    throw Refusal{422, code, key + " was not uploaded for this"};
  if (object["bytes"] != bytes)
    throw Refusal{422, code,
                  "the upload is " + std::to_string(object["bytes"].get<std::int64_t>()) +
                      " bytes, not " + std::to_string(bytes)};
  if (object["sha256"] != sha256) throw Refusal{422, code, "the upload's SHA-256 is not " + sha256};
}

std::string page_html(const std::string& title, const std::string& content) {
  // The title is escaped here but `content` goes in as it is, so callers have to escape the member
  // data they place in it, as the sign-in page does with handles.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
         support::html_escape(title) + "</title></head><body><h1>" + support::html_escape(title) +
         "</h1>" + content + "</body></html>";
}

bool valid_challenge(const std::string& challenge) {
  // A SHA-256 digest has 256 bits, and base64url carries 6 bits in a character, so without padding
  // it takes 43 characters. An "=" at the end is therefore refused.
  if (challenge.size() != 43) return false;
  return std::all_of(challenge.begin(), challenge.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool valid_verifier(const std::string& verifier) {
  // The verifier may be 43 to 128 characters long and allows "." and "~" beyond what a challenge
  // may hold. The token exchange tests this form before hashing the verifier.
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  return std::all_of(verifier.begin(), verifier.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

// A path of this site to go back to after a browser sign-in: never another origin.
bool local_path(const std::string& next) {
  // Browsers read "//host" as another host and treat a backslash like a slash, so both are
  // refused. Control characters are refused because the path ends up in a Location header. The
  // cast to unsigned char matters: where char is signed, bytes from 0x80 up would be negative and
  // count as control characters.
  return next.starts_with("/") && !next.starts_with("//") && next.find('\\') == std::string::npos &&
         std::none_of(next.begin(), next.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

void Platform::Impl::register_routes() {
  // Wraps a handler so that it runs with the platform's mutex held from start to end. That is what
  // lets these handlers use the _locked methods and keep references into the state while they
  // work.
  auto add = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    routes.push_back({std::move(method), std::move(pattern), [handler](Impl& p, Context& c) {
                        std::lock_guard lock(p.mutex);
                        handler(p, c);
                      }});
  };
  auto api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    // The false marks the route as open to callers without a sign-in, as the sign-in steps
    // themselves have to be; member_api passes true here.
    add_api_route(std::move(method), std::move(pattern), false, handler);
  };
  // Signed-in endpoints: the member is known before the handler runs.
  auto member_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), true, handler);
  };

  register_page_routes();
  register_flight_page_routes();
  register_airframe_page_routes();
  register_home_page_routes();

  // ---- health, site, releases ----
  add("GET", {"healthz"}, [](Impl& p, Context& c) {
    const auto& pl = p.st["platform"];
    Json out = {{"status", text_or(pl, "status", "ok")},
                {"version", text_or(pl, "version", "0.0.0")}};
    // Both minimum versions must be known, or the clients object is left out altogether; the
    // latest versions are optional extras within it.
    if (pl.contains("companion_min") && pl.contains("plugin_min")) {
      Json clients = {{"companion", pl["companion_min"]}, {"plugin", pl["plugin_min"]}};
      if (pl.contains("latest_companion")) clients["latest_companion"] = pl["latest_companion"];
      if (pl.contains("latest_plugin")) clients["latest_plugin"] = pl["latest_plugin"];
      out["clients"] = clients;
    }
    send_json(c.res, 200, out);
  });
  add("GET", {"releases", "{}", "{}"}, [](Impl& p, Context& c) {
    // Each "{}" in a route's pattern fills the next entry of c.params, so the first is the channel
    // and the second the name. The handlers below rely on the same numbering.
    const auto& channel = c.params[0];
    const auto& name = c.params[1];
    if (!p.st["releases"].contains(channel) || !p.st["releases"][channel].contains(name))
      throw Refusal{404, "not_found", "no " + name + " is released on the " + channel + " channel"};
    const auto& file = p.st["releases"][channel][name];
    // A release entry comes in two forms: a JSON document kept in the state and sent as it is, or
    // a file read from the object store's folder with the content type recorded beside it.
    if (file.contains("json")) {
      send_json(c.res, 200, file["json"]);
      return;
    }
    auto bytes = support::read_file(p.object_path(file["file"].get<std::string>()));
    if (!bytes) throw Refusal{500, "internal", bytes.error()};
    c.res.status = 200;
    c.res.set_content(*bytes, file["type"].get<std::string>());
  });
  api("GET", {"config"}, [](Impl&, Context& c) {
    send_json(c.res, 200, Json{{"discord_invite", nullptr}, {"maps", nullptr}});
  });

  // ---- sign-in ----
  api("GET", {"auth", "discord", "start"}, [](Impl& p, Context& c) {
    // The first step of signing in stores a flow and shows the member list. The link of the chosen
    // member leads to the callback, which gives a browser a cookie at once, or gives the companion
    // a short-lived code to exchange for a token.
    auto client = c.req.get_param_value("client");
    auto challenge = c.req.get_param_value("code_challenge");
    auto next = c.req.get_param_value("next");
    Json flow = {{"created_at", p.now_locked()}};
    if (client == "companion") {
      if (!valid_challenge(challenge))
        throw Refusal{400, "invalid_request", "code_challenge must be an S256 challenge"};
      // A flow holds either a challenge or a next path, not both. The callback looks for the
      // challenge to decide which of the two sign-ins it is finishing.
      flow["challenge"] = challenge;
    } else {
      if (next.empty()) next = "/";
      // Checked now and then kept with the flow, so the callback can redirect to it without
      // looking at request data again.
      if (!local_path(next))
        throw Refusal{400, "invalid_request", "next must be a path of this site"};
      flow["next"] = next;
    }
    auto id = support::random_hex(16);
    p.st["flows"][id] = flow;
    p.save_locked();
    std::string list = "<p>Sign in to the stand-in platform as:</p><ul>";
    for (const auto& [mid, m] : p.st["members"].items()) {
      // The flow id is hexadecimal and goes in as it is; the member's id is encoded for the URL
      // and the handle is escaped for HTML.
      list += "<li><a href=\"/api/v1/auth/discord/callback?flow=" + id +
              "&amp;member=" + support::url_component(mid) + "\">" +
              support::html_escape(m["handle"].get<std::string>()) + "</a></li>";
    }
    list += "</ul>";
    c.res.status = 200;
    c.res.set_content(page_html("Sign in", list), "text/html; charset=utf-8");
  });
  api("GET", {"auth", "discord", "callback"}, [](Impl& p, Context& c) {
    auto flow_id = c.req.get_param_value("flow");
    auto member = c.req.get_param_value("member");
    if (!p.st["flows"].contains(flow_id))
      throw Refusal{400, "invalid_request", "this sign-in has expired; start again"};
    // A copy, because the entry is erased on the next line. Erasing it before the other checks
    // makes a flow good for one attempt, even if that attempt fails on its age or on the member.
    Json flow = p.st["flows"][flow_id];
    p.st["flows"].erase(flow_id);
    // A flow is good for ten minutes: after exactly 600 seconds it still works, at 601 it is
    // refused with the same words as an unknown one.
    if (p.now_locked() - flow["created_at"].get<std::int64_t>() > 600)
      throw Refusal{400, "invalid_request", "this sign-in has expired; start again"};
    if (!p.st["members"].contains(member)) throw Refusal{404, "not_found", "no such member"};
    if (flow.contains("challenge")) {
      auto code = support::random_hex(24);
      // The code is tied to the challenge given at the start, so knowing the code alone is not
      // enough to get a token: the exchange also asks for the verifier that hashes to this
      // challenge.
      p.st["codes"][code] = {{"member", member},
                             {"challenge", flow["challenge"]},
                             {"expires_at", p.now_locked() + 600}};
      p.save_locked();
      auto link = "tandemwing://auth?code=" + code;
      c.res.status = 200;
      c.res.set_content(
          page_html("Signed in",
                    "<p><a id=\"link\" href=\"" + link +
                        "\">Open the companion</a></p><p>Or paste this code: <code id=\"code\">" +
                        code + "</code></p>"),
          "text/html; charset=utf-8");
      return;
    }
    auto token = support::random_hex(32);
    // The browser's token is stored by its digest and lasts 30 days, which is 2592000 seconds. The
    // token itself goes out in the cookie below, where authenticate looks for it under the same
    // name.
    p.st["tokens"][support::sha256_hex(token)] = {{"member", member},
                                                  {"expires_at", p.now_locked() + 30 * 86400}};
    p.save_locked();
    c.res.status = 302;
    // HttpOnly keeps page scripts from reading the token. No lifetime is given, so browsers treat
    // this as a session cookie, whatever the 30 days stored for the token.
    c.res.set_header("Set-Cookie", "tdw_session=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    c.res.set_header("Location", flow["next"].get<std::string>());
  });
  api("POST", {"auth", "companion", "token"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto code = str_field(body, "code");
    auto verifier = str_field(body, "code_verifier");
    if (!p.st["codes"].contains(code))
      throw Refusal{400, "invalid_grant", "the sign-in code is not valid"};
    // A code is good for one exchange, whatever its outcome.
    Json entry = p.st["codes"][code];
    p.st["codes"].erase(code);
    // Saved before the checks below, so a failed exchange also uses the code up for good and a
    // restart does not bring it back.
    p.save_locked();
    if (entry["expires_at"].get<std::int64_t>() <= p.now_locked())
      throw Refusal{400, "invalid_grant", "the sign-in code has expired"};
    // Hashes the verifier the same way the companion made its challenge and compares the two. A
    // verifier of the wrong form is refused before it is hashed, with the same answer as one that
    // does not match.
    if (!valid_verifier(verifier) || s256_challenge(verifier) != entry["challenge"])
      throw Refusal{400, "invalid_grant", "the code verifier does not match the sign-in"};
    auto token = support::random_hex(32);
    auto expires = p.now_locked() + 30 * 86400;
    auto member = entry["member"].get<std::string>();
    p.st["tokens"][support::sha256_hex(token)] = {{"member", member}, {"expires_at", expires}};
    p.save_locked();
    send_json(
        c.res, 200,
        Json{{"token", token}, {"expires_at", rfc3339(expires)}, {"user", p.user_ref(member)}});
  });
  member_api("POST", {"auth", "logout"}, [](Impl& p, Context& c) {
    // Signs the member out everywhere: each of their tokens that has an expiry goes, not just the
    // one used now. Tokens with a null expiry stay. erase gives the next position, so the loop
    // advances by itself only when nothing was removed.
    for (auto it = p.st["tokens"].begin(); it != p.st["tokens"].end();) {
      if ((*it)["member"] == c.member && !(*it)["expires_at"].is_null())
        it = p.st["tokens"].erase(it);
      else
        ++it;
    }
    // The token of this request ends in any case, a seeded one included.
    auto header = c.req.get_header_value("Authorization");
    if (header.starts_with("Bearer ")) p.st["tokens"].erase(support::sha256_hex(header.substr(7)));
    p.save_locked();
    c.res.status = 204;
  });

  // ---- airframes ----
  member_api("POST", {"airframes"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    if (!present(body, "identity") || !body["identity"].is_object())
      bad_field("identity", "an object");
    if (!present(body, "metadata") || !body["metadata"].is_object())
      bad_field("metadata", "an object");
    const auto& ident = body["identity"];
    // The identity is rebuilt field by field, so unknown keys of the request are not stored.
    // selcal and livery become empty texts when missing, while isi_sn is left out of the record
    // altogether.
    Json identity = {{"hs_uuid", str_field(ident, "hs_uuid")},
                     {"reg", str_field(ident, "reg")},
                     {"msn", int_field(ident, "msn")},
                     {"selcal", opt_str(ident, "selcal").value_or("")},
                     {"livery", opt_str(ident, "livery").value_or("")}};
    if (auto isi = opt_str(ident, "isi_sn")) identity["isi_sn"] = *isi;
    identity["cl650_version"] = str_field(ident, "cl650_version");
    if (identity["hs_uuid"].get<std::string>().empty()) bad_field("hs_uuid", "a uuid");
    // hs_uuid is what makes an airframe unique here, and the registration may repeat. The refusal
    // carries the id of the airframe that has it already.
    for (auto& [id, af] : p.st["airframes"].items())
      if (af["identity"]["hs_uuid"] == identity["hs_uuid"])
        throw Refusal{409, "already_published", "this airframe is on the platform already",
                      Json{{"airframe_id", id}}};
    // Without a choice the airframe gets the most closed settings: hidden from strangers and
    // joined by invitation.
    auto visibility = opt_str(body, "visibility").value_or("hidden");
    auto policy = opt_str(body, "join_policy").value_or("invite");
    if (visibility != "public" && visibility != "unlisted" && visibility != "hidden")
      bad_field("visibility", "public, unlisted or hidden");
    if (policy != "open" && policy != "request" && policy != "invite")
      bad_field("join_policy", "open, request or invite");
    auto id = p.next_id("airframe");
    // The new airframe is handed over as a one-element seed for seed_locked, so this handler fills
    // in the identity and settings and leaves the rest of the record to that method.
    Json seed = {
        {"airframes", Json::array({{{"id", id},
                                    {"identity", identity},
                                    {"name", opt_str(body, "name").value_or("")},
                                    {"description", opt_str(body, "description").value_or("")},
                                    {"visibility", visibility},
                                    {"join_policy", policy},
                                    {"owner", c.member}}})}};
    auto seeded = p.seed_locked(seed);
    if (!seeded) throw Refusal{500, "internal", seeded.error()};
    auto& af = p.st["airframes"][id];
    // The first version commit counts its new flights against this. If an airframe is published
    // with 40 flights in its log and the first return brings 42, the ledger grows by 2 and not by
    // 42.
    af["last_metadata"] = body["metadata"];
    p.save_locked();
    send_json(c.res, 201, p.airframe_detail(af, c));
  });
  member_api("GET", {"airframes", "{}", "ledger"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    send_json(c.res, 200, p.ledger(af));
  });

  // ---- leases ----
  member_api("POST", {"airframes", "{}", "lease"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    require_member(af, c.member);
    if (auto* lease = p.active_lease(c.params[0])) {
      // Asking again is harmless for the holder, who gets the running lease with status 200, where
      // a new one gives 201. Another member gets 409 with the holder and the time at which the
      // lease runs out unless it is renewed.
      if ((*lease)["holder"] != c.member)
        throw Refusal{409, "leased_by_other", "the airframe is leased by another member",
                      Json{{"holder", p.user_ref((*lease)["holder"].get<std::string>())},
                           {"expires_at", rfc3339((*lease)["expires_at"].get<std::int64_t>())}}};
      send_json(c.res, 200,
                p.lease_summary(*lease, c.member));  // the holder asks again: the same lease
      return;
    }
    // Read once, so the lease's times agree: max_until lies exactly the maximum length after
    // acquired_at.
    auto now = p.now_locked();
    auto versions = p.versions_of(c.params[0]);
    auto id = p.next_id("lease");
    // The first expiry is already capped by the overall limit, in case the options give a limit
    // shorter than one lease period. base_version_id is the newest version, or null for an
    // airframe that has none.
    Json lease = {
        {"id", id},
        {"airframe_id", c.params[0]},
        {"holder", c.member},
        {"state", "active"},
        {"token", support::random_token()},
        {"acquired_at", now},
        {"expires_at", std::min(now + p.options.lease_seconds, now + p.options.max_lease_seconds)},
        {"max_until", now + p.options.max_lease_seconds},
        {"last_heartbeat", now},
        {"heartbeat_seconds", p.options.heartbeat_seconds},
        {"base_version_id", versions.empty() ? Json(nullptr) : (*versions.front())["id"]},
        {"ended_at", nullptr}};
    p.st["leases"][id] = lease;
    // The lease and this pointer belong together: active_lease finds the lease through it, and
    // end_lease clears the airframe's flight records only when it matches.
    af["lease"] = id;
    p.record_event(af, "lease.acquired", c.member, Json::object(), now);
    const auto reg = af["identity"]["reg"].get<std::string>();
    p.notify_members(af, c.member, "lease.acquired", reg + " booked",
                     p.name_of(c.member) + " booked " + reg + ".");
    p.save_locked();
    send_json(c.res, 201, p.lease_summary(p.st["leases"][id], c.member));
  });
  auto lease_call = [](Impl& p, Context& c) -> Json& {
    // Shared by heartbeat and release, which name a lease by its own id and not by airframe. It
    // applies a due expiry and checks the holder, but it may return an ended lease; the callers
    // test the state so that their refusal can report it.
    if (!p.st["leases"].contains(c.params[0])) throw Refusal{404, "not_found", "no such lease"};
    auto& lease = p.st["leases"][c.params[0]];
    p.refresh_lease(lease);
    if (lease["holder"] != c.member)
      throw Refusal{403, "not_holder", "the lease is another member's"};
    return lease;
  };
  member_api("POST", {"leases", "{}", "heartbeat"}, [lease_call](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& lease = lease_call(p, c);
    auto token = opt_int(body, "token");
    // The state is tested before the token, so a holder whose lease has ended learns so with 409
    // even if the token is wrong as well. The 412 below is kept for a lease that is still active.
    if (lease["state"] != "active")
      throw Refusal{409, "lease_closed", "the lease has ended", Json{{"state", lease["state"]}}};
    // A heartbeat must carry the token; unlike release, being signed in as the holder is not
    // enough.
    if (!token || lease["token"] != *token)
      throw Refusal{412, "stale_lease", "the lease token does not match the lease"};
    auto now = p.now_locked();
    lease["last_heartbeat"] = now;
    // Each heartbeat moves the expiry on from now, but not past max_until. With a lease of 600
    // seconds and a limit at 10000, a heartbeat at 9000 gives 9600, one at 9700 gives 10000, and
    // later ones change nothing.
    lease["expires_at"] =
        std::min(now + p.options.lease_seconds, lease["max_until"].get<std::int64_t>());
    p.save_locked();
    send_json(c.res, 200, p.lease_summary(lease, c.member));
  });
  member_api("POST", {"leases", "{}", "release"}, [lease_call](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& lease = lease_call(p, c);
    auto token = opt_int(body, "token");
    auto reason = opt_str(body, "reason");
    if (lease["state"] != "active")
      throw Refusal{409, "lease_closed", "the lease has ended", Json{{"state", lease["state"]}}};
    // The pages release with the member's own sign-in and no token; a token given must be right.
    if (token && lease["token"] != *token)
      throw Refusal{412, "stale_lease", "the lease token does not match the lease"};
    // The lease record stays in the state as "released", so releasing it a second time gives the
    // 409 above. The reason is written both to the record and to the timeline event, which has to
    // be recorded here because end_lease records none.
    p.end_lease(lease, "released");
    if (reason) lease["reason"] = *reason;
    Json why = Json::object();
    if (reason) why["reason"] = *reason;
    p.record_event(p.airframe(lease["airframe_id"].get<std::string>()), "lease.released",
                   c.member, why, p.now_locked());
    p.save_locked();
    send_json(c.res, 200, p.lease_summary(lease, c.member));
  });

  // ---- storage grants and the object store ----
  auto upload_url = [](const std::string& kind, const std::string& extension) {
    // Builds the handler for one kind of upload. kind and extension are captured by copy, because
    // the handler lives on in the route list after this function has returned.
    return [kind, extension](Impl& p, Context& c) {
      auto body = body_object(c);
      auto token = int_field(body, "lease_token");
      auto bytes = int_field(body, "bytes");
      auto& af = p.airframe(c.params[0]);
      require_view(p, af, c.member);
      lease_by_token(p, c.params[0], c.member, token);
      // Zero is allowed. The upper bound is 8 << 30, which is 8589934592 bytes, and that size
      // itself still passes.
      if (bytes < 0 || bytes > max_object_bytes) bad_field("bytes", "0 to 8 GiB");
      send_json(c.res, 200, upload_grant(p, kind, c.params[0], c.member, bytes, extension));
      p.save_locked();
    };
  };
  member_api("POST", {"airframes", "{}", "versions", "upload-url"},
             upload_url("versions", ".tdwpkg"));
  member_api("POST", {"airframes", "{}", "fdr", "upload-url"}, upload_url("fdr", ".fdr"));
  member_api("GET", {"versions", "{}", "download-url"}, [](Impl& p, Context& c) {
    if (!p.st["versions"].contains(c.params[0])) throw Refusal{404, "not_found", "no such version"};
    const auto& v = p.st["versions"][c.params[0]];
    // The request names a version, so the airframe and with it the right to see it come from the
    // version's record. Sight is checked before membership, so a stranger gets 404 for a hidden
    // airframe and 403 for a visible one.
    auto& af = p.airframe(v["airframe_id"].get<std::string>());
    require_view(p, af, c.member);
    require_member(af, c.member);
    // A version may have been committed without a package, in which case s3_key is null and there
    // is nothing to download.
    if (!v["s3_key"].is_string()) throw Refusal{404, "not_found", "this version has no package"};
    auto grant = download_grant(p, v["s3_key"].get<std::string>());
    p.save_locked();
    send_json(c.res, 200, grant);
  });

  // ---- versions ----
  member_api("POST", {"airframes", "{}", "versions"}, [](Impl& p, Context& c) {
    // Works in three steps: prove the lease or set the return aside, check the uploaded objects
    // and lists, then write the version, the ledger and the lease. The refusals come before the
    // writing, so a refused commit leaves no half-made version.
    auto body = body_object(c);
    auto token = int_field(body, "lease_token");
    if (!present(body, "metadata") || !body["metadata"].is_object())
      bad_field("metadata", "an object");
    auto keep = bool_field(body, "keep_lease");
    const auto& af_id = c.params[0];
    auto& af = p.airframe(af_id);
    require_view(p, af, c.member);
    // A return under a lease that has ended since: the platform keeps the refused state aside.
    auto* active = p.active_lease(af_id);
    if (!active || (*active)["token"] != token) {
      for (auto& [lid, lease] : p.st["leases"].items()) {
        // Looks for the member's own earlier lease of this airframe with the token they sent. If
        // there is one, the whole request is kept as a conflict and the 412 names it. If there is
        // none, the loop ends without effect and lease_by_token below gives the refusal.
        if (lease["airframe_id"] != af_id || lease["token"] != token || lease["holder"] != c.member)
          continue;
        auto cid = p.next_id("conflict");
        p.st["conflicts"][cid] = {
            {"id", cid},       {"airframe_id", af_id},    {"member", c.member},
            {"lease_id", lid}, {"reason", "stale_lease"}, {"created_at", p.now_locked()},
            {"request", body}};
        p.save_locked();
        throw Refusal{412, "stale_lease", "the lease of this return has ended",
                      Json{{"conflict_id", cid}, {"reason", "stale_lease"}}};
      }
    }
    auto& lease = lease_by_token(p, af_id, c.member, token);

    auto s3_key = opt_str(body, "s3_key");
    auto sha256 = opt_str(body, "sha256");
    auto bytes = opt_int(body, "bytes");
    // The three fields are given together or not at all. With none of them the version is recorded
    // without a package.
    if (s3_key.has_value() != sha256.has_value() || s3_key.has_value() != bytes.has_value())
      throw Refusal{422, "invalid_request", "s3_key, sha256 and bytes go together"};
    if (s3_key) check_object(p, *s3_key, "versions", af_id, *bytes, *sha256, "bad_package");
    Json events = present(body, "events") ? body["events"] : Json::array();
    if (!events.is_array()) bad_field("events", "an array");
    Json fdr = present(body, "fdr") ? body["fdr"] : Json::array();
    if (!fdr.is_array()) bad_field("fdr", "an array");
    // Recordings go through the same check as the package but must have been uploaded as "fdr",
    // and one bad recording refuses the whole commit.
    for (const auto& f : fdr) {
      if (!f.is_object()) bad_field("fdr", "an array of objects");
      check_object(p, str_field(f, "s3_key"), "fdr", af_id, int_field(f, "bytes"),
                   str_field(f, "sha256"), "bad_recording");
    }

    const auto& m = body["metadata"];
    auto versions = p.versions_of(af_id);
    // The front of the list is taken as the newest version. If it has number 7 this one becomes 8;
    // the first version of an airframe gets 1.
    std::int64_t seq = versions.empty() ? 1 : (*versions.front())["seq"].get<std::int64_t>() + 1;
    Json counters = nullptr;
    // Copies one number out of a nested metadata record, and skips it silently if the record or
    // the number is missing or of another kind. counters stays null until a first number is found,
    // so "no counters" differs from an empty object.
    auto counter = [&](const char* record, const char* key, const char* name) {
      if (present(m, record) && m[record].is_object() && present(m[record], key) &&
          m[record][key].is_number()) {
        if (counters.is_null()) counters = Json::object();
        counters[name] = m[record][key];
      }
    };
    counter("apu", "hobbs_seconds", "apu_hobbs_s");
    counter("isi", "run_time_seconds", "isi_run_time_s");
    counter("state", "abus_uptime_seconds", "abus_uptime_s");
    const Json parking =
        present(m, "parking") && m["parking"].is_object() ? m["parking"] : Json::object();
    auto vid = p.next_id("version");
    Json version = {
        {"id", vid},
        {"airframe_id", af_id},
        {"seq", seq},
        {"kind", versions.empty() ? "publish" : "commit"},
        {"cl650_version", text_or(m, "cl650_version", "")},
        {"last_saved_utc", present(m, "last_saved_utc") && m["last_saved_utc"].is_number_integer()
                               ? m["last_saved_utc"]
                               : Json(0)},
        {"on_gnd", parking.value("on_gnd", false)},
        {"parked", parking.value("parked", false)},
        {"created_at", p.now_locked()},
        {"bytes", bytes ? Json(*bytes) : Json(nullptr)},
        {"sha256", sha256 ? Json(*sha256) : Json(nullptr)},
        {"s3_key", s3_key ? Json(*s3_key) : Json(nullptr)},
        {"counters", counters},
        {"member", c.member}};
    version["lease_id"] = lease["id"];
    // Stores a copy. The local `version` is still used for the event and the answer, while the
    // answer itself is later added to the stored one.
    p.st["versions"][vid] = version;

    // The logbook grows by the flights the aircraft's own log gained since the last version.
    std::int64_t flights_before = 0;
    const auto& last = af["last_metadata"];
    if (last.is_object() && last.contains("flights") && last["flights"].is_array())
      flights_before = static_cast<std::int64_t>(last["flights"].size());
    std::int64_t flights_now = m.contains("flights") && m["flights"].is_array()
                                   ? static_cast<std::int64_t>(m["flights"].size())
                                   : 0;
    // A log that has become shorter adds nothing and takes nothing away: from 40 to 43 flights
    // adds 3, from 43 to 41 adds 0.
    auto flights_added = std::max<std::int64_t>(0, flights_now - flights_before);
    auto& l = af["ledger"];
    l["cycles"] = l.value("cycles", 0) + flights_added;
    l["events"] = l.value("events", 0) + static_cast<std::int64_t>(events.size());
    // A pilot is listed once, however many versions they return.
    if (std::find(l["pilots"].begin(), l["pilots"].end(), c.member) == l["pilots"].end())
      l["pilots"].push_back(c.member);
    // Must come after the count above: `last` refers to this same entry, so an earlier assignment
    // would compare the new log with itself and find no new flights.
    af["last_metadata"] = m;
    if (present(m, "cl650_version") && m["cl650_version"].is_string())
      af["identity"]["cl650_version"] = m["cl650_version"];
    af["updated_at"] = p.now_locked();

    if (keep) {
      // Keeping the lease works as a heartbeat too: it renews the expiry within the same limit.
      // The new version becomes the lease's base, since the pilot goes on flying from it.
      auto now = p.now_locked();
      lease["last_heartbeat"] = now;
      lease["expires_at"] =
          std::min(now + p.options.lease_seconds, lease["max_until"].get<std::int64_t>());
      lease["base_version_id"] = vid;
    } else {
      p.end_lease(lease, "released");
    }
    {
      const auto seq = version["seq"];
      const auto reg = af["identity"]["reg"].get<std::string>();
      p.record_event(af, "version.committed", c.member, {{"seq", seq}}, p.now_locked());
      // Ending the lease does not record an event by itself, so a return that gives the aircraft
      // back adds two: the commit and then the release.
      if (!keep) p.record_event(af, "lease.released", c.member, Json::object(), p.now_locked());
      p.notify_members(af, c.member, "version.committed", reg + " returned",
                       p.name_of(c.member) + " returned " + reg + ": tech log entry " +
                           std::to_string(seq.get<std::int64_t>()) + ".");
    }
    // Built after the lease has been handled, so lease_state tells whether it is still active or
    // has been released.
    const Json answer = {{"version", p.version_record(version)}, {"flights_added", flights_added},
                         {"flights_attributed", flights_added},  {"events_added", events.size()},
                         {"lease_state", lease["state"]},        {"recordings_read", fdr.size()}};
    p.st["versions"][vid]["answer"] = answer;
    p.save_locked();
    send_json(c.res, 201, answer);
  });

  // ---- liveries ----
  member_api("GET", {"airframes", "{}", "livery", "download-url"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    require_member(af, c.member);
    if (!af["livery"].is_object())
      throw Refusal{404, "not_found", "no livery is shared for this airframe"};
    auto grant = download_grant(p, af["livery"]["s3_key"].get<std::string>());
    Json out = {{"name", af["livery"]["name"]}};
    // The grant's keys are merged beside the livery's name, so the client gets one flat object
    // with the name, URL, size and digest.
    for (auto& [k, v] : grant.items()) out[k] = v;
    p.save_locked();
    send_json(c.res, 200, out);
  });
  member_api("POST", {"airframes", "{}", "livery", "upload-url"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto name = str_field(body, "name");
    auto bytes = int_field(body, "bytes");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    // Only the owner may change the livery, while the download above is open to members. No lease
    // is needed for either.
    require_owner(af, c.member);
    if (name.empty()) bad_field("name", "a livery's name");
    if (bytes < 0 || bytes > max_object_bytes) bad_field("bytes", "0 to 8 GiB");
    send_json(c.res, 200, upload_grant(p, "livery", c.params[0], c.member, bytes, ".zip"));
    p.save_locked();
  });
  member_api("POST", {"airframes", "{}", "livery"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto key = str_field(body, "s3_key");
    auto sha256 = str_field(body, "sha256");
    auto bytes = int_field(body, "bytes");
    auto files = int_field(body, "files");
    auto name = str_field(body, "name");
    auto rights = bool_field(body, "rights_confirmed");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    require_owner(af, c.member);
    // A false here is a valid answer to the question but still stops the upload from being shared,
    // so it gets its own code and not the one for a malformed field.
    if (!rights)
      throw Refusal{422, "rights_not_confirmed", "confirm that the livery may be shared"};
    check_object(p, key, "livery", c.params[0], bytes, sha256, "bad_livery");
    // Replaces the former livery record as a whole. rights_confirmed can be written as true
    // because the handler has refused anything else by now.
    af["livery"] = {{"name", name},
                    {"bytes", bytes},
                    {"sha256", sha256},
                    {"files", files},
                    {"uploaded_by", c.member},
                    {"created_at", p.now_locked()},
                    {"rights_confirmed", true},
                    {"s3_key", key}};
    af["updated_at"] = p.now_locked();
    p.save_locked();
    send_json(c.res, 201, p.livery_record(af["livery"]));
  });
  member_api("DELETE", {"airframes", "{}", "livery"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    require_owner(af, c.member);
    // Drops the airframe's record of the livery and leaves the uploaded object's entry in place.
    // With no livery set, the call gives the same 204.
    af["livery"] = nullptr;
    p.save_locked();
    c.res.status = 204;
  });

  // ---- condition and maintenance ----
  member_api("POST", {"airframes", "{}", "maintenance"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto action = str_field(body, "action");
    auto token = opt_int(body, "lease_token");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    const auto& jobs = job_names();
    if (std::find(jobs.begin(), jobs.end(), action) == jobs.end())
      throw Refusal{422, "unknown_action", "there is no maintenance job " + action};
    // The pages ask with the holder's own sign-in and no token; a token given must be the lease's.
    if (token || present(body, "sim")) {
      // A request with "sim" comes with the aircraft's own state and must prove the lease: if the
      // token is missing, lease_by_token refuses it even for the holder.
      lease_by_token(p, c.params[0], c.member, token);
    } else if (auto* held = p.active_lease(c.params[0]); !held || (*held)["holder"] != c.member) {
      throw Refusal{403, "not_holder", "the pilot who has the aircraft runs a job on it"};
    }
    if (present(body, "sim")) {
      const auto& sim = body["sim"];
      if (!sim.is_object()) bad_field("sim", "an object");
      // The conditions are read from left to right and stop at the first that fails, so the
      // engines and brake fields are looked at only when the aircraft is on the ground.
      bool parked = bool_field(sim, "on_ground") && !bool_field(sim, "engines_running") &&
                    bool_field(sim, "parking_brake");
      if (!parked)
        throw Refusal{422, "not_eligible",
                      "park the aircraft with the parking brake set and the engines off first"};
      // Leaves the two jobs done outdoors, wash_exterior and clean_windshield; the cabin and
      // cockpit jobs do not depend on the weather.
      if (is_cleaning(action) && action != "clean_cabin" && action != "wipe_cockpit" &&
          action != "detail_cockpit") {
        if (num_or(sim, "precipitation", 0) > 0)
          throw Refusal{422, "not_eligible", "it must be dry for this job"};
        // The temperature counts only if it was sent, and exactly 0 is already too cold. A missing
        // precipitation value counts as dry in the same lenient way.
        if (present(sim, "oat_c") && num_or(sim, "oat_c", 1) <= 0)
          throw Refusal{422, "not_eligible", "it must be above freezing for this job"};
      }
    }
    // Asked before the test because condition() finishes a job that is due. Without this call a
    // job that ended an hour ago would still block the next one.
    auto current = p.condition(af);
    if (current.contains("in_progress"))
      throw Refusal{409, "maintenance_in_progress", "a maintenance job is under way already"};
    auto now = p.now_locked();
    auto done = now + job_seconds(action);
    // The end is stored twice: as text for clients and as seconds for the comparison in
    // condition(). A wash started at 1000 gets completes_at_s 1900, and the first look at the
    // condition from then on finishes it.
    af["condition"]["in_progress"] = {{"action", action},
                                      {"by", p.user_ref(c.member)},
                                      {"started_at", rfc3339(now)},
                                      {"completes_at", rfc3339(done)},
                                      {"completes_at_s", done}};
    af["condition"]["updated_at"] = rfc3339(now);
    p.save_locked();
    send_json(c.res, 200, p.condition(af));
  });

  // ---- live state, crew, cockpit ----
  member_api("PUT", {"airframes", "{}", "live"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto token = int_field(body, "lease_token");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    auto& lease = lease_by_token(p, c.params[0], c.member, token);
    auto events_before = int_field(body, "events_before");
    Json events = present(body, "events") ? body["events"] : Json::array();
    if (!events.is_array()) bad_field("events", "an array");
    if (events_before < 0) bad_field("events_before", "0 or more");
    // The position and the whole path are checked and converted before the live record is touched,
    // so one bad point refuses the update without storing part of it.
    Json position =
        present(body, "position") ? read_position(body["position"], false) : Json(nullptr);
    Json path = Json::array();
    if (present(body, "path")) {
      if (!body["path"].is_array()) bad_field("path", "an array");
      for (const auto& point : body["path"]) path.push_back(read_position(point, true));
    }
    auto& live = af["live"];
    // Ending a lease sets the live record to null, so the first update under a new lease starts
    // afresh with no trail, update number 0 and event count 0.
    if (!live.is_object())
      live = {{"holder", lease["holder"]}, {"seq", 0},
              {"events_count", 0},         {"trail", Json::array()},
              {"position", nullptr},       {"sim_t", 0.0},
              {"doors", nullptr},          {"heard_at", p.now_locked()}};
    // Events are numbered from the lease's start; those already held are not taken twice, and a
    // gap leaves the count where it is so that the program sends the missing ones again.
    auto count = live["events_count"].get<std::int64_t>();
    // With 5 events held, a batch of 4 that starts at 3 has the numbers 3 to 6: 3 and 4 are
    // skipped, 5 and 6 raise the count to 7. A batch that starts at 8 matches nothing and the
    // count stays 5. Only the count is kept, not the events.
    for (std::size_t i = 0; i < events.size(); ++i) {
      auto index = events_before + static_cast<std::int64_t>(i);
      if (index == count) ++count;
    }
    live["events_count"] = count;
    for (const auto& point : path) {
      // Keeps the trail in strictly rising time order, so a path sent again after a lost answer
      // adds no point twice.
      if (!live["trail"].empty() &&
          live["trail"].back()["t"].get<std::int64_t>() >= point["t"].get<std::int64_t>())
        continue;
      live["trail"].push_back(point);
    }
    // The path is followed before the single position, which is the most recent point. Points no
    // newer than last_t are skipped, so a repeated path does not add its distance again.
    for (const auto& point : path)
      if (point["t"].get<std::int64_t>() > live.value("last_t", std::int64_t{0}))
        follow_flight(live, point, point["t"].get<std::int64_t>());
    // A position has no time of its own and gets the platform's clock. If a path point already
    // lies ahead of that clock, last_t is used, which keeps time from running backwards; the time
    // step is then 0 and the vertical speed stays as it was.
    if (!position.is_null()) follow_flight(live, position, std::max(p.now_locked(), live.value("last_t", std::int64_t{0})));
    while (live["trail"].size() > 2000) live["trail"].erase(live["trail"].begin());
    // A missing position leaves the last known one in place, whereas sim_t and doors below are
    // replaced with each update and fall back to 0 and null when not sent.
    if (!position.is_null()) live["position"] = position;
    live["sim_t"] = num_or(body, "sim_t", 0);
    live["doors"] = present(body, "doors") ? body["doors"] : Json(nullptr);
    live["seq"] = live["seq"].get<std::int64_t>() + 1;
    live["heard_at"] = p.now_locked();
    auto& cond = af["condition"];
    // Takes over an amount only if the update carries it as a number, limited to 0 to 1, and sets
    // its level along with it. For the windshield no level is passed, since that one depends on
    // several amounts and is worked out below.
    auto dirt = [&](const char* key, const char* level) {
      if (present(body, key) && body[key].is_number()) {
        auto v = clamp01(body[key].get<double>());
        cond[key] = v;
        if (level) cond[level] = level_for(v);
      }
    };
    dirt("windshield_bugs", nullptr);
    dirt("exterior_dirt", "level_exterior");
    dirt("cabin_dirt", "level_cabin");
    // The worst of the four amounts decides: with bugs at 0.1 and dust at 0.3 the largest is 0.3,
    // which gives level 2. It is recomputed on each update, because only the bugs may have changed
    // while the others come from the stored condition.
    cond["level_windshield"] = level_for(
        std::max({num_or(cond, "windshield_bugs", 0), num_or(cond, "windshield_dust", 0),
                  num_or(cond, "windshield_spots", 0), num_or(cond, "windshield_streaks", 0)}));
    cond["updated_at"] = rfc3339(p.now_locked());
    p.save_locked();
    send_json(c.res, 200, live_condition(p, af));
  });
  member_api("GET", {"airframes", "{}", "live"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    // The lease is asked for first, since that call may expire it and clear the live record. No
    // flight is a normal answer here, so the client gets null with status 200.
    if (!p.active_lease(c.params[0]) || !af["live"].is_object()) {
      send_json(c.res, 200, nullptr);
      return;
    }
    send_json(c.res, 200, live_condition(p, af));
  });
  member_api("PUT", {"airframes", "{}", "crew", "me"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    Json place = {{"guest", bool_field(body, "guest")},
                  {"role", int_field(body, "role")},
                  {"pilot_seat", int_field(body, "pilot_seat")},
                  {"zone", int_field(body, "zone")},
                  {"seen_at", p.now_locked()}};
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    // Crew entries belong to a running flight and are cleared when the lease ends, so without an
    // active lease there is nothing to join. Being able to see the airframe is enough; membership
    // is not required, and a guest says so in the "guest" field.
    if (!p.active_lease(c.params[0]))
      throw Refusal{409, "no_live_flight", "nobody flies this airframe now"};
    // Stored under the member's id, so a repeated report replaces the former one and renews
    // seen_at.
    af["crew"][c.member] = place;
    p.save_locked();
    c.res.status = 204;
  });
  member_api("DELETE", {"airframes", "{}", "crew", "me"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    // Erasing an absent member does nothing, so leaving twice, or after the lease has ended, also
    // gives 204.
    af["crew"].erase(c.member);
    p.save_locked();
    c.res.status = 204;
  });
  member_api("PUT", {"airframes", "{}", "cockpit"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto key = str_field(body, "key");
    auto note = opt_str(body, "note").value_or("");
    if (key.empty()) bad_field("key", "a non-empty text");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    auto* lease = p.active_lease(c.params[0]);
    // The holder's sign-in is enough here and no token is asked for. A new key replaces the one
    // shared before, and the end of the lease clears it.
    if (!lease || (*lease)["holder"] != c.member)
      throw Refusal{403, "not_holder", "only the pilot who holds the lease shares the cockpit"};
    af["cockpit"] = {
        {"key", key}, {"note", note}, {"shared_by", c.member}, {"shared_at", p.now_locked()}};
    p.save_locked();
    send_json(c.res, 200,
              Json{{"key", key},
                   {"note", note},
                   {"shared_by", p.user_ref(c.member)},
                   {"shared_at", rfc3339(p.now_locked())}});
  });
  member_api("GET", {"airframes", "{}", "cockpit"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    // Sharing depends on the lease, but reading the key depends on membership, so someone who
    // merely sees a public airframe does not get it.
    require_member(af, c.member);
    const auto& ck = af["cockpit"];
    if (!ck.is_object()) {
      send_json(c.res, 200, nullptr);
      return;
    }
    send_json(c.res, 200,
              Json{{"key", ck["key"]},
                   {"note", ck["note"]},
                   {"shared_by", p.user_ref(ck["shared_by"].get<std::string>())},
                   {"shared_at", rfc3339(ck["shared_at"].get<std::int64_t>())}});
  });
  member_api("DELETE", {"airframes", "{}", "cockpit"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    auto* lease = p.active_lease(c.params[0]);
    // The owner may withdraw the cockpit without holding a lease, and this test also works when no
    // lease is active.
    if (af["owner"] != c.member && (!lease || (*lease)["holder"] != c.member))
      throw Refusal{403, "not_holder", "only the holder or the owner withdraws the cockpit"};
    af["cockpit"] = nullptr;
    p.save_locked();
    c.res.status = 204;
  });

  // ---- what the pages read besides: empty where this stand-in keeps no such records ----
  auto preferences = [](Impl& p, const std::string& member) {
    // Defaults for a member who has chosen nothing; stored choices are laid over them key by key,
    // so the answer contains the full set either way.
    Json out = {{"name_shown", "full"}, {"seen_by", "members"},         {"picture_shown", true},
                {"crew_named", true},   {"email_notifications", false}, {"has_email", false}};
    const auto& m = p.st["members"][member];
    if (m.contains("preferences"))
      for (const auto& [k, v] : m["preferences"].items()) out[k] = v;
    return out;
  };
  member_api("GET", {"me", "preferences"}, [preferences](Impl& p, Context& c) {
    send_json(c.res, 200, preferences(p, c.member));
  });
  member_api("PATCH", {"me", "preferences"}, [preferences](Impl& p, Context& c) {
    auto body = body_object(c);
    Json changes = Json::object();
    // Each change is checked and gathered first and stored only after the loop, so one unknown key
    // or bad value leaves the preferences as they were.
    for (const auto& [k, v] : body.items()) {
      if (k == "name_shown") {
        auto value = str_field(body, k);
        if (value != "full" && value != "short" && value != "handle")
          bad_field(k, "full, short or handle");
      } else if (k == "seen_by") {
        auto value = str_field(body, k);
        if (value != "members" && value != "managers") bad_field(k, "members or managers");
      } else if (k == "picture_shown" || k == "crew_named" || k == "email_notifications") {
        // Called for its check alone; it refuses anything but a boolean, and the value itself is
        // taken from the body below.
        bool_field(body, k);
      } else {
        throw Refusal{422, "invalid_request", k + " is not a preference"};
      }
      changes[k] = v;
    }
    auto& m = p.st["members"][c.member];
    // Merges into the stored choices, so preferences not named in the request keep their values.
    // The inner object is created by the first change.
    for (const auto& [k, v] : changes.items()) m["preferences"][k] = v;
    p.save_locked();
    send_json(c.res, 200, preferences(p, c.member));
  });
  member_api("GET", {"airframes", "{}", "conflicts"}, [](Impl& p, Context& c) {
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    require_member(af, c.member);
    Json items = Json::array();
    for (const auto& [cid, conflict] : p.st["conflicts"].items()) {
      // Conflicts are kept in one list for the whole platform, so those of other airframes are
      // passed over. The kept request body is not part of the answer.
      if (conflict["airframe_id"] != c.params[0]) continue;
      items.push_back({{"id", cid},
                       {"reason", conflict["reason"]},
                       {"pilot", p.user_ref(conflict["member"].get<std::string>())},
                       {"created_at", rfc3339(conflict["created_at"].get<std::int64_t>())}});
    }
    send_json(c.res, 200, Json{{"items", items}, {"total", items.size()}});
  });
  // ---- pending faults ----
  auto pending = [](const Json& f) {
    // Gives stored faults, which may be null or have keys missing, the complete four-key shape
    // that clients get. An entry of set without a delay gets 0, and oil that is not a pair of
    // values is left at 0.0 and 0.0.
    Json out = {{"set", Json::array()},
                {"clear", Json::array()},
                {"services", Json::array()},
                {"oil_litres", Json::array({0.0, 0.0})}};
    if (f.is_object()) {
      for (const auto& s : f.value("set", Json::array()))
        out["set"].push_back({{"path", s.value("path", "")},
                              {"trigger_delay_s", s.value("trigger_delay_s", std::int64_t{0})}});
      for (const char* k : {"clear", "services"})
        if (present(f, k)) out[k] = f[k];
      if (present(f, "oil_litres") && f["oil_litres"].is_array() && f["oil_litres"].size() == 2)
        out["oil_litres"] = f["oil_litres"];
    }
    return out;
  };
  member_api("POST", {"airframes", "{}", "faults", "pending"}, [pending](Impl& p, Context& c) {
    auto body = body_object(c);
    auto token = int_field(body, "lease_token");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    lease_by_token(p, c.params[0], c.member, token);
    // Reading takes nothing away: the work stays pending until the aircraft confirms it through
    // the "applied" endpoint, so a load that fails halfway gets the same list again.
    send_json(c.res, 200, pending(af["faults"]));
  });
  member_api("POST", {"airframes", "{}", "faults", "applied"}, [pending](Impl& p, Context& c) {
    auto body = body_object(c);
    auto token = int_field(body, "lease_token");
    auto& af = p.airframe(c.params[0]);
    require_view(p, af, c.member);
    lease_by_token(p, c.params[0], c.member, token);
    // The three lists must be there, with an empty array for "nothing done", and it returns a copy
    // that the code below compares against.
    auto list = [&](const char* key) {
      if (!present(body, key) || !body[key].is_array()) bad_field(key, "an array of texts");
      for (const auto& v : body[key])
        if (!v.is_string()) bad_field(key, "an array of texts");
      return body[key];
    };
    auto set = list("set");
    auto clear = list("clear");
    auto services = list("services");
    if (!present(body, "oil_pumped_l") || !body["oil_pumped_l"].is_array() ||
        body["oil_pumped_l"].size() != 2 || !body["oil_pumped_l"][0].is_number() ||
        !body["oil_pumped_l"][1].is_number())
      bad_field("oil_pumped_l", "two numbers");
    // Starts from what is pending now, not from what the aircraft was given earlier, so work added
    // in between survives the confirmation.
    Json current = pending(af["faults"]);
    // Keeps the items whose key is not among those done. Faults in set are matched by their path,
    // whatever their delay, and the other two lists by the text itself. With services [a, b, a]
    // and a done, only b is left, since equal entries go together.
    auto drop = [](Json& from, const Json& done, auto key_of) {
      Json kept = Json::array();
      for (const auto& item : from)
        if (std::find(done.begin(), done.end(), key_of(item)) == done.end()) kept.push_back(item);
      from = kept;
    };
    drop(current["set"], set, [](const Json& s) { return s["path"]; });
    drop(current["clear"], clear, [](const Json& s) { return s; });
    drop(current["services"], services, [](const Json& s) { return s; });
    // Subtracts what was pumped on each side and stops at 0: from 2.0 pending, 1.5 pumped leaves
    // 0.5, while 2.3 pumped leaves 0 and not a negative amount.
    for (int i = 0; i < 2; ++i)
      current["oil_litres"][i] = std::max(
          0.0, current["oil_litres"][i].get<double>() - body["oil_pumped_l"][i].get<double>());
    af["faults"] = current;
    p.save_locked();
    send_json(c.res, 200, current);
  });
  register_airframe_page_late_routes();
}

}  // namespace tdw::standin
