// The platform's pointer to the newest simulator plug-in of a channel
// (`/releases/{channel}/plugin.json`): its version and, per platform, where its zip lies. Read
// only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/json.hpp"

namespace tdw::app {

struct PluginFile {
  std::string url;
  std::string sha256;  // hexadecimal, as announced
  std::uint64_t size = 0;

  friend bool operator==(const PluginFile&, const PluginFile&) = default;
};

struct PluginPointer {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, PluginFile> platforms;  // e.g. "linux-x86_64"

  friend bool operator==(const PluginPointer&, const PluginPointer&) = default;
};

constexpr auto json_record(json::tag_t<PluginFile>) {
  using json::field;
  using F = PluginFile;
  return json::record<F>("PluginFile", field("url", &F::url), field("sha256", &F::sha256),
                         field("size", &F::size));
}

constexpr auto json_record(json::tag_t<PluginPointer>) {
  using json::field;
  using P = PluginPointer;
  return json::record<P>("PluginPointer", field("version", &P::version),
                         field("notes", &P::notes).defaulted(), field("platforms", &P::platforms));
}

// Reads the body of the pointer; only white space may follow the record.
[[nodiscard]] json::Result<PluginPointer> deserialize_plugin_pointer(std::string_view text);

}  // namespace tdw::app
