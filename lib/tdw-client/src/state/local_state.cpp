/*
 * Turns the local state into pretty-printed JSON and reads it back, passing parse errors on.
 */
#include "tdw/state/local_state.hpp"

namespace tdw::state {

std::string serialize_local_state(const LocalState& state) { return json::write_pretty(state); }

json::Result<LocalState> deserialize_local_state(std::string_view bytes) {
  return json::read<LocalState>(bytes);
}

}  // namespace tdw::state
