// File-system helpers: the atomic file write, folder creation with the usual modes, whole-file
// reads. Modes: new folders 0777 and new files 0666, both less the process's umask.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "tdw/error.hpp"

namespace tdw::fs {

// Prefix of every temporary name written beside a target before it is renamed into place.
inline constexpr std::string_view temp_prefix = ".tdw-tmp-";

// Replaces (or creates) `path` with `data` atomically: the data goes to a new file beside it
// (".tdw-tmp-" followed by the target's name, the process id, the clock's nanoseconds and a
// counter; created with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0666 less the umask), is flushed
// to the disk, renamed over `path`, and the folder is flushed. Whatever already stands under a
// temporary name (a link, a pipe, a file) is left alone and another name is taken, so nothing
// outside the folder is written and no open waits; a link at `path` itself is replaced, not
// followed. Every file of the companion home that is written whole goes through it. Writes to one
// path from several threads of this process are serialised. On failure the old file stays as it
// was and the temporary file is removed. Errors: "cannot write {path}: {os error}".
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& path, std::string_view data);

// The same with the new file created with `mode` (less the umask) instead of 0666, so that a
// file such as 0600 never exists with wider rights, not even for a moment. An existing file's
// mode is not carried over: the result always has `mode`.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                                        mode_t mode);

// write_atomic with the failure as the errno value, for callers that word the error themselves.
[[nodiscard]] std::expected<void, int> replace_contents(const std::filesystem::path& path,
                                                        std::string_view data, mode_t mode);

// The name of the file that a temporary file of write_atomic was to replace, read from the
// temporary file's name (".tdw-tmp-{name}.{pid}.{nanoseconds}.{n}"); none for any other name.
[[nodiscard]] std::optional<std::string_view> temp_file_target(std::string_view name);

// The lock that serialises writes to `path` within this process (write_atomic takes it). A writer
// with a temporary-file scheme of its own takes it too, so that two threads never share one
// temporary file. Several paths may share one lock.
[[nodiscard]] std::mutex& write_lock(const std::filesystem::path& path);

// An exclusive lock (flock(2)) on a file or folder, held through an open descriptor for as long as
// the object lives. It marks a temporary file or folder as owned by a running process: the kernel
// drops it as soon as that process ends, whether or not the process has been reaped, and it
// follows the file or folder through renames.
class OwnerLock {
 public:
  OwnerLock() = default;
  ~OwnerLock();
  OwnerLock(OwnerLock&& other) noexcept;
  OwnerLock& operator=(OwnerLock&& other) noexcept;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // Takes the lock on `path` (a final symbolic link is not followed), waiting for another holder
  // when `wait`. None when `path` cannot be opened or, without `wait`, another open descriptor
  // holds the lock, in this process or another.
  [[nodiscard]] static std::optional<OwnerLock> take(const std::filesystem::path& path, bool wait);
  // take without waiting.
  [[nodiscard]] static std::optional<OwnerLock> try_take(const std::filesystem::path& path) {
    return take(path, false);
  }

  [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }
  // Whether `path` still names the locked file or folder (it may have been renamed or replaced).
  [[nodiscard]] bool names(const std::filesystem::path& path) const;
  void release() noexcept;

 private:
  explicit OwnerLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `path` and its missing parents, each with mode 0777 less the umask. An existing folder
// is fine; an existing non-folder fails. Errors: "cannot create {path}: {os error}".
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& path);

// Creates the one folder `path` (its parent must exist) with mode 0777 less the umask; fails when
// it exists. Errors: "cannot create {path}: {os error}".
[[nodiscard]] Result<void> create_folder(const std::filesystem::path& path);

// Flushes a folder's entries to the disk (after a rename inside it).
// Errors: "cannot flush {path}: {os error}".
[[nodiscard]] Result<void> sync_folder(const std::filesystem::path& path);

// The whole content of a file, read with read(2); a failing read (EIO, a folder) is an error value,
// never an exception. Errors: "cannot read {path}: {os error}".
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// The same, with the failure as the errno value, for callers that word the error themselves.
[[nodiscard]] std::expected<std::string, int> read_contents(const std::filesystem::path& path);

}  // namespace tdw::fs
