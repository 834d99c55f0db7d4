#include "tdw/standin/xplane.hpp"

#include <gtest/gtest.h>

TEST(StandInXPlaneTest, Listens) {
  tdw::standin::StandInXPlane xplane;
  EXPECT_GT(xplane.port(), 0);
}
