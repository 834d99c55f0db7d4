#pragma once

// Livery archives: a livery folder packed into a ZIP file for sharing, and such a file unpacked
// into the `liveries` folder of another PC through a staging folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tdw::livery {

inline constexpr std::size_t max_name_bytes = 80;
inline constexpr std::uint64_t max_files = 100000;
inline constexpr std::uint64_t max_total_bytes = 629145600;
inline constexpr std::uint64_t max_entry_bytes = 268435456;

struct LiveryError {
  enum class Kind { NoFolder, BadName, Invalid, TooLarge, AlreadyInstalled, HashMismatch, Zip, Io };
  Kind kind = Kind::Io;
  std::string subject;  // NoFolder, AlreadyInstalled: the path; BadName: the name; Invalid:
                        // subject; HashMismatch: the digest found; Zip, Io: the text
  std::string reason;       // Invalid: the reason; HashMismatch: the digest announced
  std::uint64_t bytes = 0;  // TooLarge
  std::uint64_t limit = 0;  // TooLarge

  [[nodiscard]] std::string message() const;
  friend bool operator==(const LiveryError&, const LiveryError&) = default;
};

[[nodiscard]] std::string fmt_livery_error(const LiveryError& error);

template <class T>
using LiveryResult = std::expected<T, LiveryError>;

struct LiveryCounts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const LiveryCounts&, const LiveryCounts&) = default;
};

struct PackedLivery {
  std::string sha256;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t zip_bytes = 0;
};

// True when one file or folder name is usable on every common system.
[[nodiscard]] bool is_portable_name(std::string_view name);

// Packs <aircraft>/liveries/<name> into the (new, empty) file at `archive`.
[[nodiscard]] LiveryResult<LiveryCounts> pack_livery(const std::filesystem::path& aircraft_folder,
                                                     std::string_view name,
                                                     const std::filesystem::path& archive);

// Creates or truncates `archive`, packs into it and gives its hash and size.
[[nodiscard]] LiveryResult<PackedLivery> pack_livery_file(
    const std::filesystem::path& archive, const std::filesystem::path& aircraft_folder,
    std::string_view name);

// Installs the archive open for reading on `fd` (closed when the call returns) as
// <aircraft>/liveries/<name>.
[[nodiscard]] LiveryResult<LiveryCounts> unpack_livery(int fd,
                                                       const std::filesystem::path& aircraft_folder,
                                                       std::string_view name);

[[nodiscard]] LiveryResult<LiveryCounts> unpack_livery_file(
    const std::filesystem::path& archive, const std::filesystem::path& aircraft_folder,
    std::string_view name);

// SHA-256 of a file's content, lower-case hexadecimal; the operating system's text on failure.
[[nodiscard]] std::expected<std::string, std::string> hash_livery(
    const std::filesystem::path& path);

}  // namespace tdw::livery
