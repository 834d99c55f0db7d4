// What the pages read of the platform besides the program's own calls: the signed-in member's
// record, the notification feed, the site's release pointers and the error reports.
#include "impl.hpp"
#include "route_checks.hpp"
#include "support.hpp"

#include <algorithm>

namespace tdw::standin {

namespace {

using routes::colon_verb;
using routes::trimmed;


// A missing key and a value of another type both give null, so the field is present in the reply
// either way.
Json nullable_text(const Json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key] : Json(nullptr);
}


// Builds the answer of both GET and PATCH /me from the stored member, so the two have one shape.
// The profile may be absent: an empty object then stands in and the defaults below apply. The
// email sits beside the user object, not inside it.
Json me_record(const Platform::Impl& p, const std::string& member) {
  Json user = p.user_ref(member);
  const auto& m = p.st["members"][member];
  const Json profile = m.value("profile", Json::object());
  user["first_name"] = nullable_text(profile, "first_name");
  user["last_name"] = nullable_text(profile, "last_name");
  user["created_at"] = profile.value("created_at", std::string("2026-01-05T18:00:00Z"));
  user["welcomed_at"] = nullable_text(profile, "welcomed_at");
  user["is_admin"] = m.value("admin", false);
  return Json{{"user", user},
              {"session", "active"},
              {"in_crew_room", profile.value("in_crew_room", false)},
              {"email", nullable_text(profile, "email")}};
}

// Returns a reference into the stored state, so marking an entry read through it changes the
// store. A member without a feed gets an empty one here, in memory; saving is left to the caller.
Json& feed_of(Platform::Impl& p, const std::string& member) {
  auto& all = p.st["notifications"];
  if (!all.is_object()) all = Json::object();
  if (!all.contains(member)) all[member] = Json::array();
  return all[member];
}

}  // namespace

// The header alone is not enough: the member's stored record must carry the admin flag too. The
// contains check comes first because a const lookup of a missing key is not allowed.
bool Platform::Impl::admin_view(const Context& c) const {
  if (c.req.get_header_value("x-tdw-view") != "admin") return false;
  return st["members"].contains(c.member) && st["members"][c.member].value("admin", false);
}

void Platform::Impl::add_api_route(std::string method, std::vector<std::string> pattern,
                                   bool member, std::function<void(Impl&, Context&)> handler) {
  // Callers give the path below /api/v1: {"me"} becomes {"api", "v1", "me"}.
  pattern.insert(pattern.begin(), {"api", "v1"});
  routes.push_back({std::move(method), std::move(pattern),
                    [member, handler = std::move(handler)](Impl& p, Context& c) {
                      // The lock is held through authentication and the whole handler, so handlers
                      // call the _locked helpers directly and must not take the mutex again.
                      std::lock_guard lock(p.mutex);
                      if (member) p.authenticate(c);
                      handler(p, c);
                    }});
}

void Platform::Impl::register_page_routes() {
  auto member_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), true, handler);
  };
  // These routes skip authenticate, so their handlers must not rely on c.member.
  auto public_api = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    add_api_route(std::move(method), std::move(pattern), false, handler);
  };

  member_api("GET", {"me"},
             [](Impl& p, Context& c) { send_json(c.res, 200, me_record(p, c.member)); });

  // The name change and the welcome: the welcome needs both names.
  member_api("PATCH", {"me"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    auto& m = p.st["members"][c.member];
    // A copy: changed names and the welcome reach the stored member only when it is written back
    // below, after the checks.
    Json profile = m.value("profile", Json::object());
    // An absent key leaves the name as it was; null is refused, while an empty text is accepted
    // and blanks the name.
    for (const char* key : {"first_name", "last_name"}) {
      if (!body.contains(key)) continue;
      if (!body[key].is_string())
        throw Refusal{422, "invalid_request", std::string(key) + " must be a text"};
      profile[key] = trimmed(body[key].get<std::string>());
    }
    if (body.contains("handle")) {
      if (!body["handle"].is_string() || trimmed(body["handle"].get<std::string>()).empty())
        throw Refusal{422, "invalid_request", "handle must be a text"};
      m["handle"] = trimmed(body["handle"].get<std::string>());
    }
    if (body.contains("welcomed")) {
      if (body["welcomed"] != true)
        throw Refusal{422, "invalid_request", "welcomed can only be set to true"};
      // Reads the profile after the names above were merged in, so one request can set both names
      // and the welcome together.
      if (profile.value("first_name", std::string()).empty() ||
          profile.value("last_name", std::string()).empty())
        throw Refusal{422, "name_required", "give your first and last name first"};
      // A repeated welcome keeps the time of the first.
      if (!profile.contains("welcomed_at") || profile["welcomed_at"].is_null())
        profile["welcomed_at"] = support::rfc3339(p.now_locked());
    }
    // Must come before the save and the reply, since me_record reads the profile back from the
    // store.
    m["profile"] = profile;
    p.save_locked();
    send_json(c.res, 200, me_record(p, c.member));
  });

  member_api("GET", {"me", "notifications"}, [](Impl& p, Context& c) {
    const auto& feed = feed_of(p, c.member);
    std::int64_t unread = 0;
    // A missing read_at and a null one both count as unread: of three entries with one read_at
    // set, unread is 2.
    for (const auto& n : feed)
      if (!n.contains("read_at") || n["read_at"].is_null()) ++unread;
    send_json(c.res, 200, Json{{"items", feed}, {"unread", unread}});
  });

  // POST /me/notifications/{id}:read, or all:read.
  member_api("POST", {"me", "notifications", "{}"}, [](Impl& p, Context& c) {
    auto [id, verb] = colon_verb(c.params[0]);
    if (verb != "read") throw Refusal{404, "not_found", "no such endpoint"};
    // "all" counts as found from the start, so an empty feed answers 204, while an unknown id ends
    // in 404.
    bool found = id == "all";
    for (auto& n : feed_of(p, c.member)) {
      if (id != "all" && n.value("id", std::string()) != id) continue;
      // An entry already read keeps its first time, so repeating the call changes nothing.
      if (!n.contains("read_at") || n["read_at"].is_null())
        n["read_at"] = support::rfc3339(p.now_locked());
      found = true;
    }
    if (!found) throw Refusal{404, "not_found", "no such notification"};
    p.save_locked();
    c.res.status = 204;
  });

  // The site's pointer to the newest release of a channel, read from the channel's latest.json.
  public_api("GET", {"releases", "{}"}, [](Impl& p, Context& c) {
    const auto& channel = c.params[0];
    if (channel != "latest" && channel != "stable" && channel != "beta")
      throw Refusal{404, "not_found", "no such channel"};
    const auto& releases = p.st["releases"];
    const bool has = releases.contains(channel) && releases[channel].contains("latest.json") &&
                     releases[channel]["latest.json"].contains("json");
    if (!has) throw Refusal{404, "not_found", "nothing is released on this channel yet"};
    const auto& doc = releases[channel]["latest.json"]["json"];
    // "linux-x86_64" and the like name the system before the dash.
    Json systems = Json::array();
    if (doc.contains("platforms") && doc["platforms"].is_object())
      for (const auto& [name, _] : doc["platforms"].items()) {
        // Without a dash, find gives npos and the whole name is kept.
        auto system = name.substr(0, name.find('-'));
        if (system == "darwin") system = "macos";
        // Several builds of one system give one entry: "darwin-x86_64" and "darwin-aarch64"
        // together yield a single "macos".
        if (std::find(systems.begin(), systems.end(), system) == systems.end())
          systems.push_back(system);
      }
    send_json(c.res, 200,
              Json{{"version", doc.value("version", std::string())},
                   {"platforms", systems},
                   {"notes", nullable_text(doc, "notes")},
                   {"pub_date", nullable_text(doc, "pub_date")}});
  });

  // Error reports of the pages: signed in or not; kept for a look by hand.
  public_api("POST", {"client-errors"}, [](Impl& p, Context& c) {
    auto body = body_object(c);
    // These five must be texts; other keys in the body are kept as sent.
    for (const char* key : {"client", "version", "os", "code", "message"})
      if (!body.contains(key) || !body[key].is_string())
        throw Refusal{422, "invalid_request", std::string(key) + " must be a text"};
    auto& kept = p.st["client_errors"];
    if (!kept.is_array()) kept = Json::array();
    // Set after the checks and over any received_at the client sent, so the time is the platform's
    // own.
    body["received_at"] = support::rfc3339(p.now_locked());
    kept.push_back(body);
    // Each report adds one entry, so dropping one is enough to hold the limit: the 201st pushes
    // out the oldest, at the front.
    if (kept.size() > 200) kept.erase(kept.begin());
    p.save_locked();
    c.res.status = 204;
  });
}

}  // namespace tdw::standin
