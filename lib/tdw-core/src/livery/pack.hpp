#pragma once

// Livery packing with an explicit number of deflating threads (the public call uses one per
// core) and budget of bytes in flight (read, deflated and not yet written); the archive is the
// same whatever the count and the budget. `peak_in_flight`, when given, receives the most bytes
// that were in flight at once.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tdw/livery/livery.hpp"

namespace tdw::livery::detail {

inline constexpr std::uint64_t in_flight_budget = std::uint64_t{128} << 20;
// Files are deflated in blocks of this many bytes; a larger file is several blocks.
inline constexpr std::size_t block_size = std::size_t{128} << 10;

// How the archive is written: by hand, unless it needs ZIP64 records (more than 65534 entries),
// which libzip writes; tests ask for libzip to compare the two.
enum class Writer { automatic, libzip };

// `sha256`, when given, receives the SHA-256 of the archive file on success.
[[nodiscard]] LiveryResult<LiveryCounts> pack_livery_with(
    const std::filesystem::path& aircraft_folder, std::string_view name,
    const std::filesystem::path& archive, unsigned threads, std::uint64_t budget = in_flight_budget,
    std::uint64_t* peak_in_flight = nullptr, std::string* sha256 = nullptr,
    Writer writer = Writer::automatic);

}  // namespace tdw::livery::detail
