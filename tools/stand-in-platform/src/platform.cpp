// Life cycle, dispatching, CORS, failure injection, request recording and the control endpoints.
#include "impl.hpp"
#include "support.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace tdw::standin {

namespace {

// The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler would
// throw. send_error reaches this from the catch blocks of `dispatch`, and a throw there would
// leave the dispatcher.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The constructor starts from this skeleton, and start() lays the keys of a loaded state.json over
// it. A state file that lacks one of the tables therefore still gets an empty one, so a new table
// belongs in this list.
Json empty_state() {
  Json st = Json::object();
  st["format"] = 1;
  st["platform"] = {{"version", "0.0.0-stand-in"}, {"status", "ok"}};
  st["counters"] = Json::object();
  for (const char* key : {"members", "tokens", "codes", "flows", "airframes", "leases", "versions",
                          "objects", "grants", "conflicts", "releases", "notifications"})
    st[key] = Json::object();
  return st;
}

// Origins whose pages may call the platform from a browser context: the program's own page
// origin, and pages served from the loopback interface on any port (the web tests).
bool allowed_origin(std::string_view origin) {
  if (origin == "corvane-app://localhost") return true;
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!origin.starts_with(prefix)) continue;
    auto port = origin.substr(prefix.size());
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

// The text sent in a preflight answer. The decision itself is made by header_allowed, so a header
// added here has to be added there as well.
constexpr std::string_view allowed_headers =
    "authorization, content-type, x-tdw-client, x-tdw-view";
constexpr std::string_view allowed_methods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

// Header names are compared in lower case because HTTP treats them without regard to case; a
// browser may ask for "Authorization" or "authorization".
bool header_allowed(std::string_view name) {
  auto lower = support::to_lower(name);
  return lower == "authorization" || lower == "content-type" || lower == "x-tdw-client" ||
         lower == "x-tdw-view";
}

// "authorization, Content-Type" -> every listed header is one we allow.
bool requested_headers_allowed(std::string_view list) {
  // With "a,b" the passes start at 0 and 2, and the start of 4 ends the loop. An empty list makes
  // one pass over an empty item and is accepted, which is the case of a preflight that names no
  // headers.
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    auto item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty() && !header_allowed(item)) return false;
    start = end + 1;
  }
  return true;
}

// Walks pattern and path side by side and collects what the placeholders stand for, with percent
// escapes kept; `dispatch` decodes them after the match. The pattern {"__control", "leases", "{}",
// "revoke"} against /__control/leases/lease-3/revoke gives one parameter, "lease-3".
bool route_matches(const Route& route, const std::vector<std::string>& segments,
                   std::vector<std::string>& raw_params) {
  // The caller passes the same vector for one route after another, and a route that fails halfway
  // leaves parameters behind.
  raw_params.clear();
  std::size_t i = 0;
  for (; i < route.pattern.size(); ++i) {
    const auto& want = route.pattern[i];
    if (want == "**") {
      std::string rest;
      for (std::size_t k = i; k < segments.size(); ++k) rest += (k > i ? "/" : "") + segments[k];
      raw_params.push_back(rest);
      return i < segments.size();
    }
    if (i >= segments.size()) return false;
    if (want == "{}") {
      if (segments[i].empty()) return false;
      raw_params.push_back(segments[i]);
    } else if (want != segments[i]) {
      return false;
    }
  }
  // The pattern is used up here; segments left over mean a longer path, which is another
  // endpoint's.
  return i == segments.size();
}

// Gives an injected failure without a body of its own a code for the error envelope. Statuses
// outside the list fall in two groups: 500 or 504 gives "internal", 418 or 302 gives "injected".
std::string status_code_word(int status) {
  switch (status) {
    case 400:
      return "invalid_request";
    case 401:
      return "unauthenticated";
    case 403:
      return "forbidden";
    case 404:
      return "not_found";
    case 409:
      return "conflict";
    case 412:
      return "stale_lease";
    case 422:
      return "not_eligible";
    case 429:
      return "rate_limited";
    case 503:
      return "unavailable";
    default:
      return status >= 500 ? "internal" : "injected";
  }
}

}  // namespace

// Throws a Refusal, so it has to be called from inside a handler, where `dispatch` catches it.
// Parsing runs with exceptions off and yields a discarded value instead, which lets the two kinds
// of bad body have messages of their own.
Json body_object(const Context& c) {
  if (c.req.body.empty()) return Json::object();
  auto value = Json::parse(c.req.body, nullptr, false);
  if (value.is_discarded()) throw Refusal{400, "invalid_request", "the body is not JSON"};
  if (!value.is_object()) throw Refusal{400, "invalid_request", "the body is not a JSON object"};
  return value;
}

// When several shapes are set, `drop` goes before `length` and `length` before `chunked`. The
// answer is rebuilt around a content provider, which compress_answer leaves alone, so the
// announced length and the bytes sent stay as asked for.
void apply_shape(httplib::Response& res, const Injection& spec) {
  if (!spec.drop && !spec.length && !spec.chunked) return;
  // The library calls the provider after the handler has returned, so the lambdas share ownership
  // of the body instead of referring to `res`.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  auto type = res.get_header_value("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  if (spec.drop) {
    // The head goes out announcing the body, then the connection closes.
    auto announced = static_cast<std::size_t>(spec.length ? *spec.length : 0);
    // At least one byte is announced: for a length of 0 the library installs no provider, and an
    // empty answer would then end normally instead of dropping the connection.
    if (announced == 0) announced = body->empty() ? 1 : body->size();
    res.set_content_provider(announced, type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (spec.length) {
    // A negative length is announced as 0.
    auto announced = static_cast<std::size_t>(*spec.length < 0 ? 0 : *spec.length);
    // A 10 byte body announced as 20 goes out whole, and the next call, at offset 10, closes the
    // connection with 10 bytes still owed. Announced as 4, its first 4 bytes go out and the answer
    // looks complete.
    res.set_content_provider(
        announced, type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= body->size()) return false;  // the body ran out: close the connection
          auto n = std::min(length, body->size() - offset);
          return sink.write(body->data() + offset, n);
        });
  } else {
    // Sends pieces of up to 64 KiB: a body of 150000 bytes goes out as 65536, 65536 and 18928. The
    // call after the last piece must reach done(), which writes the closing chunk; without it the
    // library would keep asking for more.
    res.set_chunked_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body->size()) {
        auto n = std::min<std::size_t>(65536, body->size() - offset);
        return sink.write(body->data() + offset, n);
      }
      sink.done();
      return true;
    });
  }
}

// Fills the answer in memory; the library writes it to the connection after `dispatch` has
// returned. Handlers can therefore call this while they hold a mutex without making others wait
// for a slow client.
void send_json(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(dump(value), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message,
                const Json& details) {
  // The envelope is {"error": {"code": ..., "message": ...}}. `details` is left out when null, so
  // a client sees the key only when it carries something.
  Json error = {{"code", code}, {"message", message}};
  if (!details.is_null()) error["details"] = details;
  send_json(res, status, Json{{"error", error}});
}

// ---- Impl
// ----------------------------------------------------------------------------------------

std::int64_t Platform::Impl::now_locked() const {
  // A manual clock stands still between calls: time passes only when a caller sets or advances it.
  // It is held outside `st`, so state.json does not carry it over to the next run.
  if (manual_now) return *manual_now;
  return static_cast<std::int64_t>(std::time(nullptr));
}

// `file` must be a plain relative name. Joining an absolute path with operator/ would discard the
// state folder and yield that path alone.
std::filesystem::path Platform::Impl::object_path(std::string_view file) const {
  return dir / "objects" / std::string(file);
}

// Writes the whole state each time, so its cost grows with the state. A failure is printed and not
// returned: the caller goes on with the change in memory, and the next save that succeeds writes
// it too.
void Platform::Impl::save_locked() {
  auto written = support::write_file_atomic(dir / "state.json",
                                            st.dump(2, ' ', false, Json::error_handler_t::replace));
  if (!written) std::fprintf(stderr, "stand-in platform: %s\n", written.error().c_str());
}

// `bound_port` is the port really bound, not the one asked for, which may be 0. Until start() has
// bound one, the URL ends in ":0".
std::string Platform::Impl::base_url() const {
  return "http://127.0.0.1:" + std::to_string(bound_port);
}

// Gives "airframe-1" on the first call for "airframe", then "airframe-2". The counter is part of
// `st`, so the numbering continues after a restart once the caller has saved.
std::string Platform::Impl::next_id(const std::string& kind) {
  // operator[] adds a null entry for a new kind; anything but an integer counts as no number yet
  // and starts at 1.
  auto& counter = st["counters"][kind];
  std::int64_t value = counter.is_number_integer() ? counter.get<std::int64_t>() + 1 : 1;
  counter = value;
  return kind + "-" + std::to_string(value);
}

// Sections are applied in an order that later ones rely on: airframes and notifications refer to
// members, so members come first. Members and airframes already present stay as they are. An error
// return leaves in memory what was applied before it, and nothing is saved at that point.
std::expected<void, std::string> Platform::Impl::seed_locked(const Json& document) {
  if (!document.is_object()) return std::unexpected("the seed is not a JSON object");
  // A missing or null key takes the fallback, while a value of another type throws: a numeric name
  // ends in "name is not a text". The catch below turns the Refusal into the returned error, so
  // callers do not see an exception from it.
  auto text = [](const Json& o, const char* key, const char* fallback) -> std::string {
    if (!o.contains(key) || o[key].is_null()) return fallback;
    if (!o[key].is_string())
      throw Refusal{400, "invalid_seed", std::string(key) + " is not a text"};
    return o[key].get<std::string>();
  };
  try {
    if (document.contains("platform")) {
      if (!document["platform"].is_object()) return std::unexpected("platform is not an object");
      // Merged key by key: a seed that sets only "companion_min" keeps the version and the status.
      // Unlike members, a key seeded again is overwritten.
      for (const auto& [key, value] : document["platform"].items()) st["platform"][key] = value;
    }
    for (const auto& m : document.value("members", Json::array())) {
      if (!m.is_object() || !m.contains("id") || !m.contains("handle"))
        return std::unexpected("a member needs an id and a handle");
      auto id = text(m, "id", "");
      // Skips the rest of the entry, the token included: seeding a known member with another token
      // adds nothing.
      if (st["members"].contains(id)) continue;
      Json member = {{"id", id},
                     {"handle", text(m, "handle", "")},
                     {"name", text(m, "name", "")},
                     {"display_name", text(m, "display_name", "")}};
      // The optional fields are copied only when they have the right type and are otherwise left
      // out without an error, unlike the fields read through `text`.
      if (m.contains("avatar_url") && m["avatar_url"].is_string())
        member["avatar_url"] = m["avatar_url"];
      if (m.contains("admin") && m["admin"].is_boolean()) member["admin"] = m["admin"];
      // What the pages show of a member: names, the welcome, the crew room, the e-mail address.
      if (m.contains("profile") && m["profile"].is_object()) member["profile"] = m["profile"];
      st["members"][id] = member;
      if (m.contains("token")) {
        auto token = text(m, "token", "");
        if (token.empty()) return std::unexpected("the token of member " + id + " is empty");
        // The token's SHA-256 is the key and the token itself is not stored, so neither state.json
        // nor the state endpoint shows it.
        st["tokens"][support::sha256_hex(token)] = {{"member", id}, {"expires_at", nullptr}};
      }
    }
    for (const auto& a : document.value("airframes", Json::array())) {
      if (!a.is_object() || !a.contains("identity") || !a["identity"].is_object() ||
          !a.contains("owner"))
        return std::unexpected("an airframe needs an identity and an owner");
      auto owner = text(a, "owner", "");
      if (!st["members"].contains(owner)) return std::unexpected("unknown owner " + owner);
      // An airframe without an id gets a new number at each seeding, so the same document applied
      // twice adds it twice. Name the id in a seed that is meant to be applied again, as at each
      // start on a kept state folder.
      std::string id = a.contains("id") ? text(a, "id", "") : next_id("airframe");
      if (st["airframes"].contains(id)) continue;
      const auto& ident = a["identity"];
      if (!ident.contains("msn") || !ident["msn"].is_number_integer())
        return std::unexpected("the identity of airframe " + id + " needs an integer msn");
      // The same check as for faults set later through the control endpoint or set_pending_faults,
      // so stored work has one form whichever way it came in.
      if (a.contains("faults")) {
        if (auto problem = pending_faults_problem(a["faults"]))
          return std::unexpected("the faults of airframe " + id + ": " + *problem);
      }
      // Built field by field, so keys of the seed that are not listed here are dropped. The JSON
      // type keeps the order of insertion, which is why `cl650_version` is added after the
      // optional `isi_sn`.
      Json identity = {{"hs_uuid", text(ident, "hs_uuid", "")},
                       {"reg", text(ident, "reg", "")},
                       {"msn", ident["msn"]},
                       {"selcal", text(ident, "selcal", "")},
                       {"livery", text(ident, "livery", "")}};
      if (ident.contains("isi_sn") && ident["isi_sn"].is_string())
        identity["isi_sn"] = ident["isi_sn"];
      identity["cl650_version"] = text(ident, "cl650_version", "");
      Json members = Json::object();
      // The owner is entered first, and the loop passes over an entry for the same id: a seed that
      // lists the owner again as "pilot" does not take the ownership role away.
      members[owner] = "owner";
      for (const auto& m : a.value("members", Json::array())) {
        auto mid = text(m, "id", "");
        if (!st["members"].contains(mid)) return std::unexpected("unknown member " + mid);
        if (mid != owner) members[mid] = text(m, "role", "pilot");
      }
      Json af = {{"id", id},
                 {"identity", identity},
                 {"name", text(a, "name", "")},
                 {"description", text(a, "description", "")},
                 {"visibility", text(a, "visibility", "public")},
                 {"join_policy", text(a, "join_policy", "open")},
                 {"owner", owner},
                 {"members", members},
                 {"created_at", now_locked()},
                 {"updated_at", now_locked()},
                 {"condition", a.value("condition", Json::object())},
                 {"faults", a.value("faults", Json::object())},
                 {"lease", nullptr},
                 {"livery", nullptr},
                 {"live", nullptr},
                 {"cockpit", nullptr},
                 {"crew", Json::object()},
                 {"ledger",
                  {{"total_hours", 0.0}, {"cycles", 0}, {"events", 0}, {"pilots", Json::array()}}},
                 {"last_metadata", nullptr}};
      // A fleet with a past: the log's totals, the last landing and the unlisting, when seeded.
      if (a.contains("ledger") && a["ledger"].is_object())
        for (const auto& [key, value] : a["ledger"].items()) af["ledger"][key] = value;
      if (a.contains("last_landing") && a["last_landing"].is_object())
        af["last_landing"] = a["last_landing"];
      mark_seeded_totals(af);
      if (a.contains("unlisted_at") && a["unlisted_at"].is_string())
        af["unlisted_at"] = a["unlisted_at"];
      // Booking slots: {id, pilot (a member id), starts_at, ends_at (epoch seconds)}, kept with
      // those the pages book.
      af["slots"] = Json::array();
      // The seed's names change on the way in: `starts_at` becomes `starts_s` and `ends_at`
      // becomes `ends_s`, both in epoch seconds. The pilot is also entered as the one who booked.
      for (const auto& slot : a.value("schedule", Json::array())) {
        if (!slot.is_object() || !slot.contains("starts_at") || !slot.contains("ends_at") ||
            !slot["starts_at"].is_number_integer() || !slot["ends_at"].is_number_integer())
          return std::unexpected("a slot of airframe " + id + " needs starts_at and ends_at");
        const auto pilot = text(slot, "pilot", "");
        af["slots"].push_back({{"id", text(slot, "id", "")},
                               {"state", "planned"},
                               {"starts_s", slot["starts_at"]},
                               {"ends_s", slot["ends_at"]},
                               {"pilot", pilot},
                               {"booked_by", pilot},
                               {"extended_min", 0}});
      }
      // Stored only when complete, so a bad member or slot above leaves no half-built airframe
      // behind.
      st["airframes"][id] = af;
    }
    // Runs after the loop, when the airframes of this document are in `st`, and so does the step
    // after it, which gives the new ones their timelines.
    seed_airframe_pages_locked(document);
    ensure_timelines_locked();
    // Records of the administration lists (refusals, errors, failed deliveries), served as given.
    if (document.contains("admin_records") && document["admin_records"].is_object())
      st["admin_records"] = document["admin_records"];
    // Here the seed wins: a file seeded under a name in use replaces the entry, one uploaded
    // through the control endpoint included. Seeded entries hold their content under "json",
    // uploaded ones name a stored file under "file".
    if (document.contains("releases")) {
      // channel -> file name -> JSON document served as it stands
      for (const auto& [channel, files] : document["releases"].items()) {
        if (!files.is_object()) return std::unexpected("releases." + channel + " is not an object");
        for (const auto& [name, value] : files.items())
          st["releases"][channel][name] = {{"type", "application/json"}, {"json", value}};
      }
    }
    if (document.contains("notifications")) {
      // member id -> the feed's items, newest first, as the pages read them
      if (!document["notifications"].is_object())
        return std::unexpected("notifications is not an object");
      for (const auto& [member, items] : document["notifications"].items()) {
        if (!st["members"].contains(member)) return std::unexpected("unknown member " + member);
        if (!items.is_array()) return std::unexpected("notifications." + member + " is not a list");
        // A loaded state.json is taken over value by value without a check of types, so this key
        // may hold something other than an object.
        if (!st.contains("notifications") || !st["notifications"].is_object())
          st["notifications"] = Json::object();
        // A feed that exists is kept whole; the seed's items are not merged into it.
        if (!st["notifications"].contains(member)) st["notifications"][member] = items;
      }
    }
  } catch (const Refusal& r) {
    return std::unexpected(r.message);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("the seed cannot be read: ") + e.what());
  }
  save_locked();
  return {};
}

// Sleeps on the condition variable so that stop() can end it early. The predicate covers spurious
// wake-ups and a stop that came before the wait. The caller is not told which of the two ended it;
// one that must know reads `stopping` afterwards, as the drip in the hostile mode does.
void Platform::Impl::wait_delay(std::int64_t ms) {
  std::unique_lock lock(stop_mutex);
  stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

// The oldest injection that matches and is not used up decides. With skip 2 and times 1, the first
// two matching requests pass, the third gets the injection, and from the fourth on the entry is
// passed over and later ones get their chance.
std::optional<Injection> Platform::Impl::take_injection(const std::string& method,
                                                        const std::string& path) {
  std::lock_guard lock(inject_mutex);
  for (auto& armed : injections) {
    const auto& spec = armed.spec;
    if (!spec.method.empty() && spec.method != method) continue;
    if (!support::glob_match(spec.path, path)) continue;
    if (spec.times && armed.applied >= *spec.times) continue;
    // While an entry is still skipping it ends the search instead of handing the request on, so a
    // later injection for the same path does not see the requests let through here.
    if (armed.seen++ < spec.skip) return std::nullopt;
    ++armed.applied;
    // Returned by value: the list can be cleared or grow while the request is still waiting out
    // its delay.
    return spec;
  }
  return std::nullopt;
}

void Platform::Impl::record(const httplib::Request& req, const httplib::Response& res,
                            const std::string& target) {
  RecordedRequest r;
  r.method = req.method;
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  // Lower-case keys let a test look a header up in one spelling. A header sent more than once
  // keeps a single value, since each assignment replaces the one before.
  for (const auto& [k, v] : req.headers) r.headers[support::to_lower(k)] = v;
  // Keeps at most the first 1 MiB (1048576 bytes) of a body, so that large uploads do not pile up
  // in memory.
  r.body = req.body.size() > (1u << 20) ? req.body.substr(0, 1u << 20) : req.body;
  r.status = res.status;
  std::lock_guard lock(record_mutex);
  recorded.push_back(std::move(r));
}

bool Platform::Impl::answer_injection(const std::optional<Injection>& injected,
                                      httplib::Response& res) {
  if (!injected) return false;
  if (injected->delay_ms > 0) wait_delay(injected->delay_ms);
  // Status 0 asks for the endpoint's own answer. The delay is over by now, and `dispatch` applies
  // the shape once the handler has run.
  if (injected->status == 0) return false;
  res.status = injected->status;
  if (injected->body)
    res.set_content(*injected->body, injected->content_type);
  else
    send_error(res, injected->status, status_code_word(injected->status), "injected failure");
  apply_shape(res, *injected);
  return true;
}

// The steps run in a fixed order: preflight, control switch, route, parameters, injection, version
// check, handler, shape, hostile mode. Each early return skips what follows, but the two guards
// below still run.
void Platform::Impl::dispatch(const httplib::Request& req, httplib::Response& res) {
  // The target as sent keeps its percent escapes, which routing and injections compare against;
  // the decoded path is the fallback when the library gives no target.
  const std::string target = req.target.empty() ? req.path : req.target;
  const std::string raw_path = target.substr(0, target.find('?'));
  const auto segments = support::split_path(raw_path);
  const bool control_path = !segments.empty() && segments[0] == "__control";

  // Every request but the control ones is recorded with its answer's status, before the answer
  // leaves, so that a test that got its answer finds the request recorded.
  struct Recorder {
    Impl& p;
    const httplib::Request& req;
    const httplib::Response& res;
    const std::string& target;
    bool skip;
    // Locals are destroyed in reverse order, so this runs after `compress`. It covers the early
    // returns as well: preflights, unknown paths and injected failures are recorded with their
    // final status.
    ~Recorder() {
      if (!skip) p.record(req, res, target);
    }
  } recorder{*this, req, res, target, control_path};
  // Whatever the answer turned out to be, it leaves compressed as the client prefers.
  struct Compress {
    Impl& p;
    const httplib::Request& req;
    httplib::Response& res;
    // Has to come after the shape and the hostile mode have changed the answer. Both can replace
    // the body by a provider, and such an answer passes through untouched.
    ~Compress() { p.compress_answer(req, res); }
  } compress{*this, req, res};

  // CORS, for the page origins only.
  const auto origin = req.get_header_value("Origin");
  const bool cors = !origin.empty() && allowed_origin(origin);
  if (cors) {
    res.set_header("Access-Control-Allow-Origin", origin);
    // The allowed origin is echoed, so the answer differs by origin and a cache must know it.
    // compress_answer extends this value to "Origin, Accept-Encoding" when it handles the body.
    res.set_header("Vary", "Origin");
  }
  // Answered before routes are looked up, so a preflight succeeds for an unknown path too and does
  // not use up an injection.
  if (req.method == "OPTIONS") {
    const auto wanted_method = req.get_header_value("Access-Control-Request-Method");
    const auto wanted_headers = req.get_header_value("Access-Control-Request-Headers");
    if (!cors || wanted_method.empty() ||
        std::string_view(allowed_methods).find(wanted_method) == std::string_view::npos ||
        !requested_headers_allowed(wanted_headers)) {
      // An allowed origin has already been given its headers above; a refusal for the method or a
      // header must take them back.
      res.headers.erase("Access-Control-Allow-Origin");
      res.headers.erase("Vary");
      res.status = 403;
      res.set_content("this origin, method or header is not allowed\n", "text/plain");
      return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", std::string(allowed_methods));
    res.set_header("Access-Control-Allow-Headers", std::string(allowed_headers));
    // A browser may reuse the answer for 600 seconds, so a test that counts requests may see one
    // preflight for several calls.
    res.set_header("Access-Control-Max-Age", "600");
    return;
  }

  // Gives the same answer as an unknown path. The control routes are registered in either case,
  // and this check is what keeps them out of reach when the option is off.
  if (control_path && !options.control) {
    send_error(res, 404, "not_found", "no such endpoint");
    return;
  }

  // Find the route.
  const Route* found = nullptr;
  bool path_known = false;
  std::vector<std::string> raw_params;
  // Routes are tried in the order of registration, and the first that matches in path and method
  // wins. `routes` is filled by start() before the server listens and read here without a lock, so
  // it must not change while serving.
  for (const auto& route : routes) {
    if (!route_matches(route, segments, raw_params)) continue;
    // Remembers that the path exists under some method, which separates a 405 from a 404.
    path_known = true;
    if (route.method == req.method) {
      found = &route;
      break;
    }
  }
  if (!found) {
    if (path_known)
      send_error(res, 405, "method_not_allowed", req.method + " is not served here");
    else
      send_error(res, 404, "not_found", "no such endpoint");
    return;
  }
  std::vector<std::string> params;
  for (const auto& raw : raw_params) {
    // Decoding waits until the path has been split and matched, so an escaped slash ("%2F") stays
    // inside its parameter. A handler can therefore receive a "/" in a parameter and must check
    // for it where that matters.
    auto decoded = support::percent_decode(raw);
    if (!decoded) {
      send_error(res, 400, "invalid_request", "the path holds a malformed percent escape");
      return;
    }
    params.push_back(std::move(*decoded));
  }

  std::optional<Injection> injected;
  // Control requests are exempt; otherwise an injection on "*" would also catch the request meant
  // to remove it. Requests without a route have returned by now and do not count towards `skip` or
  // `times`.
  if (!control_path) injected = take_injection(req.method, raw_path);
  // An injected status ends the request here: the endpoint does not run, the version check is
  // skipped and the hostile mode does not touch the answer.
  if (answer_injection(injected, res)) return;

  Context ctx{req, res, std::move(params), {}};
  try {
    // A program older than the platform's minimum is refused on every call, the health check
    // included, with the versions it needs in the details.
    if (!control_path && (segments[0] == "healthz" || segments[0] == "api")) {
      const auto client = req.get_header_value("x-tdw-client");
      // The lock ends with this block, before the handler is called. Handlers lock `mutex`
      // themselves, and a std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mutex);
      const auto& platform = st["platform"];
      if (client.starts_with("companion/") && platform.contains("companion_min") &&
          platform["companion_min"].is_string()) {
        // "companion/" is 10 characters long, so "companion/1.4.0" leaves "1.4.0".
        auto have = support::parse_version(client.substr(10));
        auto need = support::parse_version(platform["companion_min"].get<std::string>());
        // A client version that cannot be parsed is refused like an old one, while a minimum that
        // cannot be parsed turns the check off.
        if (need && (!have || !support::version_at_least(*have, *need))) {
          Json clients = Json::object();
          for (const char* key : {"plugin_min", "latest_companion", "latest_plugin"})
            if (platform.contains(key))
              clients[key == std::string("plugin_min") ? "plugin" : key] = platform[key];
          throw Refusal{
              426, "client_outdated",
              "this companion is older than the platform accepts; install the newest release",
              Json{{"min", platform["companion_min"]}, {"clients", clients}}};
        }
      }
    }
    found->handler(*this, ctx);
  } catch (const Refusal& r) {
    // The catches turn what a handler throws into an error envelope. Its locks are released on the
    // way out, but changes it made to the state before throwing are not undone.
    send_error(res, r.status, r.code, r.message, r.details);
  } catch (const Json::exception& e) {
    // Reading a field as the wrong type throws from the JSON library, for example a text where a
    // number is expected. That is put down to the request, hence 400 and not 500.
    send_error(res, 400, "invalid_request", std::string("the request cannot be read: ") + e.what());
  } catch (const std::exception& e) {
    send_error(res, 500, "internal", std::string("the stand-in platform failed: ") + e.what());
  }
  // Reached with an injection only when its status is 0: the endpoint has run and its changes
  // stand, and only the delivery of its answer is altered, an error answer included.
  if (injected) apply_shape(res, *injected);
  if (!control_path && hostile) spoil_answer(req, res);
}

// ---- control endpoints
// ---------------------------------------------------------------------------

namespace {

// Unlike body_object it accepts any JSON value, because the inject endpoint also takes an array.
Json parse_body(const httplib::Request& req) {
  if (req.body.empty()) return Json::object();
  auto value = Json::parse(req.body, nullptr, false);
  if (value.is_discarded()) throw Refusal{400, "invalid_request", "the body is not JSON"};
  return value;
}

Json recorded_json(const RecordedRequest& r) {
  Json headers = Json::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  return {{"method", r.method}, {"target", r.target}, {"path", r.path},
          {"headers", headers}, {"body", r.body},     {"status", r.status}};
}

}  // namespace

// Fields left out keep the defaults of the struct, and a field of the wrong type comes back as an
// error, not as an exception. The range checks at the end apply to this JSON form;
// Platform::inject takes an Injection as it is.
std::expected<Injection, std::string> injection_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("an injection is a JSON object");
  Injection in;
  try {
    in.method = v.value("method", "");
    in.path = v.value("path", "");
    if (in.path.empty()) return std::unexpected("an injection needs a path");
    in.status = v.value("status", 0);
    // A text is sent as it stands, other JSON in compact form: {"body": {"a": 1}} answers with
    // {"a":1}. Without a body, or with null, the field stays unset and the error envelope is used.
    if (v.contains("body") && !v["body"].is_null())
      in.body = v["body"].is_string() ? v["body"].get<std::string>() : dump(v["body"]);
    in.content_type = v.value("content_type", in.content_type);
    in.delay_ms = v.value("delay_ms", std::int64_t{0});
    in.drop = v.value("drop", false);
    if (v.contains("length") && !v["length"].is_null()) in.length = v["length"].get<std::int64_t>();
    in.chunked = v.value("chunked", false);
    in.skip = v.value("skip", std::int64_t{0});
    if (v.contains("times") && !v["times"].is_null()) in.times = v["times"].get<std::int64_t>();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("the injection cannot be read: ") + e.what());
  }
  if (in.status != 0 && (in.status < 100 || in.status > 599))
    return std::unexpected("the status must be between 100 and 599");
  if (in.delay_ms < 0 || in.delay_ms > 600000)
    return std::unexpected("the delay must be 0 to 600000 ms");
  return in;
}

// These handlers take the lock they need themselves: `mutex` for the state and the clock,
// `inject_mutex` and `record_mutex` for the other two lists. Bodies are parsed before locking, so
// a bad one is refused without holding anything up.
void Platform::Impl::register_control_routes() {
  auto add = [this](std::string method, std::vector<std::string> pattern, auto handler) {
    pattern.insert(pattern.begin(), "__control");
    routes.push_back({std::move(method), std::move(pattern), handler});
  };
  add("GET", {"state"}, [](Impl& p, Context& c) {
    std::lock_guard lock(p.mutex);
    send_json(c.res, 200, p.st);
  });
  add("POST", {"seed"}, [](Impl& p, Context& c) {
    auto body = parse_body(c.req);
    std::lock_guard lock(p.mutex);
    auto seeded = p.seed_locked(body);
    if (!seeded) throw Refusal{400, "invalid_seed", seeded.error()};
    send_json(c.res, 200, Json{{"ok", true}});
  });
  add("POST", {"inject"}, [](Impl& p, Context& c) {
    auto body = parse_body(c.req);
    std::vector<Injection> list;
    // A single object is treated as a list of one. The whole list is parsed before any of it is
    // armed, so one bad entry leaves the injections as they were.
    for (const auto& item : body.is_array() ? body : Json::array({body})) {
      auto in = injection_from_json(item);
      if (!in) throw Refusal{400, "invalid_request", in.error()};
      list.push_back(std::move(*in));
    }
    std::lock_guard lock(p.inject_mutex);
    for (auto& in : list) p.injections.push_back({std::move(in)});
    send_json(c.res, 200, Json{{"ok", true}});
  });
  add("DELETE", {"inject"}, [](Impl& p, Context& c) {
    std::lock_guard lock(p.inject_mutex);
    p.injections.clear();
    send_json(c.res, 200, Json{{"ok", true}});
  });
  add("GET", {"requests"}, [](Impl& p, Context& c) {
    Json out = Json::array();
    std::lock_guard lock(p.record_mutex);
    for (const auto& r : p.recorded) out.push_back(recorded_json(r));
    send_json(c.res, 200, out);
  });
  add("DELETE", {"requests"}, [](Impl& p, Context& c) {
    std::lock_guard lock(p.record_mutex);
    p.recorded.clear();
    send_json(c.res, 200, Json{{"ok", true}});
  });
  add("GET", {"clock"}, [](Impl& p, Context& c) {
    std::lock_guard lock(p.mutex);
    send_json(c.res, 200, Json{{"now", p.now_locked()}, {"manual", p.manual_now.has_value()}});
  });
  add("POST", {"clock"}, [](Impl& p, Context& c) {
    auto body = parse_body(c.req);
    std::lock_guard lock(p.mutex);
    // `now` is applied before `advance`, so {"now": 1000, "advance": 60} gives 1060. A body with
    // neither changes nothing and reports the clock.
    if (body.contains("now")) p.manual_now = body["now"].get<std::int64_t>();
    if (body.contains("advance"))
      p.manual_now = p.now_locked() + body["advance"].get<std::int64_t>();
    send_json(c.res, 200, Json{{"now", p.now_locked()}, {"manual", p.manual_now.has_value()}});
  });
  add("POST", {"login"}, [](Impl& p, Context& c) {
    auto body = parse_body(c.req);
    auto member = body.value("member", std::string());
    auto challenge = body.value("code_challenge", std::string());
    std::lock_guard lock(p.mutex);
    if (!p.st["members"].contains(member)) throw Refusal{404, "not_found", "no such member"};
    // A SHA-256 is 32 bytes, 256 bits; at 6 bits a character, base64url without padding takes 43
    // characters.
    if (challenge.size() != 43) throw Refusal{400, "invalid_request", "the challenge is not S256"};
    auto code = support::random_hex(24);
    // The expiry is 600 seconds on the platform's clock, so advancing a manual clock moves a test
    // past it without waiting.
    p.st["codes"][code] = {
        {"member", member}, {"challenge", challenge}, {"expires_at", p.now_locked() + 600}};
    p.save_locked();
    send_json(c.res, 200, Json{{"code", code}});
  });
  add("POST", {"leases", "{}", "revoke"}, [](Impl& p, Context& c) {
    std::lock_guard lock(p.mutex);
    // Checked first because operator[] on a missing key would insert a null lease into the state.
    if (!p.st["leases"].contains(c.params[0])) throw Refusal{404, "not_found", "no such lease"};
    auto& lease = p.st["leases"][c.params[0]];
    p.refresh_lease(lease);
    // The state is read after refresh_lease. A lease that is no longer active keeps the state it
    // has, and the answer is ok all the same.
    if (lease["state"] == "active") p.end_lease(lease, "revoked");
    p.save_locked();
    send_json(c.res, 200, Json{{"ok", true}});
  });
  add("PUT", {"airframes", "{}", "faults"}, [](Impl& p, Context& c) {
    auto body = parse_body(c.req);
    if (auto problem = pending_faults_problem(body))
      throw Refusal{400, "invalid_request", *problem};
    std::lock_guard lock(p.mutex);
    // Replaces the pending work as a whole; keys of the former document are not carried over.
    p.airframe(c.params[0])["faults"] = body;
    p.save_locked();
    send_json(c.res, 200, Json{{"ok", true}});
  });
  add("PUT", {"releases", "{}", "{}"}, [](Impl& p, Context& c) {
    const auto& channel = c.params[0];
    const auto& name = c.params[1];
    // The name arrives decoded, so an escaped slash has become a real one by now.
    if (name.find('/') != std::string::npos || name.starts_with("."))
      throw Refusal{400, "invalid_request", "bad file name"};
    std::lock_guard lock(p.mutex);
    // The bytes go into a file with a generated name, so the channel and name given by the client
    // do not form a path on disk. The file is written before the entry that names it: if writing
    // fails, the former entry stays in place with its own file.
    auto file = "release-" + support::random_hex(12);
    auto written = support::write_file_atomic(p.object_path(file), c.req.body);
    if (!written) throw Refusal{500, "internal", written.error()};
    auto type = c.req.get_header_value("Content-Type");
    p.st["releases"][channel][name] = {{"type", type.empty() ? "application/octet-stream" : type},
                                       {"file", file},
                                       {"bytes", c.req.body.size()},
                                       {"sha256", support::sha256_hex(c.req.body)}};
    p.save_locked();
    send_json(c.res, 200,
              Json{{"url", p.base_url() + "/releases/" + support::url_component(channel) + "/" +
                               support::url_component(name)},
                   {"bytes", c.req.body.size()},
                   {"sha256", support::sha256_hex(c.req.body)}});
  });
}

// ---- Platform
// --------------------------------------------------------------------------------------

Platform::Platform(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Sets up memory only; folders, ports and threads come with start().
  impl_->manual_now = impl_->options.now;
  impl_->st = empty_state();
}

Platform::~Platform() {
  // Serving has to end first, so that no handler writes into the folder while it is removed. Only
  // a folder this object created goes; one given in the options stays. The error code keeps
  // remove_all from throwing out of the destructor.
  stop();
  if (impl_->own_dir && !impl_->dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->dir, ec);
  }
}

// Prepares folder, state and routes before binding, so the first request finds them complete, and
// reports success only when both servers run. After a stop() it can find `dir` already set and
// then goes on with the same folder.
std::expected<void, std::string> Platform::start() {
  auto& p = *impl_;
  if (p.started) return std::unexpected("the stand-in platform is already running");
  std::error_code ec;
  if (p.dir.empty()) {
    if (p.options.state_dir.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path(ec) / "stand-in-platform-XXXXXX").string();
      // mkdtemp fills in the X characters in the string's own buffer, so `pattern` holds the real
      // name afterwards.
      if (!::mkdtemp(pattern.data()))
        return std::unexpected("cannot create a temporary state folder");
      p.dir = pattern;
      p.own_dir = true;
    } else {
      p.dir = p.options.state_dir;
    }
  }
  std::filesystem::create_directories(p.dir / "objects", ec);
  if (ec)
    return std::unexpected("cannot create " + (p.dir / "objects").string() + ": " + ec.message());
  {
    std::lock_guard lock(p.mutex);
    if (std::filesystem::exists(p.dir / "state.json")) {
      auto text = support::read_file(p.dir / "state.json");
      if (!text) return std::unexpected(text.error());
      auto loaded = Json::parse(*text, nullptr, false);
      if (loaded.is_discarded() || !loaded.is_object())
        return std::unexpected((p.dir / "state.json").string() + " is not a state file");
      p.st = empty_state();
      // Each top-level key of the file replaces the empty table whole; keys this program does not
      // know are kept.
      for (const auto& [key, value] : loaded.items()) p.st[key] = value;
    }
    // The seed comes after the kept state, so members and airframes changed in an earlier run are
    // not set back by a seed that names the same ids.
    if (!p.options.seed.is_null()) {
      auto seeded = p.seed_locked(p.options.seed);
      if (!seeded) return std::unexpected(seeded.error());
    }
    p.ensure_timelines_locked();  // a state kept from before airframes had one
    p.save_locked();
  }

  // Emptied because a second start would otherwise register the routes twice.
  p.routes.clear();
  p.register_routes();
  p.register_control_routes();
  p.register_hostile_routes();
  p.register_store_control_routes();
  // One handler takes each method and path, and `dispatch` does the routing on the undecoded
  // target.
  auto handler = [&p](const httplib::Request& req, httplib::Response& res) {
    p.dispatch(req, res);
  };
  p.server.Get(".*", handler);
  p.server.Post(".*", handler);
  p.server.Put(".*", handler);
  p.server.Patch(".*", handler);
  p.server.Delete(".*", handler);
  p.server.Options(".*", handler);
  // An idle connection is let go after 2 seconds, so it does not hold a thread of the server for
  // longer.
  p.server.set_keep_alive_timeout(2);
  // Answers go out at once: a head and a body written apart would otherwise wait for the
  // client's delayed acknowledgement.
  p.server.set_tcp_nodelay(true);
  // 8 GiB. The shift is done in std::size_t because the number does not fit an int.
  p.server.set_payload_max_length(std::size_t{8} << 30);
  int port = p.options.port == 0
                 ? p.server.bind_to_any_port("127.0.0.1")
                 : (p.server.bind_to_port("127.0.0.1", p.options.port) ? p.options.port : -1);
  if (port <= 0)
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(p.options.port));
  // Binding and listening are separate steps so that the port is known, and URLs can be built from
  // it, before the first request is taken.
  p.bound_port = port;
  {
    std::lock_guard lock(p.stop_mutex);
    // Left set by an earlier stop(), it would make each delay return at once.
    p.stopping = false;
  }
  // Set when listening returns, so the wait below also ends if the server fails at once and does
  // not loop for good. Shared ownership lets the thread set it however long it runs.
  auto done = std::make_shared<std::atomic<bool>>(false);
  p.thread = std::thread([&p, done] {
    p.server.listen_after_bind();
    done->store(true);
  });
  // stop() only reaches a server that has entered its accept loop.
  while (!p.server.is_running() && !done->load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!p.server.is_running()) {
    // A thread that has finished still has to be joined: destroying a joinable std::thread ends
    // the program.
    p.thread.join();
    return std::unexpected("the server on 127.0.0.1:" + std::to_string(port) + " did not start");
  }
  if (auto store = p.start_store(); !store) {
    // `started` is still false here, so a later stop() would return without doing anything; the
    // first server has to be taken down on the spot.
    p.server.stop();
    p.thread.join();
    return store;
  }
  p.started = true;
  return {};
}

void Platform::stop() {
  auto& p = *impl_;
  // Makes a second call harmless, as when the destructor follows an explicit stop().
  if (!p.started) return;
  {
    // The flag is set under the mutex that waiters hold while they test it, so a waiter cannot
    // miss the wake-up between its test and its sleep.
    std::lock_guard lock(p.stop_mutex);
    p.stopping = true;
  }
  // Must come before the server is stopped and joined: joining waits for running handlers, and one
  // of them may be in a delay of up to ten minutes.
  p.stop_cv.notify_all();
  p.server.stop();
  if (p.thread.joinable()) p.thread.join();
  p.stop_store();
  p.started = false;
}

int Platform::port() const { return impl_->bound_port; }
std::string Platform::url() const { return impl_->base_url(); }
std::string Platform::store_url() const { return impl_->store_url(); }

std::int64_t Platform::now() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->now_locked();
}

void Platform::set_now(std::int64_t epoch_seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->manual_now = epoch_seconds;
}

void Platform::advance(std::int64_t seconds) {
  std::lock_guard lock(impl_->mutex);
  // Reads the clock in use and fixes the result. At a system time of 1000, advance(60) sets a
  // manual clock to 1060, which then stays there until it is moved again.
  impl_->manual_now = impl_->now_locked() + seconds;
}

std::expected<void, std::string> Platform::seed(const Json& document) {
  // To be called after start(), which sets the folder that the save at the end of seeding writes
  // to; the same goes for the other methods below that save.
  std::lock_guard lock(impl_->mutex);
  return impl_->seed_locked(document);
}

void Platform::inject(Injection injection) {
  std::lock_guard lock(impl_->inject_mutex);
  // Added at the end, so an earlier injection that matches the same requests and is not used up
  // goes first.
  impl_->injections.push_back({std::move(injection)});
}

void Platform::clear_injections() {
  std::lock_guard lock(impl_->inject_mutex);
  impl_->injections.clear();
}

std::vector<RecordedRequest> Platform::requests() const {
  std::lock_guard lock(impl_->record_mutex);
  // A copy taken under the lock, so the caller can walk through it while the server goes on
  // recording.
  return impl_->recorded;
}

void Platform::clear_requests() {
  std::lock_guard lock(impl_->record_mutex);
  impl_->recorded.clear();
}

Json Platform::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->st;
}

std::expected<std::string, std::string> Platform::issue_code(std::string_view member_id,
                                                             std::string_view challenge) {
  std::lock_guard lock(impl_->mutex);
  auto& p = *impl_;
  // Tested before the code is made, so a code in the state belongs to a member that existed when
  // it was issued.
  if (!p.st["members"].contains(std::string(member_id))) return std::unexpected("no such member");
  auto code = support::random_hex(24);
  p.st["codes"][code] = {
      {"member", member_id}, {"challenge", challenge}, {"expires_at", p.now_locked() + 600}};
  p.save_locked();
  return code;
}

std::expected<void, std::string> Platform::revoke_lease(std::string_view lease_id) {
  std::lock_guard lock(impl_->mutex);
  auto& p = *impl_;
  std::string id(lease_id);
  if (!p.st["leases"].contains(id)) return std::unexpected("no such lease");
  auto& lease = p.st["leases"][id];
  p.refresh_lease(lease);
  if (lease["state"] == "active") p.end_lease(lease, "revoked");
  p.save_locked();
  return {};
}

std::expected<void, std::string> Platform::set_pending_faults(std::string_view airframe_id,
                                                              const Json& pending) {
  std::lock_guard lock(impl_->mutex);
  auto& p = *impl_;
  std::string id(airframe_id);
  if (!p.st["airframes"].contains(id)) return std::unexpected("no such airframe");
  // Checked before the assignment, so a refused document leaves the former one in force.
  if (auto problem = pending_faults_problem(pending)) return std::unexpected(*problem);
  p.st["airframes"][id]["faults"] = pending;
  p.save_locked();
  return {};
}

// Checks only that the text is JSON; the content is checked when the seed is applied. A file
// holding just null counts as no seed, because start() skips a null one.
std::expected<Json, std::string> load_seed_file(const std::filesystem::path& path) {
  auto text = support::read_file(path);
  if (!text) return std::unexpected(text.error());
  auto value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(path.string() + " is not JSON");
  return value;
}

std::string s256_challenge(std::string_view verifier) {
  // Encodes the 32 raw bytes of the digest, which gives the 43 characters the login endpoint asks
  // for. Encoding its hex text instead would give 86 and match no client.
  return support::base64url(support::sha256_raw(verifier));
}

}  // namespace tdw::standin
