// The check for a flight without a booking: X-Plane flies an installed airframe of this PC while
// this PC holds no lease on it. The user is told once per such flight.
#pragma once

#include <optional>
#include <string>

#include "app_state.hpp"
#include "handle.hpp"
#include "plugin_store.hpp"
#include "tdw/simwatch/http.hpp"

namespace tdw::app {

// X-Plane's web API, where the loaded airframe's uuid is read whatever the probe is set to:
// 127.0.0.1:8086 (a build with tests reads TDW_TEST_UNLEASED_WEBAPI first).
[[nodiscard]] simwatch::SocketAddr default_xplane_address();
inline constexpr std::string_view kUuidDataref = "CL650/afm/cur/uuid";

// The airframe of the local state with that uuid, when it holds no lease and has a platform id.
[[nodiscard]] std::optional<UnleasedRun> find_unleased_run(const state::LocalState& local,
                                                           const std::optional<std::string>& uuid);

// One run of the detector (blocking: it waits up to 0.8 s for X-Plane and reads files).
void detect_unleased_run(Handle& app, const plugin_store::ProbeFactory& probe = {},
                         simwatch::SocketAddr xplane = default_xplane_address());

}  // namespace tdw::app
