// Package verification over arbitrary bytes: it must refuse or accept without crashing, and what
// it accepts must only name files inside the airframe's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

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
  return 0;
}
