// Dated copies of an airframe's database and folder, made before anything of it is replaced.

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "package/walk.hpp"
#include "tdw/fs.hpp"
#include "tdw/install/install.hpp"
#include "tdw/metadata.hpp"
#include "tdw/util.hpp"

namespace tdw::install {

namespace {

// `what` names the thing that could not be copied or made, `into` the backup location and `io` the
// text of the underlying error.
InstallError backup_failed(std::string what, const std::filesystem::path& into, std::string io) {
  InstallError e;
  e.kind = InstallError::Kind::BackupFailed;
  e.what = std::move(what);
  e.path = into;
  e.io = std::move(io);
  return e;
}

bool is_kind(const std::filesystem::path& path, mode_t kind) {
  struct stat st {};
  // stat follows links, so a link to a folder matches S_IFDIR; a path that cannot be examined
  // matches nothing.
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

Result<void> copy_one(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // With no options set, an existing target is an error and is not overwritten.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
  if (ec) {
    return fail(
        os_error(ec.value(), fmt::format("cannot copy {} to {}", from.string(), to.string())));
  }
  return {};
}

}  // namespace

// Gives the number of files copied; folders are not counted, and entries of the kind Other are
// skipped. On failure, whatever was already copied stays in the destination.
Result<std::uint64_t> copy_folder(const std::filesystem::path& source,
                                  const std::filesystem::path& destination) {
  if (auto ok = fs::create_folders(destination); !ok) {
    return fail(ok.error());
  }
  std::uint64_t count = 0;
  auto walked =
      walk::walk(source, [&](const std::filesystem::path& rel, walk::Kind kind) -> Result<void> {
        switch (kind) {
          case walk::Kind::File:
            if (auto ok = copy_one(source / rel, destination / rel); !ok) {
              return ok;
            }
            ++count;
            return {};
          case walk::Kind::Folder:
            // copy_file makes no parent folders, so a folder has to be reported by the walk before
            // the files in it. This also carries over empty folders.
            return fs::create_folders(destination / rel);
          case walk::Kind::Other:
            return {};
        }
        return {};
      });
  if (!walked) {
    return fail(walked.error());
  }
  return count;
}

namespace {

// Removes the oldest backups beyond `keep`; `spare`, when given, is one of the kept ones whatever
// its name (the backup just made, which a clock once ahead would otherwise sort first).
Result<std::vector<std::filesystem::path>> prune(const std::filesystem::path& home,
                                                 std::size_t keep,
                                                 const std::filesystem::path* spare) {
  const std::filesystem::path backups = home / "backups";
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  std::filesystem::directory_iterator it(backups, ec);
  if (ec) {
    // Without a backups folder there is nothing to prune.
    if (ec == std::errc::no_such_file_or_directory) {
      return folders;
    }
    return fail(os_error(ec.value(), "cannot read " + backups.string()));
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      return fail(os_error(ec.value(), "cannot read " + backups.string()));
    }
    // A symbolic link to a folder counts as a backup, but is removed as a link: remove_all
    // never follows it.
    if (is_kind(it->path(), S_IFDIR)) {
      folders.push_back(it->path());
    }
  }
  // Names made by backup_airframe start with a UTC stamp, so name order stands in for age and the
  // removal below takes from the front.
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  if (spare != nullptr) {
    const auto before = folders.size();
    // The spared folder leaves the candidates and uses up one place. With keep 5 and 7 folders
    // including it, 6 candidates remain and keep becomes 4, so 2 go and 5 folders are left. With
    // keep 0 it still survives.
    std::erase_if(folders, [&](const auto& p) { return p.filename() == spare->filename(); });
    if (folders.size() != before && keep > 0) {
      --keep;
    }
  }
  std::vector<std::filesystem::path> removed;
  // This check also protects the unsigned subtraction below, which would wrap if keep were larger
  // than the number of folders.
  if (folders.size() <= keep) {
    return removed;
  }
  for (std::size_t i = 0; i < folders.size() - keep; ++i) {
    std::filesystem::remove_all(folders[i], ec);
    // The first failure ends the pruning; folders removed before it stay removed, but the caller
    // gets only the error.
    if (ec) {
      return fail(os_error(ec.value(), "cannot remove " + folders[i].string()));
    }
    removed.push_back(folders[i]);
  }
  return removed;
}

}  // namespace

// Nothing is spared here: the last `keep` folders in name order stay, and a keep of 0 removes them
// all.
Result<std::vector<std::filesystem::path>> prune_backups(const std::filesystem::path& home,
                                                         std::size_t keep) {
  return prune(home, keep, nullptr);
}

// Makes a new stamped folder, copies the database and then the airframe's folder into it, and
// prunes old backups last. Gives the path of the new folder.
InstallResult<std::filesystem::path> backup_airframe(const std::filesystem::path& home,
                                                     const std::filesystem::path& airframes_folder,
                                                     std::string_view uuid, const Clock& clock) {
  const std::filesystem::path backups = home / "backups";
  if (auto ok = fs::create_folders(backups); !ok) {
    return std::unexpected(backup_failed("the backup folder", backups, ok.error().message()));
  }
  // A clock set before 1970 is treated as the epoch.
  std::string stamp = util::format_utc(std::max<std::int64_t>(0, clock.wall_seconds()));
  std::erase(stamp, ':');
  std::filesystem::path folder = backups / stamp;
  // mkdir both tests and claims the name, so two backups in the same second cannot share a folder:
  // the second gets the stamp with "-1", the next "-2". A counter that has wrapped to 0 ends the
  // search.
  for (std::uint32_t counter = 1;; ++counter) {
    // The copies hold the member's airframe and its flights: the backup is the user's alone.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      break;
    }
    if (errno != EEXIST || counter == 0) {
      return std::unexpected(
          backup_failed("the backup folder", backups,
                        os_error(errno, "cannot create " + folder.string()).message()));
    }
    folder = backups / fmt::format("{}-{}", stamp, counter);
  }
  const std::filesystem::path db = airframes_folder / "airframe.db";
  // A missing database is not an error, since there is nothing of it to save.
  if (is_kind(db, S_IFREG)) {
    if (auto ok = copy_one(db, folder / "airframe.db"); !ok) {
      // Leaving here skips the pruning, so a failed copy does not cost an older backup.
      return std::unexpected(backup_failed("airframe.db", folder, ok.error().message()));
    }
  }
  // The uuid names a folder: only the strict form is joined to a path.
  const std::filesystem::path airframe = airframes_folder / std::string(uuid);
  // A uuid that is not in the strict form, or one without a folder, is passed over and the backup
  // still succeeds.
  if (metadata::is_uuid(uuid) && is_kind(airframe, S_IFDIR)) {
    if (auto ok = copy_folder(airframe, folder / std::string(uuid)); !ok) {
      return std::unexpected(
          backup_failed(fmt::format("the folder {}", uuid), folder, ok.error().message()));
    }
  }
  (void)prune(home, backups_kept, &folder);
  // The result of pruning is ignored: the new backup is complete even if old ones could not be
  // removed.
  return folder;
}

}  // namespace tdw::install
