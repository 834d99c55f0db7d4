// The check-out: booking an airframe and bringing this PC to the booked version, then putting
// its livery in place; and the install of one version, which the watch uses too.
//
//   auto outcome = tdw::flow::check_out(env, state, key, places, {.set_last_used = true});
//   // on success and on failure after the booking, the caller stores the record:
//   (void)tdw::state::store_airframe(state, places.home, key.hs_uuid);
//
// The package is held in memory, bounded by the size the platform announces (never more than a
// package may have), and verified before anything on disk is touched; the previous airframe
// folder and airframe.db are backed up before the install.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/flow/outcomes.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

// Where a check-out works on this PC.
struct CheckoutPlaces {
  std::filesystem::path home;                     // the companion home (backups, tmp)
  std::filesystem::path airframes;                // the CL650 airframes folder
  std::optional<std::filesystem::path> aircraft;  // the CL650 aircraft folder (liveries)
};

struct CheckoutOptions {
  bool skip_liveries = false;
  bool set_last_used = false;  // select this airframe first in X-Plane
};

// Called by the install with the probe when the version is in place; answers whether airframe.db
// now names the airframe as the last used one.
using LastUsedHook = std::function<FlowResult<bool>(simwatch::SimProbe&)>;

// The check-out's hook: with `set_last_used`, refuses while X-Plane runs, backs up and marks the
// airframe as the last used one in airframe.db.
[[nodiscard]] LastUsedHook mark_last_used(bool set_last_used, CheckoutPlaces places,
                                          AirframeKey key, api::VersionSummary version,
                                          Clock& clock);

// What one install is given besides the environment.
struct InstallRequest {
  AirframeKey key;
  api::VersionSummary version;
  std::string expected_sha256;  // as the platform listed it; letter case aside
  bool set_last_used = false;
  LastUsedHook hook;
  api::TransferProgress progress;
};

// Installs one version: AlreadyInstalled when exactly that version is in place and intact (only
// the hook runs), else download, verify, back up, install and record `installed` in the state.
[[nodiscard]] FlowResult<InstallOutcome> install_version(const Env& env, state::LocalState& state,
                                                         const CheckoutPlaces& places,
                                                         simwatch::SimProbe& probe,
                                                         const InstallRequest& request);

// Books the airframe and installs the version the lease names (else the newest listed), then its
// livery. Once booked, no failure releases the lease: the state keeps it.
[[nodiscard]] FlowResult<CheckoutOutcome> check_out(const Env& env, state::LocalState& state,
                                                    const AirframeKey& key,
                                                    const CheckoutPlaces& places,
                                                    const CheckoutOptions& options);

// How many versions the check-out lists.
inline constexpr std::uint32_t checkout_versions = 50;

}  // namespace tdw::flow
