// What the account and administration pages ask of the platform: leaving the platform, and the
// administrators' figures, lists, booking revocation and notice to the pilots.
#include "impl.hpp"
#include "route_checks.hpp"
#include "support.hpp"

#include <algorithm>

namespace tdw::standin {

namespace {

using routes::trimmed;

using support::rfc3339;


// A missing key and a value of another type both come back as an empty string, so callers need
// only compare or test for emptiness.
std::string text_of(const Json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// The search of the administration lists: every text field of a row, case folded.
bool matches(const Json& row, const std::string& q) {
  // An empty search keeps every row, even one that has no text field at all.
  if (q.empty()) return true;
  // Only the row's values are folded here, so `q` must already be in lower case, as `page` makes
  // it. Numbers, booleans and nested objects are not searched.
  for (const auto& [_, v] : row.items())
    if (v.is_string() && support::to_lower(v.get<std::string>()).find(q) != std::string::npos)
      return true;
  return false;
}

// Without the parameter the limit is 100. Text that is no number, or one too large for `stoll`,
// throws there; the exception is swallowed and control falls through to the same refusal that 0 or
// 101 gets.
std::size_t limit_of(const Context& c) {
  if (!c.req.has_param("limit")) return 100;
  try {
    auto n = std::stoll(c.req.get_param_value("limit"));
    if (n >= 1 && n <= 100) return static_cast<std::size_t>(n);
  } catch (const std::exception&) {
  }
  throw Refusal{422, "invalid_request", "limit is 1 to 100"};
}

// Filters the rows by `q` and cuts the result at `limit`. `total` goes on counting after the cut,
// so 250 matching rows with a limit of 100 give 100 items and a total of 250.
Json page(const Json& rows, const Context& c) {
  const auto q = support::to_lower(c.req.get_param_value("q"));
  Json items = Json::array();
  std::size_t total = 0;
  const auto limit = limit_of(c);
  for (const auto& row : rows) {
    if (!matches(row, q)) continue;
    ++total;
    if (items.size() < limit) items.push_back(row);
  }
  return Json{{"items", items}, {"total", total}};
}

// Seeded records of the administration lists ("admin_records" of the seed), and what the pages
// reported themselves.
const Json& records(const Platform::Impl& p, const char* key) {
  // Static, because the function returns a reference and an empty list made on the stack would be
  // gone by then. The `contains` tests must come first, since `[]` on a const object may not be
  // used with a missing key.
  static const Json none = Json::array();
  if (!p.st.contains("admin_records") || !p.st["admin_records"].contains(key)) return none;
  return p.st["admin_records"][key];
}

// Gives an empty string for an unknown id and also for a member whose `deleted_at` is set, so
// lists show no handle for someone who has left although the record is still there.
std::string member_name(const Platform::Impl& p, const std::string& id) {
  if (!p.st["members"].contains(id)) return {};
  const auto& m = p.st["members"][id];
  if (m.contains("deleted_at") && !m["deleted_at"].is_null()) return {};
  return m.value("handle", std::string());
}

// An active lease is stuck once more than three heartbeat intervals have passed in silence. With
// the default of 60, 180 seconds is still fine and 181 is stuck. A lease without `last_heartbeat`
// counts from zero and so is stuck.
bool stuck(const Platform::Impl& p, const Json& lease) {
  const auto beat = lease.value("last_heartbeat", std::int64_t{0});
  const auto every = lease.value("heartbeat_seconds", std::int64_t{60});
  return lease.value("state", std::string()) == "active" && p.now_locked() - beat > 3 * every;
}

}  // namespace

// The handlers capture nothing and work on the `Impl` and `Context` passed to them. They refuse by
// throwing `Refusal`, so the checks in each one stand ahead of its changes to the stored records.
void Platform::Impl::register_home_page_routes() {
  auto member_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), true, handler);
  };
  // The administration endpoints answer administrators only, whatever the view header says.
  auto admin_api = [member_api](std::string method, std::vector<std::string> pattern,
                                auto handler) {
    // The patterns passed to `admin_api` leave out the prefix: {"users"} is registered as admin,
    // users.
    pattern.insert(pattern.begin(), "admin");
    member_api(std::move(method), std::move(pattern), [handler](Impl& p, Context& c) {
      // The flag is read from the member's record on every request, so a change to it counts from
      // the next call. A record without the flag is refused.
      if (!p.st["members"][c.member].value("admin", false))
        throw Refusal{403, "forbidden", "this is for the platform's administrators"};
      handler(p, c);
    });
  };

  // Leaving the platform: the handle confirms it; an owner or a holder is refused.
  member_api("DELETE", {"me"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& m = p.st["members"][c.member];
    // Case and surrounding blanks do not matter: " Falcon7 " confirms the handle "falcon7". A
    // missing handle reads as empty and does not match a handle that has text.
    if (support::to_lower(trimmed(text_of(body, "handle"))) !=
        support::to_lower(m.value("handle", std::string())))
      throw Refusal{422, "confirmation_mismatch", "type your handle to confirm"};
    // Every airframe is checked before anything is written, so a refusal leaves the member, the
    // profile and the tokens as they were.
    for (auto& [id, af] : p.st["airframes"].items()) {
      if (af["owner"] == c.member)
        throw Refusal{409, "owns_airframes",
                      "hand over or retire the airframes you own first: " +
                          af["identity"]["reg"].get<std::string>()};
      // The holder need not be the owner, so the lease is looked up for each airframe; the pointer
      // is null when there is none to check.
      if (auto* lease = p.active_lease(id); lease && (*lease)["holder"] == c.member)
        throw Refusal{409, "holds_lease", "return the aircraft you hold first"};
    }
    // The record is marked and not erased, so leases that name this member id still find an entry.
    m["deleted_at"] = rfc3339(p.now_locked());
    m["profile"]["first_name"] = nullptr;
    m["profile"]["last_name"] = nullptr;
    // `erase` returns the iterator after the removed entry, so the loop steps forward itself only
    // when it keeps one. Advancing an erased iterator would be invalid.
    for (auto it = p.st["tokens"].begin(); it != p.st["tokens"].end();)
      it = (*it)["member"] == c.member ? p.st["tokens"].erase(it) : std::next(it);
    p.save_locked();
    c.res.status = 204;
  });

  admin_api("GET", {"overview"}, [](Impl& p, Context& c) {
    std::int64_t admins = 0, sessions = 0, active = 0, stuck_n = 0, versions = 0, flights = 0;
    // All three keys start at zero, so the answer can name each of them even when no airframe has
    // that visibility.
    Json by = {{"public", 0}, {"unlisted", 0}, {"hidden", 0}};
    for (const auto& [_, m] : p.st["members"].items())
      if (m.value("admin", false)) ++admins;
    for (const auto& [_, t] : p.st["tokens"].items())
      if (t.is_object()) ++sessions;
    for (const auto& [_, af] : p.st["airframes"].items()) {
      // A missing visibility counts as public, but an unknown value counts as hidden. Each
      // airframe lands in exactly one group, so the three figures add up to the total.
      auto v = af.value("visibility", std::string("public"));
      by[by.contains(v) ? v : "hidden"] = by[by.contains(v) ? v : "hidden"].get<int>() + 1;
      flights += p.ledger_totals(af)["cycles"].get<std::int64_t>();
    }
    // `leases` may be absent, and `[]` on the non-const state would then insert a null entry just
    // by reading.
    if (p.st.contains("leases"))
      for (const auto& [_, l] : p.st["leases"].items()) {
        if (l.value("state", std::string()) != "active") continue;
        ++active;
        if (stuck(p, l)) ++stuck_n;
      }
    if (p.st.contains("versions")) versions = static_cast<std::int64_t>(p.st["versions"].size());
    // Reports sent by the pages are kept apart from the seeded `admin_records`, so the two sizes
    // are added in the answer below.
    const auto client_errors =
        p.st.contains("client_errors") ? p.st["client_errors"].size() : std::size_t{0};
    // `users` includes members who have left, as their records stay. The two byte figures are
    // constants; the second starts from `std::int64_t` because 3 * 1024 * 1024 * 1024 is
    // 3221225472, too large for a 32-bit int.
    send_json(c.res, 200,
              Json{{"users", p.st["members"].size()},
                   {"admins", admins},
                   {"sessions", sessions},
                   {"airframes",
                    {{"total", p.st["airframes"].size()},
                     {"public", by["public"]},
                     {"unlisted", by["unlisted"]},
                     {"hidden", by["hidden"]}}},
                   {"leases", {{"active", active}, {"stuck", stuck_n}}},
                   {"versions", versions},
                   {"flights", flights},
                   {"database_bytes", 5 * 1024 * 1024},
                   {"storage_bytes", std::int64_t{3} * 1024 * 1024 * 1024},
                   {"errors_24h", records(p, "errors").size()},
                   {"failed_deliveries_24h", records(p, "failed_deliveries").size()},
                   {"client_errors_24h", records(p, "client_errors").size() + client_errors},
                   {"refusals_24h", records(p, "refusals").size()}});
  });

  // Ownership, memberships and sessions are counted afresh by going through all airframes and
  // tokens for each member, so the cost grows with the product of these collections.
  admin_api("GET", {"users"}, [](Impl& p, Context& c) {
    Json rows = Json::array();
    for (const auto& [id, m] : p.st["members"].items()) {
      // The empty object as default lets the lookups below fall back to their own defaults when a
      // member has no profile.
      const Json profile = m.value("profile", Json::object());
      std::int64_t owned = 0, memberships = 0;
      for (const auto& [_, af] : p.st["airframes"].items()) {
        // The two tests are independent: an owner who is also listed in the airframe's `members`
        // counts in both figures.
        if (af["owner"] == id) ++owned;
        if (af["members"].contains(id)) ++memberships;
      }
      std::int64_t sessions = 0;
      for (const auto& [_, t] : p.st["tokens"].items())
        if (t.is_object() && t.value("member", std::string()) == id) ++sessions;
      rows.push_back(
          {{"id", id},
           {"handle", m.value("handle", std::string())},
           {"first_name", profile.value("first_name", Json(nullptr))},
           {"last_name", profile.value("last_name", Json(nullptr))},
           {"display_name", m.value("display_name", Json(nullptr))},
           {"email", profile.value("email", Json(nullptr))},
           {"is_admin", m.value("admin", false)},
           {"deleted_at", m.value("deleted_at", Json(nullptr))},
           {"airframes_owned", owned},
           {"memberships", memberships},
           {"sessions", sessions},
           {"last_seen_at", profile.value("last_seen_at", Json(nullptr))},
           {"created_at", profile.value("created_at", std::string("2026-01-05T18:00:00Z"))}});
    }
    send_json(c.res, 200, page(rows, c));
  });

  admin_api("GET", {"airframes"}, [](Impl& p, Context& c) {
    Json rows = Json::array();
    for (auto& [id, af] : p.st["airframes"].items()) {
      // The lease fields start as null and false and are filled in below only when the airframe
      // has an active lease, so every row has the same keys.
      Json row = {{"id", id},
                  {"reg", af["identity"]["reg"]},
                  {"name", af["name"]},
                  {"visibility", af["visibility"]},
                  {"owner_handle", member_name(p, af["owner"].get<std::string>())},
                  {"members", af["members"].size()},
                  {"versions", 0},
                  {"flights", p.ledger_totals(af)["cycles"]},
                  {"lease_id", nullptr},
                  {"lease_holder", nullptr},
                  {"lease_stuck", false},
                  {"updated_at", rfc3339(af["updated_at"].get<std::int64_t>())}};
      if (auto* lease = p.active_lease(id)) {
        row["lease_id"] = (*lease)["id"];
        row["lease_holder"] = member_name(p, (*lease)["holder"].get<std::string>());
        row["lease_stuck"] = stuck(p, *lease);
      }
      rows.push_back(row);
    }
    send_json(c.res, 200, page(rows, c));
  });

  admin_api("GET", {"leases"}, [](Impl& p, Context& c) {
    auto scope = c.req.get_param_value("scope");
    // A missing scope and an empty one both mean the active leases only.
    if (scope.empty()) scope = "active";
    if (scope != "active" && scope != "all")
      throw Refusal{422, "invalid_request", "scope must be active or all"};
    Json rows = Json::array();
    if (p.st.contains("leases"))
      for (auto& [id, lease] : p.st["leases"].items()) {
        // Must run before the state is read: the filter and the `state` and `stuck` columns all go
        // by the refreshed lease.
        p.refresh_lease(lease);
        if (scope == "active" && lease["state"] != "active") continue;
        const auto af_id = lease["airframe_id"].get<std::string>();
        // When the airframe is not among the stored ones, its id takes the place of the
        // registration.
        rows.push_back(
            {{"id", id},
             {"reg", p.st["airframes"].contains(af_id) ? p.st["airframes"][af_id]["identity"]["reg"]
                                                       : Json(af_id)},
             {"holder", member_name(p, lease["holder"].get<std::string>())},
             {"state", lease["state"]},
             {"stuck", stuck(p, lease)},
             {"acquired_at", rfc3339(lease["acquired_at"].get<std::int64_t>())},
             {"last_heartbeat", rfc3339(lease["last_heartbeat"].get<std::int64_t>())},
             {"expires_at", rfc3339(lease["expires_at"].get<std::int64_t>())}});
      }
    send_json(c.res, 200, page(rows, c));
  });

  // POST /admin/leases/{lid}:revoke; a booking that has ended already is a conflict.
  admin_api("POST", {"leases", "{}"}, [](Impl& p, Context& c) {
    const auto& segment = c.params[0];
    // The last colon splits the segment, so an id may contain colons itself: "a:b:revoke" revokes
    // "a:b". A segment without a colon, or with another verb, is answered as an unknown endpoint.
    auto at = segment.rfind(':');
    if (at == std::string::npos || segment.substr(at + 1) != "revoke")
      throw Refusal{404, "not_found", "no such endpoint"};
    const auto id = segment.substr(0, at);
    if (!p.st.contains("leases") || !p.st["leases"].contains(id))
      throw Refusal{404, "not_found", "no such lease"};
    auto& lease = p.st["leases"][id];
    // Refreshed first so that the conflict check below judges the current state and not the one
    // last stored.
    p.refresh_lease(lease);
    if (lease["state"] != "active")
      throw Refusal{409, "lease_not_active", "the booking has ended already"};
    // `lease` refers to the stored record, so the change is in the state before it is saved, and
    // the summary sent back describes the ended lease.
    p.end_lease(lease, "revoked");
    p.save_locked();
    send_json(c.res, 200, p.lease_summary(lease, c.member));
  });

  admin_api("GET", {"refusals"},
            [](Impl& p, Context& c) { send_json(c.res, 200, page(records(p, "refusals"), c)); });

  // The reports the pages sent this run come first, then the seeded ones.
  admin_api("GET", {"client-errors"}, [](Impl& p, Context& c) {
    Json rows = Json::array();
    if (p.st.contains("client_errors") && p.st["client_errors"].is_array()) {
      std::size_t n = 0;
      // Walked from the back, so the entry stored last comes first. The ids are numbered anew on
      // each request from that end and are no lasting keys for a report.
      for (auto it = p.st["client_errors"].rbegin(); it != p.st["client_errors"].rend(); ++it) {
        const auto& e = *it;
        rows.push_back({{"id", "ce-run-" + std::to_string(++n)},
                        {"created_at", e.value("received_at", std::string())},
                        {"pilot", nullptr},
                        {"client", e.value("client", std::string())},
                        {"version", e.value("version", std::string())},
                        {"os", e.value("os", std::string())},
                        {"code", e.value("code", std::string())},
                        {"message", e.value("message", std::string())},
                        {"context", e.value("context", Json::object())}});
      }
    }
    // Because `page` cuts from the end, 100 matching reports of this run fill the default limit;
    // the seeded ones then show only in `total`.
    for (const auto& e : records(p, "client_errors")) rows.push_back(e);
    send_json(c.res, 200, page(rows, c));
  });

  admin_api("GET", {"errors"}, [](Impl& p, Context& c) {
    auto out = page(records(p, "errors"), c);
    // Added after paging, so the search and the limit do not apply to the failed deliveries; they
    // are sent whole.
    out["failed_deliveries"] = records(p, "failed_deliveries");
    send_json(c.res, 200, out);
  });

  // The notice to the pilots' status channel; kept, and answered as it would be posted.
  admin_api("POST", {"notice"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    const auto kind = text_of(body, "kind");
    if (kind != "planned" && kind != "incident" && kind != "back" && kind != "info")
      throw Refusal{422, "invalid_request", "kind must be planned, incident, back or info"};
    // Trimmed before the test for emptiness, so a title or text of blanks alone is refused.
    const auto title = trimmed(text_of(body, "title"));
    const auto text = trimmed(text_of(body, "text"));
    if (title.empty() || text.empty())
      throw Refusal{422, "invalid_request", "a notice needs a title and a text"};
    // `size()` counts bytes, and a UTF-8 character takes at most four. The bounds of 480 and 6000
    // bytes therefore never refuse a title of 120 characters or a text of 1500, whatever the
    // script.
    if (title.size() > 120 * 4 || text.size() > 1500 * 4)
      throw Refusal{422, "invalid_request", "the notice is too long"};
    Json notice = {{"kind", kind}, {"title", title}, {"text", text}};
    // The time is optional for a planned notice. For the other kinds the mere presence of the key
    // is refused, even with a null value.
    if (body.contains("at")) {
      if (kind != "planned" || !body["at"].is_string())
        throw Refusal{422, "invalid_request", "only a planned notice has a time"};
      notice["at"] = body["at"];
    }
    // `[]` creates a null entry at the first notice, which is then turned into an array.
    auto& kept = p.st["notices"];
    if (!kept.is_array()) kept = Json::array();
    // Set before `push_back`, which stores a copy; set later, the time would be in the answer but
    // not in the kept notice.
    notice["posted_at"] = rfc3339(p.now_locked());
    kept.push_back(notice);
    p.save_locked();
    send_json(c.res, 200, notice);
  });
}

}  // namespace tdw::standin
