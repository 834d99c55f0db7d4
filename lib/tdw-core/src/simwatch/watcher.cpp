/*
 * Follows whether the simulator is running and when a folder tree was last written to. observe_sim
 * folds each observed state into a SimWatch, and grace_over and grace_left measure the grace
 * period from the loss and the last write recorded there. FolderWatcher puts inotify watches on
 * the whole tree before it starts its thread, which then stores the time of the latest write under
 * a mutex for last_write to fetch. scan_folder takes a newest file time from the disk instead, and
 * counters_went_back compares two sets of counters.
 */
#include "tdw/simwatch/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "package/zip_io.hpp"

namespace tdw::simwatch {

namespace {

// Never negative: a time later than `now` counts as having just happened.
std::chrono::nanoseconds since(Clock::Steady earlier, Clock::Steady now) {
  return now > earlier ? now - earlier : std::chrono::nanoseconds::zero();
}

std::string shortest(double value) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  // Without a format to_chars writes the shortest text that reads back as the same value, so 100.0
  // becomes "100".
  if (ec != std::errc()) return "?";
  return std::string(buf.data(), end);
}

// What changes the airframe's content. Attribute changes and a close after opening for writing
// are watched too (they are counted as seen) but are not writes: a program that opens a file for
// writing and closes it without writing, or touches its mode or times, changed nothing.
constexpr std::uint32_t kWrites = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kEvents = kWrites | IN_CLOSE_WRITE | IN_ATTRIB;

}  // namespace

std::string CounterChange::text() const {
  return fmt::format("{} went from {} to {}", name, shortest(before), shortest(now));
}

namespace watcher {

// Returns only transitions, so the same state observed again gives Nothing. `up` stays true during
// a loss: running, gone, gone, running gives CameUp, Lost, Nothing, Back.
SimChange observe_sim(SimWatch& watch, const SimState& state, Clock::Steady now) {
  const bool running = state.running();
  if (state.kind() == SimState::Kind::Cl650) watch.cl650_seen = true;
  watch.last_state = state;
  if (running) {
    const bool was_lost = watch.lost_since.has_value();
    watch.lost_since.reset();
    if (watch.up) return was_lost ? SimChange::Back : SimChange::Nothing;
    watch.up = true;
    return SimChange::CameUp;
  }
  if (!watch.up) return SimChange::Nothing;
  // Another aircraft ends the watch at once only while no CL650 was seen; afterwards it is treated
  // as a loss and gets the grace period.
  if (state.kind() == SimState::Kind::OtherAircraft && !watch.cl650_seen) {
    watch.up = false;
    watch.lost_since.reset();
    return SimChange::OtherAircraft;
  }
  // Set only once per loss, since moving it on each observation would keep the grace period from
  // ever running out.
  if (!watch.lost_since) {
    watch.lost_since = now;
    return SimChange::Lost;
  }
  return SimChange::Nothing;
}

// Both the loss and the last write must be at least `grace` old, so continued writing holds the
// end off even when the simulator is no longer seen.
bool grace_over(const SimWatch& watch, Clock::Steady now) {
  if (!watch.lost_since) return false;
  if (since(*watch.lost_since, now) < watch.grace) return false;
  if (!watch.last_write) return true;
  return since(*watch.last_write, now) >= watch.grace;
}

std::optional<std::chrono::nanoseconds> grace_left(const SimWatch& watch, Clock::Steady now) {
  if (!watch.lost_since) return std::nullopt;
  auto lost = since(*watch.lost_since, now);
  // Without a write only the loss counts, so the write's age is set to the full grace and cannot
  // be the shorter one. With a grace of 60 s, a loss 90 s ago and a write 20 s ago, 40 s are left.
  auto write = watch.last_write ? since(*watch.last_write, now) : watch.grace;
  auto shorter = std::min(lost, write);
  if (shorter >= watch.grace) return std::chrono::nanoseconds::zero();
  return watch.grace - shorter;
}

}  // namespace watcher

// The watcher's thread, its inotify descriptor and a stop event; new subfolders get their own
// watch as their create event arrives (and what was made inside them meanwhile counts as a
// write, as their creation already did).
FolderWatcher::FolderWatcher(std::filesystem::path folder, const Clock& clock)
    : folder_(std::move(folder)), clock_(&clock), last_write_(std::make_shared<LastWrite>()) {}

FolderWatcher::~FolderWatcher() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::size_t FolderWatcher::folders_watched() const {
  std::lock_guard lock(watches_mutex_);
  return watches_.size();
}

// Watches a folder and everything below it, using a stack instead of recursion. It runs on the
// creating thread at first and later on the watcher's own thread for new subfolders.
Result<void> FolderWatcher::add_tree(const std::filesystem::path& folder, std::uint32_t top_flags) {
  std::vector<std::filesystem::path> stack{folder};
  bool top = true;
  while (!stack.empty()) {
    auto dir = std::move(stack.back());
    stack.pop_back();
    // The top folder is watched as it was named (a link to a folder included); folders below it
    // are entered only as themselves, never through a link.
    const std::uint32_t flags = top ? top_flags : (kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    int err = faults::at("watcher.add");
    int wd = -1;
    if (err == 0) {
      // The watch is set before the folder is listed: a subfolder made earlier is found by the
      // listing, one made later raises an event. One found both ways gets the same descriptor
      // again, so its map entry is merely rewritten.
      wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), flags);
      if (wd < 0) err = errno;
    }
    if (err != 0) {
      // A folder removed (or replaced by something else) since it was listed is no loss.
      if (!top && (err == ENOENT || err == ENOTDIR)) continue;
      return fail(Error::because(fmt::format("cannot watch {}", dir.string()), os_error_text(err)));
    }
    top = false;
    {
      std::lock_guard lock(watches_mutex_);
      watches_[wd] = dir;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code ec2;
      if (it->is_directory(ec2) && !it->is_symlink(ec2)) stack.push_back(it->path());
    }
  }
  return {};
}

// Waits for folder events or the stop event and turns each batch of events into at most one new
// write time. The stop event is tested first, so pending events do not delay the end.
void FolderWatcher::run() {
  // The records are read in place through a pointer cast, so the buffer needs their alignment.
  alignas(inotify_event) std::array<char, 16384> buf{};
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) return;
      continue;
    }
    ssize_t n = ::read(inotify_fd_, buf.data(), buf.size());
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    bool wrote = false;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
      // Records vary in length, a header plus `len` bytes of name. The offset moves on here,
      // before the branches below that continue the loop.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // An overflow record belongs to no watch, so it is handled before its descriptor would be
      // looked up.
      if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        wrote = true;  // events were lost: something changed
        continue;
      }
      // The kernel has already removed this watch, for example because the folder was deleted, so
      // its entry goes too and nothing is counted.
      if ((ev->mask & IN_IGNORED) != 0) {
        std::lock_guard lock(watches_mutex_);
        watches_.erase(ev->wd);
        continue;
      }
      events_.fetch_add(1, std::memory_order_relaxed);
      if ((ev->mask & kWrites) != 0) wrote = true;
      if ((ev->mask & IN_ISDIR) != 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
          ev->len > 0) {
        // The path is copied out and the lock released before add_tree is called, because add_tree
        // takes the same mutex.
        std::filesystem::path parent;
        {
          std::lock_guard lock(watches_mutex_);
          auto it = watches_.find(ev->wd);
          if (it != watches_.end()) parent = it->second;
        }
        // A folder made later that cannot be watched stays unwatched; its creation was a write.
        if (!parent.empty()) (void)add_tree(parent / ev->name, kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
      }
    }
    if (wrote) {
      // Taken after the events were read, so the stored time is not earlier than the writes it
      // stands for.
      auto now = clock_->steady_now();
      std::lock_guard lock(last_write_->mutex);
      last_write_->at = now;
    }
  }
}

std::optional<Clock::Steady> last_write_of(const FolderWatcher& w) {
  std::lock_guard lock(w.last_write_->mutex);
  return w.last_write_->at;
}

// Sets up the descriptors, then the watches, then the thread, so a failure can still be returned
// to the caller. Events that arrive before the thread runs wait in the inotify queue. On failure
// the destructor closes what was opened.
Result<std::unique_ptr<FolderWatcher>> watch_folder_impl(const std::filesystem::path& folder,
                                                         const Clock& clock) {
  std::unique_ptr<FolderWatcher> w(new FolderWatcher(folder, clock));
  auto failed = [&](int err) {
    return fail(Error::because(fmt::format("cannot watch {}", folder.string()),
                               os_error_text(err)));
  };
  w->inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (w->inotify_fd_ < 0) return failed(errno);
  w->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (w->stop_fd_ < 0) return failed(errno);
  if (auto added = w->add_tree(folder, kEvents | IN_ONLYDIR); !added) {
    return fail(std::move(added.error()));
  }
  // The raw pointer stays valid when the unique_ptr is moved to the caller, and the destructor
  // joins the thread before the object goes away.
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

namespace watcher {

Result<std::unique_ptr<FolderWatcher>> watch_folder(const std::filesystem::path& folder,
                                                    const Clock& clock) {
  return watch_folder_impl(folder, clock);
}

std::optional<Clock::Steady> last_write(const FolderWatcher& watcher) {
  return last_write_of(watcher);
}

// Gives the newest modification time of the regular files in the tree, or nothing when there are
// none. Folders and files that cannot be read are passed over.
std::optional<Clock::Wall> scan_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> stack{folder};
  std::vector<std::filesystem::path> files;
  // Folders already listed, by device and inode: a link back up the tree is entered only once.
  std::set<std::pair<dev_t, ino_t>> visited;
  if (struct stat st {}; ::stat(folder.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  while (!stack.empty()) {
    auto dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) continue;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      struct stat st {};
      // Follows links, so linked folders are entered; the lstat below does not, so a link to a
      // file is left out of the result.
      if (::stat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (visited.insert({st.st_dev, st.st_ino}).second) stack.push_back(it->path());
      } else {
        files.push_back(it->path());
      }
    }
  }
  std::optional<std::pair<long long, long long>> newest;
  for (const auto& file : files) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::pair<long long, long long> t{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    // Pairs compare by seconds first and nanoseconds second, so (10, 5) is newer than (9, 900).
    if (!newest || t > *newest) newest = t;
  }
  if (!newest) return std::nullopt;
  return Clock::Wall(std::chrono::duration_cast<Clock::Wall::duration>(
      std::chrono::seconds(newest->first) + std::chrono::nanoseconds(newest->second)));
}

::tdw::events::Counters read_counters(const json::Value& value) {
  auto counters = ::tdw::watcher::counters_from_map(value);
  // A value that does not read as counters gives an empty set, in which counters_went_back finds
  // nothing to compare.
  if (!counters) return {};
  return *counters;
}

std::vector<CounterChange> counters_went_back(const ::tdw::events::Counters& now,
                                              const ::tdw::events::Counters& before) {
  std::vector<CounterChange> out;
  auto check = [&](std::string_view name, const std::optional<double>& b,
                   const std::optional<double>& n) {
    // Only a counter present on both sides can have gone back, and an equal value has not: 100
    // before and 40 now is reported, 100 and 100 is not.
    if (b && n && *n < *b) out.push_back({std::string(name), *b, *n});
  };
  check("apu_hobbs_s", before.apu_hobbs_s, now.apu_hobbs_s);
  check("isi_run_time_s", before.isi_run_time_s, now.isi_run_time_s);
  check("abus_uptime_s", before.abus_uptime_s, now.abus_uptime_s);
  return out;
}

}  // namespace watcher
}  // namespace tdw::simwatch
