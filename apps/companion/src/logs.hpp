// The program's log: companion.log in the logs folder of the companion home, one line per event
// ("{time} {level:<5} {message}"), rotated at 1 MiB to companion.1.log .. companion.3.log.
//
// A line is written by the calling thread, except on the thread named by hand_off_from(): the
// main loop must not wait on the disk, so its lines go to the log's writer thread, which writes
// them at once, in order. Whoever writes to the file first writes the lines handed off before its
// own, so the file keeps the order in which the lines were written from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/error.hpp"

namespace tdw::logs {

inline constexpr std::size_t kRotateAt = 1024 * 1024;

class LogFile;

// Writes one line; never fails towards the caller. Line breaks in the message become spaces and
// bytes that are not UTF-8 become U+FFFD, so the file stays readable text.
void write_line(LogFile& log, std::string_view level, std::string_view message);

class LogFile {
 public:
  LogFile(std::filesystem::path path, int fd, const Clock& clock);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  friend void write_line(LogFile&, std::string_view, std::string_view);
  friend void hand_off_from(LogFile&, std::thread::id);
  friend void flush(LogFile&);
  // Under mutex_: writes the handed-off lines, then `line` (when not empty).
  void write_locked(std::string line);
  void writer_loop(const std::stop_token& stop);

  std::filesystem::path path_;
  std::mutex mutex_;  // "log file"
  int fd_;
  const Clock& clock_;

  std::mutex queue_mutex_;  // taken inside mutex_, never around it
  std::condition_variable_any queue_ready_;
  std::vector<std::string> queue_;
  std::atomic<std::thread::id> handing_off_{};  // set once
  std::jthread writer_;
};

// Lines written on `thread` from now on are handed to a writer thread instead of being written by
// the caller. Called once, before other threads write; starts the writer.
void hand_off_from(LogFile& log, std::thread::id thread);

// Any thread: returns when every line handed off so far is in the file (before an exit, a
// deliberate kill, or a read of the file by the program itself).
void flush(LogFile& log);

// Creates the logs folder (and its parents) in `home` and opens companion.log for appending.
[[nodiscard]] Result<std::unique_ptr<LogFile>> open_log(
    const std::filesystem::path& home, const Clock& clock = SystemClock::instance());

inline void info(LogFile& log, std::string_view message) { write_line(log, "INFO", message); }
inline void warn(LogFile& log, std::string_view message) { write_line(log, "WARN", message); }
inline void error(LogFile& log, std::string_view message) { write_line(log, "ERROR", message); }

// Shifts companion.log to companion.1.log (and the older ones up, dropping the third) and opens a
// new companion.log; answers its descriptor.
[[nodiscard]] Result<int> rotate(const std::filesystem::path& log_path);

// The log files that exist, in the order companion.log, companion.1.log .. companion.3.log.
[[nodiscard]] std::vector<std::filesystem::path> list_log_files(const std::filesystem::path& home);

// The last `n` lines of the file, oldest first, without line endings. A missing file has none.
[[nodiscard]] Result<std::vector<std::string>> tail_lines(const std::filesystem::path& path,
                                                          std::size_t n);

// One line as written: "{time} {level:<5} {message}\n" with the message cleaned.
[[nodiscard]] std::string format_line(std::string_view time, std::string_view level,
                                      std::string_view message);

}  // namespace tdw::logs
