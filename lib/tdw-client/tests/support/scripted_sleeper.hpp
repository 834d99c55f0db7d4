#pragma once

// A flow's sleeper on a fake clock that plays a script: each sleep advances the clock at once and
// then runs the steps that have come due.

#include <functional>
#include <utility>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/flow/env.hpp"

namespace tdw::test {

// Sleeps on the fake clock and, after each, runs the steps that have come due (their times count
// from the script's start).
class ScriptedSleeper final : public flow::Sleeper {
 public:
  ScriptedSleeper(FakeClock& clock, flow::StopSignal& stop) : clock_(clock), stop_(stop) {}
  void at(Clock::Duration since_start, std::function<void()> step);
  bool sleep_for(Clock::Duration duration) override;
  [[nodiscard]] Clock::Duration elapsed() const { return elapsed_; }
  // Called with each sleep's duration (to move another clock along).
  std::function<void(Clock::Duration)> on_sleep;

 private:
  FakeClock& clock_;
  flow::StopSignal& stop_;
  Clock::Duration elapsed_{0};
  std::vector<std::pair<Clock::Duration, std::function<void()>>> steps_;
};

}  // namespace tdw::test
