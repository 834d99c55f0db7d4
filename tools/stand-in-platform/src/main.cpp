// stand-in-platform [--port N] [--state-dir DIR] [--seed FILE] [--control] [--hostile]
// Serves the stand-in platform on 127.0.0.1, prints its URL on one line once it accepts requests,
// and ends on SIGTERM or SIGINT.
#include "tdw/standin/platform.hpp"

#include <pthread.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int usage(const char* message) {
  std::fprintf(stderr, "stand-in-platform: %s\n", message);
  std::fprintf(stderr,
               "usage: stand-in-platform [--port N] [--state-dir DIR] [--seed FILE] [--control] "
               "[--hostile]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tdw::standin::Options options;
  bool hostile = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--port") {
      const char* v = value();
      if (!v) return usage("--port needs a number");
      std::string_view text = v;
      int port = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535)
        return usage("--port needs a number from 0 to 65535");
      options.port = port;
    } else if (arg == "--state-dir") {
      const char* v = value();
      if (!v) return usage("--state-dir needs a folder");
      options.state_dir = v;
    } else if (arg == "--seed") {
      const char* v = value();
      if (!v) return usage("--seed needs a file");
      auto seed = tdw::standin::load_seed_file(v);
      if (!seed) return usage(seed.error().c_str());
      options.seed = std::move(*seed);
    } else if (arg == "--control") {
      options.control = true;
    } else if (arg == "--hostile") {
      hostile = true;  // every answer spoiled in turn (see Platform::set_hostile)
    } else if (arg == "--help" || arg == "-h") {
      usage("the stand-in platform for tests and local runs");
      return 0;
    } else {
      return usage(("unknown argument " + std::string(arg)).c_str());
    }
  }

  // The signals are taken by this thread alone, through sigwait, before any server thread exists.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tdw::standin::Platform platform(std::move(options));
  if (auto started = platform.start(); !started) {
    std::fprintf(stderr, "stand-in-platform: %s\n", started.error().c_str());
    return 1;
  }
  if (hostile) platform.set_hostile(true);
  std::printf("%s\n", platform.url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  platform.stop();
  return 0;
}
