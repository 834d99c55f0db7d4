// Package verification over arbitrary bytes: it must refuse or accept without crashing, and what
// it accepts must only name files inside the airframe's folder. The central directory reader of
// the extraction must give only entries whose names and data lie inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "package/zip_io.hpp"
#include "tdw/package/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto verified = tdw::package::verify_package(bytes, tdw::package::package_limit);
  if (verified) {
    const std::string prefix = "airframe/" + verified->block.uuid + "/";
    for (const auto& file : verified->manifest.files) {
      if (!tdw::package::validate_path(file.path, prefix)) std::abort();
    }
    if (verified->bytes != size) std::abort();
  }
  if (auto entries = tdw::zipio::stored_entries(bytes)) {
    for (const auto& e : *entries) {
      const auto* name = reinterpret_cast<const std::uint8_t*>(e.name.data());
      if (name < data || name + e.name.size() > data + size) std::abort();
      if (e.data_at > size || size - e.data_at < e.size) std::abort();
    }
  }
  return 0;
}
