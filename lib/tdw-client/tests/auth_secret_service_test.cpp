// The credential store against a Secret Service of the test's own (tests/support/
// fake_secret_service.py) on a private session bus: the cases the desktop's keyring does not show
// on demand, a prompt that waits for the person and a service without a default collection.
#include <dbus/dbus.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/secret_service.hpp"

extern char** environ;

namespace tdw::auth {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

const std::string kScript = TDW_SOURCE_DIR "/lib/tdw-client/tests/support/fake_secret_service.py";

// A child process whose first line of output the test reads; ended when the test ends.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    out_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (out_) std::fclose(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line it writes, without the line break; empty when it ends first.
  std::string line() {
    char buf[1024];
    if (!std::fgets(buf, sizeof buf, out_)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// A private session bus with the fake Secret Service on it, the test's own connection to it, and
// the bus address set for the store under test (put back afterwards).
class FakeKeyring {
 public:
  explicit FakeKeyring(std::vector<std::string> options)
      : bus_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}) {
    address_ = bus_.line();
    if (address_.empty()) throw std::runtime_error("no session bus");
    std::vector<std::string> argv = {"/usr/bin/python3", kScript};
    argv.insert(argv.end(), options.begin(), options.end());
    service_.emplace(argv, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
    if (service_->line() != "ready")
      throw std::runtime_error("the fake Secret Service did not start");
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_connection_open_private(address_.c_str(), &err);
    if (!conn_ || !dbus_bus_register(conn_, &err)) throw std::runtime_error("cannot reach the bus");
    dbus_bus_add_match(conn_, "type='signal',interface='test.Control',member='PromptShown'", &err);
    dbus_error_free(&err);
  }
  ~FakeKeyring() {
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
    if (saved_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  // Waits until the service shows a prompt; gives its path.
  std::string wait_prompt() {
    for (;;) {
      while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
        std::string path;
        if (dbus_message_is_signal(m, "test.Control", "PromptShown")) {
          const char* p = nullptr;
          if (dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID)) {
            path = p;
          }
        }
        dbus_message_unref(m);
        if (!path.empty()) return path;
      }
      if (!dbus_connection_read_write(conn_, -1)) throw std::runtime_error("the bus went away");
    }
  }

  void complete(const std::string& prompt) {
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.secrets", "/test",
                                                  "test.Control", "Complete");
    const char* p = prompt.c_str();
    dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    if (DBusMessage* reply = call(m)) dbus_message_unref(reply);
  }

  // "collection|account|secret" for each item.
  std::vector<std::string> items() {
    DBusMessage* reply = call(
        dbus_message_new_method_call("org.freedesktop.secrets", "/test", "test.Control", "Items"));
    std::vector<std::string> out;
    DBusMessageIter it, arr;
    if (reply && dbus_message_iter_init(reply, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&it, &arr);
      while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&arr, &s);
        out.emplace_back(s);
        dbus_message_iter_next(&arr);
      }
    }
    if (reply) dbus_message_unref(reply);
    return out;
  }

 private:
  DBusMessage* call(DBusMessage* m) {
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, m, -1, &err);
    dbus_message_unref(m);
    EXPECT_FALSE(dbus_error_is_set(&err)) << (err.message ? err.message : "");
    dbus_error_free(&err);
    return reply;
  }

  Child bus_;
  std::string address_;
  std::optional<Child> service_;
  std::optional<std::string> saved_;
  DBusConnection* conn_ = nullptr;
};

TEST(SecretService, APromptWaitingForThePersonHoldsUpNoOtherOperation) {
  FakeKeyring keyring({"--locked", "alice"});
  SecretService store;
  auto waiting = std::async(std::launch::async, [&] { return store.get("svc", "alice"); });
  const std::string prompt = keyring.wait_prompt();

  // While that prompt waits, other entries are read and written.
  auto others = std::async(std::launch::async, [&] {
    auto none = store.get("svc", "bob");
    EXPECT_TRUE(none && !*none);
    EXPECT_TRUE(store.set("svc", "carol", "c-secret"));
    EXPECT_EQ(store.get("svc", "carol").value(), "c-secret");
  });
  // Only a watchdog: were the others held up, the prompt is completed all the same so that the
  // test ends (and fails).
  const bool others_first = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  keyring.complete(prompt);
  others.wait();
  EXPECT_TRUE(others_first);

  auto secret = waiting.get();
  ASSERT_TRUE(secret) << secret.error().message();
  EXPECT_EQ(*secret, "locked-secret");
}

TEST(SecretService, NewEntriesFindACollectionWhenNoDefaultIsSet) {
  struct Case {
    std::vector<std::string> options;
    bool prompts;            // a new collection is made, behind a prompt
    std::string collection;  // where the entry goes (a prefix)
  } cases[] = {
      {{"--no-default"}, false, "/org/freedesktop/secrets/collection/login"},
      {{"--no-default", "--no-login"}, true, "/org/freedesktop/secrets/collection/n"},
  };
  for (const auto& c : cases) {
    FakeKeyring keyring(c.options);
    SecretService store;
    auto stored = std::async(std::launch::async, [&] { return store.set("svc", "dave", "d"); });
    if (c.prompts) keyring.complete(keyring.wait_prompt());
    auto r = stored.get();
    ASSERT_TRUE(r) << c.options.back() << ": " << r.error().message();
    auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u) << c.options.back();
    EXPECT_THAT(items[0], StartsWith(c.collection)) << c.options.back();
    EXPECT_THAT(items[0], ::testing::EndsWith("|dave|d"));
    EXPECT_EQ(store.get("svc", "dave").value(), "d");
  }
}

}  // namespace
}  // namespace tdw::auth
