// What every flow is given: one environment with the clock, a sleeper that a stop request wakes,
// the stop signal, the platform client, a factory of simulator probes and a reporter.
//
// The flows are plain synchronous functions run on a blocking thread; they wait only through the
// environment's sleeper, so that a test with the fake clock runs a wait of minutes at once and a
// stop request ends a real wait at once.
//
//   tdw::flow::StopSignal stop;
//   tdw::flow::RealSleeper sleeper(stop);
//   tdw::flow::Env env{tdw::SystemClock::instance(), sleeper, stop, client,
//                      *tdw::flow::probe_from_env_factory(), reporter};
//   auto outcome = tdw::flow::check_out(env, state, key, places, options);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tdw/api/client.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/clock.hpp"
#include "tdw/error.hpp"
#include "tdw/simwatch/probe.hpp"

namespace tdw::flow {

struct SessionEvent;
struct WatchEvent;

// A stop request: a flag that sleepers look at, and that wakes them when it is set. Shared
// between the flow's thread and whoever may stop it (the session handle keeps one).
class StopSignal {
 public:
  // Sets the flag and wakes every sleeper.
  void request();
  [[nodiscard]] bool requested() const noexcept { return flag_.load(); }
  // The flag itself, for waits that take a plain atomic (Clock::sleep_for).
  [[nodiscard]] const std::atomic<bool>& flag() const noexcept { return flag_; }

  // Waits in real time for `duration` or until request(); true when it ended for the request.
  bool wait_for(Clock::Duration duration);

 private:
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// How a flow waits.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `duration` or until the stop request; true when it ended because of the request (also
  // when the request was there before).
  virtual bool sleep_for(Clock::Duration duration) = 0;
};

// Waits in real time on the stop signal: a request ends the wait at once.
class RealSleeper final : public Sleeper {
 public:
  explicit RealSleeper(StopSignal& stop) : stop_(stop) {}
  bool sleep_for(Clock::Duration duration) override { return stop_.wait_for(duration); }

 private:
  StopSignal& stop_;
};

// Waits on a clock (the fake clock in tests: its time moves on at once).
class ClockSleeper final : public Sleeper {
 public:
  ClockSleeper(Clock& clock, StopSignal& stop) : clock_(clock), stop_(stop) {}
  bool sleep_for(Clock::Duration duration) override {
    return clock_.sleep_for(duration, &stop_.flag());
  }

 private:
  Clock& clock_;
  StopSignal& stop_;
};

// What a transfer moves, and which way (the "transfer" channel's `what` and `direction`).
enum class TransferWhat { package, livery, update };
enum class TransferDirection { download, upload };
[[nodiscard]] std::string_view transfer_what_text(TransferWhat what) noexcept;
[[nodiscard]] std::string_view transfer_direction_text(TransferDirection direction) noexcept;

// Where a flow's progress goes. Every call may come from the flow's thread only; the default of
// each drops what it is given.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // A fly session's event (the return's events arrive wrapped as SessionEvent::Checkin).
  virtual void session_event(const SessionEvent& event);
  // A watch's event.
  virtual void watch_event(const WatchEvent& event);
  // The progress callable of one transfer of the airframe `hs_uuid`, or none for no progress.
  [[nodiscard]] virtual api::TransferProgress transfer(std::string_view hs_uuid, TransferWhat what,
                                                       TransferDirection direction);
};

// A reporter that drops everything.
[[nodiscard]] Reporter& quiet_reporter();

// Builds the simulator probe a flow uses for one run (never null).
using ProbeFactory = std::function<std::unique_ptr<simwatch::SimProbe>()>;

// The probes of this process's environment (TDW_SIM_PROBE, TDW_XPLANE_WEBAPI, TDW_PLUGIN_WEBAPI);
// the environment is checked once, here, and its error answered. The probes measure their budgets
// on `clock`, which must outlive the factory.
[[nodiscard]] Result<ProbeFactory> probe_from_env_factory(
    const Clock& clock = SystemClock::instance());
// A factory of the fixed probe of `form`.
[[nodiscard]] ProbeFactory fixed_probe_factory(simwatch::FixedProbe::Form form);

// The one environment of a flow. Everything is borrowed: it must outlive the flow's call.
struct Env {
  Clock& clock;
  Sleeper& sleeper;
  StopSignal& stop;
  const api::ApiClient& client;
  ProbeFactory probes;
  Reporter& reporter;

  [[nodiscard]] bool stopped() const noexcept { return stop.requested(); }
  // Sleeps through the sleeper; true when a stop request ended the wait.
  bool sleep(Clock::Duration duration) const { return sleeper.sleep_for(duration); }
  // Wall time in whole seconds since 1970.
  [[nodiscard]] std::int64_t now_seconds() const { return clock.wall_seconds(); }
};

}  // namespace tdw::flow
