/*
 * Converts spool events from JSON text and back, writing them in compact form.
 */
#include "tdw/events/spool_event.hpp"

namespace tdw::events {

json::Result<SpoolEvent> deserialize_spool_event(std::string_view line) {
  return json::read<SpoolEvent>(line);
}

std::string serialize_spool_event(const SpoolEvent& event) { return json::write_compact(event); }

}  // namespace tdw::events
