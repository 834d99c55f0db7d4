#pragma once

// What the fly session's and the watch's tests share: the stand-in platform and the stand-in
// X-Plane on loopback, a temporary X-Plane folder with the airframe, a fake clock whose sleeps
// play a script of the simulator's life, and a reporter that keeps the events and writes the log.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_sleeper.hpp"
#include "support/sim_probe.hpp"
#include "support/temp_dir.hpp"
#include "tdw/api/client.hpp"
#include "tdw/clock.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

namespace tdw::test {

// Keeps the events, in order, and writes each one's text form to `log` as the session's log does.
class SessionLog final : public flow::Reporter {
 public:
  void session_event(const flow::SessionEvent& event) override;
  void watch_event(const flow::WatchEvent& event) override;
  std::vector<flow::SessionEvent> events;
  std::vector<flow::WatchEvent> watch_events;
  std::string log;
  [[nodiscard]] std::vector<std::string> names() const;
  template <class V>
  [[nodiscard]] std::vector<V> all() const {
    std::vector<V> out;
    for (const auto& e : events)
      if (const auto* v = e.get<V>()) out.push_back(*v);
    return out;
  }
  template <class V>
  [[nodiscard]] std::vector<V> watch_all() const {
    std::vector<V> out;
    for (const auto& e : watch_events)
      if (const auto* v = e.get<V>()) out.push_back(*v);
    return out;
  }
  // The times (since the script's start) at which events of the kind arrived.
  std::vector<std::pair<std::string, Clock::Duration>> timed;
  const ScriptedSleeper* sleeper = nullptr;
};

// A scripted refusal of the platform: `times` answers of `status` (every one without a count).
[[nodiscard]] standin::Injection refusal(std::string method, std::string path, int status,
                                         std::optional<std::string> body = std::nullopt,
                                         std::optional<std::int64_t> times = std::nullopt);

struct SessionWorld {
  // The platform seeded with `seed`, its clock stopped at the fake clock's start; the client signed
  // in with `token`.
  SessionWorld(const standin::Json& seed, const std::string& token);
  ~SessionWorld();

  testing::TempDir dir{"tdw-session"};
  FakeClock clock;
  std::unique_ptr<standin::Platform> platform;
  api::ApiClient client;
  standin::StandInXPlane xplane;
  standin::XPlaneLife life;
  ProbeOfStandIn probes;
  flow::StopSignal stop;
  ScriptedSleeper sleeper{clock, stop};
  SessionLog reporter;
  flow::Env env;
  std::filesystem::path home;

  // From now on the platform's clock moves with the fake clock.
  void platform_follows_clock();
};

}  // namespace tdw::test
