// The one source of time for code that waits or measures: steady (monotonic) time for deadlines
// and periods, wall time for time stamps, and a sleep that a stop flag can cut short. Tests use
// FakeClock, whose sleeps advance its time at once, so that waits of minutes run in microseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tdw {

class Clock {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;

  [[nodiscard]] virtual Steady steady_now() const = 0;
  [[nodiscard]] virtual Wall wall_now() const = 0;

  // Waits for `duration` or until `*stop` becomes true, whichever comes first. Answers true when
  // the wait ended because of the stop flag (it is checked before waiting, too).
  virtual bool sleep_for(Duration duration, const std::atomic<bool>* stop = nullptr) = 0;

  // Wall time in whole seconds since the epoch (rounded down, negative before 1970).
  [[nodiscard]] std::int64_t wall_seconds() const;
};

// The operating system's clocks. Stateless; `SystemClock::instance()` is shared by default.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] static SystemClock& instance();

  [[nodiscard]] Steady steady_now() const override;
  [[nodiscard]] Wall wall_now() const override;
  bool sleep_for(Duration duration, const std::atomic<bool>* stop = nullptr) override;
};

// A clock that moves only when told to, or when somebody sleeps on it. Safe to share between
// threads. It starts at an arbitrary steady instant and at the wall time given (default
// 2026-01-01T00:00:00Z).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Wall wall_start = Wall(std::chrono::seconds(1767225600)));

  [[nodiscard]] Steady steady_now() const override;
  [[nodiscard]] Wall wall_now() const override;
  // Advances both times by `duration` at once (a stop flag already set returns true, without
  // advancing).
  bool sleep_for(Duration duration, const std::atomic<bool>* stop = nullptr) override;

  // Moves both times forward.
  void advance(Duration duration);
  // Sets the wall time alone (steady time is never set backwards).
  void set_wall(Wall wall);
  // The total time slept through sleep_for so far.
  [[nodiscard]] Duration slept() const;

 private:
  mutable std::mutex mutex_;
  Steady steady_;
  Wall wall_;
  Duration slept_{0};
};

}  // namespace tdw
