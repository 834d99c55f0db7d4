// Following the simulator and the airframe's folder during a fly session: SimWatch turns probe
// states into came-up / lost / back changes and times the quiet period after a loss;
// FolderWatcher records the last write anywhere under the airframe's folder; scan_folder finds
// the newest file when no watcher could start. Also the counters check of a return.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/error.hpp"
#include "tdw/events/counters.hpp"
#include "tdw/json.hpp"
#include "tdw/simwatch/probe.hpp"

namespace tdw::simwatch {

enum class SimChange : std::uint8_t {
  Nothing = 0,
  CameUp = 1,
  Lost = 2,
  Back = 3,
  OtherAircraft = 4,
};

struct SimWatch {
  std::optional<SimState> last_state;
  std::chrono::nanoseconds grace{std::chrono::seconds(15)};
  std::optional<Clock::Steady> lost_since;
  std::optional<Clock::Steady> last_write;
  bool up = false;
  bool cl650_seen = false;
};

// Watches one folder and all its subfolders (also those made later) and records the instant of
// the last create, modify or remove under it. Stops when destroyed.
class FolderWatcher {
 public:
  struct LastWrite {
    std::mutex mutex;  // "last write"
    std::optional<Clock::Steady> at;
  };

  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  ~FolderWatcher();

  [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }
  // How many folders are watched right now (the folder itself included).
  [[nodiscard]] std::size_t folders_watched() const;
  // How many file-system events the watcher has read so far, writes or not.
  [[nodiscard]] std::uint64_t events_read() const noexcept {
    return events_.load(std::memory_order_relaxed);
  }

 private:
  friend Result<std::unique_ptr<FolderWatcher>> watch_folder_impl(const std::filesystem::path&,
                                                                  const Clock&);
  FolderWatcher(std::filesystem::path folder, const Clock& clock);
  void run();
  [[nodiscard]] Result<void> add_tree(const std::filesystem::path& folder, std::uint32_t top_flags);
  friend std::optional<Clock::Steady> last_write_of(const FolderWatcher&);

  std::filesystem::path folder_;
  const Clock* clock_;
  std::shared_ptr<LastWrite> last_write_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  mutable std::mutex watches_mutex_;
  std::map<int, std::filesystem::path> watches_;
  std::atomic<std::uint64_t> events_{0};
  std::thread thread_;
};

// One running-time counter that went backwards.
struct CounterChange {
  std::string name;
  double before = 0;
  double now = 0;
  // "{name} went from {before} to {now}", numbers in their shortest form.
  [[nodiscard]] std::string text() const;
  friend bool operator==(const CounterChange&, const CounterChange&) = default;
};

namespace watcher {

[[nodiscard]] SimChange observe_sim(SimWatch& watch, const SimState& state, Clock::Steady now);
[[nodiscard]] bool grace_over(const SimWatch& watch, Clock::Steady now);
[[nodiscard]] std::optional<std::chrono::nanoseconds> grace_left(const SimWatch& watch,
                                                                 Clock::Steady now);

// Starts a watcher on `folder` (a link to a folder is followed) and all its subfolders (links below
// it are not). Fails, naming the folder, when any of them cannot be watched, so that the caller
// falls back to scanning rather than trusting a watcher that misses writes.
[[nodiscard]] Result<std::unique_ptr<FolderWatcher>> watch_folder(
    const std::filesystem::path& folder, const Clock& clock = SystemClock::instance());
[[nodiscard]] std::optional<Clock::Steady> last_write(const FolderWatcher& watcher);

// The newest modification time of the regular files under `folder`, or none. Links to folders
// are followed, each folder listed once (a link loop ends).
[[nodiscard]] std::optional<Clock::Wall> scan_folder(const std::filesystem::path& folder);

// Counters from a stored version's `counters`, an object or an array of up to three values
// (`counters_from_map`); a value that does not read gives all three absent, never some of them.
[[nodiscard]] ::tdw::events::Counters read_counters(const json::Value& value);
[[nodiscard]] std::vector<CounterChange> counters_went_back(const ::tdw::events::Counters& now,
                                                            const ::tdw::events::Counters& before);

}  // namespace watcher
}  // namespace tdw::simwatch
