// SHA-256 digests in lower-case hexadecimal, streaming or in one call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tdw/error.hpp"

namespace tdw::sha256 {

using Digest = std::array<std::uint8_t, 32>;

// Streaming hasher:
//   tdw::sha256::Hasher h;
//   h.update(chunk1); h.update(chunk2);
//   std::string hex = h.finish_hex();
// After finish() or finish_hex() the hasher starts over, as if newly made.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  void update(const void* data, std::size_t size);

  [[nodiscard]] Digest finish();
  [[nodiscard]] std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal of any bytes ("00ff...").
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// The digest of `bytes` in lower-case hexadecimal (64 characters).
[[nodiscard]] std::string hex(std::string_view bytes);

// The digest of a file's content, read in chunks; "cannot read {path}: {os error}" on failure.
[[nodiscard]] Result<std::string> hex_of_file(const std::filesystem::path& path);

}  // namespace tdw::sha256
