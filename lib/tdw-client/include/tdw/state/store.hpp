// The companion home and the local state file in it: where the home is, reading `state.json`,
// writing it whole or one airframe's record at a time under the lock file `state.json.lock`. The
// files of the home are written with `fs::write_atomic` (tdw/fs.hpp), `state.json` with mode 0600.
//
//   auto state = tdw::state::read(home);                   // no lock; a missing file is empty
//   auto& record = tdw::state::airframe_entry(*state, uuid, platform_id, reg);
//   record.platform_name = "Ice Queen";
//   if (auto r = tdw::state::store_airframe(*state, home, uuid); !r) log(fmt_error(r.error()));
//
// A flow never writes its whole copy back: it changes one record in memory and stores that record
// with `store_airframe`, which re-reads the file under the lock and replaces just that record.
// Whole-file writes (`save`, `update`) take the same lock, so they cannot drop a record that
// another writer has just stored.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/clock.hpp"
#include "tdw/condition/user_ref.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::state {

inline constexpr std::string_view state_file_name = "state.json";
inline constexpr std::string_view lock_file_name = "state.json.lock";
// A lock file older than this is left over by a writer that died, and is taken over.
inline constexpr std::chrono::seconds lock_stale_after{10};
// How long a writer waits for a live lock, and how often it looks again.
inline constexpr std::chrono::seconds lock_budget{5};
inline constexpr std::chrono::milliseconds lock_retry{15};
// The text of the error when the lock stays held past the budget.
inline constexpr std::string_view lock_held_text = "another tdw command holds the state file";

// An input/output error: the system's error number and the text shown for it ("No such file or
// directory (os error 2)", or a text of this program's own, such as `lock_held_text`).
struct IoError {
  int code = 0;
  std::string text;

  [[nodiscard]] static IoError from_errno(int err);
  [[nodiscard]] static IoError custom(int err, std::string text) { return {err, std::move(text)}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

// The error of every operation on the state file, with the path concerned: the home folder when
// it cannot be created, the lock file for the lock, `state.json` for reading and writing it.
struct StateError {
  enum class Kind { Io, Invalid };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  IoError io;             // Io
  std::string json_text;  // Invalid: the JSON reader's error text

  // "state file {path}: {io text}" or "state file {path} is not valid: {json error}".
  [[nodiscard]] std::string message() const;
  [[nodiscard]] Error to_error() const { return Error(message()); }
  friend bool operator==(const StateError&, const StateError&) = default;
};

[[nodiscard]] std::string fmt_error(const StateError& error);

template <class T = void>
using StateResult = std::expected<T, StateError>;

// ---- the companion home ----

// What the home's resolution reads from the environment; each absent when unset.
struct HomeEnv {
  std::optional<std::string> tdw_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;         // HOME
  std::optional<std::string> passwd_home;  // the current user's home folder in the user database
};

// TDW_HOME when set and not empty, used as given; else `Tandemwing` in XDG_DATA_HOME when that is
// absolute, else in `.local/share` of HOME (when set and not empty) or of the user database's home
// folder, else in the current folder ".".
[[nodiscard]] std::filesystem::path resolve_home(const HomeEnv& env);
// resolve_home of this process's environment. Creates nothing.
[[nodiscard]] std::filesystem::path home_dir();

// ---- the file ----

// `state.json` of the home; a missing file is the empty state. Takes no lock.
[[nodiscard]] StateResult<LocalState> read(const std::filesystem::path& home);

// Creates the home when needed and writes the whole state to `state.json` atomically, under the
// lock file (waiting for it as store_airframe does).
[[nodiscard]] StateResult<void> save(const LocalState& state, const std::filesystem::path& home,
                                     Clock& clock = SystemClock::instance());

// Under the lock file: re-reads `state.json`, puts a full copy of `state`'s record of `hs_uuid`
// into it (or removes the record when `state` has none), keeps everything else as read, and
// writes the file atomically. The lock file is gone afterwards, whatever the outcome.
[[nodiscard]] StateResult<void> store_airframe(const LocalState& state,
                                               const std::filesystem::path& home,
                                               std::string_view hs_uuid,
                                               Clock& clock = SystemClock::instance());

// Under the lock file: reads `state.json`, lets `change` alter it, and writes it whole. For the
// operations that own the whole file (sign-in, sign-out, the status refresh). Answers the state
// as written.
[[nodiscard]] StateResult<LocalState> update(const std::filesystem::path& home,
                                             const std::function<void(LocalState&)>& change,
                                             Clock& clock = SystemClock::instance());

// ---- folders ----

// Creates `folder` and its missing parents (0777 before the umask); an existing folder is fine.
[[nodiscard]] std::expected<void, IoError> create_folders(const std::filesystem::path& folder);

// ---- the lock file ----

// What tells one lock file from another that took its place: device, inode and modification time.
struct LockIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::timespec mtime{};

  [[nodiscard]] bool same_as(const LockIdentity& other) const noexcept;
};

// The identity of the file at `path`, none when it cannot be read (it has just gone, say).
[[nodiscard]] std::optional<LockIdentity> lock_identity(const std::filesystem::path& path);

// Removes the lock file at `path` only when it still is the one judged stale: a writer that took
// over in between has put a fresh lock there, which stays. True when it removed the file.
bool remove_stale_lock(const std::filesystem::path& path, const LockIdentity& judged);

// ---- records ----

[[nodiscard]] const AirframeState* airframe(const LocalState& state, std::string_view hs_uuid);
[[nodiscard]] AirframeState* airframe(LocalState& state, std::string_view hs_uuid);

// The record of `hs_uuid`, created when absent; its `platform_id` and `reg` become the texts given
// either way, every other field of an existing record stays.
AirframeState& airframe_entry(LocalState& state, std::string_view hs_uuid,
                              std::string_view platform_id, std::string_view reg);

// The sign-out: removes `user` and every airframe's lease; everything else stays.
void forget_user(LocalState& state);

// Removes the lease of the airframe `hs_uuid` (the key's reg is not compared); nothing when the
// airframe has no record.
void clear_lease(LocalState& state, std::string_view hs_uuid);

}  // namespace tdw::state
