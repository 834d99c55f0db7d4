// stand-in-xplane [--port N] [--life FILE --folder DIR]: serves the stand-in X-Plane web API on
// 127.0.0.1 until SIGTERM or SIGINT. Prints "stand-in X-Plane listening on 127.0.0.1:PORT" once it
// accepts connections. With --life it plays the script FILE (see xplane_life.hpp) in real time,
// writing the plug-in's samples and events under the X-Plane folder DIR.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <pthread.h>

#include "tdw/standin/xplane.hpp"
#include "tdw/standin/xplane_life.hpp"

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string life;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "stand-in-xplane: --port takes a number from 0 to 65535\n");
        return 2;
      }
    } else if (arg == "--life" && i + 1 < argc) {
      life = argv[++i];
    } else if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: stand-in-xplane [--port N] [--life FILE --folder DIR]\n");
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    tdw::standin::StandInXPlane xplane(static_cast<std::uint16_t>(port));
    std::printf("stand-in X-Plane listening on %s\n", xplane.address().c_str());
    std::fflush(stdout);
    std::thread player;
    std::atomic<bool> stopped{false};
    if (!life.empty()) {
      if (folder.empty()) {
        std::fprintf(stderr, "stand-in-xplane: --life needs --folder\n");
        return 2;
      }
      std::ifstream in(life);
      std::stringstream text;
      text << in.rdbuf();
      auto steps = tdw::standin::parse_life(text.str());
      player = std::thread([&xplane, &stopped, folder, steps] {
        tdw::standin::XPlaneLife script(xplane, folder,
                                        [] { return std::int64_t(std::time(nullptr)); });
        auto start = std::chrono::steady_clock::now();
        for (const auto& step : steps) {
          auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(step.at_s));
          while (!stopped && std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (stopped) return;
          try {
            script.apply(step);
            std::printf("life: %s %s\n", step.step.c_str(), step.arg.c_str());
          } catch (const std::exception& e) {
            std::fprintf(stderr, "stand-in-xplane: %s\n", e.what());
          }
          std::fflush(stdout);
        }
      });
    }
    int sig = 0;
    sigwait(&stop, &sig);
    stopped = true;
    if (player.joinable()) player.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stand-in-xplane: %s\n", e.what());
    return 1;
  }
  return 0;
}
