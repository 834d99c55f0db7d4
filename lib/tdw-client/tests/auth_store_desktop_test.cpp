// Runs inside a private desktop session with an unlocked keyring (see scripts/with-desktop).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "auth/secret_service.hpp"
#include "tdw/auth/token_store.hpp"

namespace tdw::auth {
namespace {

using ::testing::HasSubstr;

// What the desktop's own keyring tool finds for the entry.
std::string lookup_with_secret_tool(const std::string& account) {
  std::string cmd = "secret-tool lookup service 'Corvane companion' username '" + account + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "(popen failed)";
  std::string out;
  std::array<char, 256> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

TEST(SystemStore, StoresReadsReplacesAndForgets) {
  ::unsetenv("TDW_TOKEN_STORE");
  auto store = choose_token_store("/unused", "http://127.0.0.1:8765/");
  ASSERT_EQ(store.kind, TokenStore::Kind::System);
  ASSERT_EQ(store.account, "127.0.0.1:8765");

  auto none = get_token(store);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(set_token(store, "first-token"));
  EXPECT_EQ(get_token(store).value(), "first-token");
  EXPECT_EQ(lookup_with_secret_tool(store.account), "first-token");

  ASSERT_TRUE(set_token(store, "second \xC3\xA9 token"));
  EXPECT_EQ(get_token(store).value(), "second \xC3\xA9 token");

  // Another account is another entry.
  auto other = choose_token_store("/unused", "http://127.0.0.1:8766/");
  EXPECT_EQ(get_token(other).value(), std::nullopt);

  // The empty text is a stored token too.
  ASSERT_TRUE(set_token(store, ""));
  EXPECT_EQ(get_token(store).value(), std::string());

  ASSERT_TRUE(delete_token(store));
  EXPECT_EQ(get_token(store).value(), std::nullopt);
  EXPECT_TRUE(delete_token(store));
  EXPECT_EQ(lookup_with_secret_tool(store.account), "");
}

TEST(SystemStore, AFailedOpeningIsRememberedForTheRun) {
  const char* real = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(real);
  std::string address = real;

  SecretService store;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tdw-test-bus", 1);
  auto first = store.get("Corvane companion", "h");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), no_default_store);

  // The service is there now, but this run's store does not try again.
  EXPECT_EQ(store.get("Corvane companion", "h").error().message(), no_default_store);
  EXPECT_EQ(store.set("Corvane companion", "h", "t").error().message(), no_default_store);
  EXPECT_EQ(store.remove("Corvane companion", "h").error().message(), no_default_store);

  // A store opened while the service is up works.
  SecretService fresh;
  EXPECT_TRUE(fresh.get("Corvane companion", "h"));
}

}  // namespace
}  // namespace tdw::auth
