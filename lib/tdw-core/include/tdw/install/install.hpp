#pragma once

// Installing a downloaded version of an airframe: the checks of the download, the atomic swap of
// the airframe folder with its block in the airframe database, the comparison of a folder with
// its file hashes, and the dated backups made before anything is replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/error.hpp"
#include "tdw/package/package.hpp"
#include "tdw/registry.hpp"

namespace tdw::install {

struct InstallError {
  enum class Kind {
    WrongAirframe,        // found, expected
    HashMismatch,         // version, expected (announced), found (computed)
    InvalidPackage,       // package
    RegistryRestored,     // path, registry
    RegistryNotRestored,  // path, registry, undo, undo_step, previous, undo_folder, target
    BackupFailed,         // what, path (destination), io
    Registry,             // path, registry: airframe.db could not be read or written
  };
  Kind kind = Kind::InvalidPackage;
  std::string found;
  std::string expected;
  std::int64_t version = 0;
  std::optional<package::PackageError> package;
  std::filesystem::path path;
  std::optional<registry::WriteError> registry;
  std::string undo;
  // Where a failed undo left the folders: the step that failed, the previous folder's name
  // (empty when there was none), the name the new folder was being moved to, and the target.
  package::UndoFailure::Step undo_step = package::UndoFailure::Step::MoveNew;
  std::filesystem::path previous;
  std::filesystem::path undo_folder;
  std::filesystem::path target;
  std::string what;
  std::string io;

  [[nodiscard]] std::string message() const;
  [[nodiscard]] Error to_error() const { return Error(message()); }

 private:
  [[nodiscard]] std::string undo_message() const;
};

template <class T = void>
using InstallResult = std::expected<T, InstallError>;

struct InstalledPackage {
  std::filesystem::path target;
  std::optional<std::filesystem::path> left_over;  // the previous folder, when it could not go
  std::uint64_t files = 0;
  std::map<std::string, std::string> hashes;  // path relative to the airframe folder -> sha256
  std::uint32_t block_index = 0;
  bool replaced_folder = false;
  bool replaced_block = false;
  bool last_used = false;
};

// Verifies the downloaded bytes (20 MiB limit), that they carry `uuid` and that their hash is
// the announced one (letter case aside). `sha256_of_bytes`, when given, is the digest the caller
// computed over exactly these bytes as they arrived, and `entry_digests` those of their entries
// (see package::verify_package).
[[nodiscard]] InstallResult<package::VerifiedPackage> check_download(
    std::span<const std::uint8_t> bytes, std::string_view uuid, std::string_view announced_sha256,
    std::int64_t version, std::optional<std::string> sha256_of_bytes = std::nullopt,
    std::span<const package::EntryDigest> entry_digests = {});

// Puts the package's files in place as <airframes_folder>/<uuid> and writes its block into the
// airframe database; on a registry failure the previous folder is put back.
[[nodiscard]] InstallResult<InstalledPackage> install_package(
    const std::filesystem::path& airframes_folder, std::string_view uuid,
    std::span<const std::uint8_t> bytes, const package::VerifiedPackage& verified,
    bool set_last_used);

// One thing the start's recovery did with what an interrupted install left.
struct RecoveryStep {
  enum class Action {
    removed,   // `leftover` was removed with everything in it
    put_back,  // the previous folder `leftover` was moved back to the airframe folder `to`
  };
  enum class What {
    new_folder,       // the airframe folder of an install that never reached airframe.db
    staging,          // ".tdw-tmp-dir-": new content not yet in place
    previous,         // ".tdw-tmp-old-": a previous folder moved aside
    undo,             // ".tdw-tmp-undo-": new content moved away while undoing
    staged_database,  // ".tdw-tmp-db-", ".tdw-tmp-dbnew-": an install's new airframe.db
    database_write,   // ".tdw-tmp-{pid}-": the temporary file of a plain write of airframe.db
  };
  Action action = Action::removed;
  What what = What::staging;
  std::filesystem::path leftover;
  std::filesystem::path to;

  // The log line: "{to} was put back from {leftover}: an install was interrupted",
  // "{leftover} was removed: an install was interrupted" (and the like for the two others).
  [[nodiscard]] std::string message() const;
};

struct Recovery {
  std::vector<RecoveryStep> steps;  // in the order done
  // The airframe folders put back.
  [[nodiscard]] std::vector<std::filesystem::path> restored() const;
};

// What installs interrupted by a crash left in an airframes folder, put right, so that nothing of
// theirs remains and each airframe folder and its block in airframe.db are of one version. An
// install whose staged database (".tdw-tmp-db-", ".tdw-tmp-dbnew-") is still there never
// happened: its new folder, when in place, is removed and its previous folder (".tdw-tmp-old-")
// comes back; a first install's (".tdw-tmp-dbnew-") only while airframe.db names no airframe of
// that uuid (one it names is an installed airframe, and stays). An airframe folder still missing
// gets the newest previous folder back; every other previous folder, staging (".tdw-tmp-dir-")
// and undo (".tdw-tmp-undo-") folder and temporary database is removed. A leftover belongs to its
// process for as long as that process runs (the lock it holds on it; see fs::OwnerLock); those of
// this process are left alone too. Best effort: gives each leftover removed or put back, for the
// caller's log.
[[nodiscard]] Recovery recover_interrupted(const std::filesystem::path& airframes_folder);

[[nodiscard]] bool is_registered(const std::filesystem::path& airframes_folder,
                                 std::string_view uuid);

// True when the folder's files are exactly those of `hashes`, each with its recorded hash.
// Symbolic links are not followed (a link is not one of the folder's files).
[[nodiscard]] bool hash_folder(const std::filesystem::path& folder,
                               const std::map<std::string, std::string>& hashes);

// Copies the airframe database and the airframe's folder into a dated folder of
// <home>/backups and keeps the ten newest backups. Gives the new backup folder.
[[nodiscard]] InstallResult<std::filesystem::path> backup_airframe(
    const std::filesystem::path& home, const std::filesystem::path& airframes_folder,
    std::string_view uuid, const Clock& clock = SystemClock::instance());

// Copies regular files (content and permission bits) and folders; links and others are skipped.
[[nodiscard]] Result<std::uint64_t> copy_folder(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

// Removes the oldest backup folders beyond `keep`; gives the folders removed.
[[nodiscard]] Result<std::vector<std::filesystem::path>> prune_backups(
    const std::filesystem::path& home, std::size_t keep);

inline constexpr std::size_t backups_kept = 10;

}  // namespace tdw::install
