#pragma once

// Livery packing with an explicit number of deflating threads (the public call uses one per
// core); the archive is the same whatever the count.

#include "tdw/livery/livery.hpp"

namespace tdw::livery::detail {

[[nodiscard]] LiveryResult<LiveryCounts> pack_livery_with(
    const std::filesystem::path& aircraft_folder, std::string_view name,
    const std::filesystem::path& archive, unsigned threads);

}  // namespace tdw::livery::detail
