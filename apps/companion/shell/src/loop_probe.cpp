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
  // What the main thread did between two waits of the loop, over the window: the time spent
  // outside poll(), how many times the loop woke, and its longest stretch of work.
  GPollFunc poll = nullptr;
  gint64 left_poll = 0;
  gint64 busy = 0;
  gint64 longest_busy = 0;
  long wakes = 0;
};

Probe* g_probe = nullptr;

gint timed_poll(GPollFD* fds, guint nfds, gint timeout) {
  Probe& p = *g_probe;
  const gint64 entered = g_get_monotonic_time();
  if (p.left_poll != 0) {
    const gint64 worked = entered - p.left_poll;
    p.busy += worked;
    if (worked > p.longest_busy) p.longest_busy = worked;
  }
  const gint r = p.poll(fds, nfds, timeout);
  p.left_poll = g_get_monotonic_time();
  ++p.wakes;
  return r;
}

gboolean wake(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  if (now - p.last_wake > p.longest) p.longest = now - p.last_wake;
  p.last_wake = now;
  if (now - p.window_start >= p.report_every_us) {
    p.log("INFO",
          fmt::format("main loop: longest gap {:.1f} ms over the last {} s",
                      static_cast<double>(p.longest) / 1000.0, p.report_every_us / 1'000'000));
    // The probe's own 4 ms wake-ups are part of these figures.
    p.log("INFO", fmt::format("main loop: busy {:.1f} ms in {} wake-ups, longest busy {:.1f} ms",
                              static_cast<double>(p.busy) / 1000.0, p.wakes,
                              static_cast<double>(p.longest_busy) / 1000.0));
    p.window_start = now;
    p.longest = 0;
    p.busy = 0;
    p.longest_busy = 0;
    p.wakes = 0;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_loop_probe(std::function<void(std::string_view, std::string_view)> log) {
  const char* every = std::getenv("TDW_TEST_LOOP_PROBE");
  if (every == nullptr || *every == '\0' || !log) return;
  const long seconds = std::strtol(every, nullptr, 10);
  if (seconds <= 0) return;
  auto* p = new Probe{};  // lives as long as the run
  p->log = std::move(log);
  p->report_every_us = seconds * 1'000'000;
  p->last_wake = p->window_start = g_get_monotonic_time();
  g_probe = p;
  GMainContext* main = g_main_context_default();
  p->poll = g_main_context_get_poll_func(main);
  g_main_context_set_poll_func(main, timed_poll);
  g_timeout_add(kEveryMs, wake, p);
}

}  // namespace tdw::shell
#else
namespace tdw::shell {
void start_loop_probe(std::function<void(std::string_view, std::string_view)>) {}
}  // namespace tdw::shell
#endif
