// Small synchronous helpers that the flows share: the platform's time stamps, the key of an
// airframe, lease lookups in the local state, what a fly session collects since its lease was
// acquired, the bookkeeping of an accepted return, the checks before a return or an install, and
// the two tests that classify errors. None talks to the platform; none keeps state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/airframes.hpp"
#include "tdw/api/client.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/clock.hpp"
#include "tdw/events/position.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/events/track.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/local/entry.hpp"
#include "tdw/metadata.hpp"
#include "tdw/registry.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// The pair that names an airframe of this PC in the flows.
struct AirframeKey {
  std::string hs_uuid;
  std::string reg;
  friend bool operator==(const AirframeKey&, const AirframeKey&) = default;
};

// ---- times and keys ----

// An RFC 3339 date and time ("2026-12-15T08:00:00Z", "2026-12-15t10:00:00.5+02:00"); none for
// anything else, a date without a time included.
[[nodiscard]] std::optional<Clock::Wall> parse_rfc3339(std::string_view text);
// Whole seconds since 1970 of an RFC 3339 text (rounded down), none when it does not parse.
[[nodiscard]] std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

// Whole seconds from the clock's wall time until the instant, the fraction dropped toward zero
// (1.9 s ahead gives 1, 1.9 s past gives -1); none when the text does not parse.
[[nodiscard]] std::optional<std::int64_t> seconds_until(std::string_view text, const Clock& clock);

[[nodiscard]] AirframeKey airframe_key(const registry::RegistryBlock& block);
[[nodiscard]] AirframeKey row_key(const api::AirframeSummary& row);

// ---- lookups in the local state ----

// A copy of the airframe's lease; NotBooked (with the key's reg) without a record or a lease.
[[nodiscard]] FlowResult<state::LeaseState> lease_of(const state::LocalState& state,
                                                     const AirframeKey& key);
// The same for the airframe of a running session.
[[nodiscard]] FlowResult<state::LeaseState> session_lease(const state::LocalState& state,
                                                          const registry::RegistryBlock& block);
[[nodiscard]] std::optional<std::string> lease_expires_at(const state::LocalState& state,
                                                          std::string_view hs_uuid);
void forget_lease(state::LocalState& state, const registry::RegistryBlock& block);

// Records an accepted return in memory: `last_checkin_seq`, the lease dropped unless the commit
// says "active", and with the pending return's entry the new `installed`. The caller stores it.
void record_commit(state::LocalState& state, const registry::RegistryBlock& block,
                   const api::CommitResponse& commit, const local::Entry* entry,
                   const Clock& clock = SystemClock::instance());

// ---- what a fly session collects, since its lease was acquired ----
// Each is empty without a spool folder, without a lease, or when the lease's `acquired_at` does
// not parse.

// <spool folder's parent>/tracks (the spool folder itself when it has no parent).
[[nodiscard]] std::filesystem::path tracks_folder(const std::filesystem::path& spool_folder);
// The start of the session's window: the lease's `acquired_at` in whole seconds.
[[nodiscard]] std::optional<std::int64_t> session_start(const state::LocalState& state,
                                                        const registry::RegistryBlock& block);

// What the session's window holds for the return. `from` opens the window there instead of at
// the booking's start: earlier, at the start of flights of this PC under a booking that ran out
// that no return holds; later, never before this PC's last packing of the airframe.
[[nodiscard]] std::vector<events::SpoolEvent> collect_spool_events(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder,
    const Clock& clock = SystemClock::instance(), std::optional<std::int64_t> from = std::nullopt);
[[nodiscard]] std::optional<events::Track> collect_track(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder,
    const Clock& clock = SystemClock::instance(), std::optional<std::int64_t> from = std::nullopt);
[[nodiscard]] std::optional<events::LivePosition> last_position(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder,
    const Clock& clock = SystemClock::instance());
[[nodiscard]] std::vector<std::filesystem::path> list_recorder_files(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder,
    std::optional<std::int64_t> from = std::nullopt);

// ---- before a return or an install ----

// The airframe's block as airframe.db of the airframes folder holds it now: the first block whose
// uuid equals the given block's uuid in lower case; a copy of the given block otherwise.
[[nodiscard]] registry::RegistryBlock airframe_block(const std::filesystem::path& airframes_folder,
                                                     const registry::RegistryBlock& block);
// The metadata of the airframe's folder under the airframes folder; ReadAirframe on failure.
[[nodiscard]] FlowResult<metadata::AirframeMetadata> read_airframe_metadata(
    const std::filesystem::path& airframes_folder, const registry::RegistryBlock& block);
// None when on the ground and parked, NotParked otherwise.
[[nodiscard]] std::optional<FlowError> require_parked(const registry::RegistryBlock& block,
                                                      const metadata::AirframeMetadata& metadata);
// InstallWaitsForSim when X-Plane runs, none otherwise.
[[nodiscard]] std::optional<FlowError> sim_blocks_install(simwatch::SimProbe& probe,
                                                          const AirframeKey& key,
                                                          const api::VersionSummary& version);

// The install hook of the watch: answers false and does nothing.
[[nodiscard]] FlowResult<bool> skip_last_used(simwatch::SimProbe& probe);

// ---- error tests ----

// True for the errors that end a fly session: NotBooked, NoLongerYours, State, and Api with a
// not-signed-in error or the platform code "client_outdated".
[[nodiscard]] bool ends_session(const FlowError& error);
// True for a platform error (not a transport or sign-in failure) that means the lease is gone:
// the codes "not_found", "lease_closed", "stale_lease", "not_holder", or the status 404 or 412.
[[nodiscard]] bool lease_gone(const api::ApiClientError& error);

// ---- texts ----

// Equal lengths and equal bytes once A-Z are mapped to a-z (digests, registrations).
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
// The text with A-Z mapped to a-z, every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// ---- path components ----
// Texts from the platform or a page become a path component only after one of these checks.

// One safe file or folder name: not empty, not "." or "..", no "/", no NUL, no control byte
// (below 0x20 or 0x7F), valid UTF-8.
[[nodiscard]] bool is_safe_component(std::string_view text) noexcept;
// An airframe uuid as the airframe folders are named (24 lower-case hexadecimal digits).
[[nodiscard]] bool is_airframe_uuid(std::string_view text) noexcept;

}  // namespace tdw::flow
