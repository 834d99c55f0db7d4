// The CL650's netlink settings and shared-cockpit seat.
#include "tdw/flow/cockpit.hpp"

#include <gtest/gtest.h>

#include "tdw/standin/xplane.hpp"

namespace tdw::flow {
namespace {

using namespace std::chrono_literals;

// Each row compares a whole optional, so a wrong secret, name or switch fails the row, and the
// text streamed after it says which one.
TEST(NetlinkSettingsTest, ReadsTheKeySwitchAndName) {
  struct Case {
    const char* text;
    std::optional<NetlinkSettings> settings;
  };
  // The rows fix the edge rules. "1" and "yes" switch the link on; "True", "on" and a missing line
  // leave it off. Values are trimmed, so "  k2 " reads as k2 and a blank name becomes nullopt. A
  // blank secret voids the whole result, even with a name and enabled = 1 present.
  const Case cases[] = {
      {"netlink/secret = k1\nnetlink/user_name = Ann\nnetlink/enabled = 1\n",
       NetlinkSettings{"k1", "Ann", true}},
      {"netlink/secret =  k2 \nnetlink/enabled = yes\n", NetlinkSettings{"k2", std::nullopt, true}},
      {"netlink/secret = k3\nnetlink/enabled = True\nnetlink/user_name =   \n",
       NetlinkSettings{"k3", std::nullopt, false}},
      {"netlink/secret = k4\nnetlink/enabled = on\n", NetlinkSettings{"k4", std::nullopt, false}},
      {"netlink/secret = k5\n", NetlinkSettings{"k5", std::nullopt, false}},
      {"netlink/secret =    \nnetlink/user_name = Ann\nnetlink/enabled = 1\n", std::nullopt},
      {"netlink/user_name = Ann\n", std::nullopt},
      {"netlink/secret`QUJD\n", std::nullopt},  // bytes, not a text
      {"no separator here\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_netlink_settings(c.text), c.settings) << c.text;
}

TEST(NetlinkSettingsTest, UserCfgLiesBesideTheAirframes) {
  EXPECT_EQ(user_cfg_path("/xp/Output/Tandemwing/events"),
            std::filesystem::path("/xp/Output/CL650/user.cfg"));
  // Two path components must come off before CL650/user.cfg is added; "/events" has only one, so
  // there is no answer.
  EXPECT_EQ(user_cfg_path("/events"), std::nullopt);
  EXPECT_EQ(user_cfg_path("/Tandemwing/events"), std::filesystem::path("/CL650/user.cfg"));
}

TEST(SharedCockpitTest, ReadsTheSeatOnlyWhileActive) {
  standin::StandInXPlane xplane;
  simwatch::XPlaneWebApi api(simwatch::SocketAddr::ipv4_loopback(xplane.port()), 2s);
  EXPECT_EQ(read_shared_cockpit(api), std::nullopt);
  xplane.set("CL650/shared_ckpt/is_active", 1.0);  // a real does not count
  EXPECT_EQ(read_shared_cockpit(api), std::nullopt);
  xplane.set("CL650/shared_ckpt/is_active", 1);
  xplane.set("CL650/shared_ckpt/is_guest", 1);
  xplane.set("CL650/shared_ckpt/my_role", 2.0);  // a real reads 0
  xplane.set("CL650/shared_ckpt/my_pilot_seat", 1);
  // 4294967299 is 2^32 + 3, so keeping the low 32 bits leaves 3.
  xplane.set("CL650/shared_ckpt/my_zone", 4294967299LL);  // the low 32 bits: 3
  EXPECT_EQ(read_shared_cockpit(api), (SharedCockpit{0, 1, 3, true}));
  // The values set above were not reset by this test, yet after another aircraft is loaded no seat
  // may be reported.
  xplane.load_aircraft("B738");
  EXPECT_EQ(read_shared_cockpit(api), std::nullopt);
}

}  // namespace
}  // namespace tdw::flow
