// The compatibility check and the release notice: the platform's oldest accepted and newest
// versions of this program and of the plug-in, kept in the `compat` slot; the gate that refuses a
// booking or a watch while a newer program is out or X-Plane holds an older plug-in; the refusal
// that stops a session when this program is below the platform's minimum; and the desktop notice,
// once per release, of a newer program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app_state.hpp"
#include "handle.hpp"
#include "tdw/simwatch/probe.hpp"

namespace tdw::app {

// Asks the platform's health endpoint and stores the result (blocking). A failed check logs a
// warning and leaves the slot as it was.
void check_compat(AppState& state);
// check_compat only when no result is stored yet.
void cached_compat(AppState& state);

[[nodiscard]] std::optional<std::string> compat_plugin_min(const AppState& state);
[[nodiscard]] std::optional<std::string> compat_plugin_latest(const AppState& state);

// None (allowed), or why a booking or a watch is refused now.
[[nodiscard]] std::optional<std::string> compat_gate(const AppState& state, bool plugin_in_place);

void set_plugin_behind(AppState& state, std::optional<PluginBehind> value);

// None, or why a session may not run: this program is below the platform's minimum (the plug-in
// is told so when the probe reaches it).
[[nodiscard]] std::optional<std::string> refuse_outdated(const AppState& state,
                                                         const simwatch::SimProbe& probe);

struct ReleaseNotice {
  std::string version;
  std::string title;
  std::string body;
};
[[nodiscard]] std::optional<ReleaseNotice> notify_release(const AppState& state);
// Shows the notice of a newer program once per release (blocking until the desktop answers).
void announce_new_release(Handle& app);
void remember_announced(AppState& state, const std::string& version);

// Whole seconds since 1970-01-01 UTC; 0 before that.
[[nodiscard]] std::uint64_t now_secs(const Clock& clock = SystemClock::instance());

}  // namespace tdw::app
