#pragma once

// Builds with tests: a probe of the main loop's responsiveness for the load bench. Started when
// TDW_TEST_LOOP_PROBE holds a count of seconds; it wakes every 4 ms and, every that many seconds,
// logs the longest time between two of its wake-ups (a stall of the main loop shows in it).
//
// With TDW_TEST_LOOP_TRACE=1 as well, each gap over 8 ms is logged with what filled it: the main
// thread's CPU time in it, its time outside poll(), how late poll() came back, and the program's
// own pieces of main-thread work that ran in it (note_work), so a gap can be told apart as work
// of the program, work of the toolkit, or the thread waiting for a core; and every that many
// seconds the window's frames and how much of the page they drew (note_frame).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tdw::shell {

void start_loop_probe(std::function<void(std::string_view level, std::string_view message)> log);

#ifdef TDW_TEST_BUILD
// Whether the trace runs (the names of the work are made only then).
bool tracing();
// Main thread: one piece of work that began at `began_us` (g_get_monotonic_time) and ends now.
void note_work(std::string_view what, std::int64_t began_us);
// Main thread: the window drew `area` pixels of the page, at `where` (the extents of what it drew).
void note_frame(double area, std::string_view where);
std::int64_t work_clock();

// Notes the work of its scope; nothing when `what` is empty.
class WorkTimer {
 public:
  explicit WorkTimer(std::string what)
      : what_(std::move(what)), began_(what_.empty() ? 0 : work_clock()) {}
  ~WorkTimer() {
    if (!what_.empty()) note_work(what_, began_);
  }
  WorkTimer(const WorkTimer&) = delete;
  WorkTimer& operator=(const WorkTimer&) = delete;

 private:
  std::string what_;
  std::int64_t began_;
};
#define TDW_NOTE_WORK(name, what) \
  ::tdw::shell::WorkTimer name(::tdw::shell::tracing() ? std::string(what) : std::string())
#else
#define TDW_NOTE_WORK(name, what) ((void)0)
#endif

}  // namespace tdw::shell
