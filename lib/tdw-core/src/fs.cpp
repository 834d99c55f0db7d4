#include "tdw/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace tdw::fs {
namespace {

std::string shown(const std::filesystem::path& p) { return p.string(); }

// Writes to one path are serialised through one of these locks, picked by the path's hash; two
// paths that share a lock only wait for each other.
std::mutex& lock_for(const std::filesystem::path& path) {
  static std::array<std::mutex, 64> locks;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(path, ec);
  if (ec) key = path;
  return locks[std::hash<std::string>{}(key.lexically_normal().string()) % locks.size()];
}

std::atomic<std::uint64_t> temp_counter{0};

// ".tdw-tmp-{name}.{pid}.{nanoseconds}.{n}", the name cut so the whole stays well within
// NAME_MAX.
std::string temp_name_for(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.size() > 160) name.resize(160);
  std::string t(temp_prefix);
  t += name;
  t += '.';
  t += std::to_string(::getpid());
  t += '.';
  t += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
  t += '.';
  t += std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed));
  return t;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;  // a write that takes nothing would loop for ever
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::mutex& write_lock(const std::filesystem::path& path) { return lock_for(path); }

std::optional<std::string_view> temp_file_target(std::string_view name) {
  if (!name.starts_with(temp_prefix)) return std::nullopt;
  name.remove_prefix(temp_prefix.size());
  for (int part = 0; part < 3; ++part) {  // the counter, the nanoseconds, the process id
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    name = name.substr(0, dot);
  }
  if (name.empty()) return std::nullopt;
  return name;
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view data) {
  return write_atomic(path, data, 0666);
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  if (auto written = replace_contents(path, data, mode); !written) {
    return fail(os_error(written.error(), "cannot write " + shown(path)));
  }
  return {};
}

std::expected<void, int> replace_contents(const std::filesystem::path& path, std::string_view data,
                                          mode_t mode) {
  if (path.filename().empty()) return std::unexpected(EISDIR);
  std::lock_guard guard(lock_for(path));
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  // A new file of a name of its own: whatever stands under a name already (a file left by an
  // earlier process, a link, a pipe) is neither followed, opened nor replaced; the next name is
  // taken instead.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / temp_name_for(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(errno);

  auto give_up = [&](int err) -> std::expected<void, int> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  if (!write_all(fd, data)) return give_up(errno);
  for (;;) {
    if (::fsync(fd) == 0) break;
    if (errno != EINTR) return give_up(errno);
  }
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up(errno);
  // rename(2) replaces the name itself: a link standing at `path` is replaced, not followed.
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  // The file is complete and in place; flushing the folder only makes the rename durable
  // sooner, and some file systems cannot flush folders, so a failure here is not reported.
  (void)sync_folder(folder);
  return {};
}

OwnerLock::~OwnerLock() { release(); }

OwnerLock::OwnerLock(OwnerLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OwnerLock::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<OwnerLock> OwnerLock::take(const std::filesystem::path& path, bool wait) {
  // Read-only and non-blocking: a folder opens like a file, and a pipe put in its place does not
  // stall the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return OwnerLock(fd);
}

bool OwnerLock::names(const std::filesystem::path& path) const {
  struct stat held {};
  struct stat now {};
  return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &now) == 0 &&
         held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

Result<void> create_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0)
    return fail(os_error(errno, "cannot create " + shown(path)));
  return {};
}

Result<void> create_folders(const std::filesystem::path& path) {
  const std::string what = "cannot create " + shown(path);
  if (path.empty()) return fail(os_error(ENOENT, what));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error(ENOTDIR, what));
  }
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), 0777) == 0) continue;
    int err = errno;
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(os_error(err == EEXIST ? ENOTDIR : err, what));
  }
  return {};
}

Result<void> sync_folder(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno, "cannot flush " + shown(path)));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error(err, "cannot flush " + shown(path)));
  return {};
}

std::expected<std::string, int> read_contents(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::array<char, 65536> buf{};
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto content = read_contents(path);
  if (!content) return fail(os_error(content.error(), "cannot read " + shown(path)));
  return std::move(*content);
}

}  // namespace tdw::fs
