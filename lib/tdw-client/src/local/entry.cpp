#include "tdw/local/entry.hpp"

namespace tdw::local {

std::string serialize_entry(const Entry& entry) { return json::write_pretty(entry); }

json::Result<Entry> deserialize_entry(std::string_view text) { return json::read<Entry>(text); }

}  // namespace tdw::local
