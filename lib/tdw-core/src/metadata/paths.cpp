/*
 * Checks for 24 lowercase hex digits and maps a state name to a relative file path.
 */
#include "tdw/metadata.hpp"

namespace tdw::metadata {

bool is_uuid(std::string_view text) noexcept {
  if (text.size() != 24) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::filesystem::path state_file(std::string_view state_name) {
  // The latest state lies outside the states folder.
  if (state_name == registry::latest_state_name) return "state.bin";
  return std::filesystem::path("states") / std::filesystem::path(std::string(state_name)) / "state.bin";
}

}  // namespace tdw::metadata
