// Keeping the plug-in inside X-Plane up to date: who holds the airframe and until when, which
// airframe and version is loaded, its dirt, the maintenance job under way, the booking slot's
// countdown, and whether the plug-in is recent enough. Everything goes through the probe's
// web-API client (the plug-in link's when one is set); every operation is synchronous and each
// dataref costs at most one budget.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/api/live.hpp"
#include "tdw/clock.hpp"
#include "tdw/condition/levels.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/flow/errors.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::flow {

enum class PluginLink : std::uint8_t {
  NotLinked = 0,  // X-Plane answered, but without the plug-in (or unusably)
  Linked = 1,     // the plug-in took the values
  Unknown = 2,    // no client, or X-Plane did not answer
};

// "tandemwing/lease/state": no lease here, this pilot's, another pilot's (watch), lost.
enum class LeaseCode : std::uint8_t { none = 0, mine = 1, watched = 2, lost = 3 };

// The name and version number the plug-in shows for an airframe.
struct AirframeLabel {
  std::string name;
  std::int64_t version = 0;
  friend bool operator==(const AirframeLabel&, const AirframeLabel&) = default;
};

// Called with (found, newest) when the plug-in is recent enough but not the newest.
using PluginBehindCallback = std::function<void(const std::string&, const std::string&)>;

// The lease and, with `airframe` set, the airframe's uuid, dirt and label. The fly session's form
// is state `mine` with the lease's expiry; the reset form is `none` (or `lost`) without expiry,
// airframe, dirt or label.
[[nodiscard]] PluginLink sync_plugin(const simwatch::SimProbe& probe, std::string_view uuid,
                                     LeaseCode state, const std::optional<std::string>& expires_at,
                                     bool airframe,
                                     const std::optional<condition::PluginDirt>& dirt,
                                     const std::optional<AirframeLabel>& label, const Clock& clock);
// The reset form.
PluginLink reset_plugin(const simwatch::SimProbe& probe, std::string_view uuid, LeaseCode state,
                        const Clock& clock);
// The watch's form: state `watched` with the holder's text; the answer follows the dirt write.
[[nodiscard]] PluginLink sync_plugin_watched(const simwatch::SimProbe& probe, std::string_view uuid,
                                             std::string_view holder, bool airframe,
                                             const condition::PluginDirt& dirt,
                                             const std::optional<AirframeLabel>& label);

// The label of an airframe this PC knows: its platform name (or registration) and the version
// flown, installed or last returned.
[[nodiscard]] std::optional<AirframeLabel> plugin_airframe_label(const state::LocalState& state,
                                                                 std::string_view hs_uuid);

// Compares the plug-in's version with the minimum (and the newest), writes the verdict into the
// plug-in, and fails with PluginTooOld or PluginVersionUnknown. A missing or silent X-Plane
// passes.
[[nodiscard]] FlowResult<> check_plugin_version(const simwatch::SimProbe& probe,
                                                const std::optional<std::string>& minimum,
                                                const std::optional<std::string>& newest,
                                                const PluginBehindCallback& behind);

// Writes the condition (and the job in progress) into the plug-in; failures are dropped.
void push_condition(const simwatch::SimProbe& probe, const condition::ConditionSummary& condition,
                    const Clock& clock);

// Writes the platform's condition when it shows more dirt than the plug-in has; true when written.
[[nodiscard]] bool raise_plugin_dirt(const simwatch::XPlaneWebApi& api,
                                     const condition::PluginDirt& current,
                                     const api::LiveCondition& answer);

// "tandemwing/slot/seconds_left", clamped to 0 .. 2147483647; true when written.
bool set_slot_seconds(const simwatch::SimProbe& probe, std::int64_t seconds);

}  // namespace tdw::flow
