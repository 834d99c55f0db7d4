// The version install: checks of a download, the swap of the airframe folder with the registry
// write, and the comparison of a folder with recorded file hashes.

#include "tdw/install/install.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "package/walk.hpp"
#include "package/zip_io.hpp"
#include "tdw/fs.hpp"
#include "tdw/metadata.hpp"
#include "tdw/utf8.hpp"

namespace tdw::install {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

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

// True only when no process of that id exists (a pid reused by another program counts as alive).
bool process_gone(long pid) {
  if (pid == static_cast<long>(::getpid())) {
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::vector<std::filesystem::path> recover_interrupted(
    const std::filesystem::path& airframes_folder) {
  std::vector<std::filesystem::path> restored;
  std::error_code ec;
  std::map<std::string, std::pair<long long, std::filesystem::path>> newest_old;
  std::vector<std::filesystem::path> staging;
  for (auto it = std::filesystem::directory_iterator(airframes_folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto parsed = parse_temp_name(it->path().filename().string());
    if (!parsed || !metadata::is_uuid(parsed->name) || !process_gone(parsed->pid)) {
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      continue;
    }
    if (parsed->tag == "old") {
      auto& best = newest_old[parsed->name];
      if (best.second.empty() || parsed->nanos > best.first) {
        best = {parsed->nanos, it->path()};
      }
    } else if (parsed->tag == "dir") {
      staging.push_back(it->path());
    }
  }
  bool moved = false;
  for (const auto& [name, old] : newest_old) {
    const std::filesystem::path target = airframes_folder / name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) {
      continue;
    }
    if (::rename(old.second.c_str(), target.c_str()) == 0) {
      restored.push_back(target);
      moved = true;
    }
  }
  for (const auto& folder : staging) {
    std::filesystem::remove_all(folder, ec);
  }
  if (moved || !staging.empty()) {
    (void)fs::sync_folder(airframes_folder);
  }
  return restored;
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
  if (!equal_ignoring_case(verified->sha256, announced_sha256)) {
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
  auto extracted = package::extract_package(bytes, verified, target);
  if (!extracted) {
    return std::unexpected(invalid_package(extracted.error()));
  }
  const std::filesystem::path db = airframes_folder / "airframe.db";
  registry::WriteResult<registry::InstallOutcome> written =
      [&]() -> registry::WriteResult<registry::InstallOutcome> {
    if (int err = faults::at("install.registry"); err != 0) {
      return std::unexpected(
          registry::WriteError(registry::WriteError::Io{db, os_error_text(err)}));
    }
    return registry::install_block(db, verified.block, target, set_last_used);
  }();
  if (!written) {
    auto undone = package::undo_extract(*extracted);
    InstallError e;
    e.path = db;
    e.registry = written.error();
    if (undone) {
      e.kind = InstallError::Kind::RegistryRestored;
    } else {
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
  std::string lower;
  for (char c : uuid) {
    lower.push_back(ascii_lower(c));
  }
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
        if (!content || !equal_ignoring_case(package::sha256_file(*content), recorded->second)) {
          same = false;
          return fail("differs");
        }
        ++count;
        return {};
      });
  return walked && same && count == hashes.size();
}

}  // namespace tdw::install
