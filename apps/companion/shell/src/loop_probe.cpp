/*
 * Measures how long the main loop goes without running its sources, by putting timed_poll in place
 * of the default context's poll function and adding a short repeating timeout, wake. timed_poll
 * adds up the time between leaving one poll and entering the next; wake turns those sums into log
 * lines and resets them, per gap and per report window. note_work and note_frame add detail to the
 * same Probe through g_probe while tracing is on. Without TDW_TEST_BUILD only an empty
 * start_loop_probe remains.
 */
#include "loop_probe.hpp"

#ifdef TDW_TEST_BUILD
#include <glib.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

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
  // Zero until the first poll returns, so the time before it is not counted as work.
  gint64 left_poll = 0;
  gint64 busy = 0;
  gint64 longest_busy = 0;
  long wakes = 0;
  // TDW_TEST_LOOP_TRACE: what ran since the last wake-up of the probe.
  bool trace = false;
  gint64 last_cpu = 0;
  gint64 gap_busy = 0;
  gint64 gap_longest_busy = 0;
  gint64 gap_late = 0;  // the most that poll() came back after its timeout
  gint64 left_poll_cpu = 0;
  gint64 gap_longest_busy_cpu = 0;  // the thread's CPU time in that longest stretch
  long gap_wakes = 0;
  std::vector<std::string> gap_work;
  std::size_t gap_work_dropped = 0;
  long gap_frames = 0;  // window frames drawn
  // The window's frames over the window of the report, and the part of the page they drew.
  long frames = 0;
  double frames_area = 0;
  double largest_area = 0;
  std::string largest;
};

Probe* g_probe = nullptr;
// Kept apart from Probe::trace so that other threads need not touch the Probe, whose fields are
// plain and belong to the main thread.
std::atomic<bool> g_tracing{false};  // read by dispatch_to_main on any thread

// Twice the 4 ms interval of the timer, so ordinary wake-ups stay out of the trace.
constexpr gint64 kTraceOverUs = 8000;
constexpr gint64 kNoteOverUs = 200;

gint64 thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<gint64>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Entering poll ends a stretch of work and leaving it starts the next. If the last poll returned
// at 1000 us and this one is entered at 4000, 3000 us go to both the window's sums and the gap's.
gint timed_poll(GPollFD* fds, guint nfds, gint timeout) {
  Probe& p = *g_probe;
  const gint64 entered = g_get_monotonic_time();
  if (p.left_poll != 0) {
    const gint64 worked = entered - p.left_poll;
    p.busy += worked;
    if (worked > p.longest_busy) p.longest_busy = worked;
    p.gap_busy += worked;
    if (worked > p.gap_longest_busy) {
      p.gap_longest_busy = worked;
      // Read only for a new longest stretch, so the CPU figure belongs to the same stretch as the
      // elapsed time.
      if (p.trace) p.gap_longest_busy_cpu = thread_cpu_us() - p.left_poll_cpu;
    }
  }
  const gint r = p.poll(fds, nfds, timeout);
  p.left_poll = g_get_monotonic_time();
  if (p.trace) p.left_poll_cpu = thread_cpu_us();
  ++p.wakes;
  ++p.gap_wakes;
  // Only a poll that ran out its timeout can be late: ready descriptors end it early and a
  // negative timeout has no deadline. A 4 ms timeout that returns after 5200 us is 1200 us late.
  if (r == 0 && timeout >= 0) {
    const gint64 late = p.left_poll - entered - static_cast<gint64>(timeout) * 1000;
    if (late > p.gap_late) p.gap_late = late;
  }
  return r;
}

gboolean wake(gpointer data) {
  auto& p = *static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  // The gap includes the timer's own interval, so an idle loop shows about 4 ms, not zero.
  const gint64 gap = now - p.last_wake;
  if (gap > p.longest) p.longest = gap;
  p.last_wake = now;
  if (p.trace) {
    const gint64 cpu = thread_cpu_us();
    if (gap > kTraceOverUs) {
      std::string ran;
      for (const auto& w : p.gap_work) ran += (ran.empty() ? "" : "; ") + w;
      if (p.gap_work_dropped > 0) ran += fmt::format("; {} more", p.gap_work_dropped);
      p.log("INFO",
            fmt::format("main loop trace: gap {:.1f} ms, thread CPU {:.1f} ms, outside poll "
                        "{:.1f} ms in {} wake-ups (longest {:.1f} ms, CPU {:.1f} ms of it), poll late by up to "
                        "{:.1f} ms; {} window frames; ran: {}",
                        static_cast<double>(gap) / 1000.0,
                        static_cast<double>(cpu - p.last_cpu) / 1000.0,
                        static_cast<double>(p.gap_busy) / 1000.0, p.gap_wakes,
                        static_cast<double>(p.gap_longest_busy) / 1000.0,
                        static_cast<double>(p.gap_longest_busy_cpu) / 1000.0,
                        static_cast<double>(p.gap_late) / 1000.0, p.gap_frames,
                        ran.empty() ? "-" : ran));
    }
    p.last_cpu = cpu;
  }
  // Cleared at every wake-up, traced or not, because timed_poll fills them either way. The stretch
  // that wake itself runs in is added at the next poll entry, and so counts towards the next gap.
  p.gap_busy = 0;
  p.gap_longest_busy = 0;
  p.gap_longest_busy_cpu = 0;
  p.gap_late = 0;
  p.gap_wakes = 0;
  p.gap_work.clear();
  p.gap_work_dropped = 0;
  p.gap_frames = 0;
  // Checked only on a wake-up, so a stall at the end makes the window longer than the period the
  // message names.
  if (now - p.window_start >= p.report_every_us) {
    p.log("INFO",
          fmt::format("main loop: longest gap {:.1f} ms over the last {} s",
                      static_cast<double>(p.longest) / 1000.0, p.report_every_us / 1'000'000));
    // The probe's own 4 ms wake-ups are part of these figures.
    p.log("INFO", fmt::format("main loop: busy {:.1f} ms in {} wake-ups, longest busy {:.1f} ms",
                              static_cast<double>(p.busy) / 1000.0, p.wakes,
                              static_cast<double>(p.longest_busy) / 1000.0));
    if (p.trace) {
      p.log("INFO",
            fmt::format("main loop trace: {} window frames over the last {} s, {:.0f} pixels drawn "
                        "a frame on average, the largest {}",
                        p.frames, p.report_every_us / 1'000'000,
                        p.frames > 0 ? p.frames_area / static_cast<double>(p.frames) : 0.0,
                        p.frames > 0 ? p.largest : std::string("-")));
      // Cleared only here, as note_frame adds to them only while tracing.
      p.frames = 0;
      p.frames_area = 0;
      p.largest_area = 0;
      p.largest.clear();
    }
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
  // Text that isn't a number parses as 0 and leaves the probe off, as a negative count does.
  if (seconds <= 0) return;
  auto* p = new Probe{};  // lives as long as the run
  p->log = std::move(log);
  p->report_every_us = seconds * 1'000'000;
  p->last_wake = p->window_start = g_get_monotonic_time();
  const char* trace = std::getenv("TDW_TEST_LOOP_TRACE");
  p->trace = trace != nullptr && std::string_view(trace) == "1";
  if (p->trace) p->last_cpu = thread_cpu_us();
  // Must be set before timed_poll is installed, which uses g_probe without a null check.
  g_probe = p;
  g_tracing = p->trace;
  GMainContext* main = g_main_context_default();
  // The earlier function is kept because timed_poll still does its waiting through it.
  p->poll = g_main_context_get_poll_func(main);
  g_main_context_set_poll_func(main, timed_poll);
  g_timeout_add(kEveryMs, wake, p);
}

void note_work(std::string_view what, std::int64_t began_us) {
  Probe* p = g_probe;
  if (p == nullptr || !p->trace) return;
  const gint64 took = g_get_monotonic_time() - began_us;
  // Counted before the duration check, so that quick frames are in the total even when they are
  // not listed.
  if (what.starts_with("window frame")) ++p->gap_frames;
  if (took < kNoteOverUs) return;
  // Caps the list for one gap: with 15 noted pieces, 12 are named and the line ends with "3 more".
  if (p->gap_work.size() >= 12) {
    ++p->gap_work_dropped;
    return;
  }
  p->gap_work.push_back(fmt::format("{} {:.1f} ms", what, static_cast<double>(took) / 1000.0));
}

void note_frame(double area, std::string_view where) {
  Probe* p = g_probe;
  if (p == nullptr || !p->trace) return;
  ++p->frames;
  p->frames_area += area;
  if (area > p->largest_area) {
    p->largest_area = area;
    p->largest = fmt::format("{:.0f} pixels at {}", area, where);
  }
}

// The same clock note_work reads at the end of a piece; a start time from another clock would make
// the difference meaningless.
std::int64_t work_clock() { return g_get_monotonic_time(); }

// Relaxed is enough, since the flag publishes no other data to the thread that reads it.
bool tracing() { return g_tracing.load(std::memory_order_relaxed); }

}  // namespace tdw::shell
#else
namespace tdw::shell {
void start_loop_probe(std::function<void(std::string_view, std::string_view)>) {}
}  // namespace tdw::shell
#endif
