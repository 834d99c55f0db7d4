/*
 * Notices when X-Plane flies an airframe of this PC without a lease and tells the user. A run
 * records whether the simulator is open, stops early when a session runs or no credential is
 * stored, then reads the loaded airframe's uuid over the web API and looks it up in the local
 * state. What it finds goes into `unleased_run`, which doubles as the memory of what was already
 * announced.
 */
#include "unleased.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "tdw/simwatch/webapi.hpp"

namespace tdw::app {

simwatch::SocketAddr default_xplane_address() {
#ifdef TDW_TEST_BUILD
  // A build with tests can be pointed at a stand-in X-Plane of its own, so that a test never
  // depends on what listens on the fixed port (another test's stand-in, say).
  if (const char* v = std::getenv("TDW_TEST_UNLEASED_WEBAPI"); v != nullptr && *v != '\0') {
    if (auto addr = simwatch::SocketAddr::parse(v)) return *addr;
  }
#endif
  return simwatch::SocketAddr::ipv4_loopback(8086);
}

std::optional<UnleasedRun> find_unleased_run(const state::LocalState& local,
                                             const std::optional<std::string>& uuid) {
  if (!uuid) return std::nullopt;
  auto it = local.airframes.find(*uuid);
  if (it == local.airframes.end()) return std::nullopt;
  const state::AirframeState& a = it->second;
  if (a.lease || a.platform_id.empty()) return std::nullopt;
  return UnleasedRun{*uuid, a.reg, a.platform_id,
                     a.installed ? std::optional<std::int64_t>(a.installed->seq) : std::nullopt};
}

void detect_unleased_run(Handle& app, const plugin_store::ProbeFactory& probe_factory,
                         simwatch::SocketAddr xplane) {
  AppState& state = app.state();
  {
    auto probe = probe_factory ? probe_factory() : simwatch::webapi::probe_from_env(*state.clock);
    // Set before the early return below, so the flag stays current during a session or while
    // signed out; without a probe it keeps its last value.
    if (probe) state.xplane_open.set((*probe)->is_running());
  }
  if (running_session(state) || !has_credential(state)) {
    state.unleased_run.set(std::nullopt);
    return;
  }
  std::optional<std::string> uuid;
  {
    const simwatch::XPlaneWebApi api(xplane, std::chrono::milliseconds(800));
    auto value = simwatch::webapi::read_dataref_by_name(api, kUuidDataref, api.deadline());
    if (value && *value) {
      if (auto text = simwatch::webapi::decode_text_value(**value); text && !text->empty()) {
        uuid = std::move(*text);
      }
    }
  }
  // Stays empty when the uuid or the local state cannot be read, which clears the record below
  // just as the end of the flight does.
  std::optional<UnleasedRun> found;
  if (auto local = load_local_state(state)) found = find_unleased_run(*local, uuid);
  state.unleased_run.with([&](std::optional<UnleasedRun>& stored) {
    if (!found) {
      stored.reset();
      return;
    }
    // The run already announced stays quiet; a different one is announced and replaces the record.
    if (stored == found) return;
    const std::string title =
        fmt::format("Corvane: you are flying {} without a booking", found->reg);
    const std::string body =
        "Nothing of this flight is kept. To have a flight count, close X-Plane, book the aircraft "
        "in the app and fly it again.";
    logs::warn(*state.log, fmt::format("{}: {}", title, body));
    app.notify(title, body);
    stored = std::move(found);
  });
}

}  // namespace tdw::app
