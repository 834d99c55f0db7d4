// The named reads and writes between the program and the plug-in (datarefs under
// "tandemwing/"), and the reading of the parked aircraft's condition for a maintenance request.
// A dataref X-Plane does not know is never an error: writes answer false, reads none or 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tdw/condition/levels.hpp"
#include "tdw/condition/live_condition.hpp"
#include "tdw/condition/summary.hpp"
#include "tdw/json.hpp"
#include "tdw/simwatch/webapi.hpp"

namespace tdw::simwatch::webapi {

using condition::ControlGrime;

// The plug-in's dirt, field for field as its datarefs hold it.
using condition::PluginDirt;

// What X-Plane says about the parked aircraft; sent as the maintenance request's `sim`.
using condition::LiveCondition;

inline constexpr std::size_t kNoteBytes = 64;
inline constexpr std::size_t kUuidBytes = 32;
inline constexpr std::size_t kControlsBytes = 16384;

[[nodiscard]] WebResult<std::optional<std::string>> read_plugin_version(const XPlaneWebApi& api);
[[nodiscard]] WebResult<bool> write_compat(const XPlaneWebApi& api, std::uint8_t state,
                                           std::string_view note);
[[nodiscard]] WebResult<bool> write_airframe_name(const XPlaneWebApi& api, std::string_view name,
                                                  std::int64_t version);
[[nodiscard]] WebResult<bool> write_airframe_uuid(const XPlaneWebApi& api, std::string_view uuid);
[[nodiscard]] WebResult<bool> write_maintenance_note(const XPlaneWebApi& api,
                                                     std::string_view note);
[[nodiscard]] WebResult<bool> write_lease(const XPlaneWebApi& api, std::uint8_t state,
                                          std::string_view holder, std::int64_t expires_in_s);
[[nodiscard]] WebResult<std::optional<PluginDirt>> read_dirt(const XPlaneWebApi& api);
[[nodiscard]] WebResult<bool> write_condition(const XPlaneWebApi& api, const PluginDirt& dirt);
[[nodiscard]] WebResult<bool> write_dirt(const XPlaneWebApi& api, const PluginDirt& dirt);
[[nodiscard]] WebResult<bool> write_text_dataref(const XPlaneWebApi& api,
                                                 const std::vector<ControlGrime>& controls);
[[nodiscard]] WebResult<std::optional<LiveCondition>> read_live_condition(const XPlaneWebApi& api);

// Small value rules.
[[nodiscard]] std::int32_t value_as_count(const std::optional<json::Value>& value);
[[nodiscard]] std::vector<double> value_numbers(const json::Value& value);
[[nodiscard]] std::optional<double> first_number(const json::Value& value);
// The list as a JSON array of [name, strength] pairs, always shorter than `limit` bytes.
[[nodiscard]] std::string controls_text(const std::vector<ControlGrime>& controls,
                                        std::size_t limit);
// A 32-bit real as written to a dataref: the number, or null when it is not finite.
[[nodiscard]] json::Value real_value(float value);
// Clamped to 0 .. 2147483647.
[[nodiscard]] std::int64_t clamp_i32(std::int64_t value);

}  // namespace tdw::simwatch::webapi
