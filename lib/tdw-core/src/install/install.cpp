// The version install: checks of a download, the swap of the airframe folder with the registry
// write, and the comparison of a folder with recorded file hashes.

#include "tdw/install/install.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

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

}  // namespace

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
      return fmt::format(
          "the registry {}: {}; the new folder is in place and the previous one could not be put "
          "back ({}); look for a `.tdw-tmp-old-` sibling of the uuid folder",
          path.string(), registry ? registry->message() : "", undo);
    case Kind::BackupFailed:
      return fmt::format("cannot back up {} into {}: {}", what, path.string(), io);
    case Kind::Registry:
      return fmt::format("the registry {}: {}", path.string(), registry ? registry->message() : "");
  }
  return {};
}

InstallResult<package::VerifiedPackage> check_download(std::span<const std::uint8_t> bytes,
                                                       std::string_view uuid,
                                                       std::string_view announced_sha256,
                                                       std::int64_t version) {
  auto verified = package::verify_package(bytes, package::package_limit);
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
