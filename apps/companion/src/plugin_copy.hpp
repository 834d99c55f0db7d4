// Copying the stored plug-in into X-Plane: the check that the stored build carries the binary of
// this platform, the X-Plane roots it goes to, the replacement of each root's plug-in folder and
// the folder copy. Only regular files and folders are copied; a link, FIFO or device in the source
// is skipped, never followed or read. The old plug-in folder is removed without following links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::commands {

struct InstallPluginOutcome {
  std::vector<std::string> installed;  // the X-Plane roots written to, in order
  std::uint64_t files = 0;             // files copied into all of them together
};

// "Windows", "macOS" or "Linux" for win_x64, mac_x64, lin_x64.
[[nodiscard]] std::string_view platform_name(std::string_view folder);

// Replaces Resources/plugins/Tandemwing of every X-Plane root with a copy of `tree`. The caller
// holds the store's lock and has made sure that X-Plane is closed.
[[nodiscard]] Result<InstallPluginOutcome> copy_plugin_into_xplane(
    const std::filesystem::path& tree, const std::optional<std::filesystem::path>& airframes,
    const std::vector<std::filesystem::path>& installations, std::string_view platform);

// Copies the regular files and folders below `from` into `to` (created with its parents); answers
// the number of files copied or the first error.
[[nodiscard]] Result<std::uint64_t> copy_dir(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

}  // namespace tdw::commands
