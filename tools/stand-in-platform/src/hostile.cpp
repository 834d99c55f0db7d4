// The hostile mode: every answer of the platform's endpoints is spoiled, in turn, in one of the
// ways a broken or malicious server (or the network between) spoils answers. The endpoint still
// runs first, so what it changes is changed: a commit whose answer never arrives is committed.
//
//   0  every field of the answer (and of each object one level down) holds a value of another type
//   1  the first field of each of those objects is missing
//   2  the answer grows to over 20 MiB (the fields kept, one more holding the padding)
//   3  the answer drips, one byte every `drip_ms` (a second unless set)
//   4  the connection drops after the answer's head
//   5  a redirect to a foreign host
#include "impl.hpp"

namespace tdw::standin {
namespace {

constexpr std::size_t kHugeBytes = (std::size_t{20} << 20) + 1;

Json other_type(const Json& v) {
  if (v.is_string()) return 40527;
  if (v.is_number()) return "40527";
  if (v.is_boolean()) return "true";
  if (v.is_object()) return Json::array({1, 2});
  if (v.is_array()) return Json::object({{"0", "x"}});
  return Json::object();
}

// Applies `change` to the top-level object and to every object value one level down (the
// records inside a page or an envelope).
template <class F>
void each_object(Json& top, F change) {
  auto visit_children = [&](Json& holder) {
    for (auto& child : holder) {
      if (child.is_object()) change(child);
      if (child.is_array())
        for (auto& item : child)
          if (item.is_object()) change(item);
    }
  };
  if (top.is_array()) {
    for (auto& item : top)
      if (item.is_object()) change(item);
    return;
  }
  if (!top.is_object()) return;
  visit_children(top);
  change(top);
}

}  // namespace

const char* hostile_shape_name(std::uint64_t turn) {
  static constexpr const char* names[] = {"wrong type", "missing field", "huge body",
                                          "drip",       "dropped",       "foreign redirect"};
  return names[turn % hostile_shapes];
}

void Platform::Impl::spoil_answer(const httplib::Request& req, httplib::Response& res) {
  const std::uint64_t turn = hostile_turn.fetch_add(1) % hostile_shapes;
  res.set_header("x-standin-hostile", hostile_shape_name(turn));
  auto parsed = Json::parse(res.body, nullptr, false);
  switch (turn) {
    case 0:
    case 1: {
      if (parsed.is_discarded()) parsed = Json::object({{"value", res.body}});
      each_object(parsed, [turn](Json& object) {
        if (object.empty()) return;
        if (turn == 1) {
          object.erase(object.begin());
          return;
        }
        for (auto& [key, value] : object.items()) value = other_type(value);
      });
      res.set_content(parsed.dump(), "application/json");
      break;
    }
    case 2: {
      if (parsed.is_discarded() || !parsed.is_object()) parsed = Json::object({{"value", parsed}});
      parsed["padding"] = std::string(kHugeBytes, 'x');
      res.set_content(parsed.dump(), "application/json");
      break;
    }
    case 3: {
      auto body = std::make_shared<std::string>(res.body.empty() ? std::string("{}") : res.body);
      res.body.clear();
      const std::int64_t every = hostile_drip_ms.load();
      res.set_content_provider(
          body->size(), "application/json",
          [this, body, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            wait_delay(every);
            {
              std::lock_guard lock(stop_mutex);
              if (stopping) return false;
            }
            return sink.write(body->data() + offset, 1);
          });
      break;
    }
    case 4: {
      Injection drop;
      drop.drop = true;
      apply_shape(res, drop);
      break;
    }
    default: {
      res.status = 307;
      res.body.clear();
      res.set_header("Location", "http://foreign.invalid" + req.target);
      break;
    }
  }
}

void Platform::Impl::register_hostile_routes() {
  // POST /__control/hostile {"on": bool, "drip_ms"?: number, "turn"?: number}
  routes.push_back({"POST", {"__control", "hostile"}, [](Impl& p, Context& c) {
                      auto body = body_object(c);
                      if (!body.contains("on") || !body["on"].is_boolean())
                        throw Refusal{400, "invalid_request", "\"on\" must be true or false"};
                      if (body.contains("drip_ms")) {
                        if (!body["drip_ms"].is_number_integer() ||
                            body["drip_ms"].get<std::int64_t>() < 0)
                          throw Refusal{400, "invalid_request", "\"drip_ms\" must be a count"};
                        p.hostile_drip_ms = body["drip_ms"].get<std::int64_t>();
                      }
                      if (body.contains("turn")) {
                        if (!body["turn"].is_number_unsigned())
                          throw Refusal{400, "invalid_request", "\"turn\" must be a count"};
                        p.hostile_turn = body["turn"].get<std::uint64_t>();
                      }
                      p.hostile = body["on"].get<bool>();
                      send_json(c.res, 200, Json{{"on", p.hostile.load()}});
                    }});
}

void Platform::set_hostile(bool on, std::int64_t drip_ms, std::optional<std::uint64_t> turn) {
  impl_->hostile_drip_ms = drip_ms;
  if (turn) impl_->hostile_turn = *turn;
  impl_->hostile = on;
}

}  // namespace tdw::standin
