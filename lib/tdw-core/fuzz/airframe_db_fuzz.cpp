// Airframe databases from anywhere: reading never crashes; every block that reads writes back
// into a database that reads again, and its JSON form reads back into the same block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tdw/conf.hpp"
#include "tdw/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = tdw::conf::parse_bytes(bytes);
  if (!map) return 0;
  auto reg = tdw::registry::read_blocks(*map);
  if (!reg) {
    (void)tdw::registry::fmt_read_error(reg.error());
    return 0;
  }
  tdw::conf::ConfMap out;
  std::uint32_t n = 0;
  for (const auto& block : reg->blocks) {
    auto json = tdw::registry::deserialize_registry_block(tdw::registry::serialize_registry_block(block));
    if (!json || *json != block) std::abort();
    if (!tdw::registry::validate_block(block)) continue;
    if (!tdw::registry::write_block(out, n, block)) std::abort();
    if (tdw::registry::find_index(out, block.uuid) != n) std::abort();
    ++n;
  }
  auto back = tdw::registry::parse_airframe_db(tdw::conf::write(out, true));
  if (!back || back->blocks.size() != n) std::abort();
  return 0;
}
