/*
 * Posts short work to one of three thread pools and gives each long job its own thread. Those
 * threads sit in a mutex-guarded list, each with a flag set once its job returns, so a later start
 * can join the finished ones. Stopping closes the list, stops and joins the pools, then joins the
 * long jobs, which must end by themselves.
 */
#include "runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <iterator>
#include <memory>

namespace tdw::runtime {

Runtime::Runtime(std::size_t workers, std::size_t blocking, std::size_t local)
    : workers_(workers), blocking_(blocking), local_(local) {}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) { asio::post(blocking_, std::move(job)); }

void Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(workers_.get_executor(), delay);
  // The handler holds the timer itself: destroying it on return from here would cancel the wait.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) task();
  });
}

void Runtime::local(std::function<void()> job) { asio::post(local_, std::move(job)); }

void Runtime::long_lived(std::function<void()> job) {
  std::vector<Own> ended;
  {
    std::lock_guard l(own_mutex_);
    if (stopped_) return;
    auto still =
        std::partition(own_.begin(), own_.end(), [](const Own& o) { return !o.ended->load(); });
    std::move(still, own_.end(), std::back_inserter(ended));
    own_.erase(still, own_.end());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    own_.push_back(Own{std::thread([job = std::move(job), flag] {
                         job();
                         flag->store(true);
                       }),
                       flag});
  }
  // Their jobs have returned: joining them waits for nothing more than the threads' own end.
  for (auto& o : ended) o.thread.join();
}

void Runtime::stop() {
  std::vector<Own> own;
  {
    std::lock_guard l(own_mutex_);
    stopped_ = true;
    // Swapped out so no join happens under the mutex; a second call, as from the destructor, finds
    // no threads left to join.
    own.swap(own_);
  }
  workers_.stop();
  blocking_.stop();
  local_.stop();
  workers_.join();
  blocking_.join();
  local_.join();
  for (auto& o : own) o.thread.join();
}

}  // namespace tdw::runtime
