/*
 * Kills the program at one chosen step, so that a test can see how a return recovers. install
 * reads the step and its count from the environment and hooks the outbox's file steps; the other
 * steps arrive through reached, and the transfer's through around_upload. All of them count in
 * due, which lets exactly one occurrence through to die.
 */
#include "crash_points.hpp"

#ifdef TDW_TEST_BUILD
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "tdw/local/outbox.hpp"
#endif

namespace tdw::crash_points {

#ifdef TDW_TEST_BUILD
namespace {

struct Armed {
  std::string step;
  int nth = 1;
  logs::LogFile* log = nullptr;
  std::mutex mutex;
  int seen = 0;
};

Armed* armed = nullptr;  // set once, before any task runs

// Whether this occurrence of `step` is the armed one.
bool due(std::string_view step) {
  // The step is compared without the lock because it no longer changes once armed; the mutex
  // guards just the count.
  if (armed == nullptr || step != armed->step) return false;
  std::lock_guard lock(armed->mutex);
  return ++armed->seen == armed->nth;
}

[[noreturn]] void die() {
  logs::info(*armed->log, fmt::format("test build: killed at {}:{}", armed->step, armed->nth));
  logs::flush(*armed->log);
  // SIGKILL runs no exit handlers, so buffered output has to be written out before it.
  std::fflush(nullptr);
  ::raise(SIGKILL);
  // Keeps the promise of noreturn should raise come back; 137 is 128 + 9, the shell's status for
  // SIGKILL.
  std::_Exit(137);
}

}  // namespace

void install(logs::LogFile& log) {
  const char* value = std::getenv("TDW_TEST_KILL_AT");
  if (value == nullptr || *value == '\0') return;
  const std::string_view text(value);
  auto point = std::make_unique<Armed>();
  point->log = &log;
  point->step = std::string(text.substr(0, text.find(':')));
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const auto digits = text.substr(colon + 1);
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole rest must be a number from 1: "package:2" arms the second occurrence, while
    // "package:" and "package:2x" arm nothing.
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 1) {
      logs::warn(log, fmt::format("test build: TDW_TEST_KILL_AT={} is not <step>[:<n>]", text));
      return;
    }
    point->nth = n;
  }
  // Never freed, as the hook and reached use it until the process ends.
  armed = point.release();
  logs::info(log, fmt::format("test build: armed to be killed at {}:{}", armed->step, armed->nth));
  local::set_file_fault_hook(
      [](local::FileStep step, const std::filesystem::path& path) -> std::optional<Error> {
        const auto name = local::file_step_name(step);
        if (due(name)) die();
        if (step == local::FileStep::remove && armed->step == "removed" && due("removed")) {
          // The removal as the outbox does it (a link in the folder's place goes itself), then
          // the end, before anything after the removal is stored.
          std::error_code ec;
          std::filesystem::remove_all(path, ec);
          die();
        }
        return std::nullopt;
      });
}

void reached(std::string_view step) {
  if (due(step)) die();
}

api::TransferProgress around_upload(api::TransferProgress inner) {
  if (armed == nullptr || armed->step != "upload_progress") return inner;
  return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
      [inner = std::move(inner)](std::uint64_t done, std::uint64_t total) {
        // The real reporter hears of the progress first, so the killing call is still reported.
        if (inner) (*inner)(done, total);
        if (done > 0 && done < total) reached("upload_progress");
      });
}

#else

void install(logs::LogFile&) {}
void reached(std::string_view) {}
api::TransferProgress around_upload(api::TransferProgress inner) { return inner; }

#endif

}  // namespace tdw::crash_points
