// The fly session's two standing costs, against the stand-in platform and the stand-in X-Plane
// (both in this process, on loopback), with the CL650 loaded and parked the whole time:
//   - idle: a session on the real clock for --seconds (300 by default); the CPU time of the
//     session's thread, and of the whole process (stand-ins included), as a share of one core;
//   - day: a 24 h session under the fake clock (17,280 ticks with live updates and heartbeats,
//     ending at the limit while X-Plane runs); the resident memory at tick 1,000 and at the end.
// Usage: session-bench [--seconds N] [--no-idle] [--no-day]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_airframe.hpp"
#include "bench_machine.hpp"
#include "tdw/api/client.hpp"
#include "tdw/flow/env.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/flow/fly_session.hpp"
#include "tdw/simwatch/probe.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tdw::bench::kUuid;
using tdw::bench::load;
using tdw::bench::resident_kib;
using tdw::bench::seed;

// With CLOCK_THREAD_CPUTIME_ID the figure is that of the calling thread, so both readings of a
// difference must be made on the thread being measured.
double cpu_seconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The places and peers of one session.
struct World {
  fs::path dir;
  tdw::standin::Platform platform;
  tdw::standin::StandInXPlane xplane;
  std::unique_ptr<tdw::standin::XPlaneLife> life;
  std::unique_ptr<tdw::api::ApiClient> client;

  explicit World(const fs::path& where, std::int64_t now)
      : dir(where), platform([&] {
          // The platform is a member built in the initializer list, so its options are put
          // together in a lambda called on the spot.
          tdw::standin::Options o;
          o.seed = seed();
          o.now = now;
          // Twice the length of the day session, so that this cap on the lease does not cut it
          // short.
          o.max_lease_seconds = 48 * 3600;
          return o;
        }()) {
    // Thrown rather than ending the process, so that main can catch it and still remove the
    // temporary folder.
    if (auto r = platform.start(); !r) throw std::runtime_error(r.error());
    auto made = tdw::api::new_client(platform.url(), std::string("tok-a"));
    if (!made) throw std::runtime_error(made.error().message());
    client = std::make_unique<tdw::api::ApiClient>(std::move(*made));
  }
};

tdw::flow::SessionOptions options_for(const tdw::standin::XPlaneLife& life) {
  auto options = tdw::flow::session_options();
  options.spool_folder = life.spool_folder();
  return options;
}

// The uuid is also the name of the folder that idle and day create under the airframes folder.
tdw::registry::RegistryBlock block() {
  tdw::registry::RegistryBlock b;
  b.uuid = kUuid;
  b.reg = "C-GTWA";
  return b;
}

// Runs the session on a thread of its own while this one sleeps, so the session's CPU time can be
// read apart from that of the rest of the process.
void idle(const fs::path& where, int seconds) {
  World world(where, std::time(nullptr));
  auto& clock = tdw::SystemClock::instance();
  world.life = std::make_unique<tdw::standin::XPlaneLife>(
      world.xplane, where / "X-Plane", [] { return std::int64_t(std::time(nullptr)); });
  world.life->cl650();
  fs::create_directories(world.life->airframes_folder() / kUuid);
  tdw::flow::StopSignal stop;
  tdw::flow::RealSleeper sleeper(stop);
  const auto addr = tdw::simwatch::SocketAddr::ipv4_loopback(world.xplane.port());
  tdw::flow::Env env{clock,
                     sleeper,
                     stop,
                     *world.client,
                     [addr] {
                       return std::make_unique<tdw::simwatch::WebApiProbe>(
                           addr, std::make_unique<tdw::simwatch::ProcProcessList>());
                     },
                     tdw::flow::quiet_reporter()};
  tdw::state::LocalState state;
  auto options = options_for(*world.life);
  auto b = block();
  // Written by the session thread and read here only after join(), which orders the two, so it
  // needs no lock.
  double thread_cpu = 0;
  const double process_before = process_cpu_seconds();
  std::thread session([&] {
    // Read inside the thread, because this clock belongs to whichever thread asks.
    const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    (void)tdw::flow::fly_session(env, state, where / "home", world.life->airframes_folder(), b,
                                 options);
    thread_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The request must come before join(): the session is meant to run until it is told to stop, and
  // join() waits for it to return.
  stop.request();
  session.join();
  const double process = process_cpu_seconds() - process_before;
  std::printf("idle session, %d s on the real clock:\n", seconds);
  // The share is taken of the seconds asked for, not of a measured time. For example, 0.9 s of CPU
  // over 300 s is 0.3 % of a core, a ratio of 0.60x to the goal.
  std::printf("  session thread: %.3f s CPU = %.3f %% of a core (goal <= 0.5 %%, ratio %.2fx)\n",
              thread_cpu, 100 * thread_cpu / seconds, (100 * thread_cpu / seconds) / 0.5);
  std::printf("  whole process (stand-ins included): %.3f s CPU = %.3f %% of a core\n", process,
              100 * process / seconds);
}

// Counts the ticks and notes the resident memory at tick 1,000. The stand-ins keep a log of
// every request for tests; it is emptied at each tick so that only the session's memory counts.
class CountingSleeper final : public tdw::flow::Sleeper {
 public:
  CountingSleeper(tdw::FakeClock& clock, World& world) : clock_(clock), world_(world) {}
  // Moves the fake clock on by the whole sleep and returns at once, which is how a day passes in
  // far less real time. The result is false each time, as this sleeper never asks the session to
  // stop.
  bool sleep_for(tdw::Clock::Duration d) override {
    clock_.advance(d);
    world_.xplane.clear_log();
    world_.platform.clear_requests();
    // 17,280 ticks in 24 h are 5 s each, so tick 1,000 comes about 83 minutes into the session.
    // What the session allocates while starting is then part of the baseline and not of the
    // growth.
    if (++ticks == 1000) at_1000 = resident_kib();
    return false;
  }
  long ticks = 0;
  // Stays 0 if the session ends before 1,000 ticks, and the growth printed is then the whole
  // resident memory.
  long at_1000 = 0;

 private:
  tdw::FakeClock& clock_;
  World& world_;
};

void day(const fs::path& where) {
  tdw::FakeClock clock(tdw::FakeClock::Wall(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch())));
  World world(where, clock.wall_seconds());
  world.life = std::make_unique<tdw::standin::XPlaneLife>(world.xplane, where / "X-Plane",
                                                          [&] { return clock.wall_seconds(); });
  world.life->cl650();
  fs::create_directories(world.life->airframes_folder() / kUuid);
  // Nothing requests this stop: the session has to end by itself.
  tdw::flow::StopSignal stop;
  CountingSleeper sleeper(clock, world);
  const auto addr = tdw::simwatch::SocketAddr::ipv4_loopback(world.xplane.port());
  tdw::flow::Env env{clock,
                     sleeper,
                     stop,
                     *world.client,
                     [addr, &clock] {
                       // Unlike in idle, the probe is handed the clock, so that it follows the
                       // fake time as the session does.
                       return std::make_unique<tdw::simwatch::WebApiProbe>(
                           addr, std::make_unique<tdw::simwatch::ProcProcessList>(), clock);
                     },
                     tdw::flow::quiet_reporter()};
  tdw::state::LocalState state;
  auto options = options_for(*world.life);
  auto b = block();
  // Real time, for the report only. The fake clock would show the simulated day instead.
  const auto start = std::chrono::steady_clock::now();
  auto done = tdw::flow::fly_session(env, state, where / "home", world.life->airframes_folder(), b,
                                     options);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long at_end = resident_kib();
  std::printf("24 h session under the fake clock: %ld ticks in %.1f s real time, ended: %s\n",
              sleeper.ticks, took, done ? "returned" : done.error().message().c_str());
  // A growth of 512 KiB gives 0.50x. If the memory shrank, both the growth and the ratio are
  // negative.
  std::printf(
      "  resident memory: %ld KiB at tick 1000, %ld KiB at the end: growth %ld KiB "
      "(goal <= 1024 KiB, ratio %.2fx)\n",
      sleeper.at_1000, at_end, at_end - sleeper.at_1000,
      static_cast<double>(at_end - sleeper.at_1000) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 300;
  bool run_idle = true, run_day = true;
  for (int i = 1; i < argc; ++i) {
    // When --seconds comes last without a value, the test fails and the argument falls through to
    // the usage message.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-idle") == 0) {
      run_idle = false;
    } else if (std::strcmp(argv[i], "--no-day") == 0) {
      run_day = false;
    } else {
      std::fprintf(stderr, "usage: session-bench [--seconds N] [--no-idle] [--no-day]\n");
      return 2;
    }
  }
  std::printf("cores: %u, load average before: %s\n", std::thread::hardware_concurrency(),
              load().c_str());
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/tdw-session-bench-XXXXXX";
  const fs::path where = mkdtemp(pattern);
  try {
    // The day goes first, so its memory figures are taken in a process that has not yet run the
    // idle session. Each has its own subfolder and shares no files with the other.
    if (run_day) day(where / "day");
    if (run_idle) idle(where / "idle", seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "session-bench: %s\n", e.what());
    fs::remove_all(where);
    return 1;
  }
  std::printf("load average after: %s\n", load().c_str());
  fs::remove_all(where);
  return 0;
}
