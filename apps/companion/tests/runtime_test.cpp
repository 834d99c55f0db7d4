// The runtime's threads: long jobs on threads of their own, the short local commands on theirs,
// and the pages' commands answered while sessions, stops and platform requests wait.
#include "runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <vector>

#include "commands.hpp"
#include "session.hpp"
#include "support/env.hpp"
#include "support/hanging_flows.hpp"
#include "support/temp_dir.hpp"
#include "tdw/json.hpp"
#include "tdw/standin/platform.hpp"

namespace tdw {
namespace {

using namespace std::chrono_literals;

// A job that waits until the test lets it go.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(RuntimeThreads, LongJobsAndLocalCommandsNeverWaitForTheBlockingPool) {
  runtime::Runtime rt(1, 1);
  Gate long_job, blocking_job;
  std::vector<std::shared_ptr<std::promise<void>>> ran;
  for (int i = 0; i < 3; ++i) {
    // Three jobs that last until the gate opens: each has a thread of its own.
    rt.long_lived([opened = long_job.opened] { opened.wait(); });
  }
  rt.blocking([opened = blocking_job.opened] { opened.wait(); });  // the one blocking thread
  std::promise<void> second_blocking, local_ran;
  auto blocking_done = second_blocking.get_future();
  auto local_done = local_ran.get_future();
  rt.local([&] { local_ran.set_value(); });
  local_done.wait();  // answered while the blocking pool and three long jobs are busy
  std::promise<void> fourth;
  auto fourth_done = fourth.get_future();
  rt.long_lived([&] { fourth.set_value(); });
  fourth_done.wait();
  rt.blocking([&] { second_blocking.set_value(); });
  EXPECT_EQ(blocking_done.wait_for(0s), std::future_status::timeout);
  blocking_job.open.set_value();
  blocking_done.wait();
  long_job.open.set_value();
  rt.stop();
}

// The program's runtime, counting the blocking jobs that have run to their end, so that a test
// can tell a command that waits from one that has not been taken yet.
class CountingRuntime final : public runtime::Scheduler {
 public:
  explicit CountingRuntime(runtime::Runtime& inner) : inner_(inner) {}
  void spawn(std::function<void()> task) override { inner_.spawn(std::move(task)); }
  void blocking(std::function<void()> job) override {
    inner_.blocking([this, job = std::move(job)] {
      job();
      std::lock_guard l(mutex_);
      ++blocking_done_;
      changed_.notify_all();
    });
  }
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    inner_.after(delay, std::move(task));
  }
  void long_lived(std::function<void()> job) override { inner_.long_lived(std::move(job)); }
  void local(std::function<void()> job) override { inner_.local(std::move(job)); }

  void wait_for_blocking_jobs(int count) {
    std::unique_lock l(mutex_);
    changed_.wait(l, [&] { return blocking_done_ >= count; });
  }

 private:
  runtime::Runtime& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int blocking_done_ = 0;
};

// The program's state in a home of its own with the program's runtime, and no desktop.
class ThreadedApp final : public app::Handle {
 public:
  ThreadedApp() : runtime_(2, 8), counting_(runtime_) {
    auto log = logs::open_log(home_.path());
    EXPECT_TRUE(log);
    state_ = app::new_state(home_.path(), std::move(*log), "0.2.0-89");
  }
  ~ThreadedApp() override { runtime_.stop(); }
  app::AppState& state() override { return *state_; }
  CountingRuntime& runtime() override { return counting_; }
  void show_main_window() override {}
  void emit(std::string_view, std::string) override {}
  Result<void> open_url(std::string_view) override { return {}; }
  void notify(std::string, std::string) override {}
  void exit(int) override {}

 private:
  testing::TempDir home_{"tdw-runtime"};
  std::unique_ptr<app::AppState> state_;
  runtime::Runtime runtime_;
  CountingRuntime counting_;
};

std::future<commands::Answer> dispatched(app::Handle& app, std::string_view name) {
  auto answer = std::make_shared<std::promise<commands::Answer>>();
  auto future = answer->get_future();
  EXPECT_TRUE(commands::dispatch(
      app, name, "{}", [answer](commands::Answer a) { answer->set_value(std::move(a)); }));
  return future;
}

// The pages ask app_info while eight fly_stop calls wait for a session that hangs on a platform
// that does not answer: app_info is answered, and every fly_stop only later.
TEST(RuntimeThreads, AppInfoAnswersWhileEightStopsWaitOnAHangingPlatform) {
  standin::Options options;
  options.seed = standin::Json::parse(
      R"({"members": [{"id": "m-me", "handle": "me", "name": "Me", "token": "tok-me"}]})");
  standin::Platform platform(options);
  ASSERT_TRUE(platform.start());
  // Every request waits for ten minutes (until the platform stops).
  standin::Injection hang;
  hang.path = "*";
  hang.delay_ms = 600000;
  platform.inject(hang);
  testing::TempDir outside("tdw-runtime-outside");
  test::Env env;
  env.set("HOME", outside.path().c_str());
  env.set("TDW_AIRFRAMES_DIR", nullptr);
  env.set("TDW_TOKEN_STORE", "file");
  env.set("TDW_API_URL", platform.url().c_str());  // the checks after the session ask it too
  ThreadedApp app;

  test::HangingFlows flows(platform.url());
  registry::RegistryBlock block;
  block.uuid = "a1a1a1a1a1a1a1a1a1a1a1a1";
  block.reg = "D-CTWA";
  ASSERT_TRUE(session::start_fly(app, outside.path(), block, false, flows));
  std::vector<std::future<commands::Answer>> stops;
  for (int i = 0; i < 8; ++i) stops.push_back(dispatched(app, "fly_stop"));
  // Every stop has been taken (nothing else runs on the blocking pool here), so one that is not
  // answered yet waits for the session, not for a thread.
  app.runtime().wait_for_blocking_jobs(8);

  const commands::Answer info = dispatched(app, "app_info").get();
  EXPECT_TRUE(info.ok) << info.text;
  for (auto& stop : stops) EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);

  // The platform goes away, the request ends, and so does the session: each stop is answered.
  platform.stop();
  for (auto& stop : stops) {
    const commands::Answer got = stop.get();
    EXPECT_TRUE(got.ok) << got.text;
    EXPECT_EQ(got.text, R"("D-CTWA")");
  }
}

}  // namespace
}  // namespace tdw
