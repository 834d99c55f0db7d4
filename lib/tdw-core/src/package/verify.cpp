// Proves that a downloaded package is exactly what the builder writes before anything of it is
// installed. Reads only.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "package/parallel.hpp"
#include "package/zip_io.hpp"
#include "tdw/package/package.hpp"
#include "tdw/sha256.hpp"
#include "tdw/utf8.hpp"

namespace tdw::package {

namespace {

constexpr std::size_t read_size = 65536;

bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

PackageResult<std::string> read_entry(zip_t* za, const char* name) {
  zip_int64_t index = zip_name_locate(za, name, ZIP_FL_ENC_RAW);
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < 0 || zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return std::unexpected(PackageError::invalid(fmt::format("{} is missing", name)));
  }
  zipio::EntryFile file(zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0));
  if (!file) {
    return std::unexpected(PackageError::invalid(fmt::format("{} is missing", name)));
  }
  // The JSON members are small; bound the read by the declared size so that an entry cannot
  // inflate without end.
  std::string content;
  char buffer[8192];
  while (true) {
    zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      return std::unexpected(PackageError::io(zip_file_strerror(file.get())));
    }
    if (got == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    if ((st.valid & ZIP_STAT_SIZE) != 0 && content.size() > st.size) {
      return std::unexpected(
          PackageError::invalid(fmt::format("entry {} is longer than declared", name)));
    }
  }
  return content;
}

// Reads one stored entry through the archive reader (whose CRC-32 check can fail the last read)
// and proves its length and SHA-256 against its manifest line.
PackageResult<void> check_content(zip_t* za, zip_uint64_t index, const std::string& name,
                                  const ManifestFile& line, std::vector<char>& buffer) {
  zipio::EntryFile file(zip_fopen_index(za, index, 0));
  if (!file) {
    return std::unexpected(PackageError::io(zipio::archive_error(za)));
  }
  sha256::Hasher hasher;
  std::uint64_t total = 0;
  while (true) {
    zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return std::unexpected(PackageError::io(zip_file_strerror(file.get())));
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > line.bytes) {
      return std::unexpected(
          PackageError::invalid(fmt::format("entry {} is longer than declared", name)));
    }
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
  }
  if (total < line.bytes) {
    return std::unexpected(
        PackageError::invalid(fmt::format("entry {} is shorter than declared", name)));
  }
  if (hasher.finish_hex() != line.sha256) {
    return std::unexpected(PackageError::invalid(fmt::format("sha256 mismatch for {}", name)));
  }
  return {};
}

// The same for a stored entry read where its bytes lie: its CRC-32 is checked as the archive
// reader checks it, then its SHA-256 against its manifest line (its length was proved already).
// What was taken of the data as it arrived (`taken`, when its place and size are the entry's)
// is not read again.
PackageResult<void> check_stored(std::span<const std::uint8_t> data, std::uint32_t crc,
                                 const std::string& name, const ManifestFile& line,
                                 const EntryDigest* taken) {
  const bool read_crc = taken == nullptr || !taken->crc;
  const bool read_sha = taken == nullptr || !taken->sha256;
  uLong sum = ::crc32(0L, Z_NULL, 0);
  sha256::Hasher hasher;
  if (read_crc || read_sha) {
    for (std::size_t at = 0; at < data.size(); at += parallel::bytes_per_worker) {
      const auto piece =
          data.subspan(at, std::min<std::size_t>(parallel::bytes_per_worker, data.size() - at));
      if (read_crc) sum = ::crc32(sum, piece.data(), static_cast<uInt>(piece.size()));
      if (read_sha) hasher.update(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
  }
  if ((read_crc ? static_cast<std::uint32_t>(sum) : *taken->crc) != crc) {
    return std::unexpected(PackageError::io(zipio::error_text(ZIP_ER_CRC)));
  }
  if ((read_sha ? hasher.finish_hex() : *taken->sha256) != line.sha256) {
    return std::unexpected(PackageError::invalid(fmt::format("sha256 mismatch for {}", name)));
  }
  return {};
}

// The SHA-256 of the whole package, on a thread of its own while the entries are checked; on the
// caller's thread for a small package or when no thread can be started.
class WholeHash {
 public:
  explicit WholeHash(std::span<const std::uint8_t> package) : package_(package) {
    if (package.size() < parallel::bytes_per_worker) {
      run();
      return;
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  ~WholeHash() {
    cancel_.store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  WholeHash(const WholeHash&) = delete;
  WholeHash& operator=(const WholeHash&) = delete;

  [[nodiscard]] std::string finish() {
    if (thread_.joinable()) {
      thread_.join();
    }
    return hex_;
  }

 private:
  void run() {
    sha256::Hasher hasher;
    for (std::size_t at = 0; at < package_.size(); at += read_size) {
      if (cancel_.load(std::memory_order_relaxed)) {
        return;
      }
      hasher.update(package_.subspan(at, std::min(read_size, package_.size() - at)));
    }
    hex_ = hasher.finish_hex();
  }

  std::span<const std::uint8_t> package_;
  std::atomic<bool> cancel_{false};
  std::string hex_;
  std::thread thread_;
};

}  // namespace

PackageResult<VerifiedPackage> verify_package(std::span<const std::uint8_t> package,
                                              std::uint64_t limit,
                                              std::optional<std::string> sha256_of_package,
                                              std::span<const EntryDigest> entry_digests) {
  // 1. The whole package's hash, within the limit. Hashed in reads of 64 KiB, the read that
  // passes the limit counted whole: the count at that point follows from the size alone, so a
  // package over the limit is refused before any hashing, and the hashing of one within it runs
  // beside the checks below.
  if (package.size() > limit) {
    const std::uint64_t reads = limit / read_size + 1;
    return std::unexpected(
        PackageError::too_large(limit, std::min<std::uint64_t>(reads * read_size, package.size())));
  }
  // A digest the caller already has is not computed again.
  std::optional<WholeHash> whole;
  if (!sha256_of_package) whole.emplace(package);
  VerifiedPackage out;
  out.bytes = package.size();

  // 2. The archive. Its central directory is read once: in an archive of plain stored entries
  // (what the builder writes) every entry's bytes lie where the directory says, and no time stamp
  // is converted. An archive of any other shape is read through libzip, which gives its errors.
  const auto stored = zipio::stored_entries(package);
  zipio::Archive archive;
  if (!stored) {
    auto opened = zipio::open_memory(package);
    if (!opened) {
      return std::unexpected(PackageError::zip(opened.error().message()));
    }
    archive = std::move(*opened);
  }
  zip_t* za = archive.get();
  auto member = [&](const char* name) -> PackageResult<std::string> {
    if (za != nullptr) {
      return read_entry(za, name);
    }
    for (const auto& entry : *stored) {
      if (entry.name == name) {
        const auto data = package.subspan(static_cast<std::size_t>(entry.data_at),
                                          static_cast<std::size_t>(entry.size));
        if (::crc32(0L, data.data(), static_cast<uInt>(data.size())) != entry.crc) {
          return std::unexpected(PackageError::io(zipio::error_text(ZIP_ER_CRC)));
        }
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
      }
    }
    return std::unexpected(PackageError::invalid(fmt::format("{} is missing", name)));
  };

  // 3 to 5. The JSON members.
  auto manifest_text = member("manifest.json");
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest = deserialize_manifest(*manifest_text);
  if (!manifest) return std::unexpected(PackageError::json(manifest.error().message()));
  if (manifest->format != manifest_format) {
    return std::unexpected(PackageError::invalid(
        fmt::format("manifest format {} is not {}", manifest->format, manifest_format)));
  }
  auto block_text = member("registry-block.json");
  if (!block_text) return std::unexpected(block_text.error());
  auto block = registry::deserialize_registry_block(*block_text);
  if (!block) return std::unexpected(PackageError::json(block.error().message()));
  auto metadata_text = member("metadata.json");
  if (!metadata_text) return std::unexpected(metadata_text.error());
  auto meta = metadata::deserialize_metadata(*metadata_text);
  if (!meta) return std::unexpected(PackageError::json(meta.error().message()));

  // 6, 7. One airframe.
  if (!metadata::is_uuid(block->uuid)) {
    return std::unexpected(
        PackageError::invalid(fmt::format("registry block uuid {} is not a uuid", block->uuid)));
  }
  if (meta->uuid != block->uuid) {
    return std::unexpected(PackageError::invalid(fmt::format(
        "metadata uuid {} differs from registry block uuid {}", meta->uuid, block->uuid)));
  }
  const std::string prefix = "airframe/" + block->uuid + "/";

  // 8, 9. The manifest's lines.
  std::map<std::string, const ManifestFile*> lines;
  for (const auto& line : manifest->files) {
    if (auto ok = validate_path(line.path, prefix); !ok) {
      return std::unexpected(ok.error());
    }
    if (!lines.emplace(line.path, &line).second) {
      return std::unexpected(
          PackageError::invalid(fmt::format("path {} listed twice in the manifest", line.path)));
    }
    if (!is_lower_hex64(line.sha256)) {
      return std::unexpected(PackageError::invalid(fmt::format("bad sha256 for {}", line.path)));
    }
  }
  if (auto ok = check_path_clashes(manifest->files); !ok) {
    return std::unexpected(ok.error());
  }

  // 10. Every entry. The checks of names, methods and sizes go in central-directory order up to
  // the first refusal; the contents of the entries before it are then read and hashed on a few
  // threads, where they lie (or each thread through its own libzip reader). The first refusal in
  // entry order, of either kind, is the answer, as when checking one entry after the other.
  struct Content {
    zip_uint64_t index;
    std::string name;
    const ManifestFile* line;
  };
  std::vector<Content> contents;
  std::optional<PackageError> refusal;  // the first refusal before reading any content
  std::set<std::string> present;
  std::uint64_t content_bytes = 0;
  const std::size_t entries =
      stored ? stored->size()
             : static_cast<std::size_t>(std::max<zip_int64_t>(zip_get_num_entries(za, 0), 0));
  for (std::size_t i = 0; i < entries && !refusal; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    std::optional<std::string> name;
    if (stored) {
      name = zipio::stored_name((*stored)[i].name);
    } else {
      name = zipio::entry_name(za, index);
    }
    if (!name) {
      refusal = PackageError::zip(zipio::archive_error(za));
      break;
    }
    if (name->ends_with('/') || name->ends_with('\\')) {
      refusal = PackageError::invalid(fmt::format("directory entry {}", *name));
      break;
    }
    present.insert(*name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (stored) {
      st.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
      st.size = (*stored)[i].size;
      st.comp_method = ZIP_CM_STORE;
    } else if (zip_stat_index(za, index, 0, &st) != 0) {
      refusal = PackageError::zip(zipio::archive_error(za));
      break;
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || st.comp_method != ZIP_CM_STORE) {
      refusal = PackageError::invalid(fmt::format("entry {} is compressed", *name));
      break;
    }
    if (*name == "manifest.json" || *name == "registry-block.json" || *name == "metadata.json") {
      continue;
    }
    auto line = lines.find(*name);
    if (line == lines.end()) {
      if (auto ok = validate_path(*name, prefix); !ok) {
        refusal = ok.error();
      } else {
        refusal = PackageError::invalid(fmt::format("entry {} is not in the manifest", *name));
      }
      break;
    }
    const std::uint64_t declared = line->second->bytes;
    if (st.size != declared) {
      refusal = PackageError::invalid(
          fmt::format("entry {} is {} bytes, manifest says {}", *name, st.size, declared));
      break;
    }
    content_bytes += declared;
    contents.push_back({index, std::move(*name), line->second});
  }

  // The digests taken as the package arrived, by entry; only the bytes they leave are read.
  std::vector<const EntryDigest*> taken(contents.size(), nullptr);
  if (stored && !entry_digests.empty()) {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const auto& entry = (*stored)[contents[i].index];
      auto found =
          std::lower_bound(entry_digests.begin(), entry_digests.end(), entry.data_at,
                           [](const EntryDigest& d, std::uint64_t at) { return d.data_at < at; });
      if (found == entry_digests.end() || found->data_at != entry.data_at ||
          found->size != entry.size) {
        continue;
      }
      taken[i] = &*found;
      content_bytes -= entry.size * ((found->crc ? 1 : 0) + (found->sha256 ? 1 : 0)) / 2;
    }
  }
  const unsigned workers = parallel::workers_for(content_bytes, contents.size());
  zipio::WorkerReaders readers(za, package, workers, read_size);
  std::vector<std::optional<PackageError>> failures(contents.size());
  parallel::for_each(contents.size(), workers, [&](unsigned worker, std::size_t i) {
    if (stored) {
      const auto& entry = (*stored)[contents[i].index];
      auto checked = check_stored(package.subspan(static_cast<std::size_t>(entry.data_at),
                                                  static_cast<std::size_t>(entry.size)),
                                  entry.crc, contents[i].name, *contents[i].line, taken[i]);
      if (!checked) {
        failures[i] = std::move(checked.error());
        return false;
      }
      return true;
    }
    auto reader = readers.archive(worker);
    if (!reader) {
      failures[i] = PackageError::zip(reader.error().message());
      return false;
    }
    auto checked = check_content(*reader, contents[i].index, contents[i].name, *contents[i].line,
                                 readers.buffer(worker));
    if (!checked) {
      failures[i] = std::move(checked.error());
      return false;
    }
    return true;
  });
  for (auto& failure : failures) {
    if (failure) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (refusal) {
    return std::unexpected(std::move(*refusal));
  }

  // 11, 12.
  for (const auto& line : manifest->files) {
    if (!present.contains(line.path)) {
      return std::unexpected(PackageError::invalid(
          fmt::format("manifest file {} is missing from the package", line.path)));
    }
  }
  if (manifest->files.empty()) {
    return std::unexpected(PackageError::invalid("the package carries no airframe files"));
  }
  out.sha256 = whole ? whole->finish() : std::move(*sha256_of_package);
  out.manifest = std::move(*manifest);
  out.block = std::move(*block);
  out.metadata = std::move(*meta);
  return out;
}

}  // namespace tdw::package
