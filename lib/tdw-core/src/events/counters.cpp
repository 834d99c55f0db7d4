/*
 * Converts a parsed JSON value into counters, returning the conversion's result unchanged.
 */
#include "tdw/events/counters.hpp"

namespace tdw::watcher {

json::Result<events::Counters> counters_from_map(const json::Value& value) {
  return json::from_value<events::Counters>(value);
}

}  // namespace tdw::watcher
