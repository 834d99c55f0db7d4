/*
 * Turns outbox entries into JSON text and back, and vets the recorder file names they carry.
 */
#include "tdw/local/entry.hpp"

#include "tdw/flow/session.hpp"
#include "tdw/util.hpp"

namespace tdw::local {

std::string serialize_entry(const Entry& entry) { return json::write_pretty(entry); }

json::Result<Entry> deserialize_entry(std::string_view text) { return json::read<Entry>(text); }

// Stops at the first name that is not a single path component; no recorder files is fine.
Result<void> check_file_names(const Entry& entry) {
  for (const auto& file : entry.fdr) {
    if (!flow::is_safe_component(file.name)) {
      return fail("the recorder file " + util::quoted(file.name) +
                  " is not a plain file name of the return's folder");
    }
  }
  return {};
}

}  // namespace tdw::local
