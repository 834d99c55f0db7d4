// One spool line over arbitrary bytes: read as an event (a JSON object only), checked against the
// rules; an event that passes must come back the same after writing and reading it again, and still
// pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "simwatch/text.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/simwatch/spool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto trimmed = tdw::simwatch::text::trim_unicode(line);
  if (trimmed.size() > line.size()) std::abort();

  auto event = tdw::simwatch::events::parse_spool_line(line);
  if (event && trimmed.front() != '{') std::abort();  // only an object is an event
  if (!event) return 0;
  auto broken = tdw::simwatch::events::validate_event(*event);
  if (broken) return 0;
  const std::string written = tdw::events::serialize_spool_event(*event);
  auto again = tdw::simwatch::events::parse_spool_line(written);
  if (!again) std::abort();
  if (!(again->t == event->t && again->type == event->type && again->data == event->data &&
        (again->sim_t == event->sim_t))) {
    std::abort();
  }
  if (tdw::simwatch::events::validate_event(*again)) std::abort();
  return 0;
}
