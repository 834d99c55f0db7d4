// The JSON forms of the commands' answers that the program itself builds: this PC's state
// (`AppInfo` and its embedded records), the outbox view and the status rows. Compact; an absent
// optional value is null with its key kept, except inside the settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "tdw/error.hpp"
#include "tdw/json.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/status.hpp"

namespace tdw::app {

constexpr auto json_record(json::tag_t<Compat>) {
  using json::field;
  using C = Compat;
  return json::record<C>("Compat", field("platform", &C::platform),
                         field("companion_min", &C::companion_min),
                         field("plugin_min", &C::plugin_min),
                         field("companion_ok", &C::companion_ok),
                         field("companion_latest", &C::companion_latest),
                         field("plugin_latest", &C::plugin_latest),
                         field("companion_current", &C::companion_current),
                         field("checked_at", &C::checked_at));
}
constexpr auto json_record(json::tag_t<PluginBehind>) {
  using json::field;
  return json::record<PluginBehind>("PluginBehind", field("found", &PluginBehind::found),
                                    field("latest", &PluginBehind::latest));
}
constexpr auto json_record(json::tag_t<UnleasedRun>) {
  using json::field;
  using U = UnleasedRun;
  return json::record<U>("UnleasedRun", field("hs_uuid", &U::hs_uuid), field("reg", &U::reg),
                         field("platform_id", &U::platform_id),
                         field("installed_seq", &U::installed_seq));
}

}  // namespace tdw::app

namespace tdw::forms {

inline constexpr std::string_view bad_path_text = "path contains invalid UTF-8 characters";

// A path as the pages read it; "path contains invalid UTF-8 characters" when it cannot be text.
[[nodiscard]] Result<std::string> path_text(const std::filesystem::path& path);

struct SessionView {
  std::string hs_uuid;
  std::string reg;
  bool watch = false;
};

// The answer of `app_info`.
struct AppInfo {
  std::string version;
  std::string client;
  std::string home;
  std::string api_url;
  std::optional<std::string> airframes_dir;
  std::optional<std::string> airframes_dir_error;
  std::string log_path;
  bool read_only = false;
  std::string tray_status;
  std::optional<SessionView> session;
  std::string token_store;
  std::optional<bool> plugin_installed;
  std::optional<bool> plugin_current;
  std::optional<std::string> plugin_ready;
  std::optional<std::string> aircraft_dir;
  std::optional<app::Compat> compat;
  std::optional<app::PluginBehind> plugin_behind;
  std::optional<std::string> update_ready;
  std::optional<app::UnleasedRun> unleased_run;
  std::optional<bool> xplane_open;
  app::Settings settings;
};

constexpr auto json_record(json::tag_t<SessionView>) {
  using json::field;
  using S = SessionView;
  return json::record<S>("SessionView", field("hs_uuid", &S::hs_uuid), field("reg", &S::reg),
                         field("watch", &S::watch));
}
constexpr auto json_record(json::tag_t<AppInfo>) {
  using json::field;
  using A = AppInfo;
  return json::record<A>(
      "AppInfo", field("version", &A::version), field("client", &A::client),
      field("home", &A::home), field("api_url", &A::api_url),
      field("airframes_dir", &A::airframes_dir),
      field("airframes_dir_error", &A::airframes_dir_error), field("log_path", &A::log_path),
      field("read_only", &A::read_only), field("tray_status", &A::tray_status),
      field("session", &A::session), field("token_store", &A::token_store),
      field("plugin_installed", &A::plugin_installed),
      field("plugin_current", &A::plugin_current), field("plugin_ready", &A::plugin_ready),
      field("aircraft_dir", &A::aircraft_dir), field("compat", &A::compat),
      field("plugin_behind", &A::plugin_behind), field("update_ready", &A::update_ready),
      field("unleased_run", &A::unleased_run), field("xplane_open", &A::xplane_open),
      field("settings", &A::settings));
}

// {"pending":[rows],"conflicts":[rows]}; a row is {"path":folder, the entry's keys in file order}.
[[nodiscard]] Result<std::string> outbox_view(const local::Listing& pending,
                                              const local::Listing& conflicts);

// One row of the status answer: the row's own fields, then the returns waiting and held for it.
struct StatusAnswerRow {
  local::StatusRow row;
  std::uint64_t pending_outbox = 0;
  std::uint64_t local_conflicts = 0;
};
[[nodiscard]] std::string status_rows(const std::vector<StatusAnswerRow>& rows);

}  // namespace tdw::forms
