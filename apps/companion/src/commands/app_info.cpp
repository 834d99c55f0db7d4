// This PC's state for the pages, asked every few seconds while the window is visible: each slot
// is read under its own lock in turn, and the plug-in binaries are compared only when one of them
// changed on disk since the last comparison.
#include <sys/stat.h>

#include <mutex>
#include <tuple>
#include <vector>

#include "commands/bodies.hpp"
#include "forms.hpp"
#include "plugin_store.hpp"
#include "tdw/auth/token_store.hpp"
#include "tray.hpp"

namespace tdw::commands {
namespace {

// What identifies one file's content cheaply: its size and modification time.
using Stamp = std::tuple<std::string, long long, long long, long long>;

// A file that cannot be read by stat gets size -1, which no real file has, so its appearing or
// vanishing changes the stamp. The path is part of the stamp, so another installation in the same
// position also counts as a change.
Stamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {path.native(), -1, 0, 0};
  return {path.native(), static_cast<long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)};
}

// The last comparison of the stored plug-in with X-Plane's, by the stamps of the files it read.
struct CompareCache {
  std::mutex mutex;
  std::vector<Stamp> stamps;
  // Empty is a possible result of the comparison too, so `valid` and not this field tells whether
  // one has been made.
  std::optional<bool> answer;
  bool valid = false;
};
CompareCache& compare_cache() {
  static CompareCache cache;
  return cache;
}

// Answers from the cache while the stamps are equal, else compares again. The number of stamps
// follows the number of X-Plane roots: two roots give 1 + 2 * 2 = 5, so adding or removing a root
// also forces a new comparison.
std::optional<bool> plugin_current(const plugin_store::StoredPlugin& stored,
                                   const std::optional<std::filesystem::path>& airframes,
                                   const std::vector<std::filesystem::path>& installations) {
  std::vector<Stamp> stamps{stamp_of(stored.tree / "lin_x64" / "Tandemwing.xpl")};
  for (const auto& root : plugin_store::xplane_roots(airframes, installations)) {
    // The folder's own time changes when an entry in it is added, removed or renamed, which the
    // binary's stamp alone may not show.
    stamps.push_back(stamp_of(root / "Resources" / "plugins"));
    stamps.push_back(stamp_of(plugin_store::plugin_binary_path(root)));
  }
  auto& cache = compare_cache();
  // Held through the comparison, so that a second caller waits and can then reuse the answer
  // instead of reading the same files again.
  std::lock_guard lock(cache.mutex);
  if (cache.valid && cache.stamps == stamps) return cache.answer;
  cache.answer = plugin_store::is_in_place(stored.tree, airframes, installations);
  // These stamps were taken before the comparison. A file that changes while it runs therefore
  // differs from its stamp at the next call and is compared again.
  cache.stamps = std::move(stamps);
  cache.valid = true;
  return cache.answer;
}

// Goes three folders up: "/x/Aircraft/Extra/Mine" gives "/x". A path that is too short gives
// nothing: "/a/b" reaches "/" after two steps, whose parent is itself.
std::optional<std::filesystem::path> xplane_of(const std::filesystem::path& airframes) {
  auto p = airframes;
  for (int i = 0; i < 3; ++i) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
  return p;
}

}  // namespace

Answer app_info(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  forms::AppInfo info;
  info.settings = app::settings_snapshot(state);

  std::optional<std::filesystem::path> airframes;
  // An airframes folder that cannot be resolved is reported in a field and the rest is still
  // answered. A path that cannot be given as text fails the whole command.
  if (auto dir = app::resolve_airframes_dir(info.settings)) {
    airframes = *dir;
    auto text = forms::path_text(*dir);
    if (!text) return failed(text.error().message());
    info.airframes_dir = std::move(*text);
  } else {
    info.airframes_dir_error = dir.error().message();
  }
  const auto installations = plugin_store::installations();

  if (airframes) {
    if (auto root = xplane_of(*airframes); root && plugin_store::has_plugin_under(*root)) {
      info.plugin_installed = true;
    }
  }
  // The other installations are searched only when the one around the airframes folder has no
  // plug-in.
  if (!info.plugin_installed && (airframes || !installations.empty())) {
    info.plugin_installed = plugin_store::any_has_plugin(installations);
  }
  // With no stored plug-in both fields keep their defaults, as there is nothing to compare with.
  if (auto stored = plugin_store::newest_stored(state.home)) {
    info.plugin_ready = stored->version;
    info.plugin_current = plugin_current(*stored, airframes, installations);
  }

  info.version = state.version;
  info.client = "companion/" + state.version;
  auto home = forms::path_text(state.home);
  auto log_path = forms::path_text(state.log->path());
  if (!home) return failed(home.error().message());
  if (!log_path) return failed(log_path.error().message());
  info.home = std::move(*home);
  info.log_path = std::move(*log_path);
  info.api_url = info.settings.api_url ? *info.settings.api_url : app::builtin_api_url();
  info.read_only = info.settings.read_only;
  info.tray_status = std::string(tray::status_name(tray::compute_status(state)));
  app.refresh_tray();
  if (auto session = state.session.get()) {
    info.session = forms::SessionView{session->hs_uuid, session->reg, session->watch};
  }
  // Needs `info.api_url`, so it has to stay below the line that sets it.
  info.token_store = auth::choose_token_store(state.home, info.api_url).describe();
  if (auto aircraft = app::aircraft_dir(state)) {
    auto text = forms::path_text(*aircraft);
    if (!text) return failed(text.error().message());
    info.aircraft_dir = std::move(*text);
  }
  info.compat = state.compat.get();
  info.plugin_behind = state.plugin_behind.get();
  info.update_ready = state.downloaded_update.with(
      [](const std::optional<app::DownloadedUpdate>& d) -> std::optional<std::string> {
        if (!d) return std::nullopt;
        return d->update.version;
      });
  info.unleased_run = state.unleased_run.get();
  info.xplane_open = state.xplane_open.get();
  return ok_json(json::write_compact(info));
}

}  // namespace tdw::commands
