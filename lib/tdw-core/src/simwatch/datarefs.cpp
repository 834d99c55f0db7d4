/*
 * Reads and writes the plugin's datarefs, and reads some of the simulator's own, through the
 * X-Plane web API, converting between API values and plain structs. Results have two layers: the
 * outer one carries a request error, the inner one tells whether the dataref was there, as false
 * from a writer or an empty optional from a reader. Requests go out one after another, so a
 * sequence cut short by an error leaves its earlier writes in place.
 */
#include "tdw/simwatch/datarefs.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tdw::simwatch::webapi {

namespace {

Value text_value(std::string_view text, std::size_t size) { return encode_text_value(text, size); }

float real_of(const std::optional<Value>& value) {
  if (!value) return 0;
  auto n = value->as_f64();
  return n ? static_cast<float>(*n) : 0.0f;
}

}  // namespace

// Clamps at zero as well as at the largest int32: -5 gives 0 and 3000000000 gives 2147483647.
std::int64_t clamp_i32(std::int64_t value) {
  return std::clamp<std::int64_t>(value, 0, 2147483647);
}

// JSON has no way to write NaN or infinity, so those become a default-constructed Value.
Value real_value(float value) {
  if (!std::isfinite(value)) return Value();
  return Value(static_cast<double>(value));
}

// Missing or non-integer values count as 0. Larger integers keep their low 32 bits instead of
// being clamped: 4294967295 becomes -1.
std::int32_t value_as_count(const std::optional<Value>& value) {
  if (!value) return 0;
  auto i = value->as_i64();
  if (!i) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i)));
}

// Flattens a scalar or an array so callers can treat both alike. Array items that aren't numbers
// are dropped and later ones move up: [1, "x", 3] gives {1, 3}.
std::vector<double> value_numbers(const Value& value) {
  if (auto b = value.as_bool()) return {*b ? 1.0 : 0.0};
  if (auto n = value.as_f64()) return {*n};
  std::vector<double> out;
  if (const auto* a = value.as_array()) {
    for (const Value& item : *a) {
      if (auto n = item.as_f64()) out.push_back(*n);
    }
  }
  return out;
}

std::optional<double> first_number(const Value& value) {
  auto numbers = value_numbers(value);
  if (numbers.empty()) return std::nullopt;
  return numbers.front();
}

WebResult<std::optional<std::string>> read_plugin_version(const XPlaneWebApi& api) {
  auto value = read_dataref(api, "tandemwing/plugin/version");
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<std::string>();
  return decode_text_value(**value);
}

// The note goes first, so whoever sees the new state finds its note already written. An error on
// the note leaves the state unwritten; a missing note dataref does not, but makes the result
// false.
WebResult<bool> write_compat(const XPlaneWebApi& api, std::uint8_t state, std::string_view note) {
  auto a = write_dataref(api, "tandemwing/compat/note", text_value(note, kNoteBytes));
  if (!a) return a;
  auto b = write_dataref(api, "tandemwing/compat/state", Value(state));
  if (!b) return b;
  return *a && *b;
}

// Unlike in write_compat, a missing name dataref also ends the sequence, so the version is never
// written without its name.
WebResult<bool> write_airframe_name(const XPlaneWebApi& api, std::string_view name,
                                    std::int64_t version) {
  auto a = write_dataref(api, "tandemwing/airframe/name", text_value(name, kNoteBytes));
  if (!a || !*a) return a;
  return write_dataref(api, "tandemwing/airframe/version", Value(clamp_i32(version)));
}

WebResult<bool> write_airframe_uuid(const XPlaneWebApi& api, std::string_view uuid) {
  return write_dataref(api, "tandemwing/airframe/uuid", text_value(uuid, kUuidBytes));
}

WebResult<bool> write_maintenance_note(const XPlaneWebApi& api, std::string_view note) {
  return write_dataref(api, "tandemwing/maintenance/note", text_value(note, kNoteBytes));
}

// State goes last, after the holder and expiry it refers to. Only an error stops the later writes;
// a missing dataref just makes the result false.
WebResult<bool> write_lease(const XPlaneWebApi& api, std::uint8_t state, std::string_view holder,
                            std::int64_t expires_in_s) {
  auto a = write_dataref(api, "tandemwing/lease/holder", text_value(holder, kNoteBytes));
  if (!a) return a;
  auto b = write_dataref(api, "tandemwing/lease/expires_in_s", Value(clamp_i32(expires_in_s)));
  if (!b) return b;
  auto c = write_dataref(api, "tandemwing/lease/state", Value(state));
  if (!c) return c;
  return *a && *b && *c;
}

// The windshield dataref decides whether there is anything to report: missing or not a number
// gives an empty optional. After that, absent datarefs read as 0, and an error at any step
// discards what was gathered. cockpit_controls is not read and keeps its default.
WebResult<std::optional<PluginDirt>> read_dirt(const XPlaneWebApi& api) {
  auto first = read_dataref(api, "tandemwing/dirt/windshield");
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first || !(*first)->is_number()) return std::optional<PluginDirt>();
  PluginDirt dirt;
  dirt.windshield = real_of(*first);
  auto read = [&](std::string_view name) { return read_dataref(api, name); };

  // When it holds a number, the shown amount replaces the one just read: windshield 0.6 with
  // windshield_shown 0.4 gives 0.4.
  auto shown = read("tandemwing/dirt/windshield_shown");
  if (!shown) return std::unexpected(std::move(shown.error()));
  if (*shown && (*shown)->is_number()) dirt.windshield = real_of(*shown);

  struct Real {
    std::string_view name;
    float PluginDirt::*field;
  };
  struct Count {
    std::string_view name;
    std::int32_t PluginDirt::*field;
  };
  for (const Real& r : {Real{"tandemwing/dirt/exterior", &PluginDirt::exterior},
                        Real{"tandemwing/dirt/cabin", &PluginDirt::cabin}}) {
    auto v = read(r.name);
    if (!v) return std::unexpected(std::move(v.error()));
    dirt.*(r.field) = real_of(*v);
  }
  for (const Count& c : {Count{"tandemwing/dirt/level_windshield", &PluginDirt::level_windshield},
                         Count{"tandemwing/dirt/level_exterior", &PluginDirt::level_exterior},
                         Count{"tandemwing/dirt/level_cabin", &PluginDirt::level_cabin}}) {
    auto v = read(c.name);
    if (!v) return std::unexpected(std::move(v.error()));
    dirt.*(c.field) = value_as_count(*v);
  }
  auto cockpit = read("tandemwing/dirt/cockpit");
  if (!cockpit) return std::unexpected(std::move(cockpit.error()));
  dirt.cockpit = real_of(*cockpit);
  auto level_cockpit = read("tandemwing/dirt/level_cockpit");
  if (!level_cockpit) return std::unexpected(std::move(level_cockpit.error()));
  dirt.level_cockpit = value_as_count(*level_cockpit);
  for (const Real& r : {Real{"tandemwing/dirt/windshield_dust", &PluginDirt::windshield_dust},
                        Real{"tandemwing/dirt/windshield_spots", &PluginDirt::windshield_spots},
                        Real{"tandemwing/dirt/windshield_streaks", &PluginDirt::windshield_streaks},
                        Real{"tandemwing/dirt/windshield_fixed", &PluginDirt::windshield_fixed}}) {
    auto v = read(r.name);
    if (!v) return std::unexpected(std::move(v.error()));
    dirt.*(r.field) = real_of(*v);
  }
  auto details = read("tandemwing/condition/details");
  if (!details) return std::unexpected(std::move(details.error()));
  dirt.details = value_as_count(*details) != 0;
  return std::optional<PluginDirt>(std::move(dirt));
}

namespace {

// The cockpit controls as written to "tandemwing/dirt/cockpit_controls".
Value controls_value(const std::vector<ControlGrime>& controls) {
  // controls_text stops at a whole entry below the limit, so the encoder gets a list that is
  // already short enough and still closed by its bracket.
  return text_value(controls_text(controls, kControlsBytes), kControlsBytes);
}

struct Write {
  std::string_view name;
  Value value;
};

// Writes each in order, each within its own budget; an error of any kind, a time-out included,
// drops that write alone.
void write_uncounted(const XPlaneWebApi& api, const std::vector<Write>& writes) {
  for (const Write& w : writes) (void)write_dataref(api, w.name, w.value);
}

// Writes each in order, each within its own budget, and stops at the first error; true when
// every dataref existed.
WebResult<bool> write_counted(const XPlaneWebApi& api, const std::vector<Write>& writes) {
  bool all = true;
  for (const Write& w : writes) {
    auto r = write_dataref(api, w.name, w.value);
    if (!r) return r;
    all = all && *r;
  }
  return all;
}

}  // namespace

// The first group can fail without changing the result; only the four writes in the second group
// decide it. The windshield datarefs are left alone, which is how this differs from write_dirt.
WebResult<bool> write_condition(const XPlaneWebApi& api, const PluginDirt& dirt) {
  write_uncounted(api,
                  {{"tandemwing/condition/details", Value(dirt.details ? 1 : 0)},
                   {"tandemwing/dirt/cockpit", real_value(dirt.cockpit)},
                   {"tandemwing/dirt/level_cockpit", Value(dirt.level_cockpit)},
                   {"tandemwing/dirt/cockpit_controls", controls_value(dirt.cockpit_controls)}});
  return write_counted(api, {{"tandemwing/dirt/exterior", real_value(dirt.exterior)},
                             {"tandemwing/dirt/cabin", real_value(dirt.cabin)},
                             {"tandemwing/dirt/level_exterior", Value(dirt.level_exterior)},
                             {"tandemwing/dirt/level_cabin", Value(dirt.level_cabin)}});
}

// Sends everything write_condition does plus the windshield amounts and level. An error in the
// second group leaves the rest of that group unsent.
WebResult<bool> write_dirt(const XPlaneWebApi& api, const PluginDirt& dirt) {
  write_uncounted(api,
                  {{"tandemwing/dirt/windshield_dust", real_value(dirt.windshield_dust)},
                   {"tandemwing/dirt/windshield_spots", real_value(dirt.windshield_spots)},
                   {"tandemwing/dirt/windshield_streaks", real_value(dirt.windshield_streaks)},
                   {"tandemwing/dirt/windshield_fixed", real_value(dirt.windshield_fixed)},
                   {"tandemwing/condition/details", Value(dirt.details ? 1 : 0)},
                   {"tandemwing/dirt/cockpit", real_value(dirt.cockpit)},
                   {"tandemwing/dirt/level_cockpit", Value(dirt.level_cockpit)},
                   {"tandemwing/dirt/cockpit_controls", controls_value(dirt.cockpit_controls)}});
  return write_counted(api, {{"tandemwing/dirt/windshield", real_value(dirt.windshield)},
                             {"tandemwing/dirt/exterior", real_value(dirt.exterior)},
                             {"tandemwing/dirt/cabin", real_value(dirt.cabin)},
                             {"tandemwing/dirt/level_windshield", Value(dirt.level_windshield)},
                             {"tandemwing/dirt/level_exterior", Value(dirt.level_exterior)},
                             {"tandemwing/dirt/level_cabin", Value(dirt.level_cabin)}});
}

// Builds a compact JSON list, keeping entries from the front while the closed text stays shorter
// than limit. For "a" at 0.5 and "b" at 1 with limit 20, the first entry makes 1 + 11 + 1 = 13
// bytes and fits; the second would make 12 + 12 + 1 = 25, so the result is [["a",0.500]].
std::string controls_text(const std::vector<ControlGrime>& controls, std::size_t limit) {
  std::string out = "[";
  for (const ControlGrime& c : controls) {
    json::Writer name(json::Style::compact);
    name.write_string(c.control);
    // NaN is tested first because std::clamp would pass it through, and it has no valid JSON
    // spelling.
    double strength = std::isnan(c.strength) ? 0.0 : std::clamp(c.strength, 0.0, 1.0);
    std::string piece =
        fmt::format("{}[{},{:.3f}]", out.size() == 1 ? "" : ",", name.text(), strength);
    // The 1 is for the closing bracket. Breaking here drops shorter entries further on as well, so
    // the order of controls decides which ones survive.
    if (out.size() + piece.size() + 1 >= limit) break;
    out += piece;
  }
  out += "]";
  return out;
}

// Sends only the cockpit controls, and reports the outcome that write_condition and write_dirt
// drop.
WebResult<bool> write_text_dataref(const XPlaneWebApi& api,
                                   const std::vector<ControlGrime>& controls) {
  return write_dataref(api, "tandemwing/dirt/cockpit_controls", controls_value(controls));
}

// The on-ground dataref decides whether there is a reading at all: missing or without numbers
// gives an empty optional. The other datarefs may be missing and fall back one by one, but a
// request error on any of them fails the whole read.
WebResult<std::optional<LiveCondition>> read_live_condition(const XPlaneWebApi& api) {
  auto numbers = [&](std::string_view name) -> WebResult<std::optional<std::vector<double>>> {
    auto v = read_dataref(api, name);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::optional<std::vector<double>>();
    return std::optional<std::vector<double>>(value_numbers(**v));
  };
  auto ground = numbers("sim/flightmodel/failures/onground_any");
  if (!ground) return std::unexpected(std::move(ground.error()));
  if (!*ground || (*ground)->empty()) return std::optional<LiveCondition>();
  LiveCondition live;
  live.on_ground = (*ground)->front() != 0;

  auto n2 = numbers("sim/cockpit2/engine/indicators/N2_percent");
  if (!n2) return std::unexpected(std::move(n2.error()));
  // One engine above 5 percent N2 is enough: {0, 61} gives true, {5, 5} gives false, and so does a
  // missing dataref.
  live.engines_running =
      *n2 && std::any_of((*n2)->begin(), (*n2)->end(), [](double x) { return x > 5; });

  auto first = [](const std::optional<std::vector<double>>& v) -> std::optional<double> {
    if (!v || v->empty()) return std::nullopt;
    return v->front();
  };
  auto brake = numbers("sim/cockpit2/controls/parking_brake_ratio");
  if (!brake) return std::unexpected(std::move(brake.error()));
  // A missing brake dataref reads as 0 and so as released; exactly 0.5 is released too.
  live.parking_brake = first(*brake).value_or(0) > 0.5;

  auto oat = numbers("sim/weather/aircraft/temperature_ambient_deg_c");
  if (!oat) return std::unexpected(std::move(oat.error()));
  // Left empty when there is no number, as is precipitation below, so a missing reading stays
  // distinct from a real 0.
  live.oat_c = first(*oat);

  auto rain = numbers("sim/weather/aircraft/precipitation_on_aircraft_ratio");
  if (!rain) return std::unexpected(std::move(rain.error()));
  live.precipitation = first(*rain);

  auto door = numbers("CL650/doors/main/door");
  if (!door) return std::unexpected(std::move(door.error()));
  // Assigned only when the dataref gives a number; otherwise main_door_open keeps its default.
  if (auto d = first(*door)) live.main_door_open = *d > 0.5;
  return std::optional<LiveCondition>(std::move(live));
}

}  // namespace tdw::simwatch::webapi
