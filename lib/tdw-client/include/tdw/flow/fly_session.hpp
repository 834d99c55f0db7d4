// The fly session: holds one booked airframe while the pilot flies it and hands it back
// afterwards. It keeps or takes the lease, brings the plug-in up to date, then ticks every 5 s:
// maintenance jobs, failures and services, the live update, the cockpit share and crew seat, the
// heartbeat, and X-Plane followed through the probe and the airframe folder's watcher. Once
// X-Plane has closed with the aircraft parked and the folder has stayed quiet for 15 s it runs the
// return, whose outcome is the session's. X-Plane lost in flight for 900 s, a stop request, the
// 24 h limit, a job in progress and a lost booking end it with an error instead.
//
//   auto options = flow::session_options();
//   options.spool_folder = events::locate_spool_folder(airframes);
//   auto done = flow::fly_session(env, state, home, airframes, block, options);
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tdw/api/storage.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/maintenance.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/registry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// The jobs the pages ask for while a session runs, taken by the session once per tick.
struct MaintenanceQueue {
  std::mutex mutex;  // "maintenance"
  std::vector<MaintenanceAction> actions;
};

struct SessionOptions {
  std::vector<Clock::Duration> retry_waits{std::chrono::seconds(2), std::chrono::seconds(4),
                                           std::chrono::seconds(8)};
  std::optional<std::filesystem::path> spool_folder;
  std::optional<std::string> plugin_minimum;
  std::optional<std::string> plugin_latest;
  Clock::Duration heartbeat_every = std::chrono::seconds(60);
  Clock::Duration live_every = std::chrono::seconds(10);
  Clock::Duration quiet_hold = std::chrono::seconds(15);
  Clock::Duration sim_lost_grace = std::chrono::seconds(900);
  Clock::Duration tick = std::chrono::seconds(5);
  Clock::Duration session_limit = std::chrono::seconds(86400);
  std::shared_ptr<MaintenanceQueue> maintenance_queue;
  api::TransferProgress transfer_reporter;
  // False: the session behaves as if the CL650 were loaded when it starts.
  bool wait_for_sim = true;
  bool read_only = false;
};

[[nodiscard]] SessionOptions session_options();

// Runs the session to its end. The stop request is the environment's; the probe is built once
// from its factory. Changes `state` in memory and stores the airframe's record as it goes.
[[nodiscard]] FlowResult<ReturnResult> fly_session(const Env& env, state::LocalState& state,
                                                   const std::filesystem::path& home,
                                                   const std::filesystem::path& airframes,
                                                   const registry::RegistryBlock& airframe,
                                                   const SessionOptions& options);

}  // namespace tdw::flow
