// The credential store when no session bus can be reached: every operation of the run fails with
// the same sentence, without trying again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tdw/auth/token_store.hpp"

namespace tdw::auth {
namespace {

TEST(SystemStoreWithoutKeyring, EveryOperationFailsWithTheSameSentence) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tdw-test-bus", 1);
  ::unsetenv("TDW_TOKEN_STORE");
  auto store = choose_token_store("/unused", "https://platform.example");
  const std::string expected =
      "credential store: No default store has been set, so cannot search or create entries";
  for (int round = 0; round < 2; ++round) {
    auto got = get_token(store);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), expected);
    auto set = set_token(store, "t");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), expected);
    auto removed = delete_token(store);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), expected);
  }
}

}  // namespace
}  // namespace tdw::auth
