/*
 * Passes the lock from holder to holder without unlocking it in between: a release with waiters
 * queued gives ownership straight to the oldest, so a newcomer cannot slip in ahead. The waiter's
 * continuation runs inside that release, on the releasing thread. The blocking form is a
 * continuation that wakes the waiting thread.
 */
#include "async_lock.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace tdw::app {

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = other.lock_;
    other.lock_ = nullptr;
  }
  return *this;
}

void LockGuard::release() {
  if (lock_ == nullptr) return;
  // Cleared before the call, which may run a waiter's whole continuation; a second release of this
  // guard meanwhile finds null and returns.
  AsyncLock* lock = lock_;
  lock_ = nullptr;
  lock->release();
}

void AsyncLock::acquire(std::function<void(LockGuard)> then) {
  {
    std::lock_guard l(mutex_);
    if (held_) {
      waiters_.push_back(std::move(then));
      return;
    }
    held_ = true;
  }
  // Called outside the mutex, since dropping the guard inside `then` locks it again.
  then(LockGuard(this));
}

LockGuard AsyncLock::acquire_blocking() {
  struct Handover {
    std::mutex m;
    std::condition_variable cv;
    std::optional<LockGuard> guard;
  };
  // Shared, because the releasing thread may still be leaving the continuation after this thread
  // has woken and returned.
  auto h = std::make_shared<Handover>();
  acquire([h](LockGuard g) {
    std::lock_guard l(h->m);
    h->guard.emplace(std::move(g));
    h->cv.notify_one();
  });
  std::unique_lock l(h->m);
  h->cv.wait(l, [&] { return h->guard.has_value(); });
  return std::move(*h->guard);
}

LockGuard AsyncLock::try_acquire() {
  std::lock_guard l(mutex_);
  if (held_) return {};
  held_ = true;
  return LockGuard(this);
}

bool AsyncLock::held() const {
  std::lock_guard l(mutex_);
  return held_;
}

std::size_t AsyncLock::waiting() const {
  std::lock_guard l(mutex_);
  return waiters_.size();
}

void AsyncLock::release() {
  std::function<void(LockGuard)> next;
  {
    std::lock_guard l(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // `held_` stays true here: the lock changes hands and is not free for a moment.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(LockGuard(this));
}

}  // namespace tdw::app
