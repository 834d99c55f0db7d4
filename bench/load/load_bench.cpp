// Load bench: the real program in a private desktop against the stand-in platform seeded with 200
// airframes and 500 members, with its own status refresh (every 20 s), the pages' polling (every
// 5 s, the window shown) and a fly session waiting for X-Plane (its ticks and heartbeats) running
// together. Measured: the main loop's longest gap (from the probe of builds with tests, which
// logs it every 10 s) and the program's CPU as a share of one core, alone and with its WebKit
// processes. Goals: gap ≤ 16 ms, CPU ≤ 2 % of a core.
//   scripts/with-desktop build/bench/load/load-bench [--seconds 120] [--program PATH] [--no-probe]
//                                                    [--trace]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/api_client.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/return_world.hpp"
#include "support/temp_dir.hpp"
#include "support/window_session.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/standin/platform.hpp"
#include "tdw/state/store.hpp"

namespace fs = std::filesystem;
namespace standin = tdw::standin;

namespace {

constexpr int kAirframes = 200;
constexpr int kMembers = 500;

// m-0 (bearer tok-0) flies; the others share the fleet. The first airframe is the one on this PC.
standin::Json seed() {
  standin::Json members = standin::Json::array();
  for (int i = 0; i < kMembers; ++i) {
    members.push_back({{"id", fmt::format("m-{}", i)},
                       {"handle", fmt::format("pilot{}", i)},
                       {"name", fmt::format("Pilot {}", i)},
                       {"token", fmt::format("tok-{}", i)}});
  }
  standin::Json airframes = standin::Json::array();
  for (int i = 0; i < kAirframes; ++i) {
    const bool ours = i == 0;
    standin::Json crew = standin::Json::array();
    if (!ours) crew.push_back({{"id", "m-0"}, {"role", "pilot"}});
    for (int k = 1; k <= 4; ++k)
      crew.push_back(
          {{"id", fmt::format("m-{}", 1 + (i * 7 + k * 13) % (kMembers - 1))}, {"role", "pilot"}});
    airframes.push_back(
        {{"id", ours ? std::string(tdw::test::return_platform_id) : fmt::format("af-{}", i)},
         {"owner", ours ? std::string("m-0") : fmt::format("m-{}", 1 + i % (kMembers - 1))},
         {"identity",
          {{"hs_uuid",
            ours ? std::string(tdw::test::return_uuid) : fmt::format("{:024x}", 0xb000 + i)},
           {"reg", ours ? std::string(tdw::test::return_reg) : fmt::format("C-G{:03d}", i)},
           {"msn", 6000 + i},
           {"selcal", ""},
           {"livery", ""},
           {"cl650_version", "1.9.3"}}},
         {"name", fmt::format("Fleet {}", i)},
         {"visibility", "private"},
         {"join_policy", "closed"},
         {"members", crew}});
  }
  return {{"members", members}, {"airframes", airframes}};
}

using tdw::test::children_of;

std::set<pid_t> tree_of(pid_t root) {
  std::set<pid_t> out{root};
  for (pid_t child : children_of(root)) out.merge(tree_of(child));
  return out;
}

// utime + stime of the processes, in clock ticks.
long long cpu_ticks(const std::set<pid_t>& pids) {
  long long total = 0;
  for (pid_t p : pids) {
    const std::string stat = tdw::test::read_text(fmt::format("/proc/{}/stat", p));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11 && rest >> field; ++i) {
    }
    long long user = 0, sys = 0;
    rest >> user >> sys;
    total += user + sys;
  }
  return total;
}

// The probe's second line of each window: the main thread's time outside poll(), its wake-ups
// and its longest stretch of work.
struct Busy {
  double busy_ms = 0;
  long wakes = 0;
  double longest_ms = 0;
};

std::vector<Busy> busy_windows(const std::string& log) {
  std::vector<Busy> out;
  static const std::regex line(
      "main loop: busy ([0-9.]+) ms in ([0-9]+) wake-ups, longest busy ([0-9.]+) ms");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it)
    out.push_back({std::stod((*it)[1].str()), std::stol((*it)[2].str()), std::stod((*it)[3].str())});
  return out;
}

// The machine's stall counters (/proc/pressure): the microseconds in which some runnable task
// waited for a core, and in which some task waited for memory (reclaim, faults of evicted pages).
struct Pressure {
  long long cpu_us = -1;
  long long memory_us = -1;
};

Pressure pressure() {
  const auto some_total = [](const std::string& text) -> long long {
    static const std::regex some("some avg10=[0-9.]+ avg60=[0-9.]+ avg300=[0-9.]+ total=([0-9]+)");
    std::smatch m;
    return std::regex_search(text, m, some) ? std::stoll(m[1].str()) : -1;
  };
  return {some_total(tdw::test::read_text("/proc/pressure/cpu")),
          some_total(tdw::test::read_text("/proc/pressure/memory"))};
}

// The time the machine's host ran something else on its cores (steal, in clock ticks summed over
// the cores, /proc/stat): in a virtual machine a core taken away stalls whatever runs on it.
long long steal_ticks() {
  std::istringstream stat(tdw::test::read_text("/proc/stat"));
  std::string cpu;
  long long field = 0, steal = -1;
  if (stat >> cpu && cpu == "cpu") {
    for (int i = 0; i < 8 && stat >> field; ++i) steal = field;
  }
  return steal;
}

std::vector<double> gaps(const std::string& log) {
  std::vector<double> out;
  static const std::regex line("main loop: longest gap ([0-9.]+) ms");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it)
    out.push_back(std::stod((*it)[1].str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120;
  // Another build of the program (a copy kept from before a change, for runs side by side).
  std::string program_exe = TDW_COMPANION_EXE;
  // Without the probe, its 250 wake-ups a second leave the CPU figures (and no gap is measured).
  bool probe = true;
  // Each gap over 8 ms with what filled it (see shell/src/loop_probe.hpp), printed at the end.
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program_exe = argv[++i];
    if (std::strcmp(argv[i], "--no-probe") == 0) probe = false;
    if (std::strcmp(argv[i], "--trace") == 0) trace = true;
  }
  if (std::getenv("XDG_DATA_HOME") == nullptr) {
    std::fprintf(stderr, "run inside scripts/with-desktop\n");
    return 2;
  }
  standin::Options options;
  options.seed = seed();
  standin::Platform platform(options);
  if (auto r = platform.start(); !r) {
    std::fprintf(stderr, "stand-in platform: %s\n", r.error().c_str());
    return 1;
  }
  tdw::testing::TempDir dir{"load-bench"};
  const fs::path home = dir.path() / "home";
  const fs::path airframes = dir.path() / "airframes";
  fs::create_directories(home);
  const auto block = tdw::test::write_airframe(airframes);
  tdw::state::LocalState state;
  state.api_url = platform.url();
  auto& record = state.airframes[block.uuid];
  record.platform_id = std::string(tdw::test::return_platform_id);
  record.reg = block.reg;
  if (!tdw::state::store_airframe(state, home, block.uuid)) return 1;
  {
    tdw::test::Env env;
    env.set("TDW_TOKEN_STORE", "file");
    if (!tdw::auth::set_token(tdw::auth::choose_token_store(home, platform.url()), "tok-0"))
      return 1;
  }
  const std::map<std::string, std::optional<std::string>> env = {
      {"TDW_HOME", home.string()},         {"TDW_API_URL", platform.url()},
      {"TDW_TOKEN_STORE", "file"},         {"TDW_AIRFRAMES_DIR", airframes.string()},
      {"HOME", dir.path().string()},       {"TDW_SIM_PROBE", "closed"},
      {"TDW_XPLANE_WEBAPI", std::nullopt},
      {"TDW_TEST_LOOP_PROBE", probe ? std::optional<std::string>("10") : std::nullopt},
      {"TDW_TEST_LOOP_TRACE", trace ? std::optional<std::string>("1") : std::nullopt}};
  tdw::test::WindowSession window(program_exe, home, env);
  if (window.base.empty()) {
    std::fprintf(stderr, "no window session:\n%s\n",
                 tdw::test::read_text(home / "logs" / "companion.log").c_str());
    return 1;
  }
  std::set<pid_t> programs = children_of(window.driver.pid());
  pid_t program = 0;
  for (pid_t p : programs) {
    std::error_code ec;
    if (fs::read_symlink(fmt::format("/proc/{}/exe", p), ec).filename() == "corvane-companion")
      program = p;
  }
  if (program == 0) {
    std::fprintf(stderr, "the program's process was not found\n");
    return 1;
  }
  const std::string shown = window.invoke("show_window");
  const std::string started =
      window.invoke("fly_start", fmt::format(R"({{hsUuid: "{}"}})", block.uuid));
  if (started.find(R"("ok")") == std::string::npos) {
    std::fprintf(stderr, "fly_start: %s\n", started.c_str());
    return 1;
  }
  const fs::path log_file = home / "logs" / "companion.log";
  // Settle: the first page load, the first refresh and the session's start are not the steady
  // state.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const std::string settled = tdw::test::read_text(log_file);
  const std::size_t skip = gaps(settled).size();
  const std::size_t skip_busy = busy_windows(settled).size();
  const long long hz = sysconf(_SC_CLK_TCK);
  const long long main_before = cpu_ticks({program});
  // The main thread's own ticks: its task has the process's id.
  const auto thread_ticks = [program] {
    const std::string stat = tdw::test::read_text(fmt::format("/proc/{0}/task/{0}/stat", program));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0LL;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11 && rest >> field; ++i) {
    }
    long long user = 0, sys = 0;
    rest >> user >> sys;
    return user + sys;
  };
  const long long thread_before = thread_ticks();
  const auto tree = tree_of(program);
  const long long tree_before = cpu_ticks(tree);
  const Pressure pressure_before = pressure();
  const long long steal_before = steal_ticks();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Pressure pressure_after = pressure();
  const long long steal_after = steal_ticks();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double main_cpu =
      100.0 * static_cast<double>(cpu_ticks({program}) - main_before) / hz / wall;
  const double tree_cpu = 100.0 * static_cast<double>(cpu_ticks(tree) - tree_before) / hz / wall;
  const double thread_cpu = 100.0 * static_cast<double>(thread_ticks() - thread_before) / hz / wall;
  const std::string log = tdw::test::read_text(log_file);
  auto all = gaps(log);
  std::vector<double> measured(all.begin() + static_cast<long>(std::min(skip, all.size())),
                               all.end());
  auto all_busy = busy_windows(log);
  std::vector<Busy> busy(all_busy.begin() + static_cast<long>(std::min(skip_busy, all_busy.size())),
                         all_busy.end());
  std::size_t refreshes = 0, heartbeats = 0;
  for (const auto& r : platform.requests()) {
    refreshes += r.method == "GET" && r.path == "/api/v1/airframes" ? 1 : 0;
    heartbeats += r.path.ends_with("/heartbeat") ? 1 : 0;
  }
  std::sort(measured.begin(), measured.end());
  char load[128] = {0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(load, sizeof load, f) == nullptr) load[0] = '\0';
    std::fclose(f);
  }
  std::printf("load bench: %d airframes, %d members, %d s measured (window shown: %s)\n",
              kAirframes, kMembers, seconds, shown.c_str());
  std::printf("cores %ld, load average %s", sysconf(_SC_NPROCESSORS_ONLN), load);
  if (pressure_before.cpu_us >= 0 && pressure_after.cpu_us >= 0) {
    // Not the program's doing: how much of the window the machine kept some task waiting.
    std::printf("machine stalls over the window: some task waiting for a core %.1f %% of the time, "
                "for memory %.1f %%\n",
                100.0 * static_cast<double>(pressure_after.cpu_us - pressure_before.cpu_us) / 1e6 / wall,
                100.0 * static_cast<double>(pressure_after.memory_us - pressure_before.memory_us) /
                    1e6 / wall);
  }
  if (steal_before >= 0 && steal_after >= 0) {
    std::printf("cores taken by the machine's host (steal): %.2f %% of the time, %.0f ms over the "
                "cores\n",
                100.0 * static_cast<double>(steal_after - steal_before) / hz / wall /
                    static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)),
                1000.0 * static_cast<double>(steal_after - steal_before) / hz);
  }
  if (!probe) {
    std::printf("main loop: not measured (--no-probe)\n");
  } else if (measured.empty()) {
    std::printf("no probe lines in the log (a build without tests?)\n");
  } else {
    std::printf(
        "main loop longest gap: worst %.1f ms, median of %zu windows of 10 s %.1f ms "
        "(goal 16 ms; ratio worst/goal %.2f)\n",
        measured.back(), measured.size(), measured[measured.size() / 2], measured.back() / 16.0);
  }
  std::printf(
      "CPU of the program: %.2f %% of a core (goal 2 %%; ratio %.2f); with its WebKit "
      "processes: %.2f %%\n",
      main_cpu, main_cpu / 2.0, tree_cpu);
  if (!busy.empty()) {
    double total = 0, longest = 0;
    long wakes = 0;
    for (const auto& b : busy) {
      total += b.busy_ms;
      wakes += b.wakes;
      longest = std::max(longest, b.longest_ms);
    }
    const double span = 10.0 * static_cast<double>(busy.size());
    std::printf(
        "main thread: CPU %.2f %% of a core; outside poll %.2f %% of the time, %.0f wake-ups a "
        "second (the probe's 250 included), longest stretch of work %.1f ms\n",
        thread_cpu, total / span / 10.0, static_cast<double>(wakes) / span, longest);
  }
  if (trace) {
    std::istringstream lines(log.substr(std::min(settled.size(), log.size())));
    for (std::string line; std::getline(lines, line);)
      if (line.find("main loop trace:") != std::string::npos) std::printf("%s\n", line.c_str());
  }
  std::printf("platform requests seen: %zu airframe lists, %zu heartbeats, %zu in all\n", refreshes,
              heartbeats, platform.requests().size());
  (void)window.invoke("fly_stop");
  return 0;
}
