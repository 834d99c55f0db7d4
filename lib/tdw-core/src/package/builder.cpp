// Turns an installed airframe folder into a package held in memory.

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "package/walk.hpp"
#include "package/zip_io.hpp"
#include "tdw/fs.hpp"
#include "tdw/package/package.hpp"
#include "tdw/sha256.hpp"

namespace tdw::package {

std::string sha256_file(std::span<const std::uint8_t> bytes) {
  sha256::Hasher h;
  h.update(bytes);
  return h.finish_hex();
}

std::string sha256_file(std::string_view bytes) { return sha256::hex(bytes); }

Result<std::vector<std::filesystem::path>> list_files(const std::filesystem::path& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(fmt::format("{} is not a folder", folder.string()));
  }
  std::vector<std::filesystem::path> files;
  auto walked =
      walk::walk(folder, [&](const std::filesystem::path& rel, walk::Kind kind) -> Result<void> {
        if (kind == walk::Kind::File) {
          files.push_back(rel);
        }
        return {};
      });
  if (!walked) {
    return fail(walked.error());
  }
  return files;
}

PackageResult<BuiltPackage> build_package(const std::filesystem::path& airframes_folder,
                                          const registry::RegistryBlock& block,
                                          std::string_view created_by,
                                          std::vector<std::uint8_t>& out) {
  auto metadata = metadata::read_airframe_folder(airframes_folder, block);
  if (!metadata) {
    return std::unexpected(
        PackageError::of(PackageError::Kind::Metadata, metadata.error().message()));
  }
  const std::filesystem::path folder = airframes_folder / block.uuid;
  const std::string prefix = "airframe/" + block.uuid + "/";

  auto listed = list_files(folder);
  if (!listed) {
    return std::unexpected(PackageError::io(listed.error().message()));
  }
  struct Item {
    std::string entry;
    std::filesystem::path relative;
    std::string content;
  };
  std::vector<Item> items;
  items.reserve(listed->size());
  for (const auto& rel : *listed) {
    auto name = relative_name(rel);
    if (!name) {
      return std::unexpected(name.error());
    }
    std::string entry = prefix + *name;
    if (auto ok = validate_path(entry, prefix); !ok) {
      return std::unexpected(PackageError::name((folder / rel).string(), ok.error().text));
    }
    items.push_back({std::move(entry), rel, {}});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.entry < b.entry; });
  {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items) {
      names.push_back(item.entry);
    }
    if (auto ok = check_name_clashes(names); !ok) {
      return std::unexpected(ok.error());
    }
  }

  Manifest manifest;
  manifest.format = manifest_format;
  manifest.created_by_companion = std::string(created_by);
  std::uint64_t content_bytes = 0;
  for (auto& item : items) {
    auto content = fs::read_file(folder / item.relative);
    if (!content) {
      return std::unexpected(PackageError::io(content.error().message()));
    }
    item.content = std::move(*content);
    content_bytes += item.content.size();
    // The archive is never smaller than its files: stop reading once they alone pass the limit.
    if (content_bytes > package_limit) {
      return std::unexpected(PackageError::too_large(package_limit, content_bytes));
    }
    manifest.files.push_back({item.entry, item.content.size(), sha256_file(item.content)});
  }

  const std::string manifest_text = serialize_manifest(manifest) + "\n";
  const std::string block_text = registry::serialize_registry_block(block);
  const std::string metadata_text = metadata::serialize_metadata_pretty(*metadata) + "\n";

  zipio::MemoryWriter writer;
  if (auto ok = writer.start(); !ok) {
    return std::unexpected(PackageError::zip(ok.error().message()));
  }
  auto add = [&](const std::string& name, std::string_view bytes) -> PackageResult<void> {
    if (auto ok = writer.add_stored(name, bytes); !ok) {
      return std::unexpected(PackageError::zip(ok.error().message()));
    }
    return {};
  };
  if (auto ok = add("manifest.json", manifest_text); !ok) return std::unexpected(ok.error());
  if (auto ok = add("registry-block.json", block_text); !ok) return std::unexpected(ok.error());
  if (auto ok = add("metadata.json", metadata_text); !ok) return std::unexpected(ok.error());
  for (const auto& item : items) {
    if (auto ok = add(item.entry, item.content); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto archive = writer.finish();
  if (!archive) {
    return std::unexpected(PackageError::zip(archive.error().message()));
  }
  if (archive->size() > package_limit) {
    return std::unexpected(PackageError::too_large(package_limit, archive->size()));
  }
  BuiltPackage built;
  built.manifest = std::move(manifest);
  built.sha256 = sha256_file(std::span<const std::uint8_t>(*archive));
  built.bytes = archive->size();
  out.insert(out.end(), archive->begin(), archive->end());
  return built;
}

}  // namespace tdw::package
