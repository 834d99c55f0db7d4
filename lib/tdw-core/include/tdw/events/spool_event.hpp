// One event of the simulator plug-in's spool: one JSON object per line of its `jsonl` files. Kept
// events travel with a pending return and in the version commit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tdw/json.hpp"

namespace tdw::events {

struct SpoolEvent {
  std::int64_t t = 0;  // epoch seconds (UTC)
  double sim_t = 0;    // the simulator's time stamp
  std::string type;    // "sample" marks a track sample
  json::Value data;    // any JSON value; null when missing

  friend bool operator==(const SpoolEvent&, const SpoolEvent&) = default;
};

constexpr auto json_record(json::tag_t<SpoolEvent>) {
  using json::field;
  return json::record<SpoolEvent>(
      "SpoolEvent", field("t", &SpoolEvent::t), field("sim_t", &SpoolEvent::sim_t),
      field("type", &SpoolEvent::type), field("data", &SpoolEvent::data).defaulted());
}

// Reads one spool line (white space may surround the object).
[[nodiscard]] json::Result<SpoolEvent> deserialize_spool_event(std::string_view line);

// The compact text of one event (`t`, `sim_t`, `type`, `data`).
[[nodiscard]] std::string serialize_spool_event(const SpoolEvent& event);

}  // namespace tdw::events
