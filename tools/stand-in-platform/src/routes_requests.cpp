// The requests to join an airframe and its bans, as its managers read them on the member list
// (`?status=pending`, `?status=banned`). The platform's own member list answers only the members;
// the requests are the ones pilots sent (POST join-requests) or the seed gave an airframe's pages.
#include "impl.hpp"
#include "support.hpp"

namespace tdw::standin {

namespace {

std::string role_in(const Json& af, const std::string& member) {
  return af["members"].contains(member) ? af["members"][member].get<std::string>() : std::string();
}

bool hidden_from(const Json& af, const std::string& member) {
  const bool unlisted = af.contains("pages") && af["pages"].is_object() &&
                        af["pages"].contains("unlisted_at") &&
                        !af["pages"]["unlisted_at"].is_null();
  return (af["visibility"] == "hidden" || unlisted) && role_in(af, member).empty();
}

Json request_entry(const Platform::Impl& p, const Json& request, const std::string& fallback_at) {
  const auto id = request["id"].get<std::string>();
  auto u = p.user_ref(id);
  Json out = {{"id", id},
              {"handle", u["handle"]},
              {"display_name", u["display_name"]},
              {"name", u["name"]},
              {"role", "pilot"},
              {"since", request.contains("at") && request["at"].is_string()
                            ? request["at"].get<std::string>()
                            : fallback_at}};
  if (u.contains("avatar_url")) out["avatar_url"] = u["avatar_url"];
  if (request.contains("message") && request["message"].is_string() &&
      !request["message"].get<std::string>().empty())
    out["message"] = request["message"];
  return out;
}

}  // namespace

void Platform::Impl::register_request_routes() {
  const std::vector<std::string> pattern = {"api", "v1", "airframes", "{}", "members"};
  for (auto& route : routes) {
    if (route.method != "GET" || route.pattern != pattern) continue;
    route.handler = [members = route.handler](Impl& p, Context& c) {
      const auto status = c.req.get_param_value("status");
      if (status != "pending" && status != "banned") {
        members(p, c);
        return;
      }
      std::lock_guard lock(p.mutex);
      p.authenticate(c);
      auto& af = p.airframe(c.params[0]);
      // A hidden airframe is unknown to those outside it; the lists are for its managers alone.
      if (hidden_from(af, c.member)) throw Refusal{404, "not_found", "no such airframe"};
      // Others learn of no request: their list is empty, as the platform's own member list has it.
      const auto role = role_in(af, c.member);
      Json items = Json::array();
      if (role != "owner" && role != "captain") {
        send_json(c.res, 200, Json{{"items", items}});
        return;
      }
      const auto fallback = support::rfc3339(af["created_at"].get<std::int64_t>());
      if (af.contains("pages") && af["pages"].is_object() && af["pages"].contains(status) &&
          af["pages"][status].is_array())
        for (const auto& request : af["pages"][status])
          if (request.is_object() && request.contains("id") && request["id"].is_string())
            items.push_back(request_entry(p, request, fallback));
      send_json(c.res, 200, Json{{"items", items}});
    };
    return;
  }
}

}  // namespace tdw::standin
