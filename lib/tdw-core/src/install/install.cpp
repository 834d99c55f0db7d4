// The version install: checks of a download, the swap of the airframe folder with the registry
// write, and the comparison of a folder with recorded file hashes.

#include "tdw/install/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "package/walk.hpp"
#include "package/zip_io.hpp"
#include "tdw/ascii.hpp"
#include "tdw/conf.hpp"
#include "tdw/fs.hpp"
#include "tdw/metadata.hpp"
#include "tdw/utf8.hpp"

namespace tdw::install {

namespace {

InstallError wrong_airframe(std::string found, std::string expected) {
  InstallError e;
  e.kind = InstallError::Kind::WrongAirframe;
  e.found = std::move(found);
  e.expected = std::move(expected);
  return e;
}

InstallError invalid_package(package::PackageError error) {
  InstallError e;
  e.kind = InstallError::Kind::InvalidPackage;
  e.package = std::move(error);
  return e;
}

// A temporary folder's name taken apart: ".tdw-tmp-{tag}-{name}-{pid}-{nanos}".
struct TempName {
  std::string tag;
  std::string name;
  long pid = 0;
  long long nanos = 0;
};

std::optional<TempName> parse_temp_name(std::string_view text) {
  if (!text.starts_with(fs::temp_prefix)) {
    return std::nullopt;
  }
  text.remove_prefix(fs::temp_prefix.size());
  const auto tag_end = text.find('-');
  const auto nanos_at = text.rfind('-');
  if (tag_end == std::string_view::npos || nanos_at == tag_end) {
    return std::nullopt;
  }
  const auto pid_at = text.rfind('-', nanos_at - 1);
  if (pid_at == std::string_view::npos || pid_at <= tag_end) {
    return std::nullopt;
  }
  TempName out;
  out.tag = std::string(text.substr(0, tag_end));
  out.name = std::string(text.substr(tag_end + 1, pid_at - tag_end - 1));
  auto number = [](std::string_view digits, auto& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && value >= 0;
  };
  if (!number(text.substr(pid_at + 1, nanos_at - pid_at - 1), out.pid) ||
      !number(text.substr(nanos_at + 1), out.nanos) || out.pid <= 0) {
    return std::nullopt;
  }
  return out;
}

// What the start's recovery finds of one airframe: the leftovers of processes that are gone,
// each held under its lock while it is dealt with.
struct Leftover {
  std::filesystem::path path;
  long pid = 0;
  long long nanos = 0;
  fs::OwnerLock lock;
  bool first_install = false;  // a staged database of an install without a previous folder
  RecoveryStep::What what = RecoveryStep::What::staging;
};

struct AirframeLeftovers {
  std::vector<Leftover> dirs;   // staging folders: new content not yet in place
  std::vector<Leftover> olds;   // previous folders moved aside
  std::vector<Leftover> undos;  // new content moved away while undoing
  std::vector<Leftover> dbs;    // staged databases: an install not yet done
};

bool has_pid(const std::vector<Leftover>& list, long pid) {
  return std::any_of(list.begin(), list.end(), [&](const Leftover& l) { return l.pid == pid; });
}

void remove_leftover(const Leftover& l, std::vector<RecoveryStep>& steps) {
  // Nothing is there any more under the name of a previous folder that was put back.
  std::error_code ec;
  if (std::filesystem::remove_all(l.path, ec) > 0 && !ec) {
    steps.push_back({RecoveryStep::Action::removed, l.what, l.path, {}});
  }
}

// Whether the airframes folder's airframe.db has a block of `uuid`. A database that is there but
// cannot be read may name it: it counts as naming it.
bool database_names(const std::filesystem::path& airframes_folder, std::string_view uuid) {
  const std::filesystem::path db = airframes_folder / "airframe.db";
  struct stat st {};
  if (::stat(db.c_str(), &st) != 0 && errno == ENOENT) {
    return false;
  }
  auto map = conf::read_file(db);
  return !map || registry::find_index(*map, uuid).has_value();
}

// The install of `db.pid` that never reached its database is undone: its new folder, when in
// place, goes, and the previous folder it moved aside comes back. A first install's new folder
// goes only while airframe.db names no airframe of that uuid: a folder the database names is an
// installed airframe, whatever a file of a first install's name beside it says. Gives whether the
// airframe folder was put back.
bool roll_back(const std::filesystem::path& airframes_folder, const std::filesystem::path& target,
               const AirframeLeftovers& found, const Leftover& db,
               std::vector<RecoveryStep>& steps) {
  const long pid = db.pid;
  const auto old = std::find_if(found.olds.begin(), found.olds.end(),
                                [&](const Leftover& l) { return l.pid == pid; });
  // Only an install that puts the first folder in place, or one whose previous folder is still
  // aside, can have its new folder as the target; and only once its staging folder has been moved
  // in and no undo has moved it away again.
  const bool first = db.first_install;
  if (!first && old == found.olds.end()) {
    return false;
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !has_pid(found.dirs, pid) &&
      !has_pid(found.undos, pid)) {
    if (first && database_names(airframes_folder, target.filename().string())) {
      return false;
    }
    const std::filesystem::path away = package::temp_folder(target, "undo");
    if (::rename(target.c_str(), away.c_str()) != 0) {
      return false;
    }
    std::error_code ec;
    std::filesystem::remove_all(away, ec);
    steps.push_back({RecoveryStep::Action::removed, RecoveryStep::What::new_folder, target, {}});
  }
  if (first || ::rename(old->path.c_str(), target.c_str()) != 0) {
    return false;
  }
  steps.push_back(
      {RecoveryStep::Action::put_back, RecoveryStep::What::previous, old->path, target});
  return true;
}

}  // namespace

std::vector<std::filesystem::path> Recovery::restored() const {
  std::vector<std::filesystem::path> out;
  for (const auto& step : steps) {
    if (step.action == RecoveryStep::Action::put_back) {
      out.push_back(step.to);
    }
  }
  return out;
}

std::string RecoveryStep::message() const {
  if (action == Action::put_back) {
    return fmt::format("{} was put back from {}: an install was interrupted", to.string(),
                       leftover.string());
  }
  switch (what) {
    case What::new_folder:
      return fmt::format(
          "{} was removed: its install was interrupted before airframe.db was written",
          leftover.string());
    case What::database_write:
      return fmt::format("{} was removed: a write of airframe.db was interrupted",
                         leftover.string());
    case What::staging:
    case What::previous:
    case What::undo:
    case What::staged_database:
      break;
  }
  return fmt::format("{} was removed: an install was interrupted", leftover.string());
}

Recovery recover_interrupted(const std::filesystem::path& airframes_folder) {
  Recovery out;
  std::vector<RecoveryStep>& steps = out.steps;
  std::map<std::string, AirframeLeftovers> found;
  std::vector<Leftover> database_writes;  // temporary databases of writes that never finished
  const long self = static_cast<long>(::getpid());
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(airframes_folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      continue;
    }
    Leftover l{it->path(), 0, 0, {}, false, RecoveryStep::What::staging};
    std::vector<Leftover>* into = nullptr;
    if (auto parsed = parse_temp_name(name); parsed && metadata::is_uuid(parsed->name)) {
      AirframeLeftovers& of = found[parsed->name];
      l.pid = parsed->pid;
      l.nanos = parsed->nanos;
      if (S_ISDIR(st.st_mode)) {
        into = parsed->tag == "dir"    ? &of.dirs
               : parsed->tag == "old"  ? &of.olds
               : parsed->tag == "undo" ? &of.undos
                                       : nullptr;
        l.what = parsed->tag == "old"    ? RecoveryStep::What::previous
                 : parsed->tag == "undo" ? RecoveryStep::What::undo
                                         : RecoveryStep::What::staging;
      } else if (S_ISREG(st.st_mode) && (parsed->tag == "db" || parsed->tag == "dbnew")) {
        l.first_install = parsed->tag == "dbnew";
        l.what = RecoveryStep::What::staged_database;
        into = &of.dbs;
      }
    } else if (auto pid = registry::temp_file_pid(name); pid && S_ISREG(st.st_mode)) {
      l.pid = *pid;
      l.what = RecoveryStep::What::database_write;
      into = &database_writes;
    }
    // A process owns its leftovers through their locks for as long as it runs; this process's
    // own are left to it (a thread of it may be between making one and locking it).
    if (into == nullptr || l.pid == self) {
      continue;
    }
    auto lock = fs::OwnerLock::try_take(l.path);
    if (!lock) {
      continue;
    }
    l.lock = std::move(*lock);
    into->push_back(std::move(l));
  }
  bool changed = false;
  for (auto& [uuid, of] : found) {
    const std::filesystem::path target = airframes_folder / uuid;
    // An install cut short before its database was written is undone; one cut short after it
    // only leaves its previous folder, which goes.
    for (const auto& db : of.dbs) {
      (void)roll_back(airframes_folder, target, of, db, steps);
    }
    // A folder still missing gets the newest previous one (an install cut short between its two
    // renames before it had staged its database).
    std::sort(of.olds.begin(), of.olds.end(),
              [](const Leftover& a, const Leftover& b) { return a.nanos > b.nanos; });
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
      for (const auto& old : of.olds) {
        if (faults::at("recover.restore") == 0 && ::rename(old.path.c_str(), target.c_str()) == 0) {
          steps.push_back(
              {RecoveryStep::Action::put_back, RecoveryStep::What::previous, old.path, target});
          break;
        }
      }
    }
    // A previous folder that could not be put back where the airframe folder is missing stays
    // for the next start: it may be the only copy of the aircraft in the airframes folder.
    const bool in_place = ::lstat(target.c_str(), &st) == 0;
    for (const auto* list : {&of.dirs, &of.olds, &of.undos, &of.dbs}) {
      if (list == &of.olds && !in_place) {
        continue;
      }
      for (const auto& l : *list) {
        remove_leftover(l, steps);
      }
      changed = changed || !list->empty();
    }
  }
  for (const auto& l : database_writes) {
    remove_leftover(l, steps);
    changed = true;
  }
  if (changed) {
    (void)fs::sync_folder(airframes_folder);
  }
  return out;
}

std::string InstallError::message() const {
  switch (kind) {
    case Kind::WrongAirframe:
      return fmt::format("the package carries the airframe {}, not {}", found, expected);
    case Kind::HashMismatch:
      return fmt::format(
          "the download of version {} does not match the platform's hash (expected {}, got {}); "
          "nothing was installed",
          version, expected, found);
    case Kind::InvalidPackage:
      return fmt::format("the package is not valid: {}", package ? package->message() : "");
    case Kind::RegistryRestored:
      return fmt::format("the registry {}: {}; the previous folder was put back", path.string(),
                         registry ? registry->message() : "");
    case Kind::RegistryNotRestored:
      return fmt::format("the registry {}: {}; {}", path.string(),
                         registry ? registry->message() : "", undo_message());
    case Kind::BackupFailed:
      return fmt::format("cannot back up {} into {}: {}", what, path.string(), io);
    case Kind::Registry:
      return fmt::format("the registry {}: {}", path.string(), registry ? registry->message() : "");
  }
  return {};
}

std::string InstallError::undo_message() const {
  using Step = package::UndoFailure::Step;
  switch (undo_step) {
    case Step::MoveNew:
      if (previous.empty()) {
        return fmt::format("the new folder {} is in place and could not be moved away ({})",
                           target.string(), undo);
      }
      return fmt::format(
          "the new folder is in place and the previous one could not be put back ({}); look for "
          "a `.tdw-tmp-old-` sibling of the uuid folder: {}",
          undo, previous.string());
    case Step::Restore:
      return fmt::format(
          "the previous folder could not be put back ({}); it is kept as {}, the new folder as "
          "{}, and {} is missing",
          undo, previous.string(), undo_folder.string(), target.string());
    case Step::Remove:
      if (previous.empty()) {
        return fmt::format(
            "the new folder was moved away but could not be removed ({}); it is "
            "left as {}",
            undo, undo_folder.string());
      }
      return fmt::format(
          "the previous folder is back in place, but the new one could not be removed ({}); it "
          "is left as {}",
          undo, undo_folder.string());
  }
  return undo;
}

InstallResult<package::VerifiedPackage> check_download(
    std::span<const std::uint8_t> bytes, std::string_view uuid, std::string_view announced_sha256,
    std::int64_t version, std::optional<std::string> sha256_of_bytes,
    std::span<const package::EntryDigest> entry_digests) {
  auto verified = package::verify_package(bytes, package::package_limit, std::move(sha256_of_bytes),
                                          entry_digests);
  if (!verified) {
    return std::unexpected(invalid_package(verified.error()));
  }
  if (verified->block.uuid != uuid) {
    return std::unexpected(wrong_airframe(verified->block.uuid, std::string(uuid)));
  }
  if (!ascii::iequals(verified->sha256, announced_sha256)) {
    InstallError e;
    e.kind = InstallError::Kind::HashMismatch;
    e.version = version;
    e.expected = std::string(announced_sha256);
    e.found = verified->sha256;
    return std::unexpected(std::move(e));
  }
  return std::move(*verified);
}

InstallResult<InstalledPackage> install_package(const std::filesystem::path& airframes_folder,
                                                std::string_view uuid,
                                                std::span<const std::uint8_t> bytes,
                                                const package::VerifiedPackage& verified,
                                                bool set_last_used) {
  // The uuid becomes a path component: only the strict form, and only the verified one.
  if (!metadata::is_uuid(uuid) || verified.block.uuid != uuid) {
    return std::unexpected(wrong_airframe(verified.block.uuid, std::string(uuid)));
  }
  const std::filesystem::path target = airframes_folder / std::string(uuid);
  (void)recover_interrupted(airframes_folder);
  const std::filesystem::path db = airframes_folder / "airframe.db";
  auto registry_error = [&](registry::WriteError error) {
    InstallError e;
    e.kind = InstallError::Kind::RegistryRestored;
    e.path = db;
    e.registry = std::move(error);
    return e;
  };
  // In this order: the new files unpacked beside the airframe folder; the new database written
  // beside airframe.db; the folders swapped; the database renamed into place, which is the moment
  // the new version is installed. Until that rename a crash is undone by the recovery (the staged
  // database says so); after it, only the previous folder is left to remove. The folder and its
  // block thus always come from one version.
  auto unpacked = package::unpack_package(bytes, verified, target);
  if (!unpacked) {
    return std::unexpected(invalid_package(unpacked.error()));
  }
  auto staged =
      registry::stage_install(db, verified.block, target, unpacked->folder, set_last_used);
  if (!staged) {
    package::discard_unpacked(*unpacked);
    return std::unexpected(registry_error(std::move(staged.error())));
  }
  auto extracted = package::swap_in(std::move(*unpacked), verified);
  if (!extracted) {
    return std::unexpected(invalid_package(extracted.error()));
  }
  registry::WriteResult<registry::InstallOutcome> written =
      [&]() -> registry::WriteResult<registry::InstallOutcome> {
    if (int err = faults::at("install.registry"); err != 0) {
      return std::unexpected(
          registry::WriteError(registry::WriteError::Io{db, os_error_text(err)}));
    }
    return registry::commit_install(*staged);
  }();
  if (!written) {
    auto undone = package::undo_extract(*extracted);
    InstallError e = registry_error(written.error());
    if (!undone) {
      // The staged database stays as the mark of an install that did not happen, for the next
      // start's recovery to finish the undo.
      staged->keep();
      e.kind = InstallError::Kind::RegistryNotRestored;
      e.undo = undone.error().message();
      e.undo_step = undone.error().step;
      e.undo_folder = undone.error().undo;
      e.previous = extracted->previous.value_or(std::filesystem::path());
      e.target = target;
    }
    return std::unexpected(std::move(e));
  }
  auto finished = package::finish_extract(std::move(*extracted));
  InstalledPackage out;
  out.target = target;
  out.left_over = finished.left_over;
  const std::string prefix = "airframe/" + std::string(uuid) + "/";
  for (const auto& line : verified.manifest.files) {
    std::string key = line.path.starts_with(prefix) ? line.path.substr(prefix.size()) : line.path;
    out.hashes[key] = line.sha256;
  }
  out.files = out.hashes.size();
  out.block_index = written->block_index;
  out.replaced_folder = finished.replaced;
  out.replaced_block = written->replaced;
  out.last_used =
      written->registry.last_afm.has_value() && *written->registry.last_afm == written->block_index;
  return out;
}

bool is_registered(const std::filesystem::path& airframes_folder, std::string_view uuid) {
  auto reg = registry::read_airframe_db(airframes_folder / "airframe.db");
  if (!reg) {
    return false;
  }
  const std::string lower = ascii::lower(uuid);
  for (const auto& block : reg->blocks) {
    if (block.uuid == lower) {
      return true;
    }
  }
  return false;
}

bool hash_folder(const std::filesystem::path& folder,
                 const std::map<std::string, std::string>& hashes) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  std::size_t count = 0;
  bool same = true;
  auto walked =
      walk::walk(folder, [&](const std::filesystem::path& rel, walk::Kind kind) -> Result<void> {
        if (kind != walk::Kind::File) {
          return {};  // folders are entered; links are neither followed nor hashed
        }
        std::string key;
        for (const auto& part : rel) {
          if (!key.empty()) {
            key.push_back('/');
          }
          key += utf8::to_lossy(part.native());
        }
        auto recorded = hashes.find(key);
        if (recorded == hashes.end()) {
          same = false;
          return fail("differs");
        }
        auto content = fs::read_file(folder / rel);
        if (!content || !ascii::iequals(package::sha256_file(*content), recorded->second)) {
          same = false;
          return fail("differs");
        }
        ++count;
        return {};
      });
  return walked && same && count == hashes.size();
}

}  // namespace tdw::install
