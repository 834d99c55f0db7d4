// Reading the pages' arguments: one JSON object of camelCase names per call, each value read into
// its type, and the two argument records (snake_case keys) that carry more than one value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/app/settings.hpp"
#include "tdw/json.hpp"

namespace tdw::commands {

// What `settings_update` may change; a missing key and null both mean "no value".
struct SettingsPatch {
  std::optional<std::string> api_url;
  std::optional<std::string> airframes_dir;
  std::optional<app::Channel> channel;
  std::optional<bool> setup_hidden;
  std::optional<bool> skip_liveries;
};

// What `publish` may set on the platform's record of an airframe.
struct PublishInput {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> visibility;
  std::optional<std::string> join_policy;
};

constexpr auto json_record(json::tag_t<SettingsPatch>) {
  using json::field;
  using P = SettingsPatch;
  return json::record<P>("SettingsPatch", field("api_url", &P::api_url),
                         field("airframes_dir", &P::airframes_dir), field("channel", &P::channel),
                         field("setup_hidden", &P::setup_hidden),
                         field("skip_liveries", &P::skip_liveries));
}
constexpr auto json_record(json::tag_t<PublishInput>) {
  using json::field;
  using P = PublishInput;
  return json::record<P>("PublishInput", field("name", &P::name),
                         field("description", &P::description),
                         field("visibility", &P::visibility), field("join_policy", &P::join_policy));
}

namespace detail {
// The argument's JSON text, a view into `args_json`, or the refusal: "command {command} missing
// required key {key}" when the name is not there, else "invalid args `{key}` for command
// `{command}`: {cause}". The arguments are read with the pull reader, so that a name given
// twice is refused rather than one of its values taken.
[[nodiscard]] std::expected<std::string_view, std::string> arg_text(std::string_view args_json,
                                                                    std::string_view command,
                                                                    std::string_view key);
[[nodiscard]] std::string invalid_arg(std::string_view command, std::string_view key,
                                      std::string_view cause);
// An argument record given as an array longer than the record: the reader's own message would be
// about trailing characters, the pages are told the length instead.
[[nodiscard]] std::optional<std::string> too_long(std::string_view text, std::size_t fields);
template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(json_record(json::tag<T>).fields)>;
}
}  // namespace detail

// One argument of a page's call, converted to T.
template <class T>
[[nodiscard]] std::expected<T, std::string> arg(const std::string& args_json,
                                                std::string_view command, std::string_view key) {
  auto text = detail::arg_text(args_json, command, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if constexpr (json::RecordType<T>) {
    if (auto refused = detail::too_long(*text, detail::field_count<T>())) {
      return std::unexpected(detail::invalid_arg(command, key, *refused));
    }
  }
  auto converted = json::read<T>(*text);
  if (!converted) return std::unexpected(detail::invalid_arg(command, key, converted.error().text()));
  return std::move(*converted);
}

}  // namespace tdw::commands
