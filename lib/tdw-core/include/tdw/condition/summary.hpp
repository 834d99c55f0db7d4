// An airframe's condition as the platform reports it: dirt amounts and levels, grime on single
// cockpit controls, the parked period, the last cleaning jobs and a job that is running. Kept per
// airframe in the local state file and read from the platform's answers with the same rules.
//
// Read and write with the JSON core (json::read<ConditionSummary>, json::write_pretty, or nested
// as a member of another record). No field is ever written as null: an optional member without a
// value is left out, and null reads as none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tdw/condition/user_ref.hpp"
#include "tdw/json.hpp"

namespace tdw::condition {

// The parked period the airframe is in.
struct ParkedSpan {
  double days = 0;                  // required
  double rain_hours = 0;            // required
  double snow_hours = 0;            // required
  std::optional<std::string> icao;  // airport where it is parked
  std::optional<std::string> since;

  friend bool operator==(const ParkedSpan&, const ParkedSpan&) = default;
};

// Grime on one cockpit control.
struct ControlGrime {
  std::string control;  // required
  std::string kind;
  std::int64_t count = 0;
  double strength = 0;  // a ratio

  friend bool operator==(const ControlGrime&, const ControlGrime&) = default;
};

// A finished maintenance job.
struct MaintenanceRecord {
  std::string action;  // required, e.g. "wash_exterior"
  std::string at;      // required
  std::optional<UserRef> by;
  std::int64_t flights_since = 0;

  friend bool operator==(const MaintenanceRecord&, const MaintenanceRecord&) = default;
};

// The maintenance job that is running now.
struct MaintenanceInProgress {
  std::string action;  // required
  std::optional<UserRef> by;
  std::string started_at;    // required
  std::string completes_at;  // required

  friend bool operator==(const MaintenanceInProgress&, const MaintenanceInProgress&) = default;
};

// Every field defaulted: `{}` is the clean, all-default condition.
struct ConditionSummary {
  double windshield_bugs = 0;
  double exterior_dirt = 0;
  double cabin_dirt = 0;
  std::int32_t level_windshield = 0;  // 0 to 4
  std::int32_t level_exterior = 0;
  std::int32_t level_cabin = 0;
  double windshield_dust = 0;
  double windshield_spots = 0;
  double windshield_streaks = 0;
  double windshield_fixed = 0;
  double exterior_weathering = 0;
  std::optional<ParkedSpan> parked;
  double cockpit_grime = 0;
  std::int32_t level_cockpit = 0;
  std::vector<ControlGrime> cockpit;
  bool details = false;
  std::string profile;
  std::optional<MaintenanceRecord> last_wash_exterior;
  std::optional<MaintenanceRecord> last_clean_windshield;
  std::optional<MaintenanceRecord> last_clean_cabin;
  std::optional<MaintenanceRecord> last_wipe_cockpit;
  std::optional<MaintenanceInProgress> in_progress;
  std::optional<std::string> updated_at;

  friend bool operator==(const ConditionSummary&, const ConditionSummary&) = default;
};

constexpr auto json_record(json::tag_t<ParkedSpan>) {
  using json::field;
  using P = ParkedSpan;
  return json::record<P>("ParkedSpan", field("days", &P::days), field("rain_hours", &P::rain_hours),
                         field("snow_hours", &P::snow_hours),
                         field("icao", &P::icao).defaulted().omit_when_none(),
                         field("since", &P::since).defaulted().omit_when_none());
}

constexpr auto json_record(json::tag_t<ControlGrime>) {
  using json::field;
  using G = ControlGrime;
  return json::record<G>("ControlGrime", field("control", &G::control),
                         field("kind", &G::kind).defaulted(), field("count", &G::count).defaulted(),
                         field("strength", &G::strength).defaulted());
}

constexpr auto json_record(json::tag_t<MaintenanceRecord>) {
  using json::field;
  using M = MaintenanceRecord;
  return json::record<M>("MaintenanceRecord", field("action", &M::action), field("at", &M::at),
                         field("by", &M::by).defaulted().omit_when_none(),
                         field("flights_since", &M::flights_since).defaulted());
}

constexpr auto json_record(json::tag_t<MaintenanceInProgress>) {
  using json::field;
  using M = MaintenanceInProgress;
  return json::record<M>("MaintenanceInProgress", field("action", &M::action),
                         field("by", &M::by).defaulted().omit_when_none(),
                         field("started_at", &M::started_at),
                         field("completes_at", &M::completes_at));
}

constexpr auto json_record(json::tag_t<ConditionSummary>) {
  using json::field;
  using C = ConditionSummary;
  return json::record<C>(
      "ConditionSummary", field("windshield_bugs", &C::windshield_bugs).defaulted(),
      field("exterior_dirt", &C::exterior_dirt).defaulted(),
      field("cabin_dirt", &C::cabin_dirt).defaulted(),
      field("level_windshield", &C::level_windshield).defaulted(),
      field("level_exterior", &C::level_exterior).defaulted(),
      field("level_cabin", &C::level_cabin).defaulted(),
      field("windshield_dust", &C::windshield_dust).defaulted(),
      field("windshield_spots", &C::windshield_spots).defaulted(),
      field("windshield_streaks", &C::windshield_streaks).defaulted(),
      field("windshield_fixed", &C::windshield_fixed).defaulted(),
      field("exterior_weathering", &C::exterior_weathering).defaulted(),
      field("parked", &C::parked).defaulted().omit_when_none(),
      field("cockpit_grime", &C::cockpit_grime).defaulted(),
      field("level_cockpit", &C::level_cockpit).defaulted(),
      field("cockpit", &C::cockpit).defaulted(), field("details", &C::details).defaulted(),
      field("profile", &C::profile).defaulted(),
      field("last_wash_exterior", &C::last_wash_exterior).defaulted().omit_when_none(),
      field("last_clean_windshield", &C::last_clean_windshield).defaulted().omit_when_none(),
      field("last_clean_cabin", &C::last_clean_cabin).defaulted().omit_when_none(),
      field("last_wipe_cockpit", &C::last_wipe_cockpit).defaulted().omit_when_none(),
      field("in_progress", &C::in_progress).defaulted().omit_when_none(),
      field("updated_at", &C::updated_at).defaulted().omit_when_none());
}

}  // namespace tdw::condition
