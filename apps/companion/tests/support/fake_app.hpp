// An application handle for tests: a real application state in a temporary home, a scheduler that
// runs tasks on demand (timers and waits under a fake clock), and the events and notifications it
// was given.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "handle.hpp"
#include "support/scripted_sleeper.hpp"
#include "support/temp_dir.hpp"
#include "tdw/clock.hpp"

namespace tdw::test {

// Tasks and blocking jobs queue up until the test runs them; timers fire when the fake clock
// reaches them. Every wait is recorded.
class ManualScheduler final : public runtime::Scheduler {
 public:
  explicit ManualScheduler(FakeClock& clock) : clock_(clock) {}
  void spawn(std::function<void()> task) override { push(std::move(task)); }
  void blocking(std::function<void()> job) override { push(std::move(job)); }
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    std::lock_guard l(mutex_);
    waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay));
    timers_.emplace(clock_.steady_now() + delay, std::move(task));
  }
  // Runs queued tasks until none is left; answers how many ran.
  int run_ready() {
    int n = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard l(mutex_);
        if (ready_.empty()) return n;
        task = std::move(ready_.front());
        ready_.pop_front();
      }
      task();
      ++n;
    }
  }
  // Moves the clock to the next timer, fires it and runs what is ready; false without timers.
  bool next_timer() {
    std::function<void()> task;
    {
      std::lock_guard l(mutex_);
      if (timers_.empty()) return false;
      auto it = timers_.begin();
      const auto now = clock_.steady_now();
      if (it->first > now) clock_.advance(it->first - now);
      task = std::move(it->second);
      timers_.erase(it);
    }
    task();
    run_ready();
    return true;
  }
  [[nodiscard]] std::vector<std::chrono::seconds> waits() const {
    std::lock_guard l(mutex_);
    return waits_;
  }

 private:
  void push(std::function<void()> task) {
    std::lock_guard l(mutex_);
    ready_.push_back(std::move(task));
  }
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> ready_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::vector<std::chrono::seconds> waits_;
};

struct Notification {
  std::string title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

struct Emitted {
  std::string channel;
  std::string payload;
};

class FakeApp final : public app::Handle {
 public:
  FakeApp() : scheduler_(clock_) {
    auto log = logs::open_log(home_.path(), clock_);
    state_ = app::new_state(home_.path(), std::move(*log), "0.2.0-89");
    state_->clock = &clock_;
    // Waits with a time-out pass at once on the fake clock.
    state_->sleepers = [this](flow::StopSignal& signal) -> std::unique_ptr<flow::Sleeper> {
      return std::make_unique<ScriptedSleeper>(clock_, signal);
    };
  }
  app::AppState& state() override { return *state_; }
  runtime::Scheduler& runtime() override { return scheduler_; }
  void show_main_window() override {}
  void emit(std::string_view channel, std::string payload) override {
    std::lock_guard l(mutex_);
    emitted_.push_back({std::string(channel), std::move(payload)});
  }
  Result<void> open_url(std::string_view) override { return {}; }
  void notify(std::string title, std::string body) override {
    notify_then(std::move(title), std::move(body), nullptr);
  }
  void notify_then(std::string title, std::string body,
                   std::function<void(Result<void>)> done) override {
    Result<void> r;
    {
      std::lock_guard l(mutex_);
      notifications_.push_back({std::move(title), std::move(body)});
      if (!notify_error_.empty()) r = fail(notify_error_);
    }
    if (done) done(r);
  }
  void exit(int) override {}

  [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }
  FakeClock& clock() { return clock_; }
  ManualScheduler& scheduler() { return scheduler_; }
  [[nodiscard]] std::vector<Notification> notifications() const {
    std::lock_guard l(mutex_);
    return notifications_;
  }
  [[nodiscard]] std::vector<Emitted> emitted() const {
    std::lock_guard l(mutex_);
    return emitted_;
  }
  void fail_notifications(std::string error) {
    std::lock_guard l(mutex_);
    notify_error_ = std::move(error);
  }
  [[nodiscard]] std::string log_text() const;

 private:
  testing::TempDir home_{"tdw-companion"};
  FakeClock clock_;
  ManualScheduler scheduler_;
  std::unique_ptr<app::AppState> state_;
  mutable std::mutex mutex_;
  std::vector<Notification> notifications_;
  std::vector<Emitted> emitted_;
  std::string notify_error_;
};

inline std::string FakeApp::log_text() const {
  std::ifstream in(home_.path() / "logs" / "companion.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tdw::test
