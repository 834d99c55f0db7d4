/*
 * Supplies time and sleeping from the operating system, or from a hand-driven clock whose sleeps
 * return at once. The fake keeps its steady time, wall time and slept total under one mutex, so
 * sleeping moves them together.
 */
#include "tdw/clock.hpp"

#include <algorithm>
#include <thread>

namespace tdw {

// Rounds down, not towards zero: half a second before 1970 gives -1.
std::int64_t Clock::wall_seconds() const {
  return std::chrono::floor<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

Clock::Steady SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

Clock::Wall SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

bool SystemClock::sleep_for(Duration duration, const std::atomic<bool>* stop) {
  // The stop flag is a plain atomic that cannot wake a sleeper, so long sleeps look at it every
  // 50 ms: a stop request is honoured within that time.
  constexpr Duration slice = std::chrono::milliseconds(50);
  // The end is fixed once, so late wake-ups from the slices do not add up.
  const Steady end = steady_now() + duration;
  for (;;) {
    if (stop != nullptr && stop->load()) return true;
    const Steady now = steady_now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min<Duration>(end - now, slice));
  }
}

FakeClock::FakeClock(Wall wall_start)
    : steady_(Steady(std::chrono::hours(1000))), wall_(wall_start) {}

Clock::Steady FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

Clock::Wall FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

// Looks at the stop flag once, before any time moves; a stopped sleep returns true and adds
// nothing to `slept_`.
bool FakeClock::sleep_for(Duration duration, const std::atomic<bool>* stop) {
  if (stop != nullptr && stop->load()) return true;
  std::lock_guard lock(mutex_);
  if (duration > Duration::zero()) {
    steady_ += duration;
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
    slept_ += duration;
  }
  return false;
}

// Moves both clocks as a sleep does but leaves `slept_` alone, and ignores zero or negative steps.
void FakeClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  if (duration <= Duration::zero()) return;
  steady_ += duration;
  wall_ += std::chrono::duration_cast<Wall::duration>(duration);
}

// Steady time stays put, so this imitates a step of the wall clock.
void FakeClock::set_wall(Wall wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

Clock::Duration FakeClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace tdw
