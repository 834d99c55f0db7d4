#pragma once

// Builds with tests: a probe of the main loop's responsiveness for the load bench. Started when
// TDW_TEST_LOOP_PROBE holds a count of seconds; it wakes every 4 ms and, every that many seconds,
// logs the longest time between two of its wake-ups (a stall of the main loop shows in it).

#include <functional>
#include <string_view>

namespace tdw::shell {

void start_loop_probe(std::function<void(std::string_view level, std::string_view message)> log);

}  // namespace tdw::shell
