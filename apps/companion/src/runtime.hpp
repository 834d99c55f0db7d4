// The asynchronous runtime: a pool of worker threads for tasks and timers, a pool for blocking
// jobs (file work, hashing, the commands that talk to the platform), so that a slow job never holds
// up a timer, a small pool of its own for the pages' short local commands, and a thread of its own
// for each job that may last for hours (a session, a watch, a background loop's run), so that
// neither waits behind the other.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  // Runs `job`, which may last for hours, on a thread of its own: it never takes a thread that
  // the commands wait for.
  virtual void long_lived(std::function<void()> job) { blocking(std::move(job)); }
  // Runs a short local command's `job` off the main thread, on threads that no platform request
  // or long job takes.
  virtual void local(std::function<void()> job) { blocking(std::move(job)); }
};

class Runtime final : public Scheduler {
 public:
  static constexpr std::size_t kLocalThreads = 4;
  Runtime(std::size_t workers, std::size_t blocking, std::size_t local = kLocalThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task) override;
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);
  void blocking(std::function<void()> job) override { spawn_blocking(std::move(job)); }
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task) override;
  void long_lived(std::function<void()> job) override;
  void local(std::function<void()> job) override;

  // Stops taking work and waits for the threads (running jobs finish first).
  void stop();

 private:
  struct Own {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  asio::thread_pool local_;
  std::mutex own_mutex_;
  bool stopped_ = false;
  std::vector<Own> own_;  // the long jobs' threads; those that ended are joined at the next start
};

}  // namespace tdw::runtime
