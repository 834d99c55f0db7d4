// The four background loops, started once by the setup step: the compatibility check and release
// notice, the plug-in fetch and its placement in X-Plane, the status refresh and the check for a
// flight without a booking. Each run is blocking work and goes to a thread of its own; the next
// run is timed from the end of the one before, so runs of one loop never overlap. A run that throws
// is logged and the loop goes on.
#pragma once

#include <chrono>
#include <functional>

#include "handle.hpp"
#include "status_refresh.hpp"

namespace tdw::lib {

using std::chrono::seconds;

inline constexpr seconds kCompatEvery{600};
inline constexpr seconds kPluginRetry{15};
inline constexpr seconds kPluginEvery{1800};
inline constexpr seconds kStatusEvery{20};
inline constexpr seconds kUnleasedEvery{15};

// What one run of each loop does.
struct LoopBodies {
  std::function<void(app::Handle&)> compat;
  std::function<void(app::Handle&)> fetch_plugin;
  std::function<bool(app::Handle&)> place_plugin;  // whether it is done (false: retry soon)
  std::function<void(app::Handle&, commands::SeenSlots&)> status;
  std::function<void(app::Handle&)> unleased;
};
[[nodiscard]] LoopBodies default_bodies();

void compat_task(app::Handle& app, std::function<void(app::Handle&)> body);
void plugin_refresh_task(app::Handle& app, std::function<void(app::Handle&)> fetch,
                         std::function<bool(app::Handle&)> place);
void status_refresh_task(app::Handle& app,
                         std::function<void(app::Handle&, commands::SeenSlots&)> body);
void unleased_watch_task(app::Handle& app, std::function<void(app::Handle&)> body);

// Puts right, on the blocking pool, what installs interrupted by a crash left in the airframes
// folders (the one of the settings, TDW_AIRFRAMES_DIR and X-Plane's): run once at start.
void recover_interrupted_installs(app::Handle& app);

// The four, in this order.
void start_background_tasks(app::Handle& app, const LoopBodies& bodies = default_bodies());

}  // namespace tdw::lib
