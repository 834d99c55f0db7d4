/*
 * Cuts the raw JSON text of one named argument out of a call and words the refusals. The `arg`
 * template calls `arg_text` first, then `too_long` for record types, and converts the text itself.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace tdw::commands::detail {

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::expected<std::string_view, std::string> arg_text(std::string_view args_json,
                                                      std::string_view command,
                                                      std::string_view key) {
  // A missing name is refused with the shell's own sentence, not as an unreadable value.
  auto missing = [&] {
    return std::unexpected(fmt::format("command {} missing required key {}", command, key));
  };
  // Arguments that are no JSON object hold no named argument.
  if (!json::parse(args_json)) return missing();
  json::Reader r(args_json);
  auto kind = r.peek();
  if (!kind || *kind != json::Kind::object || !r.begin_object()) return missing();
  std::optional<std::string_view> found;
  for (;;) {
    auto name = r.next_key();
    if (!name || !*name) break;
    // The offsets on both sides of the skip bound the value, so its text is returned as a view and
    // `args_json` must outlive it.
    const std::size_t start = r.offset();
    if (!r.skip_value()) break;
    if (**name != key) continue;
    // The loop runs on after a match in order to reach this check.
    if (found) return std::unexpected(invalid_arg(command, key, fmt::format("duplicate field `{}`", key)));
    found = args_json.substr(start, r.offset() - start);
  }
  if (!found) return missing();
  return *found;
}

// For a record of 4 fields, an array of 5 gives "invalid length 5, ..."; an array of 4 or fewer,
// or any other kind of value, is left to the reader.
std::optional<std::string> too_long(std::string_view text, std::size_t fields) {
  auto value = json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  const auto* items = value->as_array();
  if (items == nullptr || items->size() <= fields) return std::nullopt;
  return fmt::format("invalid length {}, expected fewer elements in array", items->size());
}

}  // namespace tdw::commands::detail
