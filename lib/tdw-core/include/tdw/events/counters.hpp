// Three running counters of an airframe, read out of the free-form `counters` value of a stored
// version so that a return can warn about a counter that went back. Never written.
#pragma once

#include <optional>

#include "tdw/json.hpp"

namespace tdw::events {

struct Counters {
  std::optional<double> apu_hobbs_s;
  std::optional<double> isi_run_time_s;
  std::optional<double> abus_uptime_s;

  friend bool operator==(const Counters&, const Counters&) = default;
};

constexpr auto json_record(json::tag_t<Counters>) {
  using json::field;
  using C = Counters;
  return json::record<C>("Counters", field("apu_hobbs_s", &C::apu_hobbs_s).defaulted(),
                         field("isi_run_time_s", &C::isi_run_time_s).defaulted(),
                         field("abus_uptime_s", &C::abus_uptime_s).defaulted());
}

}  // namespace tdw::events

namespace tdw::watcher {

// The counters of a JSON value: an object (other members skipped) or an array of up to three
// values in field order; null gives none, a number its value, anything else fails.
[[nodiscard]] json::Result<events::Counters> counters_from_map(const json::Value& value);

}  // namespace tdw::watcher
