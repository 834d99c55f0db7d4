#include "shell/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace tdw {
namespace {

TEST(DesktopEntry, ExecArgumentsFollowBothLevelsOfEscaping) {
  struct Case {
    const char* arg;
    const char* written;
  } cases[] = {
      {"/opt/Corvane/corvane-companion", R"("/opt/Corvane/corvane-companion")"},
      {"/home/a b/Corvane.AppImage", R"("/home/a b/Corvane.AppImage")"},
      {R"(C:\odd\path)", R"("C:\\\\odd\\\\path")"},
      {"/tmp/100%/x", R"("/tmp/100%%/x")"},
      {"/tmp/$HOME/`x`/\"q\"", R"("/tmp/\\$HOME/\\`x\\`/\\"q\\"")"},
      {"--tray", R"("--tray")"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::exec_arg(c.arg), c.written) << c.arg;
}

TEST(DesktopEntry, LaunchesTheAppImageWhenThereIsOne) {
  EXPECT_EQ(shell::launch_path(std::string("/home/u/Corvane-0.2.0.AppImage")),
            "/home/u/Corvane-0.2.0.AppImage");
  const std::string self = shell::launch_path(std::nullopt);
  EXPECT_TRUE(self.ends_with("/companion_tests")) << self;
  EXPECT_EQ(shell::launch_path(std::string("")), self);
}

}  // namespace
}  // namespace tdw
