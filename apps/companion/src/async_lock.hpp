// A lock without data whose holder is a guard, not a thread: the guard can be handed from task to
// task and released on any thread. Waiters either give a continuation that receives the guard (no
// thread waits) or block for it on the blocking pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tdw::app {

class AsyncLock;

class LockGuard {
 public:
  LockGuard() = default;
  LockGuard(LockGuard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { release(); }

  [[nodiscard]] bool held() const noexcept { return lock_ != nullptr; }
  // Releases the lock (once; later calls do nothing); the next waiter gets it.
  void release();

 private:
  friend class AsyncLock;
  explicit LockGuard(AsyncLock* lock) : lock_(lock) {}
  AsyncLock* lock_ = nullptr;
};

class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Calls `then` with the guard now when the lock is free, else when it is handed over; the call
  // then happens on the thread that releases it. Waiters are served in order.
  void acquire(std::function<void(LockGuard)> then);
  // Waits for the guard on this thread (only on the blocking pool).
  [[nodiscard]] LockGuard acquire_blocking();
  // The guard when the lock is free, else an empty one.
  [[nodiscard]] LockGuard try_acquire();
  [[nodiscard]] bool held() const;
  // How many wait for the guard now.
  [[nodiscard]] std::size_t waiting() const;

 private:
  friend class LockGuard;
  void release();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void(LockGuard)>> waiters_;
};

}  // namespace tdw::app
