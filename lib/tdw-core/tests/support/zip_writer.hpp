#pragma once

// A raw ZIP writer for tests: it writes archives that a careful writer never would (traversal
// names, duplicate names, sizes that lie, wrong CRCs), so that readers can be tested against them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tdw::testing {

struct RawEntry {
  RawEntry(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}

  std::string name;  // stored bytes, as they are
  std::string data;  // uncompressed content
  bool deflate = false;
  std::optional<std::uint32_t> declared_size;  // uncompressed size written instead of the real one
  std::optional<std::uint32_t> crc;            // CRC-32 written instead of the real one
  bool utf8_flag = false;
};

// The whole archive: local headers and data, central directory, end record.
[[nodiscard]] std::vector<std::uint8_t> raw_zip(const std::vector<RawEntry>& entries);

}  // namespace tdw::testing
