/*
 * Supplies what a flow runs with: a stop flag that can be waited on, names for transfers, a
 * reporter that ignores events, and factories for simulator probes.
 */
#include "tdw/flow/env.hpp"

#include <utility>

#include "tdw/flow/events.hpp"

namespace tdw::flow {

void StopSignal::request() {
  {
    // Set under the mutex, or a waiter that has just seen the flag false but is not yet asleep
    // would miss the wake-up.
    std::lock_guard lock(mutex_);
    flag_.store(true);
  }
  wake_.notify_all();
}

bool StopSignal::wait_for(Clock::Duration duration) {
  std::unique_lock lock(mutex_);
  // True means a stop was requested, at once if it came earlier; false means the time ran out.
  return wake_.wait_for(lock, duration, [&] { return flag_.load(); });
}

std::string_view transfer_what_text(TransferWhat what) noexcept {
  switch (what) {
    case TransferWhat::package:
      return "package";
    case TransferWhat::livery:
      return "livery";
    case TransferWhat::update:
      return "update";
  }
  return "package";
}

std::string_view transfer_direction_text(TransferDirection direction) noexcept {
  return direction == TransferDirection::upload ? "upload" : "download";
}

void Reporter::session_event(const SessionEvent&) {}
void Reporter::watch_event(const WatchEvent&) {}
api::TransferProgress Reporter::transfer(std::string_view, TransferWhat, TransferDirection) {
  return {};
}

Reporter& quiet_reporter() {
  static Reporter quiet;
  return quiet;
}

Result<ProbeFactory> probe_from_env_factory(const Clock& clock) {
  // The environment does not change during a run: a probe built once here proves it usable.
  auto first = simwatch::webapi::probe_from_env(clock);
  if (!first) return std::unexpected(std::move(first.error()));
  // Keeps the clock's address, so the clock must outlive the factory and its copies.
  return ProbeFactory([clock = &clock] {
    auto probe = simwatch::webapi::probe_from_env(*clock);
    if (probe) return std::move(*probe);
    // Checked above, so not expected; the process list still keeps installs away from a
    // running X-Plane.
    return std::unique_ptr<simwatch::SimProbe>(
        std::make_unique<simwatch::ProcessProbe>(std::make_unique<simwatch::ProcProcessList>()));
  });
}

ProbeFactory fixed_probe_factory(simwatch::FixedProbe::Form form) {
  // The form is copied into the factory, and each call makes a new probe.
  return [form] {
    return std::unique_ptr<simwatch::SimProbe>(std::make_unique<simwatch::FixedProbe>(form));
  };
}

}  // namespace tdw::flow
