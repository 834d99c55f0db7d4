/*
 * Ties a session test's parts to one notion of time. The constructor reads the wall clock once,
 * starts the platform at that second, and hands the same fake clock and sleeper to the flow's
 * environment. As events arrive, the log stamps them with the sleeper's elapsed script time.
 */
#include "support/session_world.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/api_client.hpp"

namespace tdw::test {

namespace {

// Real wall time, to whole seconds, so that files written now are not in the fake future.
FakeClock::Wall wall_now_seconds() {
  return FakeClock::Wall(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()));
}

std::unique_ptr<standin::Platform> started(const standin::Json& seed, std::int64_t now) {
  standin::Options options;
  options.seed = seed;
  options.now = now;
  auto platform = std::make_unique<standin::Platform>(std::move(options));
  // Thrown because this runs in a constructor's initializer list, where no error can be returned.
  if (auto r = platform->start(); !r) throw std::runtime_error(r.error());
  return platform;
}

}  // namespace

standin::Injection refusal(std::string method, std::string path, int status,
                           std::optional<std::string> body, std::optional<std::int64_t> times) {
  standin::Injection i;
  i.method = std::move(method);
  i.path = std::move(path);
  i.status = status;
  i.body = std::move(body);
  i.times = times;
  return i;
}

// Session and watch events share `log` and `timed`, so those two keep the order in which both
// kinds arrived.
void SessionLog::session_event(const flow::SessionEvent& event) {
  log += "INFO C-GTWA: " + event.text() + "\n";
  events.push_back(event);
  timed.emplace_back(std::string(event.record_name()),
                     sleeper != nullptr ? sleeper->elapsed() : Clock::Duration{0});
}

void SessionLog::watch_event(const flow::WatchEvent& event) {
  log += "INFO C-GTWA (watch): " + event.text() + "\n";
  watch_events.push_back(event);
  timed.emplace_back(std::string(event.record_name()),
                     sleeper != nullptr ? sleeper->elapsed() : Clock::Duration{0});
}

// All session events come before all watch events, whatever their arrival order; use `timed` to
// compare across kinds.
std::vector<std::string> SessionLog::names() const {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.record_name());
  for (const auto& e : watch_events) out.emplace_back(e.record_name());
  return out;
}

// Members are built in the order the struct declares them: the clock must precede the platform
// that reads it, and the platform must be started before the client asks for its url.
SessionWorld::SessionWorld(const standin::Json& seed, const std::string& token)
    : clock(wall_now_seconds()),
      platform(started(seed, clock.wall_seconds())),
      client(client_for(platform->url(), token)),
      life(xplane, dir.path() / "X-Plane 12", [this] { return clock.wall_seconds(); }),
      env{clock, sleeper, stop, client, [this] { return probes.make(xplane, clock); }, reporter},
      home(dir.path() / "home") {
  // Without this every entry in `timed` would be stamped zero.
  reporter.sleeper = &sleeper;
}

SessionWorld::~SessionWorld() = default;

void SessionWorld::platform_follows_clock() {
  // The sleeper calls this before it runs due steps, so a step already sees the platform's clock
  // moved. It replaces any earlier on_sleep.
  sleeper.on_sleep = [this](Clock::Duration d) {
    platform->advance(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
}

}  // namespace tdw::test
