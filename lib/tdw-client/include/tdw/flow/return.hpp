// The return (check-in): the airframe's folder becomes its next version on the platform, with the
// flight's spool events, track and recorder files.
//
// Everything is first frozen into a pending return of the outbox (package, recorder copies, track,
// entry.json); each step that succeeded is marked in its entry.json, so that a return cut off at
// any point (no network, a refused call, a crash) resumes where it stopped. The pending return
// stays on disk until the commit succeeded; a return whose lease was lost is moved to the
// conflicts folder instead of being dropped.
//
//   flow::ReturnInput input;               // waits 2, 4, 8 s; no events, files or track
//   input.events = collected_events;
//   auto done = flow::check_in(env, state, home, airframes, block, input);
//   state::store_airframe(state, home, block.uuid);   // whatever the outcome
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/events/track.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/local/entry.hpp"
#include "tdw/package/manifest.hpp"
#include "tdw/registry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// The creator text of a return's package.
[[nodiscard]] std::string package_creator();

// The largest recorder file a return takes along (inclusive); empty files are left out too.
inline constexpr std::uint64_t recorder_file_limit = 8388608;

struct ReturnInput {
  // The waits before the 2nd, 3rd, ... attempt of a step; one attempt more than waits.
  std::vector<Clock::Duration> retry_waits{std::chrono::seconds(2), std::chrono::seconds(4),
                                           std::chrono::seconds(8)};
  std::vector<events::SpoolEvent> events;
  std::vector<std::filesystem::path> recorder_files;  // in order; their position names the copy
  std::optional<events::Track> track;
  api::TransferProgress transfer_reporter;  // the package upload's progress
  bool keep_lease = false;
  bool read_only = false;  // the numbers only: no package, no files
  // How long after its send a commit whose answer never came may still be taken by the
  // platform: its versions are read that long after, before it is sent again.
  Clock::Duration answer_wait{std::chrono::seconds(2 * api::rest_timeout_seconds)};
};

// What went up with a return that carried a package.
struct ReturnedPackage {
  // The seq of the version installed before, when this package is byte for byte the same.
  std::optional<std::int64_t> same_as;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::vector<package::ManifestFile> manifest;
  bool resumed = false;  // an existing pending return was resumed
};

struct ReturnResult {
  api::CommitResponse commit;
  std::optional<ReturnedPackage> package;  // none for a read-only return
};

// A pending return: its folder and its record.
struct PendingReturn {
  std::filesystem::path folder;
  local::Entry entry;
  // The bytes of package.tdwpkg when they are still in memory from the packing; empty otherwise,
  // and then read from the folder.
  std::vector<std::uint8_t> package;
};

// Packs the airframe into a new pending return of the outbox: refuses an airframe that is not
// parked or whose counters went back since the platform's latest version, then writes the track
// and the recorder copies, then the package and last entry.json, which makes the folder a pending
// return. Reports Packed after the last write.
[[nodiscard]] FlowResult<PendingReturn> prepare_return(
    const Env& env, const registry::RegistryBlock& airframe, const std::filesystem::path& home,
    const std::filesystem::path& airframes, std::string_view platform_id,
    const state::LeaseState& lease, const ReturnInput& input);

// The whole return. Changes `state` in memory only (lease, last return, installed version); the
// caller stores the airframe's record afterwards, whatever the outcome.
[[nodiscard]] FlowResult<ReturnResult> check_in(const Env& env, state::LocalState& state,
                                                const std::filesystem::path& home,
                                                const std::filesystem::path& airframes,
                                                const registry::RegistryBlock& airframe,
                                                const ReturnInput& input);

// The reason under which the flight of a booking lost while it was flown is held.
inline constexpr std::string_view booking_lost_reason = "booking_lost";

// Keeps the flight of a booking that was lost while it was flown: packs the airframe with the
// flight's events, track and recorder files as a return (`lease` is the booking it was flown
// under), its first entry.json already marked with the reason `booking_lost_reason`, and moves
// it to conflicts/ (a program ended before the move leaves it marked in the outbox, which the
// next return only moves there, never sends); nothing is sent but the packing's question for
// the newest version, nothing is committed, the airframe folder is only read. Answers the held
// folder, or the packing's or the outbox's error.
[[nodiscard]] FlowResult<std::filesystem::path> keep_lost_flight(
    const Env& env, const std::filesystem::path& home, const std::filesystem::path& airframes,
    const registry::RegistryBlock& airframe, std::string_view platform_id,
    const state::LeaseState& lease, const ReturnInput& input);

// The text unchanged when it holds anything but white space; none otherwise.
[[nodiscard]] std::optional<std::string> non_blank(std::optional<std::string_view> text);

}  // namespace tdw::flow
