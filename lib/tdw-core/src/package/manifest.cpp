/*
 * Turns a package manifest into pretty-printed JSON and reads it back from JSON text.
 */
#include "tdw/package/manifest.hpp"

namespace tdw::package {

std::string serialize_manifest(const Manifest& manifest) { return json::write_pretty(manifest); }

json::Result<Manifest> deserialize_manifest(std::string_view bytes) {
  return json::read<Manifest>(bytes);
}

}  // namespace tdw::package
