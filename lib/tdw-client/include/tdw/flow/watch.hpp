// Watching another pilot's flight of a shared airframe: the version that pilot flies goes into
// this PC's X-Plane, the plug-in shows the pilot as the holder, this PC joins the pilot's crew
// while the CL650's shared cockpit is active here, and the platform's live record of the flight
// is mirrored into the plug-in every round. The watch takes no lease and sends nothing about the
// flight itself; whatever its end, it leaves the crew and resets the plug-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/storage.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

enum class WatchEnd : std::uint8_t {
  StoppedByYou = 0,
  FlightEnded = 1,
  NoLongerVisible = 2,
  NoLongerMember = 3,
  SignedOut = 4,
};
// "stopped by you", "the pilot's flight ended", ...
[[nodiscard]] std::string_view watch_end_text(WatchEnd end) noexcept;

struct WatchOptions {
  std::optional<std::filesystem::path> aircraft_folder;  // the CL650's, for the livery
  std::optional<std::string> plugin_minimum;
  std::optional<std::string> plugin_latest;
  Clock::Duration tick = std::chrono::seconds(5);
  // Without a sign of the flight this long, the platform is asked whether it still runs.
  Clock::Duration idle_limit = std::chrono::seconds(180);
  api::TransferProgress livery_progress;
  bool skip_liveries = false;
};

struct WatchOutcome {
  std::string holder;  // the holder's handle
  std::uint64_t live_updates = 0;
  WatchEnd end = WatchEnd::StoppedByYou;
};

// Runs the watch until the stop request (the environment's) or the end of the flight. Changes
// `state` in memory (flown_seq, installed); the caller stores the record afterwards.
[[nodiscard]] FlowResult<WatchOutcome> watch(const Env& env, state::LocalState& state,
                                             const std::filesystem::path& home,
                                             const std::filesystem::path& airframes,
                                             const AirframeKey& key, const WatchOptions& options);

}  // namespace tdw::flow
