/*
 * Converts dirt ratios into levels from 0 to 4 and fills `PluginDirt` from either a snapshot or a
 * live summary. Both paths first bring the ratios into 0 to 1 through `clamp_dirt`. The snapshot
 * path then computes three of the levels itself, while the live path takes the levels it is given
 * and limits them.
 */
#include "tdw/condition/levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tdw::condition {

namespace {

std::int32_t limit_level(std::int32_t level) { return std::clamp<std::int32_t>(level, 0, 4); }

}  // namespace

std::int32_t dirt_level(double ratio) noexcept {
  // Written as a negation so that NaN also gives 0.
  if (!(ratio > 0)) {
    return 0;
  }
  // Each started quarter counts as a level: 0.25 gives 1 and 0.26 gives ceil(1.04) = 2. The small
  // subtraction keeps rounding noise just above a quarter from reaching the next level.
  double t = std::ceil(4.0 * ratio - 0.000000001);
  std::int32_t level;
  if (std::isnan(t)) {
    level = 0;
  } else if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    level = std::numeric_limits<std::int32_t>::max();
  } else if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    level = std::numeric_limits<std::int32_t>::min();
  } else {
    level = static_cast<std::int32_t>(t);
  }
  // The lower bound of 1 matters for tiny positive ratios, where the subtraction brings the
  // ceiling down to zero.
  return std::clamp<std::int32_t>(level, 1, 4);
}

DirtRatios clamp_dirt(const DirtRatios& ratios) noexcept {
  DirtRatios out{};
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    // Infinity becomes 0 here, not 1; only finite values are clamped.
    out[i] = std::isfinite(ratios[i]) ? std::min(1.0, std::max(0.0, ratios[i])) : 0.0;
  }
  return out;
}

DirtLevels dirt_levels(const DirtRatios& ratios) noexcept {
  DirtRatios r = clamp_dirt(ratios);
  // The worst of slots 0, 3, 4 and 5 sets the windshield level: bugs 0.1 with dust 0.6 gives
  // ceil(2.4) = 3.
  return {dirt_level(std::max({r[0], r[3], r[4], r[5]})), dirt_level(r[1]), dirt_level(r[2])};
}

PluginDirt summary_levels(const SnapshotDirt& snapshot) {
  // The order of the slots must match the indexes in `dirt_levels`; with slots 3 to 7 at zero,
  // bugs alone decide the windshield level.
  DirtRatios r = clamp_dirt(
      {snapshot.windshield_bugs, snapshot.exterior_dirt, snapshot.cabin_dirt, 0, 0, 0, 0, 0});
  DirtLevels levels = dirt_levels(r);
  PluginDirt out;
  out.cockpit_controls = snapshot.cockpit;
  out.windshield = static_cast<float>(r[0]);
  out.exterior = static_cast<float>(r[1]);
  out.cabin = static_cast<float>(r[2]);
  out.level_windshield = levels.level_windshield;
  out.level_exterior = levels.level_exterior;
  out.level_cabin = levels.level_cabin;
  out.cockpit = static_cast<float>(snapshot.cockpit_grime);
  out.level_cockpit = limit_level(snapshot.level_cockpit);
  out.details = snapshot.details;
  return out;
}

PluginDirt live_levels(const ConditionSummary& s) {
  DirtRatios r = clamp_dirt({s.windshield_bugs, s.exterior_dirt, s.cabin_dirt, s.windshield_dust,
                             s.windshield_spots, s.windshield_streaks, s.windshield_fixed,
                             s.exterior_weathering});
  PluginDirt out;
  out.cockpit_controls = s.cockpit;
  out.windshield = static_cast<float>(r[0]);
  out.exterior = static_cast<float>(r[1]);
  out.cabin = static_cast<float>(r[2]);
  out.windshield_dust = static_cast<float>(r[3]);
  out.windshield_spots = static_cast<float>(r[4]);
  out.windshield_streaks = static_cast<float>(r[5]);
  out.windshield_fixed = static_cast<float>(r[6]);
  // Levels are not derived from the ratios here, so a level and its ratio can differ from what
  // `dirt_level` would give.
  out.level_windshield = limit_level(s.level_windshield);
  out.level_exterior = limit_level(s.level_exterior);
  out.level_cabin = limit_level(s.level_cabin);
  out.level_cockpit = limit_level(s.level_cockpit);
  out.cockpit = static_cast<float>(s.cockpit_grime);
  out.details = s.details;
  return out;
}

}  // namespace tdw::condition
