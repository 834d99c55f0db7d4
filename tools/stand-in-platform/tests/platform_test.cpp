#include "tdw/standin/platform.hpp"
#include <gtest/gtest.h>
TEST(Placeholder, Starts) {
  tdw::standin::Platform p;
  ASSERT_TRUE(p.start());
}
