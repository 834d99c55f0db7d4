#pragma once

// Depth-first walk of a folder in directory order without following symbolic links.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tdw/error.hpp"

namespace tdw::walk {

enum class Kind { File, Folder, Other };

// Calls `visit` for every entry below `root` (not the root itself) with its path relative to
// the root and its kind (a symbolic link is Other); a folder is visited, then entered. A folder
// that cannot be read ends the walk with "cannot read {folder}: {os error}"; so does a visit
// that fails.
[[nodiscard]] Result<void> walk(
    const std::filesystem::path& root,
    const std::function<Result<void>(const std::filesystem::path& relative, Kind kind)>& visit);

// The same walk, giving each entry's size too (as lstat(2) reports it, read while listing its
// folder), so that a caller needs no look of its own at each file.
[[nodiscard]] Result<void> walk_sized(
    const std::filesystem::path& root,
    const std::function<Result<void>(const std::filesystem::path& relative, Kind kind,
                                     std::uint64_t size)>& visit);

// The same sized walk of a folder already open as `folder` (left open), whose path `root` only
// names it in messages.
[[nodiscard]] Result<void> walk_sized_at(
    int folder, const std::filesystem::path& root,
    const std::function<Result<void>(const std::filesystem::path& relative, Kind kind,
                                     std::uint64_t size)>& visit);

}  // namespace tdw::walk
