/*
 * Assembles JSON text by joining pieces that are already serialised instead of building one value
 * tree. The outbox view has the same row builder fill both of its arrays and gives up at the first
 * folder whose path is not valid UTF-8. The status answer extends each serialised row with two
 * counts.
 */
#include "forms.hpp"

#include "tdw/utf8.hpp"

namespace tdw::forms {
namespace {

// The compact form of `record` with `head` put before its first key: `{head,rest…}`.
std::string with_head(std::string head, const std::string& record) {
  // Two characters are the empty object `{}`; going on would leave a comma before the closing
  // brace, which is not JSON.
  if (record.size() <= 2) return "{" + head + "}";
  head.insert(0, "{");
  head += ",";
  // Copying from index 1 skips the record's own opening brace: head `"path":"/a"` and record
  // `{"k":1}` become `{"path":"/a","k":1}`.
  head.append(record, 1);
  return head;
}

Result<void> rows(std::string& out, const local::Listing& listing) {
  out += '[';
  bool first = true;
  for (const auto& [folder, entry] : listing) {
    auto path = path_text(folder);
    if (!path) return std::unexpected(path.error());
    if (!first) out += ',';
    first = false;
    out += with_head("\"path\":" + json::write_compact(*path), json::write_compact(entry));
  }
  out += ']';
  return {};
}

}  // namespace

Result<std::string> path_text(const std::filesystem::path& path) {
  if (!utf8::is_valid(path.native())) return fail(std::string(bad_path_text));
  return path.native();
}

Result<std::string> outbox_view(const local::Listing& pending, const local::Listing& conflicts) {
  std::string out = "{\"pending\":";
  if (auto r = rows(out, pending); !r) return std::unexpected(r.error());
  out += ",\"conflicts\":";
  if (auto r = rows(out, conflicts); !r) return std::unexpected(r.error());
  out += '}';
  return out;
}

std::string status_rows(const std::vector<StatusAnswerRow>& answer) {
  std::string out = "[";
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (i > 0) out += ',';
    json::Writer w(json::Style::compact);
    local::json_write(w, answer[i].row);
    std::string row = w.take();
    // Reopens the object so that the counts become its last keys; their leading comma needs a row
    // that already has a key.
    row.pop_back();  // the closing brace
    row += ",\"pending_outbox\":" + std::to_string(answer[i].pending_outbox) +
           ",\"local_conflicts\":" + std::to_string(answer[i].local_conflicts) + "}";
    out += row;
  }
  out += ']';
  return out;
}

}  // namespace tdw::forms
