/*
 * Keeps the steps sorted by due time; a sleep moves the clock, then runs what is due from the
 * front.
 */
#include "support/scripted_sleeper.hpp"

#include <algorithm>

namespace tdw::test {

void ScriptedSleeper::at(Clock::Duration since_start, std::function<void()> step) {
  // Steps of equal time run in the order they were added.
  auto it = std::upper_bound(steps_.begin(), steps_.end(), since_start,
                             [](Clock::Duration t, const auto& s) { return t < s.first; });
  steps_.insert(it, {since_start, std::move(step)});
}

bool ScriptedSleeper::sleep_for(Clock::Duration duration) {
  if (stop_.requested()) return true;
  clock_.advance(duration);
  elapsed_ += duration;
  if (on_sleep) on_sleep(duration);
  while (!steps_.empty() && steps_.front().first <= elapsed_) {
    // Taken out before it runs, since a step may call at() and shift the vector.
    auto step = std::move(steps_.front().second);
    steps_.erase(steps_.begin());
    step();
  }
  return stop_.requested();
}

}  // namespace tdw::test
