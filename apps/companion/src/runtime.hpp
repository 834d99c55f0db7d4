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

// Where tasks run: what the background loops and session tasks need of the runtime, so that tests
// can drive them step by step under a fake clock.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `task` on a worker thread.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `job` on the blocking pool.
  virtual void blocking(std::function<void()> job) = 0;
  // Runs `task` on a worker thread once `delay` has passed on the monotonic clock.
  virtual void after(std::chrono::steady_clock::duration delay, std::function<void()> task) = 0;
};

class Runtime final : public Scheduler {
 public:
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task) override;
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  void blocking(std::function<void()> job) override { spawn_blocking(std::move(job)); }
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task) override;

  // Stops taking work and waits for the threads (running jobs finish first).
  void stop();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace tdw::runtime
