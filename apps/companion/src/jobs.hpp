// Blocking jobs: a job that throws reaches whoever waits for it as an error instead of ending the
// program (the background loops and the plug-in install run their jobs through this).
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

}  // namespace tdw::jobs
