#include "app_state.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tdw::app {

std::unique_ptr<AppState> new_state(std::filesystem::path home, std::unique_ptr<logs::LogFile> log,
                                    std::string version) {
  Settings settings = load_settings(home);
  return std::make_unique<AppState>(std::move(home), std::move(log), std::move(version),
                                    std::move(settings));
}

Settings settings_snapshot(const AppState& state) { return state.settings.get(); }

std::string builtin_api_url() {
  if (const char* v = std::getenv("TDW_API_URL"); v != nullptr && *v != '\0') return v;
  return TDW_PLATFORM_ORIGIN;
}

std::string api_url(const AppState& state) {
  const Settings s = settings_snapshot(state);
  return s.api_url ? *s.api_url : builtin_api_url();
}

Result<std::filesystem::path> check_airframes_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(dir / "airframe.db", ec)) return dir;
  return fail(fmt::format("{} has no {}", dir.string(), "airframe.db"));
}

Result<std::filesystem::path> resolve_airframes_dir(const Settings& settings) {
  if (settings.airframes_dir) return check_airframes_dir(*settings.airframes_dir);
  if (const char* v = std::getenv("TDW_AIRFRAMES_DIR"); v != nullptr && *v != '\0') {
    return check_airframes_dir(v);
  }
  // The search of the X-Plane installations joins here once their list is read by the simulator
  // link; until then no installation is known.
  return fail(
      "no X-Plane 12 installation with CL650 airframes found; choose the Output/CL650/airframes "
      "folder in Settings");
}

Result<std::filesystem::path> airframes_dir(const AppState& state) {
  return resolve_airframes_dir(settings_snapshot(state));
}

std::optional<std::pair<std::string, std::string>> running_session(const AppState& state) {
  auto s = state.session.get();
  if (!s) return std::nullopt;
  return std::make_pair(s->hs_uuid, s->reg);
}

bool session_is_watch(const AppState& state) {
  auto s = state.session.get();
  return s && s->watch;
}

}  // namespace tdw::app
