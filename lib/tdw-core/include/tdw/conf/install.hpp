// Finding the pilot's X-Plane 12 without being told: the installations named by X-Plane's own
// list in the home folder, the CL650 airframes folder and the CL650 aircraft folder.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::conf {

// <HOME>/.x-plane/x-plane_install_12.txt, or none without HOME.
[[nodiscard]] std::optional<std::filesystem::path> install_list_path();
// The existing folders named by the list, in file order; a missing list gives none of them.
[[nodiscard]] Result<std::vector<std::filesystem::path>> read_install_list(
    const std::filesystem::path& path);
// <xplane>/Output/CL650/airframes
[[nodiscard]] std::filesystem::path airframes_folder_in(const std::filesystem::path& xplane);
// The airframes folder (holding airframe.db) of the first listed installation that has one.
[[nodiscard]] Result<std::optional<std::filesystem::path>> find_airframes_folders();
// The folder holding CL650.acf under <installation>/Aircraft (at most 4 levels down) of the
// first installation that has one.
[[nodiscard]] std::optional<std::filesystem::path> find_aircraft_folder(
    const std::vector<std::filesystem::path>& installations);

}  // namespace tdw::conf
