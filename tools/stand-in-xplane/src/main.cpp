// stand-in-xplane [--port N]: serves the stand-in X-Plane web API on 127.0.0.1 until SIGTERM or
// SIGINT. Prints "stand-in X-Plane listening on 127.0.0.1:PORT" once it accepts connections.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <pthread.h>

#include "tdw/standin/xplane.hpp"

int main(int argc, char** argv) {
  unsigned long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "stand-in-xplane: --port takes a number from 0 to 65535\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: stand-in-xplane [--port N]\n");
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
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stand-in-xplane: %s\n", e.what());
    return 1;
  }
  return 0;
}
