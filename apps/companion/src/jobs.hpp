// Blocking jobs: a job that throws reaches whoever waits for it as an error instead of ending the
// program, and the runtime's blocking pool with a continuation that receives the job's result.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime.hpp"
#include "tdw/error.hpp"

namespace tdw::jobs {

// "the background job failed: {what}"
[[nodiscard]] std::string failure_text(std::string_view what);

// Runs `job` here; its value, or the failure text when it threw.
template <class F, class T = std::invoke_result_t<F&>>
[[nodiscard]] Result<T> run_guarded(F&& job) noexcept {
  try {
    if constexpr (std::is_void_v<T>) {
      job();
      return {};
    } else {
      return job();
    }
  } catch (const std::exception& e) {
    return fail(failure_text(e.what()));
  } catch (...) {
    return fail(failure_text("unknown exception"));
  }
}

// Runs `job` on the blocking pool and then `then` with its result on a worker.
template <class T>
void on_blocking(runtime::Scheduler& scheduler, std::function<T()> job,
                 std::function<void(Result<T>)> then) {
  scheduler.blocking([&scheduler, job = std::move(job), then = std::move(then)]() mutable {
    auto result = std::make_shared<Result<T>>(run_guarded(job));
    scheduler.spawn([then = std::move(then), result] { then(std::move(*result)); });
  });
}

}  // namespace tdw::jobs
