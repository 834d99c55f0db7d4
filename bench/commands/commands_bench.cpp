// Round trips through the command dispatcher on the program's own runtime: each call goes to the
// local commands' threads (the commands that read files), to the blocking pool (`status`) or
// answers at once (`show_window`), and the bench waits for the answer as the bridge does. Compare
// the ratios to `show_window`, not the times.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "commands/args.hpp"
#include "logs.hpp"
#include "session.hpp"
#include "support/hanging_flows.hpp"
#include "tdw/standin/platform.hpp"

namespace {

using namespace tdw;

// The program's state in a home of its own, the real runtime, and no desktop.
class BenchApp final : public app::Handle {
 public:
  BenchApp()
      : home_(make_home()), runtime_(std::max(2u, std::thread::hardware_concurrency()), 8) {
    auto log = logs::open_log(home_);
    state_ = app::new_state(home_, std::move(*log), "0.2.0-89");
  }
  ~BenchApp() override {
    runtime_.stop();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  app::AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }
  void show_main_window() override {}
  void emit(std::string_view, std::string) override {}
  Result<void> open_url(std::string_view) override { return {}; }
  void notify(std::string, std::string) override {}
  void exit(int) override {}

 private:
  static std::filesystem::path make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tdw-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }
  std::filesystem::path home_;
  std::unique_ptr<app::AppState> state_;
  runtime::Runtime runtime_;
};

struct World {
  World() {
    if (auto r = platform.start(); !r) std::abort();
    ::setenv("TDW_API_URL", platform.url().c_str(), 1);
    ::setenv("TDW_TOKEN_STORE", "file", 1);
    const auto airframes = app.state().home / "airframes";
    std::filesystem::create_directories(airframes);
    std::ofstream(airframes / "airframe.db") << "";
    app.state().settings.with([&](app::Settings& s) { s.airframes_dir = airframes; });
  }
  standin::Platform platform;
  BenchApp app;
};

World& world() {
  static World w;
  return w;
}

void round_trip(benchmark::State& st, std::string_view name) {
  auto& app = world().app;
  for (auto _ : st) {
    std::promise<commands::Answer> answer;
    auto done = answer.get_future();
    if (!commands::dispatch(app, name, "{}", [&](commands::Answer a) { answer.set_value(std::move(a)); }))
      st.SkipWithError("not a command");
    benchmark::DoNotOptimize(done.get());
  }
}

std::future<commands::Answer> dispatched(app::Handle& app, std::string_view name) {
  auto answer = std::make_shared<std::promise<commands::Answer>>();
  auto done = answer->get_future();
  if (!commands::dispatch(app, name, "{}",
                          [answer](commands::Answer a) { answer->set_value(std::move(a)); })) {
    std::abort();
  }
  return done;
}

// `app_info` while a fly session hangs on a platform that does not answer and eight `fly_stop`
// calls wait for its end. `fly_stop_waiting` counts the stops still unanswered after the loop.
void BM_app_info_with_8_waiting_fly_stop(benchmark::State& st) {
  auto& app = world().app;
  standin::Platform hanging;
  if (auto r = hanging.start(); !r) std::abort();
  standin::Injection hang;
  hang.path = "/api/v1/me";
  hang.delay_ms = 600000;
  hanging.inject(hang);
  test::HangingFlows flows(hanging.url());
  registry::RegistryBlock block;
  block.uuid = "a1a1a1a1a1a1a1a1a1a1a1a1";
  block.reg = "D-CTWA";
  if (!session::start_fly(app, app.state().home / "airframes", block, false, flows)) std::abort();
  std::vector<std::future<commands::Answer>> stops;
  for (int i = 0; i < 8; ++i) stops.push_back(dispatched(app, "fly_stop"));
  for (auto _ : st) benchmark::DoNotOptimize(dispatched(app, "app_info").get());
  int waiting = 0;
  for (auto& stop : stops)
    waiting += stop.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  st.counters["fly_stop_waiting"] = waiting;
  // The platform goes: the request ends, the session with it, and every stop is answered.
  hanging.stop();
  for (auto& stop : stops) (void)stop.get();
}

void BM_show_window(benchmark::State& st) { round_trip(st, "show_window"); }
void BM_app_info(benchmark::State& st) { round_trip(st, "app_info"); }
void BM_status(benchmark::State& st) { round_trip(st, "status"); }

void BM_settings_patch_argument(benchmark::State& st) {
  const std::string args =
      R"({"patch":{"api_url":null,"airframes_dir":"/home/pilot/X-Plane 12/Output/CL650/airframes",)"
      R"("channel":"stable","setup_hidden":true,"skip_liveries":false}})";
  for (auto _ : st) {
    auto patch = commands::arg<commands::SettingsPatch>(args, "settings_update", "patch");
    benchmark::DoNotOptimize(patch);
  }
}

BENCHMARK(BM_show_window)->UseRealTime();
BENCHMARK(BM_app_info)->UseRealTime();
BENCHMARK(BM_status)->UseRealTime();
BENCHMARK(BM_settings_patch_argument);
BENCHMARK(BM_app_info_with_8_waiting_fly_stop)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
