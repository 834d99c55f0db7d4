// Dirt values and levels for the plug-in, from a stored condition or a live snapshot.
#include "tdw/condition/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tdw::condition {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The cases put the steps at the quarters: up to 0.25 is level 1, then 2, 3 and 4, and a ratio
// above 1 stays at 4. A step gives way only a little above its quarter: 0.2500000002 is still 1,
// while 0.2500000003 is 2. Even 1e-12 counts as dirt, but NaN and negative ratios give 0.
TEST(ConditionLevels, DirtLevel) {
  const std::pair<double, int> cases[] = {
      {0, 0},
      {-0.3, 0},
      {nan, 0},
      {1e-12, 1},
      {0.1, 1},
      {0.25, 1},
      {0.2500000002, 1},
      {0.2500000003, 2},
      {0.5, 2},
      {0.5000000003, 3},
      {0.75, 3},
      {0.7500000003, 4},
      {1, 4},
      {5, 4},
      {inf, 4},
      {1e300, 4},
  };
  for (auto [ratio, level] : cases) EXPECT_EQ(dirt_level(ratio), level) << ratio;
}

TEST(ConditionLevels, ClampAndLevels) {
  // Infinity becomes 0 here, although dirt_level gives it 4; a finite 1.7 is cut to 1.
  EXPECT_EQ(clamp_dirt({-0.2, 1.7, 0.4, nan, inf, -inf, 0.5, 2}),
            (DirtRatios{0, 1, 0.4, 0, 0, 0, 0.5, 1}));
  // The 0.1 alone would give level 1; the 3 comes from the 0.6 in sixth place, so the windshield
  // level depends on more than the first ratio.
  EXPECT_EQ(dirt_levels({0.1, 0, 0, 0, 0, 0.6, 0, 0}).level_windshield, 3);
  EXPECT_EQ(dirt_levels({0, 0, 0, 0, 0, 0, 0.9, 0.9}), (DirtLevels{0, 0, 0}));  // fixed, weathering
  EXPECT_EQ(dirt_levels({0, 1.4, 0.3, 0, 0, 0, 0, 0}), (DirtLevels{0, 4, 2}));
}

struct Snapshot {  // the shape of the platform client's live snapshot
  double windshield_bugs = 0;
  double exterior_dirt = 0;
  double cabin_dirt = 0;
  double cockpit_grime = 0;
  std::int32_t level_cockpit = 0;
  bool details = false;
  std::vector<ControlGrime> cockpit;
  std::int64_t seq = 0;
};

TEST(ConditionLevels, FromALiveSnapshot) {
  Snapshot s;
  s.windshield_bugs = 0.3;
  s.cabin_dirt = 0.8;
  s.cockpit_grime = 1.8;
  s.level_cockpit = 6;
  s.details = true;
  s.cockpit = {{"yoke", "grease", 3, 0.5}};
  // The snapshot has a level for the cockpit alone, so the others follow from the ratios: 0.3
  // gives 2 and 0.8 gives 4. The cockpit's 6 is cut to 4, while its grime of 1.8 may pass 1.
  PluginDirt d = summary_levels(s);
  EXPECT_EQ(d.windshield, 0.3f);
  EXPECT_EQ(d.level_windshield, 2);
  EXPECT_EQ(d.exterior, 0.0f);
  EXPECT_EQ(d.level_exterior, 0);
  EXPECT_EQ(d.cabin, 0.8f);
  EXPECT_EQ(d.level_cabin, 4);
  EXPECT_EQ(d.cockpit, 1.8f);
  EXPECT_EQ(d.level_cockpit, 4);
  EXPECT_EQ(d.windshield_dust + d.windshield_spots + d.windshield_streaks + d.windshield_fixed,
            0.0f);
  EXPECT_TRUE(d.details);
  EXPECT_EQ(d.cockpit_controls, s.cockpit);
  s.level_cockpit = -3;
  EXPECT_EQ(summary_levels(s).level_cockpit, 0);
}

TEST(ConditionLevels, FromAStoredCondition) {
  EXPECT_EQ(live_levels(ConditionSummary{}), PluginDirt{});
  ConditionSummary c;
  c.cabin_dirt = 0.9;
  c.level_cabin = 1;  // stored levels are not recomputed
  c.level_exterior = -1;
  c.level_windshield = 7;
  c.level_cockpit = 2;
  c.windshield_bugs = 1.5;
  c.windshield_dust = 0.2;
  c.windshield_spots = nan;
  c.windshield_streaks = -1;
  c.windshield_fixed = 0.7;
  c.cockpit_grime = 3.5;
  c.details = true;
  c.cockpit = {{"throttle", "", 1, 0.2}};
  PluginDirt d = live_levels(c);
  EXPECT_EQ(d.cabin, 0.9f);
  // A ratio of 0.9 would give level 4 if it were computed.
  EXPECT_EQ(d.level_cabin, 1);
  EXPECT_EQ(d.level_exterior, 0);
  EXPECT_EQ(d.level_windshield, 4);
  EXPECT_EQ(d.level_cockpit, 2);
  // The windshield ratios are limited as in clamp_dirt, so 1.5 becomes 1 and NaN and -1 become 0;
  // cockpit grime keeps its 3.5.
  EXPECT_EQ(d.windshield, 1.0f);
  EXPECT_EQ(d.windshield_dust, 0.2f);
  EXPECT_EQ(d.windshield_spots, 0.0f);
  EXPECT_EQ(d.windshield_streaks, 0.0f);
  EXPECT_EQ(d.windshield_fixed, 0.7f);
  EXPECT_EQ(d.cockpit, 3.5f);
  EXPECT_TRUE(d.details);
  EXPECT_EQ(d.cockpit_controls, c.cockpit);
  ConditionSummary weathered = c;
  weathered.exterior_weathering = 0.8;
  // Weathering has no effect on the plug-in's values, so the two results must be equal.
  EXPECT_EQ(live_levels(weathered), d);
}

}  // namespace
}  // namespace tdw::condition
