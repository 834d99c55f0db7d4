#pragma once

// The plug-in's dirt values and levels, from a stored condition or from a live snapshot.

#include <array>
#include <cstdint>
#include <vector>

#include "tdw/condition/summary.hpp"

namespace tdw::condition {

struct PluginDirt {
  std::vector<ControlGrime> cockpit_controls;
  float windshield = 0;
  float exterior = 0;
  float cabin = 0;
  std::int32_t level_windshield = 0;
  std::int32_t level_exterior = 0;
  std::int32_t level_cabin = 0;
  float cockpit = 0;
  std::int32_t level_cockpit = 0;
  float windshield_dust = 0;
  float windshield_spots = 0;
  float windshield_streaks = 0;
  float windshield_fixed = 0;
  bool details = false;

  friend bool operator==(const PluginDirt&, const PluginDirt&) = default;
};

// windshield_bugs, exterior_dirt, cabin_dirt, windshield_dust, windshield_spots,
// windshield_streaks, windshield_fixed, exterior_weathering.
using DirtRatios = std::array<double, 8>;

struct DirtLevels {
  std::int32_t level_windshield = 0;
  std::int32_t level_exterior = 0;
  std::int32_t level_cabin = 0;
  friend bool operator==(const DirtLevels&, const DirtLevels&) = default;
};

// The fields of the platform's live snapshot that the levels read.
struct SnapshotDirt {
  double windshield_bugs = 0;
  double exterior_dirt = 0;
  double cabin_dirt = 0;
  double cockpit_grime = 0;
  std::int32_t level_cockpit = 0;
  bool details = false;
  std::vector<ControlGrime> cockpit;
};

[[nodiscard]] std::int32_t dirt_level(double ratio) noexcept;
[[nodiscard]] DirtRatios clamp_dirt(const DirtRatios& ratios) noexcept;
[[nodiscard]] DirtLevels dirt_levels(const DirtRatios& ratios) noexcept;
[[nodiscard]] PluginDirt summary_levels(const SnapshotDirt& snapshot);
[[nodiscard]] PluginDirt live_levels(const ConditionSummary& summary);

// Any snapshot record with those seven fields (the platform client's live snapshot).
template <class Snapshot>
requires requires(const Snapshot& s) {
  s.windshield_bugs;
  s.cockpit_grime;
  s.level_cockpit;
  s.cockpit;
}
[[nodiscard]] PluginDirt summary_levels(const Snapshot& snapshot) {
  return summary_levels(SnapshotDirt{snapshot.windshield_bugs, snapshot.exterior_dirt,
                                     snapshot.cabin_dirt, snapshot.cockpit_grime,
                                     snapshot.level_cockpit, snapshot.details, snapshot.cockpit});
}

}  // namespace tdw::condition
