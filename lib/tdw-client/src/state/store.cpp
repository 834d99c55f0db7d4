/*
 * Keeps the local state as one JSON file in the home folder and guards writes with a lock file
 * beside it. The three writers, save, store_airframe and update, go through one helper that
 * creates the folder, takes the lock, runs the work and lets the lock go. The last two read the
 * file again under the lock, so changes made by another process survive. Reading by itself takes
 * no lock. The home folder comes from the environment, with the password database as a later
 * source, and the small functions at the end change records in memory without saving them.
 */
#include "tdw/state/store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "tdw/error.hpp"
#include "tdw/fs.hpp"
#include "tdw/utf8.hpp"

namespace tdw::state {
namespace {

StateError io_error(std::filesystem::path path, IoError io) {
  StateError e;
  e.kind = StateError::Kind::Io;
  e.path = std::move(path);
  e.io = std::move(io);
  return e;
}

StateError invalid(std::filesystem::path path, std::string text) {
  StateError e;
  e.kind = StateError::Kind::Invalid;
  e.path = std::move(path);
  e.json_text = std::move(text);
  return e;
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without an entry gives a return value of 0 with `found` left null, so both are checked.
  // The strings in `pw` point into `buffer`, which is why the result is copied out.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::expected<void, IoError> create_home(const std::filesystem::path& home) {
  return create_folders(home);
}

// The whole file written, without the lock: the callers hold it.
StateResult<void> save_unlocked(const LocalState& state, const std::filesystem::path& home) {
  if (auto r = create_home(home); !r) return std::unexpected(io_error(home, r.error()));
  const std::filesystem::path file = home / state_file_name;
  if (auto r = fs::replace_contents(file, serialize_local_state(state), 0600); !r) {
    return std::unexpected(io_error(file, IoError::from_errno(r.error())));
  }
  return {};
}

// Holds `state.json.lock` from its creation until the end of the scope.
class LockFile {
 public:
  explicit LockFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~LockFile() {
    if (held_) ::unlink(path_.c_str());  // a failure leaves it for a later writer to find stale
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock, waiting for a live holder at most `lock_budget`.
  StateResult<void> take(Clock& clock) {
    const Clock::Steady start = clock.steady_now();
    for (;;) {
      // O_CREAT with O_EXCL makes creation the test for the lock: of several processes, one
      // succeeds and the others get EEXIST. The file's existence is the lock, so the descriptor
      // can be closed at once.
      int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        held_ = true;
        return {};
      }
      int err = errno;
      if (err != EEXIST && err != EACCES && err != EPERM) {
        return std::unexpected(io_error(path_, IoError::from_errno(err)));
      }
      // A stale lock is taken over at once; one that cannot be removed (a read-only home, a lock
      // of another user) is waited on like a live holder, so the store still gives up in time.
      if (auto found = lock_identity(path_); found && stale(*found, clock)) {
        if (remove_stale_lock(path_, *found)) continue;
        // The removal failed. If the lock has vanished or is now another file, creation is tried
        // again without a pause; if the same stale file is still there, it falls through to the
        // timed wait.
        if (auto now = lock_identity(path_); !now || !now->same_as(*found)) continue;
      }
      // The wait is measured on the steady clock, so setting the system time does not stretch or
      // shorten it. The check follows an attempt, so the lock is tried at least once whatever the
      // budget.
      if (clock.steady_now() - start > lock_budget) {
        return std::unexpected(
            io_error(path_, IoError::custom(EWOULDBLOCK, std::string(lock_held_text))));
      }
      clock.sleep_for(lock_retry);
    }
  }

 private:
  // Older than `lock_stale_after` by the wall clock; a time in the future is never old.
  static bool stale(const LockIdentity& lock, const Clock& clock) {
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(lock.mtime.tv_sec) +
            std::chrono::nanoseconds(lock.mtime.tv_nsec)));
    auto now = clock.wall_now();
    // The first comparison keeps a lock dated in the future from being taken as stale.
    return now > mtime && now - mtime > lock_stale_after;
  }

  std::filesystem::path path_;
  // Set after this object has created the file itself, so a failed take() leaves the other
  // holder's lock in place.
  bool held_ = false;
};

// Creates the home folder first, because the lock file lives in it. The body must return a result
// whose error is a StateError, since failures before it are returned through the same type. The
// lock is not reentrant: a body that called save or update would wait on the file its own caller
// holds, so bodies write with save_unlocked.
template <class F>
auto under_lock(const std::filesystem::path& home, Clock& clock, F&& body) -> decltype(body()) {
  if (auto r = create_home(home); !r) return std::unexpected(io_error(home, r.error()));
  LockFile lock(home / lock_file_name);
  if (auto r = lock.take(clock); !r) return std::unexpected(std::move(r.error()));
  return body();
}

}  // namespace

IoError IoError::from_errno(int err) { return {err, os_error_text(err)}; }

std::string StateError::message() const {
  // A path may hold bytes that are not UTF-8, so it is converted for display.
  const std::string shown = utf8::to_lossy(path.native());
  if (kind == Kind::Invalid) return "state file " + shown + " is not valid: " + json_text;
  return "state file " + shown + ": " + io.text;
}

std::string fmt_error(const StateError& error) { return error.message(); }

// The first usable source wins. TDW_HOME is taken as the folder itself, while the others name a
// parent: HOME=/home/u leads to a folder under /home/u/.local/share. A relative XDG_DATA_HOME is
// passed over, and with no source at all the folder is placed under the current directory.
std::filesystem::path resolve_home(const HomeEnv& env) {
  if (env.tdw_home && !env.tdw_home->empty()) return *env.tdw_home;
  std::filesystem::path data;
  if (env.xdg_data_home && env.xdg_data_home->starts_with('/')) {
    data = *env.xdg_data_home;
  } else if (env.home && !env.home->empty()) {
    data = std::filesystem::path(*env.home) / ".local" / "share";
  } else if (env.passwd_home && !env.passwd_home->empty()) {
    data = std::filesystem::path(*env.passwd_home) / ".local" / "share";
  } else {
    data = ".";
  }
  return data / "Tandemwing";
}

std::filesystem::path home_dir() {
  HomeEnv env{env_var("TDW_HOME"), env_var("XDG_DATA_HOME"), env_var("HOME"), std::nullopt};
  // The password database is asked when none of the three variables is usable. These conditions
  // repeat those of resolve_home and must change with them, or the fallback would be missing when
  // it is needed.
  if (!(env.tdw_home && !env.tdw_home->empty()) &&
      !(env.xdg_data_home && env.xdg_data_home->starts_with('/')) &&
      !(env.home && !env.home->empty())) {
    env.passwd_home = passwd_home();
  }
  return resolve_home(env);
}

StateResult<LocalState> read(const std::filesystem::path& home) {
  const std::filesystem::path file = home / state_file_name;
  // Non-blocking, so that a pipe put in the file's place is read as empty instead of holding the
  // reader (and the lock of a writer that reads first) until someone writes into it.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // No file yet is a first run and reads as a default state; other failures to open are errors.
    if (errno == ENOENT) return LocalState{};
    return std::unexpected(io_error(file, IoError::from_errno(errno)));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(io_error(file, IoError::from_errno(err)));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = deserialize_local_state(bytes);
  if (!parsed) return std::unexpected(invalid(file, parsed.error().message()));
  return std::move(*parsed);
}

StateResult<void> save(const LocalState& state, const std::filesystem::path& home, Clock& clock) {
  return under_lock(home, clock, [&] { return save_unlocked(state, home); });
}

// Writes one airframe's record and leaves the rest of the file as it is on disk. If `state` holds
// A and B and the call names A, B keeps its value on disk even when the copy in `state` differs.
// An airframe missing from `state` is erased from the file.
StateResult<void> store_airframe(const LocalState& state, const std::filesystem::path& home,
                                 std::string_view hs_uuid, Clock& clock) {
  return under_lock(home, clock, [&]() -> StateResult<void> {
    auto on_disk = read(home);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    const std::string key(hs_uuid);
    if (auto it = state.airframes.find(key); it != state.airframes.end()) {
      on_disk->airframes.insert_or_assign(key, it->second);
    } else {
      on_disk->airframes.erase(key);
    }
    return save_unlocked(*on_disk, home);
  });
}

// Reads, changes and writes under one lock, and returns the state that was saved. `change` runs
// while the lock is held, so it must not call a function that takes the lock. A failed read
// returns before anything is written.
StateResult<LocalState> update(const std::filesystem::path& home,
                               const std::function<void(LocalState&)>& change, Clock& clock) {
  return under_lock(home, clock, [&]() -> StateResult<LocalState> {
    auto on_disk = read(home);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    if (change) change(*on_disk);
    if (auto r = save_unlocked(*on_disk, home); !r) return std::unexpected(std::move(r.error()));
    return std::move(*on_disk);
  });
}

std::expected<void, IoError> create_folders(const std::filesystem::path& folder) {
  if (auto r = fs::create_folders(folder); !r) {
    // The core says "cannot create {path}: {os text}"; callers name the path themselves, so only
    // the system's text is kept.
    const std::string& m = r.error().message();
    // For folder /x the message "cannot create /x: Permission denied" is cut to "Permission
    // denied". A message without this prefix is kept whole.
    const std::string prefix = "cannot create " + folder.string() + ": ";
    std::string text = m.starts_with(prefix) ? m.substr(prefix.size()) : m;
    return std::unexpected(IoError::custom(0, std::move(text)));
  }
  return {};
}

bool LockIdentity::same_as(const LockIdentity& other) const noexcept {
  // An inode number can be reused once a file is deleted, so the modification time is compared
  // too.
  return device == other.device && inode == other.inode && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec;
}

std::optional<LockIdentity> lock_identity(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself, which is also what unlink would remove.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return LockIdentity{st.st_dev, st.st_ino, st.st_mtim};
}

bool remove_stale_lock(const std::filesystem::path& path, const LockIdentity& judged) {
  // Another waiter may have judged the same lock stale, removed it and taken a fresh one since:
  // only the file that was judged goes.
  auto now = lock_identity(path);
  if (!now || !now->same_as(judged)) return false;
  return ::unlink(path.c_str()) == 0;
}

const AirframeState* airframe(const LocalState& state, std::string_view hs_uuid) {
  auto it = state.airframes.find(std::string(hs_uuid));
  return it == state.airframes.end() ? nullptr : &it->second;
}

AirframeState* airframe(LocalState& state, std::string_view hs_uuid) {
  auto it = state.airframes.find(std::string(hs_uuid));
  return it == state.airframes.end() ? nullptr : &it->second;
}

// Finds or creates the record. The platform id and registration are overwritten either way, and
// the other fields of an existing record, such as its lease, are kept.
AirframeState& airframe_entry(LocalState& state, std::string_view hs_uuid,
                              std::string_view platform_id, std::string_view reg) {
  AirframeState& record = state.airframes[std::string(hs_uuid)];
  record.platform_id = std::string(platform_id);
  record.reg = std::string(reg);
  return record;
}

// Airframe records stay; the user and the leases go.
void forget_user(LocalState& state) {
  state.user.reset();
  for (auto& [uuid, record] : state.airframes) record.lease.reset();
}

// An unknown airframe is left alone and no record is created for it.
void clear_lease(LocalState& state, std::string_view hs_uuid) {
  if (auto* record = airframe(state, hs_uuid)) record->lease.reset();
}

}  // namespace tdw::state
