// The one application state of a run: the companion home, the open log, the program's version,
// the settings and the separately locked slots shared by commands, tasks and sessions. Callers
// get copies, never references into a slot; no operation holds two slot locks at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async_lock.hpp"
#include "logs.hpp"
#include "maintenance.hpp"
#include "tdw/api/client.hpp"
#include "tdw/app/settings.hpp"
#include "tdw/error.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/fly_session.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::update {
struct Setup;
}  // namespace tdw::update

namespace tdw::app {

// A value behind a named lock.
template <class T>
class Slot {
 public:
  explicit Slot(const char* name, T value = T()) : name_(name), value_(std::move(value)) {}
  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  [[nodiscard]] const char* name() const { return name_; }
  // Whether another thread holds the lock at this moment (for tests of what runs outside it).
  [[nodiscard]] bool busy() const {
    if (!mutex_.try_lock()) return true;
    mutex_.unlock();
    return false;
  }

 private:
  const char* name_;
  mutable std::mutex mutex_;
  T value_;
};

using Flag = std::shared_ptr<std::atomic<bool>>;
[[nodiscard]] inline Flag new_flag(bool value = false) {
  return std::make_shared<std::atomic<bool>>(value);
}

// The end of a session, signalled once when it has left the slot. Whoever waits for it gives a
// callback, so that no thread is held while the session winds down.
class EndSignal {
 public:
  // Runs the callbacks given so far, each once, on this thread; later ones run at once.
  void signal();
  // Runs `then` at the end, or now when the end has come.
  void then(std::function<void()> then);

 private:
  mutable std::mutex mutex_;
  bool signalled_ = false;
  std::vector<std::function<void()>> waiting_;
};

// The running fly session or watch. The flags and the queue are shared with the session's task;
// the queue is the one the fly-session flow takes its jobs from.
struct SessionHandle {
  std::string hs_uuid;
  std::string reg;
  std::shared_ptr<flow::StopSignal> stop = std::make_shared<flow::StopSignal>();
  // Signalled once the session has ended and left the slot.
  std::shared_ptr<EndSignal> ended = std::make_shared<EndSignal>();
  Flag returning = new_flag();
  Flag installing = new_flag();
  std::shared_ptr<flow::MaintenanceQueue> maintenance = std::make_shared<flow::MaintenanceQueue>();
  bool watch = false;
};

// The platform's versions of this program and of the plug-in, from the last compatibility check.
struct Compat {
  std::string platform;
  std::optional<std::string> companion_min;
  std::optional<std::string> plugin_min;
  bool companion_ok = true;
  std::optional<std::string> companion_latest;
  std::optional<std::string> plugin_latest;
  bool companion_current = true;
  std::uint64_t checked_at = 0;
  friend bool operator==(const Compat&, const Compat&) = default;
};

// The plug-in in X-Plane is older than the newest release.
struct PluginBehind {
  std::string found;
  std::string latest;
  friend bool operator==(const PluginBehind&, const PluginBehind&) = default;
};

// An installed airframe of this PC that X-Plane flies while this PC holds no lease on it.
struct UnleasedRun {
  std::string hs_uuid;
  std::string reg;
  std::string platform_id;
  std::optional<std::int64_t> installed_seq;
  friend bool operator==(const UnleasedRun&, const UnleasedRun&) = default;
};

// The sign-in verifier kept between starting and completing a sign-in.
struct PendingLogin {
  std::string verifier;
};

// The program release found by the last update check.
struct PendingUpdate {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// An update archive on disk, in a private folder of its own that is removed when the last
// holder lets go of it.
struct UpdateArchive {
  std::filesystem::path file;
  std::uint64_t bytes = 0;
};

// A downloaded, verified update kept for installing.
struct DownloadedUpdate {
  PendingUpdate update;
  std::shared_ptr<const UpdateArchive> archive;
};

// The CL650 aircraft folder, once looked up.
struct AircraftDirCache {
  enum class Kind { never, none, found };
  Kind kind = Kind::never;
  std::chrono::steady_clock::time_point looked_at{};
  std::filesystem::path path;
};

struct AppState {
  AppState(std::filesystem::path home, std::unique_ptr<logs::LogFile> log, std::string version,
           Settings settings)
      : home(std::move(home)),
        settings("settings", std::move(settings)),
        log(std::move(log)),
        version(std::move(version)) {}

  const std::filesystem::path home;
  Slot<Settings> settings;
  const std::unique_ptr<logs::LogFile> log;
  Slot<std::optional<PendingLogin>> pending_login{"pending login"};
  Slot<std::optional<SessionHandle>> session{"session"};
  AsyncLock airframe_lock;
  Slot<std::optional<PendingUpdate>> pending_update{"pending update"};
  Slot<std::optional<DownloadedUpdate>> downloaded_update{"downloaded update"};
  Slot<AircraftDirCache> aircraft_dir{"aircraft_dir"};
  const std::string version;
  Slot<std::optional<Compat>> compat{"compat"};
  Slot<std::optional<PluginBehind>> plugin_behind{"plugin_behind"};
  Slot<std::optional<UnleasedRun>> unleased_run{"unleased_run"};
  Slot<std::optional<bool>> xplane_open{"xplane_open"};
  // Fetching, installing and copying the plug-in into X-Plane never run at once.
  std::mutex plugin_store;
  // The clock of the caches and of the compatibility time stamps.
  const Clock* clock = &SystemClock::instance();
  // How commands wait for a signal with a time-out (a real wait that the signal ends at once).
  std::function<std::unique_ptr<flow::Sleeper>(flow::StopSignal&)> sleepers =
      [](flow::StopSignal& signal) -> std::unique_ptr<flow::Sleeper> {
    return std::make_unique<flow::RealSleeper>(signal);
  };
  // How the program's own update is checked, verified and installed; none: as built.
  std::shared_ptr<const update::Setup> updater;
};

// Builds the state; loads the settings from the home (defaults when missing or damaged).
[[nodiscard]] std::unique_ptr<AppState> new_state(std::filesystem::path home,
                                                  std::unique_ptr<logs::LogFile> log,
                                                  std::string version);

[[nodiscard]] Settings settings_snapshot(const AppState& state);

// The built-in platform origin of this build, replaced by TDW_API_URL when that is not empty.
[[nodiscard]] std::string builtin_api_url();

// The platform's base URL: the setting when one is held, else the built-in origin.
[[nodiscard]] std::string api_url(const AppState& state);

// A folder named by the user must hold airframe.db as a regular file.
[[nodiscard]] Result<std::filesystem::path> check_airframes_dir(const std::filesystem::path& dir);

// The CL650 airframes folder: the setting, else TDW_AIRFRAMES_DIR (when not empty), else the
// X-Plane installations.
[[nodiscard]] Result<std::filesystem::path> resolve_airframes_dir(const Settings& settings);
[[nodiscard]] Result<std::filesystem::path> airframes_dir(const AppState& state);

// The REST client for the base URL with the stored token (if any) and the client text
// "companion/{version}".
[[nodiscard]] Result<api::ApiClient> build_client(const AppState& state);
// The same, but "not signed in" without a stored token.
[[nodiscard]] Result<api::ApiClient> signed_in_client(const AppState& state);
[[nodiscard]] bool has_credential(const AppState& state);

// state.json of the home: "state file {} is not valid: {}" or "state file {}: {}".
[[nodiscard]] std::filesystem::path local_state_path(const AppState& state);
[[nodiscard]] Result<state::LocalState> load_local_state(const AppState& state);

// The CL650 aircraft folder: a found folder is kept for the run, a failed lookup for 60 s.
[[nodiscard]] std::optional<std::filesystem::path> aircraft_dir(AppState& state);

// Warns in the log when the probe gives fixed answers instead of watching X-Plane.
void warn_sim_probe(const AppState& state, const simwatch::SimProbe& probe);

// The running session's (hs_uuid, reg), if one runs.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> running_session(
    const AppState& state);
[[nodiscard]] bool session_is_watch(const AppState& state);

}  // namespace tdw::app
