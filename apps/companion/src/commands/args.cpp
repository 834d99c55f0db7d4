#include "commands/args.hpp"

#include <fmt/format.h>

namespace tdw::commands::detail {

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::expected<json::Value, std::string> arg_value(const std::string& args_json,
                                                  std::string_view command, std::string_view key) {
  auto args = json::parse(args_json);
  const json::Value* value = args && args->is_object() ? args->find(key) : nullptr;
  if (value == nullptr) {
    return std::unexpected(invalid_arg(
        command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  return *value;
}

std::optional<std::string> too_long(const json::Value& value, std::size_t fields) {
  if (!value.is_array()) return std::nullopt;
  const auto* items = value.as_array();
  if (items == nullptr || items->size() <= fields) return std::nullopt;
  return fmt::format("invalid length {}, expected fewer elements in array", items->size());
}

}  // namespace tdw::commands::detail
