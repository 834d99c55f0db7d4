// The asynchronous runtime: a pool of worker threads for tasks and timers, and a separate pool for
// blocking jobs (file work, hashing), so that a slow job never holds up a timer.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

namespace tdw::runtime {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  // Runs `task` on a worker thread once `delay` has passed on the monotonic clock.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task);

  // Stops taking work and waits for the threads (running jobs finish first).
  void stop();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace tdw::runtime
