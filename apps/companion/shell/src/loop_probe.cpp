#include "loop_probe.hpp"

#ifdef TDW_TEST_BUILD
#include <glib.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace tdw::shell {
namespace {

constexpr guint kEveryMs = 4;

struct Probe {
  std::function<void(std::string_view, std::string_view)> log;
  gint64 report_every_us = 0;
  gint64 last_wake = 0;
  gint64 window_start = 0;
  gint64 longest = 0;
};

gboolean wake(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  if (now - p.last_wake > p.longest) p.longest = now - p.last_wake;
  p.last_wake = now;
  if (now - p.window_start >= p.report_every_us) {
    p.log("INFO",
          fmt::format("main loop: longest gap {:.1f} ms over the last {} s",
                      static_cast<double>(p.longest) / 1000.0, p.report_every_us / 1'000'000));
    p.window_start = now;
    p.longest = 0;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_loop_probe(std::function<void(std::string_view, std::string_view)> log) {
  const char* every = std::getenv("TDW_TEST_LOOP_PROBE");
  if (every == nullptr || *every == '\0' || !log) return;
  const long seconds = std::strtol(every, nullptr, 10);
  if (seconds <= 0) return;
  auto* p = new Probe{std::move(log), seconds * 1'000'000, 0, 0, 0};  // lives as long as the run
  p->last_wake = p->window_start = g_get_monotonic_time();
  g_timeout_add(kEveryMs, wake, p);
}

}  // namespace tdw::shell
#else
namespace tdw::shell {
void start_loop_probe(std::function<void(std::string_view, std::string_view)>) {}
}  // namespace tdw::shell
#endif
