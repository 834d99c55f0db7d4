#pragma once

// Independent per-file work (reading and hashing, checking, unpacking) spread over a few threads.
// Work is handed out in index order, so when a task fails and the run stops, every index below
// the highest one handed out has been done: the first failure by index is then the one a run on
// one thread would have met first.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace tdw::package::parallel {

// Below this much work per thread, a thread costs more than it saves.
inline constexpr std::uint64_t bytes_per_worker = 1u << 20;
inline constexpr unsigned max_workers = 8;

// Threads worth using for `bytes` of work over `items` independent items: one per MiB of work, at
// most one per item and per core, and at least one (the caller's own thread).
[[nodiscard]] inline unsigned workers_for(std::uint64_t bytes, std::size_t items) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::uint64_t n = std::min<std::uint64_t>({bytes / bytes_per_worker, items, cores, max_workers});
  return static_cast<unsigned>(std::max<std::uint64_t>(n, 1));
}

// Calls work(worker, i) for the indices i = 0 .. count-1 on `workers` threads, the caller's
// included (worker 0; the others are 1 .. workers-1), and returns when all have finished. A work
// that returns false stops the handing out of further indices (those already taken still finish).
// `work` must be safe to call from several threads at once for different indices. When no thread
// can be started the caller does all the work.
template <class Work>
void for_each(std::size_t count, unsigned workers, Work&& work) {
  if (count == 0) {
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto run = [&](unsigned worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) {
        return;
      }
      if (!work(worker, i)) {
        stop.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned extra =
      workers > 1 ? static_cast<unsigned>(std::min<std::size_t>(workers, count)) - 1 : 0;
  threads.reserve(extra);
  for (unsigned t = 0; t < extra; ++t) {
    try {
      threads.emplace_back(run, t + 1);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running, and this one, do the rest
    }
  }
  run(0);
  for (auto& t : threads) {
    t.join();
  }
}

}  // namespace tdw::package::parallel
