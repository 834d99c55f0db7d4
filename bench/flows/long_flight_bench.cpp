// A long flight under the fake clock: a fly session against the stand-in platform and the
// stand-in X-Plane (both in this process, on loopback), with the CL650 airborne and one flight
// sample a second appended to the tracks folder, as the plug-in writes it, for --hours (4 by
// default). The cost of a tick (the session thread's CPU time from the end of one sleep to the
// start of the next; the samples are written while it sleeps and are not counted) is reported
// for each hour, with the ratio of the last hour to the first (goal: the same within noise), and
// the resident memory at the end of each; and the mean over the last --window minutes of the
// first and of the last hour. A live update goes out every other tick, so the median of a tick
// falls between the two kinds: the mean is the figure to compare. The platform's answer to a live
// update carries the trail it holds, which fills in the first 2,000 s: that part of the first hour
// costs less.
//
// Under valgrind (`valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes`), the
// bench turns the instrumentation on for the last --window minutes (10 by default) of the first
// and of the last hour only, and dumps the counts of each window ("first hour", "last hour"):
// the session thread's file of each dump holds the instructions of the window's ticks, which the
// bench prints the number of. Instruction counts do not move with the machine's load.
// Usage: long-flight-bench [--hours N] [--window MINUTES]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TDW_CALLGRIND 1
#else
#define TDW_CALLGRIND 0
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tdw::bench::kUuid;
using tdw::bench::load;
using tdw::bench::resident_kib;
using tdw::bench::seed;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool under_valgrind() {
#if TDW_CALLGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// One flight sample as the plug-in writes it: every column of a track, about 400 bytes a line.
std::string sample_line(std::int64_t t, double sim_t, double along) {
  return fmt::format(
      R"({{"t":{},"sim_t":{},"type":"sample","data":{{"lat":{:.6f},"lon":{:.6f},"alt_ft":{:.1f},)"
      R"("agl_ft":{:.1f},"ias_kt":251.4,"gs_kt":{:.1f},"mach":0.612,"vs_fpm":{:.1f},)"
      R"("hdg_deg":{:.2f},"pitch_deg":2.41,"roll_deg":-0.37,"g":1.01,"flap_deg":0,"gear":0,)"
      R"("speedbrake":0,"n1_1":86.2,"n1_2":86.3,"itt_1":712.5,"itt_2":714.1,)"
      R"("fuel_kg":{:.1f},"on_ground":false}}}})",
      t, sim_t, 47.45 + along * 1e-4, 8.56 + along * 2e-4, 31000.0 + std::fmod(along, 50.0),
      30600.0 + std::fmod(along, 50.0), 250.0 + std::fmod(along, 7.0), std::fmod(along, 30.0) - 15,
      280.0 + std::fmod(along, 3.0), 6800.0 - along * 0.05);
}

struct World {
  tdw::standin::Platform platform;
  tdw::standin::StandInXPlane xplane;
  std::unique_ptr<tdw::standin::XPlaneLife> life;
  std::unique_ptr<tdw::api::ApiClient> client;

  explicit World(std::int64_t now)
      : platform([&] {
          tdw::standin::Options o;
          o.seed = seed();
          o.now = now;
          o.max_lease_seconds = 48 * 3600;
          return o;
        }()) {
    if (auto r = platform.start(); !r) throw std::runtime_error(r.error());
    auto made = tdw::api::new_client(platform.url(), std::string("tok-a"));
    if (!made) throw std::runtime_error(made.error().message());
    client = std::make_unique<tdw::api::ApiClient>(std::move(*made));
  }
};

struct Hour {
  std::vector<double> ticks;  // CPU seconds of each tick
  long resident_at_end = 0;
};

// Writes the samples of each slept second and times the ticks between the sleeps.
class FlightSleeper final : public tdw::flow::Sleeper {
 public:
  FlightSleeper(tdw::FakeClock& clock, World& world, tdw::flow::StopSignal& stop, fs::path samples,
                int flight_hours, int window_minutes)
      : hours(static_cast<std::size_t>(flight_hours)),
        clock_(clock),
        world_(world),
        stop_(stop),
        samples_(std::move(samples)),
        hours_(flight_hours),
        window_ticks_(window_minutes * 12),
        start_(clock.wall_seconds()),
        last_hour_(flight_hours - 1) {
    tick_began_ = thread_cpu_seconds();
  }

  bool sleep_for(tdw::Clock::Duration d) override {
    const double cost = thread_cpu_seconds() - tick_began_;
    const std::int64_t elapsed = clock_.wall_seconds() - start_;
    const int hour = static_cast<int>(elapsed / 3600);
    if (hour < hours_) hours[static_cast<std::size_t>(hour)].ticks.push_back(cost);
    if (elapsed % 3600 > 3600 - window_ticks_ * 5) {
      if (hour == 0) window_costs[0].push_back(cost);
      if (hour == last_hour_) window_costs[1].push_back(cost);
    }
    window_step(hour, elapsed % 3600);
    world_.xplane.clear_log();
    world_.platform.clear_requests();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    for (std::int64_t i = 0; i < seconds; ++i) {
      clock_.advance(1s);
      append_sample();
    }
    const std::int64_t now = clock_.wall_seconds() - start_;
    if (now / 3600 != elapsed / 3600 && hour < hours_) {
      hours[static_cast<std::size_t>(hour)].resident_at_end = resident_kib();
    }
    if (now >= static_cast<std::int64_t>(hours_) * 3600) {
      stop_.request();
      window_close();
    }
    window_resume();
    tick_began_ = thread_cpu_seconds();
    return stop_.requested();
  }

  std::vector<Hour> hours;
  std::vector<double> window_costs[2];  // the ticks of the last --window minutes of each
  long window_ticks[2] = {0, 0};

 private:
  void append_sample() {
    ++sim_t_;
    const std::string line =
        sample_line(clock_.wall_seconds(), sim_t_, static_cast<double>(sim_t_)) + "\n";
    const int fd = ::open(samples_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("cannot append to " + samples_.string());
    }
    // The file's time is the fake clock's, as it would be the real clock's in X-Plane: the
    // reading passes over files last written before its window.
    const timespec times[2] = {{clock_.wall_seconds(), 0}, {clock_.wall_seconds(), 0}};
    ::futimens(fd, times);
    ::close(fd);
  }

  // The callgrind windows: the last ticks of the first and of the last hour (the platform's
  // answer carries the trail it holds, which fills in the first 2,000 s).
  void window_step(int hour, std::int64_t into_hour) {
#if TDW_CALLGRIND
    if (!under_valgrind()) return;
    const bool late = into_hour >= 3600 - window_ticks_ * 5;
    const int which = !late ? -1 : hour == 0 ? 0 : hour == last_hour_ ? 1 : -1;
    if (in_window_) {
      CALLGRIND_TOGGLE_COLLECT;  // the sleep's own work is not counted
      if (which != window_ || ++window_ticks[window_] >= window_ticks_) {
        window_close();
        CALLGRIND_TOGGLE_COLLECT;
      } else {
        return;
      }
    }
    if (which >= 0 && !done_[which]) {
      CALLGRIND_START_INSTRUMENTATION;
      CALLGRIND_ZERO_STATS;
      CALLGRIND_TOGGLE_COLLECT;
      in_window_ = true;
      window_ = which;
    }
#else
    (void)hour;
    (void)into_hour;
#endif
  }
  // Dumps the counts of the open window (collection is off in the sleep).
  void window_close() {
#if TDW_CALLGRIND
    if (!in_window_) return;
    if (window_ == 0) {
      CALLGRIND_DUMP_STATS_AT("first hour");
    } else {
      CALLGRIND_DUMP_STATS_AT("last hour");
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    in_window_ = false;
    done_[window_] = true;
#endif
  }
  void window_resume() {
#if TDW_CALLGRIND
    if (in_window_) CALLGRIND_TOGGLE_COLLECT;
#endif
  }

  tdw::FakeClock& clock_;
  World& world_;
  tdw::flow::StopSignal& stop_;
  fs::path samples_;
  int hours_;
  long window_ticks_;
  std::int64_t start_;
  int last_hour_;
  double tick_began_ = 0;
  double sim_t_ = 0;
  bool in_window_ = false;
  int window_ = 0;
  bool done_[2] = {false, false};
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

int fly(const fs::path& where, int hours, int window_minutes) {
  tdw::FakeClock clock(tdw::FakeClock::Wall(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch())));
  World world(clock.wall_seconds());
  world.life = std::make_unique<tdw::standin::XPlaneLife>(world.xplane, where / "X-Plane",
                                                          [&] { return clock.wall_seconds(); });
  world.life->cl650();
  world.life->airborne(250);
  fs::create_directories(world.life->airframes_folder() / kUuid);
  tdw::flow::StopSignal stop;
  FlightSleeper sleeper(clock, world, stop, world.life->tracks_folder() / "samples.jsonl", hours,
                        window_minutes);
  const auto addr = tdw::simwatch::SocketAddr::ipv4_loopback(world.xplane.port());
  tdw::flow::Env env{clock,
                     sleeper,
                     stop,
                     *world.client,
                     [addr, &clock] {
                       return std::make_unique<tdw::simwatch::WebApiProbe>(
                           addr, std::make_unique<tdw::simwatch::ProcProcessList>(), clock);
                     },
                     tdw::flow::quiet_reporter()};
  tdw::state::LocalState state;
  auto options = tdw::flow::session_options();
  options.spool_folder = world.life->spool_folder();
  tdw::registry::RegistryBlock b;
  b.uuid = kUuid;
  b.reg = "C-GTWA";
  const auto began = std::chrono::steady_clock::now();
  auto done = tdw::flow::fly_session(env, state, where / "home", world.life->airframes_folder(), b,
                                     options);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::error_code ec;
  const auto track_bytes = fs::file_size(world.life->tracks_folder() / "samples.jsonl", ec);
  std::printf("%d h flight under the fake clock in %.1f s real time, track %.1f MB, ended: %s\n",
              hours, took, static_cast<double>(track_bytes) / 1e6,
              done ? "returned" : done.error().message().c_str());
  for (std::size_t h = 0; h < sleeper.hours.size(); ++h) {
    const auto& hour = sleeper.hours[h];
    std::printf("  hour %zu: per tick mean %.1f us, median %.1f us (%zu ticks), resident %ld KiB\n",
                h + 1, 1e6 * mean(hour.ticks), 1e6 * median(hour.ticks), hour.ticks.size(),
                hour.resident_at_end);
  }
  const auto& a = sleeper.hours.front();
  const auto& z = sleeper.hours.back();
  std::printf("  last hour / first hour: mean %.2fx, median %.2fx (goal: 1x within noise)\n",
              mean(z.ticks) / mean(a.ticks), median(z.ticks) / median(a.ticks));
  const auto& wa = sleeper.window_costs[0];
  const auto& wz = sleeper.window_costs[1];
  std::printf(
      "  last %d min of the first hour: mean %.1f us (%zu ticks); of the last: mean %.1f us "
      "(%zu ticks); last / first %.2fx\n",
      window_minutes, 1e6 * mean(wa), wa.size(), 1e6 * mean(wz), wz.size(), mean(wz) / mean(wa));
  if (under_valgrind()) {
    std::printf("  callgrind windows: %ld ticks (first hour), %ld ticks (last hour)\n",
                sleeper.window_ticks[0], sleeper.window_ticks[1]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int hours = 4;
  int window = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hours") == 0 && i + 1 < argc) {
      hours = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      window = std::clamp(std::atoi(argv[++i]), 1, 60);
    } else {
      std::fprintf(stderr, "usage: long-flight-bench [--hours N] [--window MINUTES]\n");
      return 2;
    }
  }
  std::printf("cores: %u, load average before: %s\n", std::thread::hardware_concurrency(),
              load().c_str());
  char pattern[] = "/tmp/tdw-long-flight-bench-XXXXXX";
  const fs::path where = mkdtemp(pattern);
  int rc = 0;
  try {
    rc = fly(where, hours, window);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "long-flight-bench: %s\n", e.what());
    rc = 1;
  }
  std::printf("load average after: %s\n", load().c_str());
  fs::remove_all(where);
  return rc;
}
