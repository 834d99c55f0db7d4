/*
 * Works out the platform address, the folders and the REST client that commands and sessions need,
 * from the shared state, the home folder and the environment. Settings are copied out of their
 * slot before use, so checking folders and building a client run without the settings lock. The
 * aircraft folder lookup is different: it runs inside its slot's lock. Tokens come from a store
 * chosen by home and platform address together, so a changed address can lead to a different
 * token.
 */
#include "app_state.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "tdw/auth/token_store.hpp"
#include "tdw/conf/install.hpp"
#include "tdw/state/store.hpp"

namespace tdw::app {

void EndSignal::signal() {
  // Callbacks are swapped out under the lock and run after its release, so one that calls then()
  // on this object does not deadlock.
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard l(mutex_);
    if (signalled_) return;
    signalled_ = true;
    waiting.swap(waiting_);
  }
  for (auto& f : waiting) f();
}

void EndSignal::then(std::function<void()> then) {
  {
    std::lock_guard l(mutex_);
    if (!signalled_) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  // The flag is tested under the same lock that signal() takes, so a callback is either in the
  // list it swaps out or runs here, and none is lost.
  then();
}

std::unique_ptr<AppState> new_state(std::filesystem::path home, std::unique_ptr<logs::LogFile> log,
                                    std::string version) {
  // Must come before the return statement, which moves `home` away.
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
  // With the error_code overload a missing or unreadable folder gives false instead of throwing,
  // and so ends in the message below.
  if (std::filesystem::is_regular_file(dir / "airframe.db", ec)) return dir;
  return fail(fmt::format("{} has no {}", dir.string(), "airframe.db"));
}

Result<std::filesystem::path> resolve_airframes_dir(const Settings& settings) {
  // A setting that fails the check ends the search; the environment and the installations are not
  // tried after it.
  if (settings.airframes_dir) return check_airframes_dir(*settings.airframes_dir);
  if (const char* v = std::getenv("TDW_AIRFRAMES_DIR"); v != nullptr && *v != '\0') {
    return check_airframes_dir(v);
  }
  auto found = conf::find_airframes_folders();
  // An outer failure means the list could not be read; an empty inner value means it was read but
  // gave no folder.
  if (!found) {
    return fail(
        Error::because("cannot read the X-Plane installation list", found.error().message()));
  }
  if (*found) return **found;
  return fail(
      "no X-Plane 12 installation with CL650 airframes found; choose the Output/CL650/airframes "
      "folder in Settings");
}

Result<std::filesystem::path> airframes_dir(const AppState& state) {
  return resolve_airframes_dir(settings_snapshot(state));
}

Result<api::ApiClient> build_client(const AppState& state) {
  const auto store = auth::choose_token_store(state.home, api_url(state));
  auto token = auth::get_token(store);
  // Only a failing store is an error here. An absent token still builds a client, which
  // signed_in_client then turns down.
  if (!token) return fail(token.error().message());
  auto client = api::new_client(api_url(state), *token);
  if (!client) return fail(api::format_error(client.error()));
  client->client = fmt::format("{}/{}", "companion", state.version);
  return std::move(*client);
}

Result<api::ApiClient> signed_in_client(const AppState& state) {
  auto client = build_client(state);
  if (client && !client->token) return fail("not signed in");
  return client;
}

bool has_credential(const AppState& state) {
  auto token = auth::get_token(auth::choose_token_store(state.home, api_url(state)));
  // A store that cannot be read counts as no credential, where build_client would report the
  // failure.
  return token && token->has_value();
}

std::filesystem::path local_state_path(const AppState& state) {
  return state.home / state::state_file_name;
}

Result<state::LocalState> load_local_state(const AppState& state) {
  auto local = state::read(state.home);
  if (!local) return fail(local.error().message());
  return std::move(*local);
}

std::optional<std::filesystem::path> aircraft_dir(AppState& state) {
  return state.aircraft_dir.with(
      [&](AircraftDirCache& cache) -> std::optional<std::filesystem::path> {
        const auto now = state.clock->steady_now();
        if (cache.kind == AircraftDirCache::Kind::found) return cache.path;
        // After a failed lookup at 0 s, a call at 59 s returns nothing at once and one at 60 s
        // searches again.
        if (cache.kind == AircraftDirCache::Kind::none &&
            now - cache.looked_at < std::chrono::seconds(60)) {
          return std::nullopt;
        }
        std::optional<std::filesystem::path> found;
        // A missing list path or an unreadable list is remembered just like a list without the
        // folder.
        if (auto list_path = conf::install_list_path()) {
          if (auto list = conf::read_install_list(*list_path))
            found = conf::find_aircraft_folder(*list);
        }
        cache.looked_at = now;
        cache.kind = found ? AircraftDirCache::Kind::found : AircraftDirCache::Kind::none;
        cache.path = found.value_or(std::filesystem::path());
        return found;
      });
}

void warn_sim_probe(const AppState& state, const simwatch::SimProbe& probe) {
  const std::string d = probe.describe();
  if (d.size() > 4 && d.starts_with("fixed")) {
    logs::warn(*state.log, fmt::format("the simulator probe is {} (TDW_SIM_PROBE is set); the real "
                                       "X-Plane is not being watched",
                                       d));
  }
}

std::optional<std::pair<std::string, std::string>> running_session(const AppState& state) {
  // Works on a copy, so the session may already have ended when the caller uses the pair.
  auto s = state.session.get();
  if (!s) return std::nullopt;
  return std::make_pair(s->hs_uuid, s->reg);
}

bool session_is_watch(const AppState& state) {
  auto s = state.session.get();
  return s && s->watch;
}

}  // namespace tdw::app
