// What the airframe pages read and change: the airframe's full record and its settings, the
// marketplace, members, join requests, invite links, ownership transfers, slots and the schedule,
// the pre-flight sign, the technical log, the maintenance page, the history and the logbook.
// Records the program never writes (slots, invites, flights, the technical log) live under each
// airframe's "pages" object, seeded with the airframe.
#include "impl.hpp"
#include "route_checks.hpp"
#include "support.hpp"

#include <algorithm>
#include <cmath>

namespace tdw::standin {

namespace {

using routes::bad_field;
using routes::colon_verb;
using routes::is_admin;
using routes::present;
using routes::require_member;
using routes::require_owner;
using routes::role_of;
using routes::text_or;
using routes::trimmed;

using support::rfc3339;

// Times in this code are kept as whole seconds since the epoch and written as text in the answers,
// so the spans below are seconds built from this unit. A count of minutes, such as a slot's
// extended_min, is multiplied by it before it is added to a time.
constexpr std::int64_t minute = 60;
// 1800 seconds, the half hour a booking starts out with. Seeding and booking both derive ends_s
// from it, and the overlap test uses it as the length of the slot being asked for. Time kept
// beyond it is held apart in extended_min.
constexpr std::int64_t slot_seconds = 30 * minute;
// 3600 seconds. A booking that starts sooner than this after the present moment is refused as
// too_soon; one exactly an hour ahead passes.
constexpr std::int64_t notice_seconds = 60 * minute;
// 14 days, or 1209600 seconds. The refusal text for beyond_horizon spells out the 14 days, so the
// two have to change together.
constexpr std::int64_t horizon_seconds = 14 * 24 * 3600;
// 720 hours. The refusal for expires_in_hours names 720 as a literal, so that text has to follow a
// change here.
constexpr std::int64_t invite_hours_max = 24 * 30;






// RFC 3339 in UTC ("2026-10-31T10:15:00Z", fractions allowed) to epoch seconds.
std::optional<std::int64_t> parse_utc(const std::string& text) {
  // Worked through for "2026-10-31T10:15:00Z": the date gives day 20757 since the epoch, and 20757
  // * 86400 + 36900 gives 1793441700.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // All six numbers have to be read, so a date without a time fails. An empty text fails here too,
  // which is what lets the next test call text.back() on a text that has at least one character.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
    return std::nullopt;
  // The scan stops after the seconds, so a fraction is passed over and dropped. The last character
  // has to be Z: a time with an offset such as +02:00 is refused rather than read as UTC.
  if (text.back() != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  // Days from the civil date (Howard Hinnant's algorithm).
  y -= mo <= 2;
  // The year was just made to begin in March, which puts the leap day at its end. For October 2026
  // the year stays 2026 and era is 5; for January 2026 it would have become 2025. The subtraction
  // of 399 makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  // The year within its 400-year era, 0 to 399: 2026 - 2000 = 26 in the example.
  const std::int64_t yoe = y - era * 400;
  // The day within the March-based year, counted from 0. October is month 7 from March, so (153 *
  // 7 + 2) / 5 = 214, and the 31st adds 30: 244.
  const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // The day within the era, with leap days added every fourth year and taken away every hundredth:
  // 26 * 365 + 6 - 0 + 244 = 9740.
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the zero point from 1 March of year 0 to 1 January
  // 1970: 5 * 146097 + 9740 - 719468 = 20757.
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

// Reads an optional time from the query. A missing parameter and one that parse_utc cannot read
// both give the fallback, so a malformed time widens or narrows the answer to the default range
// instead of refusing the request.
std::int64_t time_param(const Context& c, const char* key, std::int64_t fallback) {
  if (!c.req.has_param(key)) return fallback;
  auto t = parse_utc(c.req.get_param_value(key));
  return t.value_or(fallback);
}


// The rule behind every managers' right in these routes: the owner and the captains. An outsider's
// role is empty and a pilot's is neither of the two, so both come out false. Rights that belong to
// the owner alone go through require_owner instead.
bool manages(const Json& af, const std::string& member) {
  auto role = role_of(af, member);
  return role == "owner" || role == "captain";
}


// Makes the object when it is missing or of another type, so even a read through here can change
// the airframe. Code that holds a const airframe, or must not add to it, goes through listed
// instead. Adding "pages" to an airframe also moves the airframe's other members.
Json& pages(Json& af) {
  if (!af.contains("pages") || !af["pages"].is_object()) af["pages"] = Json::object();
  return af["pages"];
}

// The list `key` of the airframe's pages, made when missing. Making it adds a key to the pages
// object, whose members (an ordered object) then move: a reference held into another of its lists
// is no longer good after the call.
Json& list(Json& af, const char* key) {
  // A value under this key that is not a list is replaced by an empty one, so callers can insert
  // and iterate without checking the type.
  auto& pg = pages(af);
  if (!pg.contains(key) || !pg[key].is_array()) pg[key] = Json::array();
  return pg[key];
}

// The list `key` to read, an empty one when missing; nothing is added to the airframe.
const Json& listed(const Json& af, const char* key) {
  // Static, because the function returns a reference: an empty list made on the stack would be
  // gone when the caller reads it.
  static const Json none = Json::array();
  if (!af.contains("pages") || !af["pages"].is_object()) return none;
  const auto& pg = af["pages"];
  return pg.contains(key) && pg[key].is_array() ? pg[key] : none;
}

// Reads through listed, so asking about a ban leaves the airframe as it was. An entry that is not
// an object is passed over, and one without an id compares as an empty text.
bool banned_from(const Json& af, const std::string& member) {
  const auto& banned = listed(af, "banned");
  return std::any_of(banned.begin(), banned.end(),
                     [&](const Json& b) { return b.is_object() && b.value("id", "") == member; });
}

// The airframe's booking slots: those the pages book and those seeded with the airframe.
Json& slots_of(Json& af) {
  // Slots sit on the airframe itself, next to "pages" and not inside it; seeding moves them here
  // out of the seeded pages. Making the list can move the airframe's other members, so a reference
  // to its pages taken earlier should not be used after the first call.
  if (!af.contains("slots") || !af["slots"].is_array()) af["slots"] = Json::array();
  return af["slots"];
}

// Builds the policy in force: the defaults below, overlaid key by key with what the airframe has
// stored. An airframe that stored only show_members keeps the other four defaults. The result is a
// copy, and changing it changes nothing until it is stored, as the PATCH route does.
Json policy_of(Json& af) {
  Json out = {{"max_lease_hours", 12},
              {"require_parked", true},
              {"allow_version_change", false},
              {"show_members", false},
              {"condition_profile", "realistic"}};
  // Needs a changeable airframe because pages may have to make the object first.
  const auto& pg = pages(af);
  if (pg.contains("policy") && pg["policy"].is_object())
    for (const auto& [k, v] : pg["policy"].items()) out[k] = v;
  return out;
}

// The common entrance of the airframe routes: it takes the airframe's id from the first path
// parameter and answers 404 when the caller may not know of it. It says nothing about what the
// caller may change, so each route adds its own test for a member, a manager or the owner.
Json& view_airframe(Platform::Impl& p, const Context& c) {
  auto& af = p.airframe(c.params[0]);
  // Two separate settings hide an airframe: the visibility "hidden", and a time in unlisted_at set
  // by the unlist route. The visibility "unlisted" is not tested here, so such an airframe stays
  // readable by its id and is merely left out of the public listing.
  const bool hidden = af["visibility"] == "hidden" || present(af, "unlisted_at");
  // Members and administrators pass. Others get the answer of an airframe that does not exist, not
  // a 403, which would tell them that it does.
  if (hidden && role_of(af, c.member).empty() && !is_admin(p, c.member))
    throw Refusal{404, "not_found", "no such airframe"};
  return af;
}


// Returns quietly or throws. A route calls it before it changes anything, and the thrown Refusal
// carries the status, the code and the text of the answer.
void require_manager(const Json& af, const std::string& member) {
  if (!manages(af, member))
    throw Refusal{403, "not_manager", "only the owner and the captains may do this"};
}


// Who reads a member list: a member, an administrator in the administrator's view, or anyone
// when the owner shows the members.
bool sees_members(Platform::Impl& p, const Context& c, Json& af) {
  // The tests run from left to right, and the policy is put together only when the first two fail.
  // That step may create the airframe's pages object, hence the changeable reference.
  return !role_of(af, c.member).empty() || p.admin_view(c) || policy_of(af)["show_members"] == true;
}

// Cuts the longer user record down to the id and the name, for slots and transfers where the other
// fields are not wanted.
Json name_ref(const Platform::Impl& p, const std::string& member) {
  auto u = p.user_ref(member);
  return Json{{"id", u["id"]}, {"name", u["name"]}};
}

// ---- slots

std::string slot_state(Platform::Impl& p, Json& slot) {
  // Brings a slot's state up to the present and stores it. No timer moves slots on: the state is
  // right only after this call, so code that depends on it calls here before it reads
  // slot["state"]. The change is made in memory; saving is left to the caller.
  auto state = slot["state"].get<std::string>();
  const auto now = p.now_locked();
  const auto starts = slot["starts_s"].get<std::int64_t>();
  // The end in force is the booked end plus the minutes kept beyond it: a slot booked to 10:30
  // with extended_min 20 ends at 10:50.
  const auto ends = slot["ends_s"].get<std::int64_t>() + slot.value("extended_min", 0) * minute;
  // This test comes before the next one so that a slot nobody read during its time passes through
  // both in one call. A slot from 10:00 to 10:30, still planned when read at 10:45, becomes open
  // here and lapsed below.
  if (state == "planned" && now >= starts) state = slot["state"] = "open";
  // Only an open slot lapses. One that is "flying" is left as it is past its end, and a cancelled
  // or lapsed slot passes through both tests untouched.
  if (state == "open" && now >= ends) {
    state = slot["state"] = "lapsed";
    // The end is dated to when the slot ran out, not to when somebody looked: 10:30 in the case
    // above, not 10:45.
    slot["ended_s"] = ends;
  }
  return state;
}

// The states that hold time on the calendar. A slot in another state, such as lapsed or cancelled,
// no longer blocks a booking and is not offered as the next slot. Pass it the result of
// slot_state, since the stored state may be behind.
bool on_calendar(const std::string& state) {
  return state == "planned" || state == "open" || state == "flying";
}

// Turns a stored slot into the form the pages show, as seen by one viewer: yours and can_cancel
// depend on who asks.
Json slot_record(Platform::Impl& p, Json& af, Json& slot, const std::string& viewer) {
  // Done first, because the state shown, can_cancel and ended_at all depend on the slot having
  // been brought up to date.
  auto state = slot_state(p, slot);
  const auto pilot = slot["pilot"].get<std::string>();
  // A slot without booked_by counts as booked by its own pilot.
  const auto by = slot.value("booked_by", pilot);
  // The extension is already included in ends_at. extended_min is sent along as well, so a reader
  // must not add it a second time.
  const auto ends = slot["ends_s"].get<std::int64_t>() + slot.value("extended_min", 0) * minute;
  Json out = {{"id", slot["id"]},
              {"state", state},
              {"starts_at", rfc3339(slot["starts_s"].get<std::int64_t>())},
              {"ends_at", rfc3339(ends)},
              {"pilot", name_ref(p, pilot)},
              {"booked_by", name_ref(p, by)},
              {"yours", pilot == viewer},
              {"can_cancel",
               state == "planned" && (pilot == viewer || by == viewer || manages(af, viewer))},
              {"extended_min", slot.value("extended_min", 0)}};
  // Set when a slot lapses, is cancelled or was seeded as ended, so a slot still to come or in use
  // normally has no ended_at.
  if (slot.contains("ended_s")) out["ended_at"] = rfc3339(slot["ended_s"].get<std::int64_t>());
  // The stored value is null when nobody was named, and the field is then left out. Of the second
  // pilot only the name is sent, without the id.
  if (slot.contains("second_pilot") && slot["second_pilot"].is_string())
    out["second_pilot"] = {{"name", p.user_ref(slot["second_pilot"].get<std::string>())["name"]}};
  return out;
}

// Gives the slots that touch a time range, in whatever state, cancelled and lapsed ones included.
// Reading a slot into its record can move its state on, so the call may change the airframe.
Json slots_between(Platform::Impl& p, Json& af, const std::string& viewer, std::int64_t from,
                   std::int64_t to) {
  Json items = Json::array();
  for (auto& slot : slots_of(af)) {
    const auto ends = slot["ends_s"].get<std::int64_t>() + slot.value("extended_min", 0) * minute;
    // Both ends are open: for a range from 10:00 to 11:00, a slot that ends at 10:00 or starts at
    // 11:00 is out, while one that ran from 9:30 to 10:00 and was extended by 10 minutes is in.
    if (ends > from && slot["starts_s"].get<std::int64_t>() < to)
      items.push_back(slot_record(p, af, slot, viewer));
  }
  // Compares the written times, not the seconds. This gives time order as long as rfc3339 writes
  // UTC times of equal shape, so that the order of the texts is the order of the times.
  std::sort(items.begin(), items.end(),
            [](const Json& a, const Json& b) { return a["starts_at"] < b["starts_at"]; });
  return items;
}

// Slot routes name no airframe, so the search goes through all of them and hands back the airframe
// together with the slot. Both pointers reach into the stored state and stop being good once the
// slot list they point into grows or its airframe moves. The visibility of the airframe is not
// tested on this path: callers check the person against the slot.
std::pair<Json*, Json*> find_slot(Platform::Impl& p, const std::string& sid) {
  for (auto& [id, af] : p.st["airframes"].items())
    for (auto& slot : slots_of(af))
      if (slot["id"] == sid) return {&af, &slot};
  throw Refusal{404, "not_found", "no such slot"};
}

// ---- the records

// Flying: a seeded booking says so, or the program was heard from the air in the last two minutes.
bool flying(Platform::Impl& p, const Json& af, const Json& lease) {
  // The airframe is const here, so reading "live" requires the key to exist; null is fine and
  // means nothing was heard. The second test below is reached only when live is an object, which
  // then has to carry heard_at as a whole number.
  const auto& live = af["live"];
  return lease.value("flying", false) ||
         (live.is_object() && p.now_locked() - live["heard_at"].get<std::int64_t>() <= 120);
}

// The short form of the booking for lists and the schedule: who has the aircraft, until when, and
// where it is. Without an active lease the result is null, which airframe_summary turns into a
// missing field and the schedule sends as it is.
Json booking_glance(Platform::Impl& p, Json& af) {
  auto* lease = p.active_lease(af["id"].get<std::string>());
  if (!lease) return nullptr;
  Json out = {{"holder", p.user_ref((*lease)["holder"].get<std::string>())},
              {"acquired_at", rfc3339((*lease)["acquired_at"].get<std::int64_t>())},
              {"expires_at", rfc3339((*lease)["expires_at"].get<std::int64_t>())},
              {"flying", flying(p, af, *lease)}};
  const auto& live = af["live"];
  // A live record may exist before it has a position. The position is then left out while the rest
  // of the booking is still shown.
  if (live.is_object() && live["position"].is_object()) {
    const auto& at = live["position"];
    out["position"] = {{"lat", at["lat"]},         {"lon", at["lon"]},
                       {"alt_ft", at["alt_ft"]},   {"gs_kt", at["gs_kt"]},
                       {"hdg_deg", at["hdg_deg"]}, {"on_ground", at.value("on_ground", false)}};
  }
  return out;
}

}  // namespace

// Collects one airframe's versions by going through all stored versions. The pointers reach into
// the state's versions object and are good only until a version is added or removed.
std::vector<Json*> Platform::Impl::versions_of(const std::string& af_id) {
  std::vector<Json*> out;
  for (auto& [id, v] : st["versions"].items())
    if (v["airframe_id"] == af_id) out.push_back(&v);
  // Callers rely on this order: they take front() as the newest version for latest_seq, for the
  // last pilot and for the number a rollback gets. The list is empty for an airframe without
  // versions, so front() needs a test first.
  std::sort(out.begin(), out.end(), [](Json* a, Json* b) { return (*a)["seq"] > (*b)["seq"]; });
  return out;  // newest first
}

// Makes the public form of a stored version. Fields that may be unknown, such as the size, the
// hash, the counters and the author, are left out rather than sent as null. A missing on_gnd or
// parked reads as true, and a missing last_saved_utc as 0.
Json Platform::Impl::version_record(const Json& v) const {
  Json out = {{"id", v["id"]},
              {"seq", v["seq"]},
              {"kind", v["kind"]},
              {"cl650_version", v["cl650_version"]},
              {"last_saved_utc", v.value("last_saved_utc", std::int64_t{0})},
              {"on_gnd", v.value("on_gnd", true)},
              {"parked", v.value("parked", true)},
              {"created_at", rfc3339(v["created_at"].get<std::int64_t>())}};
  if (v["bytes"].is_number_integer()) out["bytes"] = v["bytes"];
  if (v.contains("sha256") && v["sha256"].is_string()) out["sha256"] = v["sha256"];
  if (v.contains("counters") && !v["counters"].is_null()) out["counters"] = v["counters"];
  // Present on versions made by a rollback, where it holds the seq of the entry that was brought
  // back.
  if (v.contains("restores_seq")) out["restores_seq"] = v["restores_seq"];
  if (v.contains("member") && v["member"].is_string())
    out["created_by"] = user_ref(v["member"].get<std::string>());
  // Tells whether there is a package to fetch without giving away its storage key. Seeded versions
  // have a null s3_key, so theirs is false.
  out["has_package"] = v.contains("s3_key") && v["s3_key"].is_string();
  return out;
}

// Picks the best text to call a member by: the name when it is not empty, then the handle, and the
// bare member id when neither is a text. A reader of the timeline therefore gets something to show
// in each case.
std::string Platform::Impl::name_of(const std::string& member) const {
  const auto ref = user_ref(member);
  if (ref["name"].is_string() && !ref["name"].get<std::string>().empty()) return ref["name"];
  return ref["handle"].is_string() ? ref["handle"].get<std::string>() : member;
}

// Puts an entry on the airframe's timeline. The caller gives the time, so an event noticed late
// can carry the moment it happened. The state is not saved here; the caller does that after its
// own changes.
void Platform::Impl::record_event(Json& af, const std::string& type, const std::string& actor,
                                  Json payload, std::int64_t at) {
  // The actor's name is stored as a text, not as a link to the member, so a later change of name
  // does not alter old entries. An empty actor gives null, for events that no person caused.
  const Json who = actor.empty() ? Json(nullptr) : Json(name_of(actor));
  auto& events = list(af, "events");
  // Inserted at the front, which makes the list newest first by the order of recording. The events
  // route sends it without sorting, so an entry with an earlier time still stands at the top when
  // it was recorded last.
  events.insert(events.begin(), Json{{"id", next_id("event")},
                                     {"created_at", rfc3339(at)},
                                     {"type", type},
                                     {"actor", who},
                                     {"payload", std::move(payload)}});
}

// Adds a notification to the feed of each member of the airframe, newest first. The feeds are kept
// by member id at the top of the state, so they do not belong to the airframe. The caller saves.
void Platform::Impl::notify_members(const Json& af, const std::string& actor,
                                    const std::string& type, const std::string& title,
                                    const std::string& body) {
  auto& all = st["notifications"];
  if (!all.is_object()) all = Json::object();
  // Taken once, so that all copies of one notification carry the same time.
  const auto now = rfc3339(now_locked());
  const auto link = "/airframes/" + af["id"].get<std::string>();
  for (const auto& [member, _] : af["members"].items()) {
    if (!all.contains(member)) all[member] = Json::array();
    auto& feed = all[member];
    // The person who did the thing gets a copy as well, already marked as read, so it shows in the
    // feed without counting as news. For the others read_at starts as null.
    feed.insert(feed.begin(), Json{{"id", next_id("notification")},
                                   {"type", type},
                                   {"created_at", now},
                                   {"title", title},
                                   {"body", body},
                                   {"link", link},
                                   {"read_at", member == actor ? Json(now) : Json(nullptr)}});
  }
}

// Puts together the figures shown for an airframe from four places: its stored ledger, the
// computed totals, its newest version and its condition. The fields taken from the newest version
// are missing when the airframe has none.
Json Platform::Impl::ledger(Json& af) {
  auto versions = versions_of(af["id"].get<std::string>());
  const auto& l = af["ledger"];
  // A fleet seeded with its past counts its pilots as seeded; otherwise those who returned it.
  const auto pilots = present(l, "distinct_pilots")
                          ? l["distinct_pilots"]
                          : Json(l.contains("pilots") ? l["pilots"].size() : 0);
  // The hours, the cycles and the last landing come from ledger_totals, not from the stored
  // ledger, and airframe_summary and the maintenance page use the same call. That keeps the three
  // views in agreement.
  const auto totals = ledger_totals(af);
  Json out = {{"total_hours", totals["total_hours"]},
              {"cycles", totals["cycles"]},
              {"hard_landings", l.value("hard_landings", 0)},
              {"door_cycles", l.value("door_cycles", 0)},
              {"events", l.value("events", 0)},
              {"distinct_pilots", pilots},
              {"versions", versions.size()},
              {"cl650_version", af["identity"]["cl650_version"]}};
  for (const char* k : {"airac", "counters"})
    if (present(l, k)) out[k] = l[k];
  if (totals.contains("last_landing")) out["last_landing"] = totals["last_landing"];
  // versions_of sorts newest first, so front() is the latest. The test for an empty list has to
  // come before it.
  if (!versions.empty()) {
    const auto& v = *versions.front();
    out["latest_seq"] = v["seq"];
    out["last_commit_at"] = rfc3339(v["created_at"].get<std::int64_t>());
    if (v.contains("member") && v["member"].is_string())
      out["last_pilot"] = user_ref(v["member"].get<std::string>());
  }
  // A copy, so the profile written into it below changes what is shown and not the stored
  // condition. The profile from the airframe's policy replaces the one that condition returned, if
  // a policy is stored.
  auto shown = condition(af);
  const auto& pg = pages(af);
  if (pg.contains("policy") && pg["policy"].contains("condition_profile"))
    shown["profile"] = pg["policy"]["condition_profile"];
  out["condition"] = shown;
  return out;
}

// The full record of one airframe, as the caller may see it. The role, the member list and the
// lease summary depend on who asks. It does not test whether the caller may see the airframe at
// all: the routes call view_airframe first.
Json Platform::Impl::airframe_detail(Json& af, const Context& c) {
  const auto& pg = pages(af);
  // discord_webhook says merely whether an address is set. The address itself is not sent back,
  // not even to the owner who stored it.
  Json out = {{"id", af["id"]},
              {"identity", af["identity"]},
              {"name", af["name"]},
              {"description", af.value("description", std::string())},
              {"visibility", af["visibility"]},
              {"join_policy", af["join_policy"]},
              {"owner", user_ref(af["owner"].get<std::string>())},
              {"policy", policy_of(af)},
              {"discord_webhook", present(pg, "webhook")},
              {"photo_url", present(pg, "photo_url") ? pg["photo_url"] : Json(nullptr)}};
  auto role = role_of(af, c.member);
  // Left out for someone who is not a member, so a missing your_role means an outsider.
  if (!role.empty()) out["your_role"] = role;
  if (present(af, "unlisted_at")) out["unlisted_at"] = af["unlisted_at"];
  if (present(pg, "location")) out["location"] = pg["location"];
  // When the list is private the field is missing altogether, which a reader can tell apart from
  // an empty list.
  if (sees_members(*this, c, af)) {
    out["members"] = Json::array();
    for (const auto& [mid, r] : af["members"].items())
      out["members"].push_back({{"id", mid}, {"role", r}});
  }
  // The lease summary is made for the caller and then extended with the flying state and the
  // pre-flight sign. The two pre-flight fields are there in each case, null until somebody has
  // signed.
  if (auto* lease = active_lease(af["id"].get<std::string>())) {
    auto summary = lease_summary(*lease, c.member);
    summary["flying"] = flying(*this, af, *lease);
    summary["preflight_at"] =
        present(*lease, "preflight_at") ? (*lease)["preflight_at"] : Json(nullptr);
    summary["preflight_note"] =
        present(*lease, "preflight_note") ? (*lease)["preflight_note"] : Json(nullptr);
    out["lease"] = summary;
  }
  out["ledger"] = ledger(af);
  auto versions = versions_of(af["id"].get<std::string>());
  // A short form of the newest version, for a page that has to show whether the aircraft was left
  // parked without fetching the whole history.
  if (!versions.empty()) {
    const auto& v = *versions.front();
    Json latest = {{"seq", v["seq"]},
                   {"created_at", rfc3339(v["created_at"].get<std::int64_t>())},
                   {"parked", v.value("parked", true)},
                   {"on_gnd", v.value("on_gnd", true)}};
    if (v.contains("sha256") && v["sha256"].is_string()) latest["sha256"] = v["sha256"];
    out["latest_version"] = latest;
  }
  if (af["livery"].is_object()) out["livery"] = livery_record(af["livery"]);
  out["updated_at"] = rfc3339(af["updated_at"].get<std::int64_t>());
  return out;
}

// Expects a complete livery: the fields are read without defaults, so whoever stores one has to
// fill in all of them. Callers test first that the airframe has one, since livery may be null.
Json Platform::Impl::livery_record(const Json& l) const {
  return Json{{"name", l["name"]},
              {"bytes", l["bytes"]},
              {"sha256", l["sha256"]},
              {"files", l["files"]},
              {"uploaded_by", user_ref(l["uploaded_by"].get<std::string>())},
              {"created_at", rfc3339(l["created_at"].get<std::int64_t>())},
              {"rights_confirmed", l["rights_confirmed"]}};
}

// Finds the slot to show next to an airframe in a list: the earliest that is planned, open or
// flying. A slot in use comes before later ones because it started earlier. The result is null
// when there is none.
Json Platform::Impl::slot_glance(Json& af, const std::string& viewer) {
  Json* next = nullptr;
  for (auto& slot : slots_of(af)) {
    // Brings each slot up to date before testing it. Without that, a planned slot whose half hour
    // is long over would still be picked, being the earliest.
    if (!on_calendar(slot_state(*this, slot))) continue;
    if (!next || slot["starts_s"] < (*next)["starts_s"]) next = &slot;
  }
  // From here next points into the airframe's slot list. That is good because nothing below adds a
  // slot.
  if (!next) return nullptr;
  auto record = slot_record(*this, af, *next, viewer);
  return Json{{"id", record["id"]},
              {"pilot", user_ref((*next)["pilot"].get<std::string>())},
              {"starts_at", record["starts_at"]},
              {"ends_at", record["ends_at"]},
              {"state", record["state"]},
              {"extended_min", record["extended_min"]},
              {"yours", record["yours"]}};
}

// The row for one airframe in the listing. Unlike the detail it gives members as a number and not
// as a list, so it needs no test of who may see them.
Json Platform::Impl::airframe_summary(Json& af, const std::string& viewer) {
  // This reference is read for the last time before slot_glance is called. slot_glance may create
  // the airframe's slot list, and adding that key moves the airframe's other members, the pages
  // among them.
  const auto& pg = pages(af);
  const auto totals = ledger_totals(af);
  Json out = {{"id", af["id"]},
              {"hs_uuid", af["identity"]["hs_uuid"]},
              {"reg", af["identity"]["reg"]},
              {"msn", af["identity"]["msn"]},
              {"livery", af["identity"]["livery"]},
              {"cl650_version", af["identity"]["cl650_version"]},
              {"name", af["name"]},
              {"visibility", af["visibility"]},
              {"join_policy", af["join_policy"]},
              {"owner", user_ref(af["owner"].get<std::string>())},
              {"members", af["members"].size()},
              {"total_hours", totals["total_hours"]},
              {"cycles", totals["cycles"]},
              {"last_landing", totals.value("last_landing", Json(nullptr))},
              {"updated_at", rfc3339(af["updated_at"].get<std::int64_t>())}};
  auto role = role_of(af, viewer);
  if (!role.empty()) out["your_role"] = role;
  if (present(af, "unlisted_at")) out["unlisted_at"] = af["unlisted_at"];
  if (present(pg, "location")) out["location"] = pg["location"];
  auto booking = booking_glance(*this, af);
  // A missing lease field means the aircraft is free. The listing's sort by status tests for
  // exactly this field, so sending null here instead would make every aircraft look booked to it.
  if (!booking.is_null()) out["lease"] = booking;
  if (auto slot = slot_glance(af, viewer); !slot.is_null()) out["slot"] = slot;
  auto versions = versions_of(af["id"].get<std::string>());
  if (!versions.empty()) out["latest_seq"] = (*versions.front())["seq"];
  return out;
}

namespace {

// The common form of a person in the lists of members, of requests and of bans, and in the answers
// to joining or a change of role. The role and the date come from the caller, because those lists
// keep them in different places.
Json member_entry(const Platform::Impl& p, const std::string& mid, const std::string& role,
                  const std::string& since) {
  auto u = p.user_ref(mid);
  Json out = {{"id", mid},
              {"handle", u["handle"]},
              {"display_name", u["display_name"]},
              {"name", u["name"]},
              {"role", role},
              {"since", since}};
  if (u.contains("avatar_url")) out["avatar_url"] = u["avatar_url"];
  return out;
}

// Read while the caller walks the airframe's members: it adds nothing to the airframe.
std::string since_of(const Json& af, const std::string& mid, std::int64_t fallback) {
  // The date is kept when somebody joins through a request, an open airframe or an invite. A
  // member without one, such as a seeded pilot, gets the fallback, which the callers set to the
  // day the airframe was created.
  if (af.contains("pages") && af["pages"].is_object()) {
    const auto& pg = af["pages"];
    if (pg.contains("since") && pg["since"].is_object() && pg["since"].contains(mid) &&
        pg["since"][mid].is_string())
      return pg["since"][mid];
  }
  return rfc3339(fallback);
}

// with_code is true only for the answer to making an invite. The list of invites passes false, so
// the code that lets people in is shown once and cannot be read from the list later.
Json invite_record(const Json& inv, bool with_code) {
  Json out = {{"id", inv["id"]},
              {"role", inv["role"]},
              {"uses", inv.value("uses", 0)},
              {"max_uses", inv.value("max_uses", 0)},
              {"expires_at", rfc3339(inv["expires_s"].get<std::int64_t>())},
              {"revoked_at", present(inv, "revoked_at") ? inv["revoked_at"] : Json(nullptr)}};
  if (with_code) out["code"] = inv["code"];
  return out;
}

// The registration as the airframe has it now, the one the transfer was made with when the
// airframe is gone, and null when neither names one (the pages then show the airframe's id).
Json transfer_reg(Platform::Impl& p, const Json& t) {
  auto named = [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); };
  // Held as const on purpose: looking up a key cannot then add it. The test with contains below is
  // needed for the same reason, as a const lookup of a missing key is not allowed.
  const auto& airframes = p.st["airframes"];
  const auto id = t.value("airframe_id", std::string());
  if (airframes.contains(id)) {
    const auto& identity = airframes[id]["identity"];
    if (identity.contains("reg") && named(identity["reg"])) return identity["reg"];
  }
  if (t.contains("reg") && named(t["reg"])) return t["reg"];
  return nullptr;
}

Json transfer_record(Platform::Impl& p, const Json& t) {
  return Json{{"id", t["id"]},
              {"airframe_id", t["airframe_id"]},
              {"reg", transfer_reg(p, t)},
              {"from", name_ref(p, t["from"].get<std::string>())},
              {"to", name_ref(p, t["to"].get<std::string>())},
              {"status", t["status"]},
              {"expires_at", rfc3339(t["expires_s"].get<std::int64_t>())}};
}

// Transfers are kept at the top of the state and not under their airframe, because they are listed
// by person across airframes and answered by their own id.
Json& transfers(Platform::Impl& p) {
  if (!p.st.contains("transfers") || !p.st["transfers"].is_array())
    p.st["transfers"] = Json::array();
  return p.st["transfers"];
}

// Works on a copy: overdue is worked out at each reading and not stored, so it turns true by
// itself when the time comes. With deferred_until at 12:00, a reading at 11:59 gives false and one
// at 12:00 gives true.
Json tech_entry(Platform::Impl& p, Json& e) {
  Json out = e;
  // A deferral past its end is overdue.
  if (out.value("state", "") == "deferred" && present(out, "deferred_until")) {
    // A date that parse_utc cannot read gives no value, and the entry then counts as not overdue.
    auto until = parse_utc(out["deferred_until"].get<std::string>());
    out["overdue"] = until && *until <= p.now_locked();
  }
  return out;
}

// Returns the stored entry itself, so that the caller can change it. The reference reaches into
// the airframe's pages and is lost once an entry is added to the log or a new key to the pages
// object.
Json& tech_by_id(Json& af, const std::string& id) {
  for (auto& e : list(af, "tech_log"))
    if (e["id"] == id) return e;
  throw Refusal{404, "not_found", "no such entry"};
}

// True when the member has the aircraft right now. Without an active lease the pointer is null and
// the second half is not evaluated.
bool holds(Platform::Impl& p, Json& af, const std::string& member) {
  auto* lease = p.active_lease(af["id"].get<std::string>());
  return lease && (*lease)["holder"] == member;
}

}  // namespace

// Gives each airframe its events list, and its pages object where that was missing. Seeding treats
// an airframe whose pages hold nothing but an empty timeline as not seeded yet, so this may run
// before it.
void Platform::Impl::ensure_timelines_locked() {
  for (auto& [_, af] : st["airframes"].items()) (void)list(af, "events");
}

// Takes each airframe's pages from the seed document and spreads them over the state: slots,
// unlisted_at, ledger, versions and the lease go where the routes look for them, and the rest
// stays as the pages object. It works only on airframes that are in the state already, and the
// caller saves.
void Platform::Impl::seed_airframe_pages_locked(const Json& document) {
  const auto now = now_locked();
  for (const auto& a : document.value("airframes", Json::array())) {
    // A seeded airframe without pages is normal and is passed over; it gets its pages object when
    // a route first asks for one.
    if (!a.is_object() || !a.contains("id") || !a.contains("pages")) continue;
    auto id = a["id"].get<std::string>();
    if (!st["airframes"].contains(id)) continue;
    auto& af = st["airframes"][id];
    // Seeded already, unless all it holds is the empty timeline every airframe starts with.
    const bool bare = af.contains("pages") && af["pages"].size() == 1 && listed(af, "events").empty();
    // Running again must not overwrite what members have done since. Any page content beyond the
    // empty timeline counts as proof that the airframe was seeded or used.
    if (af.contains("pages") && !bare) continue;
    if (bare) af.erase("pages");
    // A copy to take apart. Parts that live elsewhere are moved out and erased from it, and what
    // is left is stored at the end.
    Json pg = a["pages"];
    // Times in the seed are offsets in minutes from now, so the states hold whenever it runs.
    auto at = [now](const Json& minutes) { return now + minutes.get<std::int64_t>() * minute; };
    // A slot with starts_in_min of -10 starts 600 seconds ago and ends 1200 seconds from now, so
    // the first reading finds it in use. The loop takes copies, which lets it add the computed
    // times without touching the list it walks.
    if (pg.contains("slots")) {
      for (auto slot : pg["slots"]) {
        slot["starts_s"] = at(slot["starts_in_min"]);
        slot["ends_s"] = slot["starts_s"].get<std::int64_t>() + slot_seconds;
        if (slot.contains("ended_in_min")) slot["ended_s"] = at(slot["ended_in_min"]);
        slots_of(af).push_back(slot);
      }
      pg.erase("slots");
    }
    // Moved onto the airframe, since view_airframe and the listing look for it there and not in
    // the pages.
    if (pg.contains("unlisted_at")) {
      af["unlisted_at"] = pg["unlisted_at"];
      pg.erase("unlisted_at");
    }
    // These lists are shown as they are stored, so their times are turned into texts here. Whole
    // numbers are taken as offsets in minutes; a time that is already a text is left alone.
    for (const char* key : {"tech_log", "flights", "events"}) {
      if (!pg.contains(key)) continue;
      for (auto& item : pg[key])
        for (const char* field : {"at", "created_at", "takeoff_utc", "landing_utc"})
          if (item.contains(field) && item[field].is_number_integer())
            item[field] = rfc3339(at(item[field]));
    }
    // An invite that does not say when it ends gets 7 * 24 * 60 = 10080 minutes, which is a week
    // from the seeding.
    if (pg.contains("invites"))
      for (auto& inv : pg["invites"])
        inv["expires_s"] = at(inv.value("expires_in_min", Json(7 * 24 * 60)));
    // Seeded figures replace those of the same name and leave the others. The call that follows
    // comes after this loop so that it works on the ledger with the seeded figures in it.
    if (pg.contains("ledger"))
      for (const auto& [k, v] : pg["ledger"].items()) af["ledger"][k] = v;
    mark_seeded_totals(af);
    // The end of the job is stored twice, as a text to show and as seconds in completes_at_s,
    // which can be compared without parsing. A job without a name in "by" is put down to the
    // owner.
    if (pg.contains("in_progress")) {
      const auto& job = pg["in_progress"];
      auto done = at(job["completes_in_min"]);
      af["condition"]["in_progress"] = {{"action", job["action"]},
                                        {"by", user_ref(job.value("by", af["owner"].get<std::string>()))},
                                        {"started_at", rfc3339(now)},
                                        {"completes_at", rfc3339(done)},
                                        {"completes_at_s", done}};
    }
    // Versions are numbered by their place in the seed, beginning at 1, so the seed has to list
    // the oldest first.
    std::int64_t seq = 0;
    for (const auto& v : pg.value("versions", Json::array())) {
      auto vid = next_id("version");
      // The fields of a braced list are evaluated in order, so ++seq has taken effect when kind
      // and created_at use it. The first version becomes a "publish" and later ones a "commit"
      // unless the seed says otherwise. Without a date, version 1 is 9 days old, version 2 is 8
      // days old, and so on.
      Json version = {{"id", vid},
                      {"airframe_id", id},
                      {"seq", ++seq},
                      {"kind", v.value("kind", seq == 1 ? "publish" : "commit")},
                      {"cl650_version", af["identity"]["cl650_version"]},
                      {"last_saved_utc", now},
                      {"on_gnd", v.value("on_gnd", true)},
                      {"parked", v.value("parked", true)},
                      {"created_at", at(v.value("created_in_min", Json(-60 * 24 * (10 - seq))))},
                      {"bytes", v.contains("bytes") ? v["bytes"] : Json(nullptr)},
                      {"sha256", v.value("numbers_only", false)
                                     ? Json(nullptr)
                                     : Json(support::sha256_hex(vid))},
                      {"counters", nullptr},
                      {"s3_key", nullptr}};
      // The author is added only when the seed names one. version_record leaves out created_by
      // when this key is missing.
      if (v.contains("member")) version["member"] = v["member"];
      st["versions"][vid] = version;
    }
    pg.erase("versions");
    // A seeded booking becomes a real lease, so the lease routes treat it like any other. It was
    // taken 45 minutes ago unless the seed says otherwise, and it runs 12 hours from the seeding
    // whenever it was taken.
    if (pg.contains("lease")) {
      const auto& l = pg["lease"];
      auto lid = next_id("lease");
      Json lease = {{"id", lid},
                    {"airframe_id", id},
                    {"holder", l["holder"]},
                    {"state", "active"},
                    {"token", support::random_token()},
                    {"acquired_at", at(l.value("acquired_in_min", Json(-45)))},
                    {"expires_at", now + 12 * 3600},
                    {"max_until", now + 12 * 3600},
                    {"last_heartbeat", now},
                    {"heartbeat_seconds", options.heartbeat_seconds},
                    {"base_version_id", nullptr},
                    {"ended_at", nullptr},
                    {"flying", l.value("flying", false)}};
      // Signed for only when the seed says when. Otherwise both pre-flight fields stay away, and
      // the detail shows them as null.
      if (l.contains("preflight_in_min")) {
        lease["preflight_at"] = rfc3339(at(l["preflight_in_min"]));
        lease["preflight_note"] = l.value("preflight_note", Json(nullptr));
      }
      st["leases"][lid] = lease;
      // The airframe and its lease point at each other: the lease carries airframe_id, and the
      // airframe carries the id of the lease.
      af["lease"] = lid;
      pg.erase("lease");
    }
    // Stored last, after the parts that live elsewhere have been erased from the copy, so that
    // they do not exist in two places.
    af["pages"] = pg;
  }
}

// Sets up the airframe pages' routes. A "{}" in a pattern stands for one open segment, and the
// segments reach the handler in order as c.params. Handlers refuse by throwing a Refusal, and
// those that change something call save_locked before they answer.
void Platform::Impl::register_airframe_page_routes() {
  // The handlers capture nothing and get the platform and the request as arguments, so they hold
  // no state of their own between requests.
  auto member_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), true, handler);
  };

  // ---- the marketplace and the airframe's record ----
  member_api("GET", {"airframes"}, [](Impl& p, Context& c) {
    // "mine" is what the caller owns, "member" is where the caller has any role, the owner's
    // included, and "public" is the marketplace. An empty or missing scope means public, and
    // another word is refused.
    auto scope = c.req.get_param_value("scope");
    if (scope.empty()) scope = "public";
    if (scope != "mine" && scope != "member" && scope != "public")
      throw Refusal{422, "invalid_request", "scope must be mine, member or public"};
    const auto q = support::to_lower(c.req.get_param_value("q"));
    // Without `joined` (the program's own listing) nothing is left out for being joined.
    const bool joined = c.req.get_param_value("joined") != "exclude";
    const auto continent = c.req.get_param_value("continent");
    auto sort = c.req.get_param_value("sort");
    std::vector<Json> rows;
    for (auto& [id, af] : p.st["airframes"].items()) {
      const auto role = role_of(af, c.member);
      const auto& pg = pages(af);
      // The joined setting counts for the public scope alone. An airframe whose visibility is
      // "unlisted" or "hidden", or which has been taken off the platform, is not in the public
      // scope, but its owner and members still find it through the other two.
      bool in = scope == "mine"     ? af["owner"] == c.member
                : scope == "member" ? !role.empty()
                                    : af["visibility"] == "public" && !present(af, "unlisted_at") &&
                                          (joined || role.empty());
      if (!in) continue;
      // An airframe without a location is left out as soon as a continent is asked for. The two
      // names have to match exactly, letter case included.
      if (!continent.empty() && text_or(pg.value("location", Json::object()), "continent") !=
                                    continent)
        continue;
      // The search looks for the text anywhere in the registration, the name, the livery and the
      // serial number joined by spaces. Both sides are in lower case, so "abc" finds "ABC", and
      // digits also match inside the serial number.
      if (!q.empty()) {
        auto hay = support::to_lower(af["identity"]["reg"].get<std::string>() + " " +
                                     af["name"].get<std::string>() + " " +
                                     af["identity"]["livery"].get<std::string>() + " " +
                                     std::to_string(af["identity"]["msn"].get<std::int64_t>()));
        if (hay.find(q) == std::string::npos) continue;
      }
      rows.push_back(p.airframe_summary(af, c.member));
    }
    // Without a sort the rows keep the order of the stored airframes. The sort is stable, so rows
    // that compare equal keep that order too, and pages fetched one after another fit together.
    if (!sort.empty())
      std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
        // Most hours first.
        if (sort == "hours") return a["total_hours"].get<double>() > b["total_hours"].get<double>();
        // Free aircraft come before booked ones. The test is for the field alone, which
        // airframe_summary leaves out when there is no booking.
        if (sort == "status") return !a.contains("lease") && b.contains("lease");
        // Any other word for the sort ends up here, with the most recently changed airframe first.
        return a["updated_at"] > b["updated_at"];
      });
    std::size_t limit = 100, offset = 0;
    // std::stoul throws for a text without a leading number and for a number that is too large;
    // both are answered with 422.
    try {
      if (c.req.has_param("limit")) limit = std::stoul(c.req.get_param_value("limit"));
      if (c.req.has_param("offset")) offset = std::stoul(c.req.get_param_value("offset"));
    } catch (const std::exception&) {
      throw Refusal{422, "invalid_request", "limit and offset must be numbers"};
    }
    if (limit < 1 || limit > 100) throw Refusal{422, "invalid_request", "limit is 1 to 100, offset 0 or more"};
    Json items = Json::array();
    // An offset past the end gives an empty list, not an error. total counts all matching rows
    // before the page is cut out, so with 130 matches, limit 100 and offset 100 the answer has 30
    // items and a total of 130.
    for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) items.push_back(rows[i]);
    send_json(c.res, 200, Json{{"items", items}, {"total", rows.size()}});
  });

  member_api("GET", {"airframes", "{}"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    send_json(c.res, 200, p.airframe_detail(af, c));
  });

  // Changes just the settings that are in the body; a setting that is missing from it stays as it
  // is. Owner and captains may do this, with the webhook kept for the owner.
  member_api("PATCH", {"airframes", "{}"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    require_manager(af, c.member);
    auto& pg = pages(af);
    for (const char* key : {"name", "description"}) {
      if (!body.contains(key)) continue;
      if (!body[key].is_null() && !body[key].is_string()) bad_field(key, "a text or null");
      // null clears the text. It is stored as an empty text and not as null, so readers of name
      // can go on taking it as a string, as the search in the listing does.
      af[key] = body[key].is_null() ? "" : trimmed(body[key].get<std::string>());
    }
    if (body.contains("photo_url")) {
      // null takes the photo away, and airframe_detail then shows null.
      if (body["photo_url"].is_null()) {
        pg["photo_url"] = nullptr;
      } else {
        if (!body["photo_url"].is_string() ||
            !body["photo_url"].get<std::string>().starts_with("https://"))
          bad_field("photo_url", "a secure web address");
        pg["photo_url"] = body["photo_url"];
      }
    }
    if (body.contains("visibility")) {
      auto v = text_or(body, "visibility");
      if (v != "public" && v != "unlisted" && v != "hidden")
        bad_field("visibility", "public, unlisted or hidden");
      af["visibility"] = v;
    }
    if (body.contains("join_policy")) {
      auto v = text_or(body, "join_policy");
      if (v != "open" && v != "request" && v != "invite")
        bad_field("join_policy", "open, request or invite");
      af["join_policy"] = v;
    }
    if (body.contains("policy")) {
      const auto& pol = body["policy"];
      if (!pol.is_object()) bad_field("policy", "an object");
      // Starts from the policy in force, defaults included, and stores the whole of it. After the
      // first change of policy the airframe therefore carries its own value for each setting, and
      // a later change to the defaults in policy_of no longer reaches it.
      Json kept = policy_of(af);
      if (pol.contains("max_lease_hours")) {
        // 168 hours is a week. The type is tested first, so 12.5 or "12" is refused before the
        // comparison with numbers.
        if (!pol["max_lease_hours"].is_number_integer() || pol["max_lease_hours"] < 1 ||
            pol["max_lease_hours"] > 168)
          bad_field("max_lease_hours", "a whole number of hours from 1 to 168");
        kept["max_lease_hours"] = pol["max_lease_hours"];
      }
      for (const char* k : {"allow_version_change", "show_members"})
        if (pol.contains(k)) {
          if (!pol[k].is_boolean()) bad_field(k, "true or false");
          kept[k] = pol[k];
        }
      // Not a setting anyone can turn off: true is accepted and changes nothing, while false is
      // refused with the reason, so a client that sends the whole policy back still succeeds.
      if (pol.contains("require_parked") && pol["require_parked"] != true)
        bad_field("require_parked", "true: a return is always parked");
      if (pol.contains("condition_profile")) {
        auto v = text_or(pol, "condition_profile");
        if (v != "realistic" && v != "accelerated" && v != "off")
          bad_field("condition_profile", "realistic, accelerated or off");
        kept["condition_profile"] = v;
      }
      pg["policy"] = kept;
    }
    if (body.contains("discord_webhook_url")) {
      // Tested here and not at the top, because a captain may change everything else in this
      // route.
      require_owner(af, c.member);
      const auto& w = body["discord_webhook_url"];
      if (w.is_null()) {
        pg["webhook"] = nullptr;
      } else {
        // Ties the address to Discord's webhook path. The answer to this request does not repeat
        // it, as the detail says only whether one is set.
        if (!w.is_string() ||
            !w.get<std::string>().starts_with("https://discord.com/api/webhooks/"))
          bad_field("discord_webhook_url", "a Discord webhook address, or null to remove it");
        pg["webhook"] = w;
      }
    }
    // The listing sorts on this time, so a change of settings moves the airframe to the front of
    // the most recent ones.
    af["updated_at"] = p.now_locked();
    p.save_locked();
    send_json(c.res, 200, p.airframe_detail(af, c));
  });

  // Takes the airframe off the platform without deleting anything: from now on view_airframe
  // answers outsiders with 404, the public listing leaves it out, and no slots can be booked.
  member_api("POST", {"airframes", "{}", "unlist"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    require_owner(af, c.member);
    // A pilot who has the aircraft must be able to bring it back first.
    if (p.active_lease(c.params[0]))
      throw Refusal{409, "leased", "the aircraft is booked: unlist it once it is back"};
    af["unlisted_at"] = rfc3339(p.now_locked());
    for (auto& slot : slots_of(af))
      if (slot_state(p, slot) == "planned") {
        slot["state"] = "lapsed";
        slot["ended_s"] = p.now_locked();
      }
    p.save_locked();
    send_json(c.res, 200, p.airframe_detail(af, c));
  });
  // Undoes the hiding and nothing more: slots that lapsed when the airframe was taken off stay
  // lapsed and have to be booked again.
  member_api("POST", {"airframes", "{}", "relist"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    require_owner(af, c.member);
    af["unlisted_at"] = nullptr;
    p.save_locked();
    send_json(c.res, 200, p.airframe_detail(af, c));
  });
  // Runs through the checks and answers 204 without sending anything to the stored address.
  member_api("POST", {"airframes", "{}", "webhook-test"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    require_owner(af, c.member);
    if (!present(pages(af), "webhook"))
      throw Refusal{409, "no_webhook", "no webhook is set for this airframe"};
    c.res.status = 204;
  });

  // ---- ownership transfers ----
  member_api("POST", {"airframes", "{}", "transfer"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    require_owner(af, c.member);
    auto handle = trimmed(text_or(body, "to"));
    std::string to;
    // The caller names a handle, while members are stored by id, so all members are searched for
    // it. When no handle matches, to stays empty and is refused below.
    for (const auto& [mid, m] : p.st["members"].items())
      if (m["handle"] == handle) to = mid;
    // An unknown handle, a person who is not a member and the owner's own handle all get the same
    // answer, so it does not tell whether a handle exists.
    if (to.empty() || role_of(af, to).empty() || to == c.member)
      throw Refusal{422, "not_member", "the new owner must be another member of the airframe"};
    // One open offer for each airframe, so that two people cannot both hold one.
    for (const auto& t : transfers(p))
      if (t["airframe_id"] == c.params[0] && t["status"] == "pending")
        throw Refusal{409, "transfer_open", "a transfer of this airframe is open already"};
    // The registration is copied in so that transfer_reg can still name the airframe if it is gone
    // later. The offer carries an end 7 days from now.
    Json t = {{"id", p.next_id("transfer")},
              {"airframe_id", c.params[0]},
              {"reg", af["identity"]["reg"]},
              {"from", c.member},
              {"to", to},
              {"status", "pending"},
              {"expires_s", p.now_locked() + 7 * 24 * 3600}};
    transfers(p).push_back(t);
    p.save_locked();
    send_json(c.res, 200, transfer_record(p, t));
  });
  // Lists the open offers the caller made or received. Offers past their end are marked as expired
  // during the walk, before the choice is made, so they do not appear.
  member_api("GET", {"transfers"}, [](Impl& p, Context& c) {
    Json items = Json::array();
    for (auto& t : transfers(p)) {
      if (t["status"] == "pending" && t["expires_s"].get<std::int64_t>() <= p.now_locked())
        t["status"] = "expired";
      if (t["status"] == "pending" && (t["from"] == c.member || t["to"] == c.member))
        items.push_back(transfer_record(p, t));
    }
    send_json(c.res, 200, Json{{"items", items}});
  });
  // The last segment holds the id and the verb together, as in "<id>:accept", and colon_verb takes
  // them apart.
  member_api("POST", {"transfers", "{}"}, [](Impl& p, Context& c) {
    auto [tid, verb] = colon_verb(c.params[0]);
    for (auto& t : transfers(p)) {
      // A closed offer is passed over and ends in the 404 below, so accepting twice cannot hand
      // the airframe over twice.
      if (t["id"] != tid || t["status"] != "pending") continue;
      // Someone who is on neither side gets the same 404 as for an offer that does not exist.
      if (t["from"] != c.member && t["to"] != c.member) break;
      if (verb == "accept") {
        if (t["to"] != c.member)
          throw Refusal{403, "not_recipient", "only the proposed new owner takes over"};
        auto& af = p.airframe(t["airframe_id"].get<std::string>());
        // The order matters: af["owner"] still names the old owner here, who becomes a captain and
        // stays on the airframe. Done after the next line, this would turn the new owner into a
        // captain instead.
        af["members"][af["owner"].get<std::string>()] = "captain";
        af["owner"] = c.member;
        // The owner is recorded in two places, in af["owner"] and as a role among the members.
        // Both have to change together, since role_of and the ownership tests must agree.
        af["members"][c.member] = "owner";
        t["status"] = "accepted";
      } else if (verb == "cancel") {
        // One verb for both sides; the result tells them apart. The person offered the airframe
        // declines, the one who offered it cancels.
        t["status"] = t["to"] == c.member ? "declined" : "cancelled";
      } else {
        throw Refusal{404, "not_found", "no such endpoint"};
      }
      p.save_locked();
      send_json(c.res, 200, transfer_record(p, t));
      return;
    }
    throw Refusal{404, "not_found", "no such open transfer"};
  });

  // ---- members, join requests, invites ----
  member_api("GET", {"airframes", "{}", "members"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    auto status = c.req.get_param_value("status");
    if (status.empty()) status = "active";
    Json items = Json::array();
    const auto created = af["created_at"].get<std::int64_t>();
    if (status == "active") {
      if (!sees_members(p, c, af))
        throw Refusal{403, "members_private", "the owner keeps the member list private"};
      for (const auto& [mid, role] : af["members"].items())
        items.push_back(member_entry(p, mid, role, since_of(af, mid, created)));
    } else if (status == "pending" || status == "banned") {
      // The requests and the bans are the managers' to read; anyone else learns of none.
      if (manages(af, c.member))
        for (const auto& m : listed(af, status == "pending" ? "pending" : "banned")) {
          if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
          // Requests and bans are shown with the role "pilot", because that is what an approval
          // would give. The date is that of the request or the ban, or of the airframe's creation
          // when the entry has none.
          auto entry = member_entry(p, m["id"], "pilot", text_or(m, "at", rfc3339(created)));
          if (!text_or(m, "message").empty()) entry["message"] = m["message"];
          items.push_back(entry);
        }
    } else {
      bad_field("status", "active, pending or banned");
    }
    send_json(c.res, 200, Json{{"items", items}});
  });

  // The second segment is "<member id>:<verb>". Leaving is the one thing a person does to
  // themselves; the other verbs are for managers.
  member_api("POST", {"airframes", "{}", "members", "{}"}, [](Impl& p, Context& c) {
    auto [uid, verb] = colon_verb(c.params[1]);
    auto& af = view_airframe(p, c);
    // Takes the person out of a list, and throws 404 when they are not in it. Being called before
    // anything else changes, it also serves as the test that there was a request or a ban.
    auto take = [&](const char* from) {
      auto& l = list(af, from);
      auto it = std::find_if(l.begin(), l.end(), [&](const Json& m) { return m["id"] == uid; });
      if (it == l.end()) throw Refusal{404, "not_found", "no such request or ban"};
      Json out = *it;
      l.erase(it);
      return out;
    };
    // A member who removes themselves needs no manager's rights. The owner has to transfer the
    // airframe first, so that it is not left without one.
    if (verb == "remove" && uid == c.member) {
      if (af["owner"] == c.member)
        throw Refusal{409, "owner_stays", "the owner hands the airframe over before leaving"};
      require_member(af, c.member);
      af["members"].erase(c.member);
    } else {
      require_manager(af, c.member);
      if (verb == "approve") {
        // Throws when there is no open request, which keeps a manager from adding somebody who
        // never asked.
        take("pending");
        af["members"][uid] = "pilot";
        // The date of joining, read by since_of. A member who left and comes back gets the new
        // date.
        pages(af)["since"][uid] = rfc3339(p.now_locked());
      } else if (verb == "reject") {
        take("pending");
      } else if (verb == "unban") {
        // Lifts the ban and nothing else: the person is not a member again and has to join anew.
        take("banned");
      } else if (verb == "remove" || verb == "ban") {
        // Banning shares this test, so a person who is not a member cannot be banned in advance; a
        // request from one is turned down with "reject".
        if (role_of(af, uid).empty()) throw Refusal{404, "not_found", "no such member"};
        if (af["owner"] == uid) throw Refusal{403, "owner_stays", "the owner cannot be removed"};
        // A ban is a removal plus an entry in the banned list. The join route and the invite route
        // look at that list, so neither way leads back in until the ban is lifted.
        af["members"].erase(uid);
        if (verb == "ban")
          list(af, "banned").push_back({{"id", uid}, {"at", rfc3339(p.now_locked())}});
      } else {
        throw Refusal{404, "not_found", "no such endpoint"};
      }
    }
    p.save_locked();
    c.res.status = 204;
  });

  // Switches a member between pilot and captain. "owner" is not accepted as a role, since
  // ownership changes hands through a transfer that the other side has to accept.
  member_api("PATCH", {"airframes", "{}", "members", "{}"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    require_owner(af, c.member);
    const auto& uid = c.params[1];
    auto role = text_or(body, "role");
    if (role != "pilot" && role != "captain") bad_field("role", "pilot or captain");
    if (role_of(af, uid).empty()) throw Refusal{404, "not_found", "no such member"};
    // Giving the owner another role would leave af["owner"] and the member list in disagreement.
    if (uid == c.member) throw Refusal{403, "owner_stays", "the owner's role is owner"};
    af["members"][uid] = role;
    p.save_locked();
    send_json(c.res, 200,
              member_entry(p, uid, role, since_of(af, uid, af["created_at"].get<std::int64_t>())));
  });

  // Joining takes one of three ways, set by join_policy: at once when open, through a manager's
  // approval when on request, and not at all when by invite.
  member_api("POST", {"airframes", "{}", "join-requests"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    if (!role_of(af, c.member).empty())
      throw Refusal{409, "already_member", "you are a member of this airframe already"};
    // Tested before the policy, so a banned person cannot get back in through an open airframe.
    if (banned_from(af, c.member))
      throw Refusal{403, "banned", "the owner does not take you on this airframe"};
    auto message = text_or(body, "message");
    if (message.size() > 500) bad_field("message", "at most 500 characters");
    // The answer is prepared from the same data in both cases; what differs is the status added
    // below, active or pending.
    Json entry = member_entry(p, c.member, "pilot", rfc3339(p.now_locked()));
    if (af["join_policy"] == "open") {
      af["members"][c.member] = "pilot";
      pages(af)["since"][c.member] = rfc3339(p.now_locked());
      entry["status"] = "active";
    } else if (af["join_policy"] == "request") {
      auto& pending = list(af, "pending");
      // Asking again adds no second entry and keeps the first message and date. The answer says
      // pending all the same, so a client may repeat the request without harm.
      if (std::none_of(pending.begin(), pending.end(),
                       [&](const Json& m) { return m["id"] == c.member; }))
        pending.push_back(
            {{"id", c.member}, {"message", message}, {"at", rfc3339(p.now_locked())}});
      entry["status"] = "pending";
    } else {
      throw Refusal{403, "invite_only", "this airframe takes pilots by invite only"};
    }
    p.save_locked();
    send_json(c.res, 200, entry);
  });

  // Managers see all invites, the revoked and expired ones included, but without their codes.
  member_api("GET", {"airframes", "{}", "invites"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    require_manager(af, c.member);
    Json items = Json::array();
    for (const auto& inv : list(af, "invites")) items.push_back(invite_record(inv, false));
    send_json(c.res, 200, Json{{"items", items}});
  });
  // Makes an invite link for a role. The code is in this answer and in no later one, so the client
  // has to pass it on now.
  member_api("POST", {"airframes", "{}", "invites"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    require_manager(af, c.member);
    auto role = text_or(body, "role");
    if (role != "pilot" && role != "captain") bad_field("role", "pilot or captain");
    // Captains may invite pilots, but naming a captain is the owner's right here, just as it is
    // when a member's role is changed.
    if (role == "captain") require_owner(af, c.member);
    if (!present(body, "expires_in_hours") || !body["expires_in_hours"].is_number_integer() ||
        body["expires_in_hours"] < 1 || body["expires_in_hours"] > invite_hours_max)
      bad_field("expires_in_hours", "a whole number of hours from 1 to 720");
    // max_uses is 0, which the accepting route reads as no limit. Asked for 24 hours, the link
    // ends 24 * 3600 = 86400 seconds from now.
    Json inv = {{"id", p.next_id("invite")},
                {"code", support::random_hex(12)},
                {"role", role},
                {"uses", 0},
                {"max_uses", 0},
                {"expires_s", p.now_locked() + body["expires_in_hours"].get<std::int64_t>() * 3600},
                {"revoked_at", nullptr}};
    list(af, "invites").push_back(inv);
    p.save_locked();
    send_json(c.res, 200, invite_record(inv, true));
  });
  // An invite is marked as revoked and stays in the list, with its count of uses. Revoking it
  // twice keeps the first time and answers 204 again.
  member_api("DELETE", {"airframes", "{}", "invites", "{}"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    require_manager(af, c.member);
    for (auto& inv : list(af, "invites"))
      if (inv["id"] == c.params[1]) {
        if (!present(inv, "revoked_at")) inv["revoked_at"] = rfc3339(p.now_locked());
        p.save_locked();
        c.res.status = 204;
        return;
      }
    throw Refusal{404, "not_found", "no such invite"};
  });
  // Joins through a link. The code is all the caller has, so the airframes are searched for it one
  // after another, and the first that holds it decides the answer.
  member_api("POST", {"invites", "{}"}, [](Impl& p, Context& c) {
    auto [code, verb] = colon_verb(c.params[0]);
    // Tested before the search, so an unknown verb is refused whatever the code is.
    if (verb != "accept") throw Refusal{404, "not_found", "no such endpoint"};
    for (auto& [id, af] : p.st["airframes"].items()) {
      const auto& invites = listed(af, "invites");
      // By its place in the list, not a reference into it: joining writes the member's date into
      // the same pages object, which moves its lists.
      std::size_t at = 0;
      // An entry that is not an object is passed over. at equals the size of the list when the
      // code is not on this airframe, which is also what an airframe without invites gives.
      while (at < invites.size() &&
             !(invites[at].is_object() && invites[at].value("code", "") == code))
        ++at;
      if (at == invites.size()) continue;
      // A copy, for the same reason: it is still read after the member's date has been written.
      const Json inv = invites[at];
      // The end itself no longer counts: a link that ends at 12:00 is refused from 12:00 on.
      if (present(inv, "revoked_at") || inv["expires_s"].get<std::int64_t>() <= p.now_locked())
        throw Refusal{410, "invite_expired", "this invite link has expired or was revoked"};
      // With max_uses 3, the third person gets in while uses is 2, and the fourth is refused at 3.
      if (inv.value("max_uses", 0) > 0 && inv.value("uses", 0) >= inv.value("max_uses", 0))
        throw Refusal{410, "invite_used", "this invite link has been used up"};
      if (banned_from(af, c.member))
        throw Refusal{403, "banned", "the owner does not take you on this airframe"};
      auto role = role_of(af, c.member);
      // Someone who is a member already keeps the role they have, and no use is counted. Opening a
      // link twice, or a captain opening a pilot's link, therefore changes nothing.
      if (role.empty()) {
        role = inv["role"].get<std::string>();
        af["members"][c.member] = role;
        pages(af)["since"][c.member] = rfc3339(p.now_locked());
        // The list is looked up afresh, by the place found above, and the invite itself is
        // changed. The copy merely supplies the old count.
        list(af, "invites")[at]["uses"] = inv.value("uses", 0) + 1;
      }
      p.save_locked();
      send_json(c.res, 200, Json{{"airframe_id", id}, {"role", role}});
      return;
    }
    throw Refusal{404, "not_found", "no such invite"};
  });

  // ---- slots and the schedule ----
  member_api("GET", {"schedule"}, [](Impl& p, Context& c) {
    // Takes away the seconds since midnight UTC, so the range starts with today. For 1793441700,
    // which is 10:15, the remainder is 36900 and the result 1793404800.
    auto from = time_param(c, "from", p.now_locked() - p.now_locked() % 86400);
    // Counted from "from" and not from now, so giving just a start yields the 24 hours after it.
    auto to = time_param(c, "to", from + 86400);
    Json airframes = Json::array();
    for (auto& [id, af] : p.st["airframes"].items()) {
      auto role = role_of(af, c.member);
      if (role.empty()) continue;
      airframes.push_back({{"id", id},
                           {"reg", af["identity"]["reg"]},
                           {"name", af["name"]},
                           {"your_role", role},
                           {"booking", booking_glance(p, af)},
                           {"slots", slots_between(p, af, c.member, from, to)}});
    }
    // A read that saves: going through the slots may have moved some of them to open or lapsed.
    p.save_locked();
    send_json(c.res, 200, Json{{"airframes", airframes}});
  });
  // The same range and defaults as the schedule, for a single airframe and for its members only.
  member_api("GET", {"airframes", "{}", "slots"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    require_member(af, c.member);
    auto from = time_param(c, "from", p.now_locked() - p.now_locked() % 86400);
    auto to = time_param(c, "to", from + 86400);
    send_json(c.res, 200, Json{{"items", slots_between(p, af, c.member, from, to)}});
  });
  // Books a half hour. The checks go from the person to the airframe, the time, the pilots and at
  // last the other slots, and the first that fails gives the answer; the slot is added once all
  // have passed.
  member_api("POST", {"airframes", "{}", "slots"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    auto role = role_of(af, c.member);
    // An outsider has an empty role and fails here as well, as does a guest.
    if (role != "owner" && role != "captain" && role != "pilot")
      throw Refusal{403, "not_pilot", "only the airframe's pilots book slots"};
    if (present(af, "unlisted_at"))
      throw Refusal{409, "unlisted", "the airframe is off the platform"};
    auto starts = parse_utc(text_or(body, "starts_at"));
    if (!starts) bad_field("starts_at", "a UTC time");
    const auto now = p.now_locked();
    // A plain remainder is enough, since the epoch began at midnight UTC and a day is a whole
    // number of quarter hours. 10:15 leaves 0, 10:20 leaves 300.
    if (*starts % (15 * minute) != 0)
      throw Refusal{422, "off_grid", "a slot starts on the quarter hour"};
    if (*starts < now + notice_seconds)
      throw Refusal{422, "too_soon", "a slot starts at least an hour from now"};
    if (*starts > now + horizon_seconds)
      throw Refusal{422, "beyond_horizon", "a slot starts at most 14 days from now"};
    std::string pilot = c.member;
    // Naming a pilot in the request takes a manager. Without pilot_id the slot is the caller's
    // own.
    if (present(body, "pilot_id")) {
      require_manager(af, c.member);
      pilot = text_or(body, "pilot_id");
      auto r = role_of(af, pilot);
      // The named person has to be able to fly the airframe: outsiders and guests are refused.
      if (r.empty() || r == "guest") bad_field("pilot_id", "a pilot of the airframe");
    }
    Json second = nullptr;
    // Any other member will do as second pilot, a guest included, as long as it is not the pilot.
    // Left out, the field is stored as null.
    if (present(body, "second_pilot_id")) {
      second = text_or(body, "second_pilot_id");
      if (role_of(af, second).empty() || second == pilot)
        bad_field("second_pilot_id", "another member of the airframe");
    }
    for (auto& slot : slots_of(af)) {
      // Brings the slot up to date and then passes over those that no longer hold their time, so a
      // cancelled half hour can be booked again.
      if (!on_calendar(slot_state(p, slot))) continue;
      const auto ends = slot["ends_s"].get<std::int64_t>() + slot.value("extended_min", 0) * minute;
      // Slots may touch but not overlap. Against one from 10:00 to 10:30, a booking for 10:15 is
      // refused and one for 10:30 passes; if that slot was extended by 10 minutes, 10:30 is
      // refused too.
      if (slot["starts_s"].get<std::int64_t>() < *starts + slot_seconds && ends > *starts)
        throw Refusal{409, "slot_taken", "another slot holds that half hour"};
    }
    Json slot = {{"id", p.next_id("slot")},
                 {"state", "planned"},
                 {"starts_s", *starts},
                 {"ends_s", *starts + slot_seconds},
                 {"pilot", pilot},
                 {"booked_by", c.member},
                 {"second_pilot", second},
                 {"extended_min", 0}};
    slots_of(af).push_back(slot);
    p.save_locked();
    // Reads the slot back from the list, because slot_record wants the stored one, which it may
    // bring up to date.
    send_json(c.res, 200, slot_record(p, af, slots_of(af).back(), c.member));
  });
  // Each call adds 10 minutes: 0, 10, 20, 30, and the fourth is refused. The half hour booked plus
  // 30 minutes gives the hour named in the refusal. The right is the pilot's alone, so not even a
  // manager who booked the slot can use it.
  member_api("POST", {"slots", "{}", "extend"}, [](Impl& p, Context& c) {
    auto [af, slot] = find_slot(p, c.params[0]);
    if ((*slot)["pilot"] != c.member)
      throw Refusal{403, "not_yours", "only the slot's pilot keeps it longer"};
    // The state is brought up to date here, so a slot that has run out is lapsed by now and cannot
    // be revived by extending it.
    if (slot_state(p, *slot) != "open")
      throw Refusal{409, "not_open", "only an open slot is kept longer"};
    if (slot->value("extended_min", 0) >= 30)
      throw Refusal{409, "extension_limit", "an hour is the most a slot can hold"};
    (*slot)["extended_min"] = slot->value("extended_min", 0) + 10;
    p.save_locked();
    send_json(c.res, 200, slot_record(p, *af, *slot, c.member));
  });
  // Ends a slot before its time. The slot stays in the list as cancelled, which takes it off the
  // calendar and frees its half hour.
  member_api("POST", {"slots", "{}", "cancel"}, [](Impl& p, Context& c) {
    auto [af, slot] = find_slot(p, c.params[0]);
    // Made before any change, for its two answers: the state as of now, and can_cancel for this
    // caller. The rule for who may cancel thus stays in slot_record, and the pages show the same
    // one.
    auto record = slot_record(p, *af, *slot, c.member);
    // Tested before can_cancel, which is false for each slot that is not planned. The other way
    // round, a pilot whose slot has begun would be told that it is not theirs.
    if (record["state"] != "planned")
      throw Refusal{409, "not_planned", "only a slot still to come is cancelled"};
    if (record["can_cancel"] != true)
      throw Refusal{403, "not_yours", "only its pilot, who booked it or a manager cancels it"};
    (*slot)["state"] = "cancelled";
    (*slot)["ended_s"] = p.now_locked();
    p.save_locked();
    send_json(c.res, 200, slot_record(p, *af, *slot, c.member));
  });

  // ---- the pre-flight ----
  member_api("POST", {"leases", "{}", "preflight"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    // Needed before the lookup below, which would add an empty lease under an unknown id.
    if (!p.st["leases"].contains(c.params[0])) throw Refusal{404, "not_found", "no such lease"};
    auto& lease = p.st["leases"][c.params[0]];
    // Runs before the state is read, so the decision rests on the lease as it stands now.
    p.refresh_lease(lease);
    if (lease["holder"] != c.member)
      throw Refusal{403, "not_holder", "the pilot who has the aircraft signs for it"};
    // Comes after the test for the holder, so others are not told whether the lease has ended.
    if (lease["state"] != "active") throw Refusal{409, "lease_closed", "the lease has ended"};
    if (body.contains("note") && !body["note"].is_null() && !body["note"].is_string())
      bad_field("note", "a text or null");
    auto note = body.contains("note") && body["note"].is_string()
                    ? Json(trimmed(body["note"].get<std::string>()))
                    : Json(nullptr);
    if (note.is_string() && note.get<std::string>().size() > 500)
      bad_field("note", "at most 500 characters");
    lease["preflight_at"] = rfc3339(p.now_locked());
    // A note of nothing but spaces is empty after trimming and is stored as null, the same as no
    // note, so readers have one case to handle.
    lease["preflight_note"] = note.is_string() && note.get<std::string>().empty() ? Json() : note;
    p.save_locked();
    auto out = p.lease_summary(lease, c.member);
    out["preflight_at"] = lease["preflight_at"];
    out["preflight_note"] = lease["preflight_note"];
    send_json(c.res, 200, out);
  });

  // ---- the technical log and the maintenance page ----
  member_api("GET", {"airframes", "{}", "tech-log"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    // Administrators in their own view pass without being members; for everyone else
    // require_member gives the refusal.
    if (role_of(af, c.member).empty() && !p.admin_view(c)) require_member(af, c.member);
    auto flight = c.req.get_param_value("flight_id");
    Json items = Json::array();
    // Without flight_id all entries are given. With it, an entry that belongs to no flight is left
    // out.
    for (auto& e : list(af, "tech_log"))
      if (flight.empty() || text_or(e, "flight_id") == flight) items.push_back(tech_entry(p, e));
    send_json(c.res, 200, Json{{"items", items}, {"total", items.size()}});
  });
  // Adds a report to the sheet. The right comes from having the aircraft now, not from a role, so
  // an owner without a booking cannot write here.
  member_api("POST", {"airframes", "{}", "tech-log"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& af = view_airframe(p, c);
    if (!holds(p, af, c.member))
      throw Refusal{403, "not_holder", "the crew who has the aircraft writes on the sheet"};
    auto text = trimmed(text_or(body, "text"));
    // Measured after trimming, so spaces do not help a short text over the minimum.
    if (text.size() < 3 || text.size() > 280) bad_field("text", "3 to 280 characters");
    auto severity = text_or(body, "severity");
    if (severity != "warning" && severity != "note") bad_field("severity", "warning or note");
    // The kind follows from the severity and is not taken from the request. The pilot's name is
    // stored as it is now, without the id. component falls back to "airframe" when the request
    // names none.
    Json entry = {{"id", p.next_id("entry")},
                  {"state", "open"},
                  {"severity", severity},
                  {"kind", severity == "warning" ? "crew_defect" : "crew_observation"},
                  {"component", text_or(body, "component", "airframe")},
                  {"text", text},
                  {"at", rfc3339(p.now_locked())},
                  {"pilot", {{"name", p.user_ref(c.member)["name"]}}}};
    auto& log = list(af, "tech_log");
    log.insert(log.begin(), entry);
    p.save_locked();
    send_json(c.res, 200, entry);
  });
  // Closes an open warning in one of two ways. "acknowledge" is open to the holder as well, while
  // "defer" puts the matter off to a date and is left to the managers.
  member_api("POST", {"airframes", "{}", "tech-log", "{}"}, [](Impl& p, Context& c) {
    auto [id, verb] = colon_verb(c.params[1]);
    auto& af = view_airframe(p, c);
    auto& e = tech_by_id(af, id);
    // Tested before the verb, so an entry can be dealt with once. Notes and inspections are not
    // closed here.
    if (e["state"] != "open" || e["severity"] != "warning")
      throw Refusal{409, "not_open", "only an open warning is acknowledged or deferred"};
    if (verb == "acknowledge") {
      if (!manages(af, c.member) && !holds(p, af, c.member))
        throw Refusal{403, "not_allowed", "the holder or a manager acknowledges an entry"};
      e["state"] = "acknowledged";
    } else if (verb == "defer") {
      require_manager(af, c.member);
      if (!present(e, "mel")) throw Refusal{409, "no_mel", "no MEL item covers this entry"};
      e["state"] = "deferred";
      // The entry's MEL item gives the number of days, 1 when it names none. For 3 days the end is
      // 259200 seconds from now, and from that moment tech_entry reports the entry as overdue.
      e["deferred_until"] =
          rfc3339(p.now_locked() + e["mel"].value("days", 1) * std::int64_t{86400});
    } else {
      throw Refusal{404, "not_found", "no such endpoint"};
    }
    e["closed_by"] = p.user_ref(c.member)["name"];
    e["closed_at"] = rfc3339(p.now_locked());
    p.save_locked();
    send_json(c.res, 200, tech_entry(p, e));
  });
  // Puts together the maintenance page from the seeded "maintenance" object, the technical log,
  // the totals and the condition. The counts of entries are taken from the log at each request and
  // stored nowhere, so they cannot drift from it.
  member_api("GET", {"airframes", "{}", "maintenance"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    if (role_of(af, c.member).empty() && !p.admin_view(c)) require_member(af, c.member);
    const auto& pg = pages(af);
    // A copy, because the call to list below may add the technical log to the pages object and
    // move what is in it.
    const Json m = pg.value("maintenance", Json::object());
    Json log = Json::array();
    std::int64_t inspections = 0, warnings = 0, deferred = 0, overdue = 0;
    for (auto& e : list(af, "tech_log")) {
      auto entry = tech_entry(p, e);
      const auto state = entry.value("state", "");
      // An acknowledged entry still counts as open: somebody has seen it, but it is not dealt
      // with. Deferred ones have their own count below and are not in the open figures.
      if (state == "open" || state == "acknowledged") {
        if (entry.value("severity", "") == "inspection") ++inspections;
        if (entry.value("severity", "") == "warning") ++warnings;
      }
      if (state == "deferred") {
        ++deferred;
        if (entry.value("overdue", false)) ++overdue;
      }
      log.push_back(entry);
    }
    const Json faults = m.value("faults", Json::array());
    const auto totals = p.ledger_totals(af);
    Json overview = {{"total_hours", totals["total_hours"]},
                     {"cycles", totals["cycles"]},
                     {"landings", m.value("landings", 0)},
                     {"open_inspections", inspections},
                     {"open_warnings", warnings},
                     {"open_faults", faults.size()},
                     {"deferred", deferred},
                     {"overdue_deferrals", overdue},
                     {"this_week", Json::array()}};
    // These two are left out when the seed has nothing on them, since a 0 would claim a flight
    // today.
    if (m.contains("days_since_last_flight"))
      overview["days_since_last_flight"] = m["days_since_last_flight"];
    if (m.contains("next_due")) overview["next_due"] = m["next_due"];
    send_json(c.res, 200,
              Json{{"judged_since", m.value("judged_since", std::string("2026-09-01"))},
                   {"overview", overview},
                   {"faults", faults},
                   {"systems", m.value("systems", Json::array())},
                   {"tech_log", log},
                   {"lives", m.value("lives", Json::array())},
                   {"condition", p.condition(af)}});
  });

  // ---- history and logbook ----
  member_api("GET", {"airframes", "{}", "versions"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    if (role_of(af, c.member).empty() && !p.admin_view(c)) require_member(af, c.member);
    auto versions = p.versions_of(c.params[0]);
    std::size_t limit = 50;
    // A text that is no number and a number too large to hold both end in the 422 below.
    try {
      if (c.req.has_param("limit")) limit = std::stoul(c.req.get_param_value("limit"));
    } catch (const std::exception&) {
      throw Refusal{422, "invalid_request", "limit must be a number"};
    }
    if (limit < 1 || limit > 100) throw Refusal{422, "invalid_request", "limit is 1 to 100"};
    Json items = Json::array();
    for (std::size_t i = 0; i < versions.size() && i < limit; ++i)
      items.push_back(p.version_record(*versions[i]));
    send_json(c.res, 200, Json{{"items", items}, {"total", versions.size()}});
  });
  member_api("GET", {"airframes", "{}", "events"}, [](Impl& p, Context& c) {
    auto& af = view_airframe(p, c);
    (void)p.active_lease(c.params[0]);  // a booking that ran out is on the timeline at its end
    (void)p.condition(af);              // and so is a job whose time has come
    // Taken after the two calls above, which may themselves add to the timeline.
    const auto& items = list(af, "events");
    send_json(c.res, 200, Json{{"items", items}, {"total", items.size()}});
  });
}


// Routes whose last segment is open ("{vid}:rollback") go after the platform's own, so that its
// literal segments ("versions/upload-url") keep answering.
void Platform::Impl::register_airframe_page_late_routes() {
  auto member_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), true, handler);
  };
  // Brings an older entry of the history back by adding a copy of it as the newest. Nothing is
  // removed or renumbered: with 7 as the newest, restoring 4 gives version 8 with restores_seq 4,
  // and 5 to 7 stay in the history.
  member_api("POST", {"airframes", "{}", "versions", "{}"}, [](Impl& p, Context& c) {
    auto [vid, verb] = colon_verb(c.params[1]);
    if (verb != "rollback") throw Refusal{404, "not_found", "no such endpoint"};
    auto& af = view_airframe(p, c);
    require_manager(af, c.member);
    // The second test keeps a version of another airframe from being brought in through its id.
    // contains goes first, since the lookup after it would add an unknown id.
    if (!p.st["versions"].contains(vid) || p.st["versions"][vid]["airframe_id"] != c.params[0])
      throw Refusal{404, "not_found", "no such version"};
    // A pilot who has the aircraft took it on the basis of the newest version, which must not
    // change until the booking is over.
    if (p.active_lease(c.params[0]))
      throw Refusal{409, "leased", "nobody may have the aircraft while an entry is restored"};
    auto versions = p.versions_of(c.params[0]);
    const auto& old = p.st["versions"][vid];
    // front() is good here without a test for an empty list: the version just checked belongs to
    // this airframe, so there is at least one.
    if (old["seq"] == (*versions.front())["seq"])
      throw Refusal{409, "newest", "this entry is the newest already"};
    // The copy keeps the size, the hash, the counters and the storage key of the old entry, so it
    // refers to the same package. The lines below replace what makes it an entry of its own.
    Json copy = old;
    copy["id"] = p.next_id("version");
    copy["seq"] = (*versions.front())["seq"].get<std::int64_t>() + 1;
    copy["kind"] = "rollback";
    copy["restores_seq"] = old["seq"];
    // The author of the new entry is the person who restored it, not the pilot who made the old
    // one.
    copy["member"] = c.member;
    copy["created_at"] = p.now_locked();
    p.st["versions"][copy["id"].get<std::string>()] = copy;
    p.record_event(af, "version.rolled_back", c.member,
                   {{"seq", copy["seq"]}, {"restores_seq", old["seq"]}}, p.now_locked());
    p.save_locked();
    send_json(c.res, 200, p.version_record(copy));
  });
}

}  // namespace tdw::standin
