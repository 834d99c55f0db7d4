// Configuration files from anywhere (another pilot's package included): parsing never crashes,
// and a map whose keys are all valid writes out to text that parses back into the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tdw/conf.hpp"
#include "tdw/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = tdw::conf::parse_bytes(bytes);
  if (!map) {
    (void)map.error().message();
  } else {
    bool keys_valid = true;
    for (const auto& [key, value] : *map) {
      auto k = tdw::conf::validate_key(key);
      if (!k || *k != key) keys_valid = false;
      (void)tdw::conf::get_f64(*map, key);
      (void)tdw::conf::get_bool(*map, key);
    }
    for (bool header : {false, true}) {
      const std::string text = tdw::conf::write(*map, header);
      auto back = tdw::conf::parse(text);
      if (keys_valid && (!back || *back != *map)) std::abort();
      if (keys_valid && tdw::conf::write(*back, header) != text) std::abort();
    }
  }
  (void)tdw::conf::leading_f64(bytes);
  if (tdw::utf8::is_valid(bytes)) {
    auto round = tdw::conf::unescape_value(tdw::conf::escape_value(bytes));
    if (!round || *round != bytes) std::abort();
  }
  return 0;
}
