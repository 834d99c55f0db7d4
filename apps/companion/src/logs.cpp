/*
 * Keeps the program's log file: formats lines, appends them, rotates the file by size and reads
 * its end back. One mutex guards the descriptor and a second one the queue of handed-off lines. A
 * line from the hand-off thread is only queued, and the writer thread or whichever thread writes
 * next moves it to the file. Both ways meet in write_locked, which empties the queue before adding
 * the caller's own line.
 */
#include "logs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>

#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::logs {
namespace fs = std::filesystem;

namespace {

// The log names the member, registrations and paths: it is the user's alone, as the credential
// and state files are. A log left with wider rights by an older run is narrowed too.
Result<int> open_append(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno, fmt::format("cannot open {}", path.string())));
  (void)::fchmod(fd, 0600);
  return fd;
}

fs::path rotated(const fs::path& log_path, int n) {
  return log_path.parent_path() / fmt::format("companion.{}.log", n);
}

}  // namespace

LogFile::LogFile(fs::path path, int fd, const Clock& clock)
    : path_(std::move(path)), fd_(fd), clock_(clock) {}

// The writer is stopped and joined first, so that nothing else uses the descriptor; then the lines
// still queued are written, and only then is the file closed.
LogFile::~LogFile() {
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  flush(*this);
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<LogFile>> open_log(const fs::path& home, const Clock& clock) {
  const fs::path dir = home / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::because(fmt::format("cannot create {}", dir.string()), ec.message()));
  const fs::path path = dir / "companion.log";
  auto fd = open_append(path);
  if (!fd) return fail(fd.error());
  return std::make_unique<LogFile>(path, *fd, clock);
}

// One event stays one line: time `T`, level `INFO` and message `a\nb` give `T INFO  a b`, the
// level being padded to five characters.
std::string format_line(std::string_view time, std::string_view level, std::string_view message) {
  std::string clean = utf8::to_lossy(message);
  std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return fmt::format("{} {:<5} {}\n", time, level, clean);
}

void write_line(LogFile& log, std::string_view level, std::string_view message) {
  // A clock set before 1970 is written as second 0.
  const std::int64_t seconds = std::max<std::int64_t>(0, log.clock_.wall_seconds());
  std::string line = format_line(util::format_utc(seconds), level, message);

  // A default-constructed id means that no hand-off has been set up, so every thread then takes
  // the direct path below.
  if (const std::thread::id from = log.handing_off_.load(std::memory_order_acquire);
      from != std::thread::id() && std::this_thread::get_id() == from) {
    {
      std::lock_guard lock(log.queue_mutex_);
      log.queue_.push_back(std::move(line));
    }
    log.queue_ready_.notify_one();
    return;
  }
  std::lock_guard lock(log.mutex_);
  log.write_locked(std::move(line));
}

// Swaps the queue out under its own mutex and writes after releasing it, so the hand-off thread
// can go on queuing while the disk is slow.
void LogFile::write_locked(std::string line) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(queue_mutex_);
    lines.swap(queue_);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  for (const std::string& l : lines) {
    std::size_t done = 0;
    // write() may take only part of a line, so the rest is offered again. An interrupted call is
    // repeated; after another error the remainder of this line is dropped.
    while (done < l.size()) {
      const ssize_t n = ::write(fd_, l.data() + done, l.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) continue;
    // Checked after a whole line, so a line is not split over two files: at 1,048,575 bytes a line
    // of 100 still goes in, and then the file is rotated. If rotation fails, the old descriptor
    // stays in use.
    if (static_cast<std::uint64_t>(st.st_size) >= kRotateAt) {
      if (auto fd = rotate(path_)) {
        ::close(fd_);
        fd_ = *fd;
      }
    }
  }
}

void LogFile::writer_loop(const std::stop_token& stop) {
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped; the destructor writes what is left
    }
    // The queue's mutex has been released by now. Taking mutex_ while holding it would reverse the
    // order used in write_locked and could deadlock.
    std::lock_guard lock(mutex_);
    write_locked({});
  }
}

// A second call changes nothing. The writer is started before the id is published, so a queued
// line has a thread to write it.
void hand_off_from(LogFile& log, std::thread::id thread) {
  if (log.writer_.joinable()) return;
  log.writer_ = std::jthread([&log](const std::stop_token& stop) { log.writer_loop(stop); });
  log.handing_off_.store(thread, std::memory_order_release);
}

// The queue is emptied only under mutex_, so holding it means that an earlier batch is finished
// and the rest is written here.
void flush(LogFile& log) {
  std::lock_guard lock(log.mutex_);
  log.write_locked({});
}

Result<int> rotate(const fs::path& log_path) {
  std::error_code ec;
  fs::remove(rotated(log_path, 3), ec);
  // Goes from the highest number down, 2 to 3 and then 1 to 2, so that each rename finds its
  // target name free. Missing files are skipped.
  for (int n = 2; n >= 1; --n) {
    const fs::path from = rotated(log_path, n);
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, rotated(log_path, n + 1), ec);
    if (ec) return fail(Error::because(fmt::format("cannot rename {}", from.string()), ec.message()));
  }
  fs::rename(log_path, rotated(log_path, 1), ec);
  if (ec) {
    return fail(Error::because(fmt::format("cannot rename {}", log_path.string()), ec.message()));
  }
  return open_append(log_path);
}

std::vector<fs::path> list_log_files(const fs::path& home) {
  const fs::path dir = home / "logs";
  std::vector<fs::path> out;
  for (const auto& p : {dir / "companion.log", dir / "companion.1.log", dir / "companion.2.log",
                        dir / "companion.3.log"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) out.push_back(p);
  }
  return out;
}

// Reads the whole file but keeps at most `n` lines: with `n` 2 and lines a, b, c, the ring drops a
// and answers b, c. With `n` 0 the text is still checked for valid UTF-8.
Result<std::vector<std::string>> tail_lines(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because the existence check below may change errno.
    const int err = errno;
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return std::vector<std::string>{};
    return fail(os_error(err, fmt::format("cannot read {}", path.string())));
  }
  std::deque<std::string> ring;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8::is_valid(line)) {
      return fail(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string()));
    }
    if (n == 0) continue;
    if (ring.size() == n) ring.pop_front();
    ring.push_back(std::move(line));
  }
  if (in.bad()) return fail(fmt::format("cannot read {}: read error", path.string()));
  return std::vector<std::string>(std::make_move_iterator(ring.begin()),
                                  std::make_move_iterator(ring.end()));
}

}  // namespace tdw::logs
