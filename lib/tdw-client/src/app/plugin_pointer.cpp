/*
 * Reads a plugin pointer from JSON text with the shared reader.
 */
#include "tdw/app/plugin_pointer.hpp"

namespace tdw::app {

json::Result<PluginPointer> deserialize_plugin_pointer(std::string_view text) {
  return json::read<PluginPointer>(text);
}

}  // namespace tdw::app
