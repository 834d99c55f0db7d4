// What the user has chosen on this PC: `settings.json` in the companion home, loaded once at start
// and saved whenever it changes; and `Channel`, the release channel of the program and the plug-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/error.hpp"
#include "tdw/json.hpp"

namespace tdw::app {

enum class Channel { stable, beta };

constexpr auto json_enum(json::tag_t<Channel>) {
  return json::enumeration<Channel>("Channel",
                                    {{Channel::stable, "stable"}, {Channel::beta, "beta"}});
}

// "stable" or "beta", as in JSON and in the release pointers' paths.
[[nodiscard]] std::string_view channel_text(Channel channel) noexcept;

// A channel from an already parsed JSON value (the pages' settings patch): "stable", "beta", or
// an object of that one key whose value is null.
[[nodiscard]] json::Result<Channel> channel_from_value(const json::Value& value);

struct Settings {
  // The platform's base URL; a stored value is dropped at load, so one set lasts for the run.
  std::optional<std::string> api_url;
  std::optional<std::filesystem::path> airframes_dir;
  bool read_only = false;
  std::optional<std::string> announced_latest;  // the newest release already announced
  Channel channel = Channel::beta;
  bool setup_hidden = false;
  bool skip_liveries = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The JSON form, usable as a member of another record: no key is required, the three texts are
// left out when absent and read null as absent. Writing a member cannot fail, so a non-UTF-8
// `airframes_dir` is written with U+FFFD in place of its bad bytes here; serialize_settings
// refuses it instead.
[[nodiscard]] json::Result<void> json_read(json::Reader& reader, Settings& settings);
void json_write(json::Writer& writer, const Settings& settings);

// Reads the text of `settings.json`; only white space may follow the record.
[[nodiscard]] json::Result<Settings> deserialize_settings(std::string_view text);

// Pretty (for `settings.json`, no line feed after the closing brace) or compact text.
// Fails with "path contains invalid UTF-8 characters" for a non-UTF-8 `airframes_dir`.
[[nodiscard]] Result<std::string> serialize_settings(const Settings& settings,
                                                     json::Style style = json::Style::pretty);

// One line for the log: Settings { api_url: None, airframes_dir: Some("/x"), ..., channel: Beta,
// ... }
[[nodiscard]] std::string debug_text(const Settings& settings);

// Reads `settings.json` in `home`. A missing, unreadable or refused file gives the default
// settings, silently and without touching the file. A stored `api_url` is dropped and the
// settings are saved again at once (a failure of that save is ignored).
[[nodiscard]] Settings load_settings(const std::filesystem::path& home);

// Creates `home` with its missing parents and replaces `settings.json` in it atomically with the
// pretty form; on failure the old file stays as it was.
[[nodiscard]] Result<void> save_settings(const Settings& settings,
                                         const std::filesystem::path& home);

}  // namespace tdw::app
