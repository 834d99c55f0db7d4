/*
 * Loads and saves the client's settings as a JSON file in the home folder and renders them as
 * debug text. Reading and writing both go through StoredSettings, which holds the airframes folder
 * as text; stored and from_stored convert between it and Settings. A new setting therefore has to
 * be added to the struct, its JSON record, both conversions and debug_text.
 */
#include "tdw/app/settings.hpp"

#include "tdw/fs.hpp"
#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::app {
namespace {

constexpr std::string_view settings_file = "settings.json";
constexpr std::string_view bad_path_text = "path contains invalid UTF-8 characters";

// The stored form: the folder as its text.
struct StoredSettings {
  std::optional<std::string> api_url;
  std::optional<std::string> airframes_dir;
  bool read_only = false;
  std::optional<std::string> announced_latest;
  Channel channel = Channel::beta;
  bool setup_hidden = false;
  bool skip_liveries = false;
};

constexpr auto json_record(json::tag_t<StoredSettings>) {
  using json::field;
  using S = StoredSettings;
  return json::record<S>(
      "Settings", field("api_url", &S::api_url).defaulted().omit_when_none(),
      field("airframes_dir", &S::airframes_dir).defaulted().omit_when_none(),
      field("read_only", &S::read_only).defaulted(),
      field("announced_latest", &S::announced_latest).defaulted().omit_when_none(),
      field("channel", &S::channel).defaulted(),
      field("setup_hidden", &S::setup_hidden).defaulted(),
      field("skip_liveries", &S::skip_liveries).defaulted());
}

StoredSettings stored(const Settings& s) {
  // The values are matched by position, so they must follow the member order of StoredSettings.
  // Swapping the last two, both bool, would still compile.
  StoredSettings out{s.api_url, std::nullopt,   s.read_only,    s.announced_latest,
                     s.channel, s.setup_hidden, s.skip_liveries};
  if (s.airframes_dir) out.airframes_dir = s.airframes_dir->native();
  return out;
}

Settings from_stored(StoredSettings s) {
  Settings out;
  out.api_url = std::move(s.api_url);
  if (s.airframes_dir) out.airframes_dir = std::filesystem::path(std::move(*s.airframes_dir));
  out.read_only = s.read_only;
  out.announced_latest = std::move(s.announced_latest);
  out.channel = s.channel;
  out.setup_hidden = s.setup_hidden;
  out.skip_liveries = s.skip_liveries;
  return out;
}

// A separate spelling from channel_text, whose names are in lower case.
std::string_view channel_debug_name(Channel channel) noexcept {
  return channel == Channel::stable ? "Stable" : "Beta";
}

// Keeps an unset value apart from an empty one: the first gives None, the second a quoted empty
// text inside Some().
std::string debug_option(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + util::quoted(*text) + ")";
}

std::string_view debug_bool(bool b) noexcept { return b ? "true" : "false"; }

}  // namespace

std::string_view channel_text(Channel channel) noexcept {
  return channel == Channel::stable ? "stable" : "beta";
}

json::Result<Channel> channel_from_value(const json::Value& value) {
  return json::from_value<Channel>(value);
}

// Reads into a temporary first, so `settings` stays untouched when reading fails.
json::Result<void> json_read(json::Reader& reader, Settings& settings) {
  StoredSettings s;
  if (auto e = json::read_into(reader, s); !e) return e;
  settings = from_stored(std::move(s));
  return {};
}

// Does not check the folder's text; serialize_settings does that before it writes.
void json_write(json::Writer& writer, const Settings& settings) {
  json::write_to(writer, stored(settings));
}

json::Result<Settings> deserialize_settings(std::string_view text) {
  return json::read<Settings>(text);
}

// A folder name on disk may hold bytes that are not UTF-8 and that JSON text cannot carry. It is
// refused, since an altered name would point to another folder.
Result<std::string> serialize_settings(const Settings& settings, json::Style style) {
  if (settings.airframes_dir && !utf8::is_valid(settings.airframes_dir->native())) {
    return fail(std::string(bad_path_text));
  }
  return json::write(stored(settings), style);
}

std::string debug_text(const Settings& settings) {
  std::optional<std::string> dir;
  // Debug text must not fail, so bad bytes are replaced here, where serialize_settings would
  // return an error.
  if (settings.airframes_dir) dir = utf8::to_lossy(settings.airframes_dir->native());
  std::string out = "Settings { api_url: ";
  out += debug_option(settings.api_url);
  out += ", airframes_dir: ";
  out += debug_option(dir);
  out += ", read_only: ";
  out += debug_bool(settings.read_only);
  out += ", announced_latest: ";
  out += debug_option(settings.announced_latest);
  out += ", channel: ";
  out += channel_debug_name(settings.channel);
  out += ", setup_hidden: ";
  out += debug_bool(settings.setup_hidden);
  out += ", skip_liveries: ";
  out += debug_bool(settings.skip_liveries);
  out += " }";
  return out;
}

// Does not report errors: a file that is missing, unreadable or malformed gives default settings,
// and the caller cannot tell these cases apart.
Settings load_settings(const std::filesystem::path& home) {
  auto text = fs::read_file(home / settings_file);
  if (!text) return Settings{};
  auto settings = deserialize_settings(*text);
  if (!settings) return Settings{};
  // A stored api_url is not honoured: it is dropped and the file rewritten without it. The result
  // of the save is ignored, so the caller gets the cleaned settings even if the file could not be
  // changed.
  if (settings->api_url) {
    settings->api_url.reset();
    (void)save_settings(*settings, home);
  }
  return std::move(*settings);
}

// The text is complete before the file is touched, so settings that cannot be serialized leave the
// old file as it was.
Result<void> save_settings(const Settings& settings, const std::filesystem::path& home) {
  if (auto made = fs::create_folders(home); !made) return made;
  auto text = serialize_settings(settings);
  if (!text) return fail(text.error());
  return fs::write_atomic(home / settings_file, *text, 0600);  // the user's alone
}

}  // namespace tdw::app
