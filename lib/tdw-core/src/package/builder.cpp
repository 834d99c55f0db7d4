// Turns an installed airframe folder into a package held in memory.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "package/parallel.hpp"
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

namespace {

struct Listed {
  std::filesystem::path relative;
  std::uint64_t size = 0;  // as seen while listing
};

// The regular files of a folder, walked by path or through its open descriptor.
template <class Walk>
Result<std::vector<Listed>> collect_files(Walk&& run_walk) {
  std::vector<Listed> files;
  auto walked = run_walk(
      [&](const std::filesystem::path& rel, walk::Kind kind, std::uint64_t size) -> Result<void> {
        if (kind == walk::Kind::File) {
          files.push_back({rel, size});
        }
        return {};
      });
  if (!walked) {
    return fail(walked.error());
  }
  return files;
}

Result<std::vector<Listed>> list_sized(const std::filesystem::path& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(fmt::format("{} is not a folder", folder.string()));
  }
  return collect_files([&](const auto& visit) { return walk::walk_sized(folder, visit); });
}

// The airframe folder, opened without following a link: packing reads through this descriptor
// only, so a link planted in the folder's place (to ~/.ssh, say) is never packed and sent. -1
// when the folder does not exist, which the metadata reader reports in its own words.
PackageResult<int> open_airframe_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return fd;
  }
  const int err = fd >= 0 ? ENOTDIR : errno;
  if (fd >= 0) {
    ::close(fd);
  }
  if (err == ENOENT) {
    return -1;
  }
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(PackageError::name(
        folder.string(), "the airframe folder is a symbolic link; only a real folder is packed"));
  }
  if (err == ENOTDIR) {
    return std::unexpected(PackageError::io(fmt::format("{} is not a folder", folder.string())));
  }
  return std::unexpected(
      PackageError::io(os_error(err, "cannot read " + folder.string()).message()));
}

// Closes the descriptor at the end of the scope.
struct FolderFd {
  explicit FolderFd(int descriptor) : fd(descriptor) {}
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  ~FolderFd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int fd;
};

// Opens a file of the airframe folder through the folder's descriptor; the file itself is never
// a link (the listing left links out, and one swapped in since is refused).
int open_in_folder(int folder, const std::filesystem::path& relative) {
  return ::openat(folder, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Result<std::vector<std::filesystem::path>> list_files(const std::filesystem::path& folder) {
  auto listed = list_sized(folder);
  if (!listed) {
    return fail(listed.error());
  }
  std::vector<std::filesystem::path> files;
  files.reserve(listed->size());
  for (auto& file : *listed) {
    files.push_back(std::move(file.relative));
  }
  return files;
}

namespace {

constexpr std::size_t read_chunk = std::size_t{1} << 20;

struct Item {
  std::string entry;
  std::filesystem::path relative;
  std::uint64_t size_seen = 0;  // at listing time: only a hint for the reading
  std::string content;
  std::string sha256;
};

// What the readers of one build share: the bytes read by all of them, so that every reader stops
// once the files alone pass the limit (the archive is never smaller than its files).
struct ReadBudget {
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> stopped_after{0};  // the total that passed the limit; 0 while within
};

// Reads a whole file straight into its item, hashing each chunk while it is still in the cache.
PackageResult<void> read_hashed(int folder_fd, const std::filesystem::path& path, Item& item,
                                ReadBudget& budget) {
  const std::string what = "cannot read " + path.string();
  int fd = open_in_folder(folder_fd, item.relative);
  if (fd < 0) {
    return std::unexpected(PackageError::io(os_error(errno, what).message()));
  }
  sha256::Hasher hasher;
  std::string& content = item.content;
  std::size_t have = 0;
  int err = 0;
  try {
    // A file past the limit is refused once the limit is passed: never reserve more.
    content.reserve(static_cast<std::size_t>(std::min(item.size_seen, package_limit + 1)));
    char probe[65536];
    while (true) {
      ssize_t got = 0;
      if (item.size_seen > have) {
        const std::size_t chunk = std::min<std::size_t>(item.size_seen - have, read_chunk);
        content.resize_and_overwrite(have + chunk, [&](char* p, std::size_t) {
          do {
            got = ::read(fd, p + have, chunk);
          } while (got < 0 && errno == EINTR);
          if (got < 0) {
            err = errno;
            return have;
          }
          return have + static_cast<std::size_t>(got);
        });
      } else {
        // Past the size seen when listing: the end of the file, or a file that grew, whose
        // further bytes are read in smaller steps. Into a buffer of its own, so that the end
        // of a file costs no larger copy of what was read.
        do {
          got = ::read(fd, probe, sizeof probe);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
          err = errno;
        } else if (got > 0) {
          content.append(probe, static_cast<std::size_t>(got));
        }
      }
      if (got <= 0) {
        break;
      }
      hasher.update(content.data() + have, static_cast<std::size_t>(got));
      have += static_cast<std::size_t>(got);
      const std::uint64_t total =
          budget.total.fetch_add(static_cast<std::uint64_t>(got)) + static_cast<std::uint64_t>(got);
      if (total > package_limit) {
        std::uint64_t none = 0;
        budget.stopped_after.compare_exchange_strong(none, total);
        ::close(fd);
        return std::unexpected(PackageError::too_large(package_limit, budget.stopped_after));
      }
    }
  } catch (const std::exception& e) {
    ::close(fd);
    return std::unexpected(PackageError::io(what + ": " + e.what()));
  }
  ::close(fd);
  if (err != 0) {
    return std::unexpected(PackageError::io(os_error(err, what).message()));
  }
  item.sha256 = hasher.finish_hex();
  return {};
}

// The piece of a file read and hashed at once, small enough to stay in the cache for both sums.
constexpr std::size_t hash_chunk = std::size_t{256} << 10;

// Reads a file that should be exactly `size` bytes long straight into `into`, taking its CRC-32
// and SHA-256 on the way. False when it cannot be read or is not that long now.
bool read_in_place(int folder_fd, const std::filesystem::path& relative, std::uint8_t* into,
                   std::uint64_t size, std::uint32_t& crc, std::string& sha256) {
  const int fd = open_in_folder(folder_fd, relative);
  if (fd < 0) {
    return false;
  }
  sha256::Hasher hasher;
  uLong sum = ::crc32(0L, Z_NULL, 0);
  std::uint64_t have = 0;
  bool whole = true;
  while (have < size) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - have, hash_chunk));
    ssize_t got = 0;
    do {
      got = ::read(fd, into + have, chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      whole = false;
      break;
    }
    hasher.update(into + have, static_cast<std::size_t>(got));
    sum = ::crc32(sum, into + have, static_cast<uInt>(got));
    have += static_cast<std::uint64_t>(got);
  }
  if (whole) {
    char probe = 0;
    ssize_t got = 0;
    do {
      got = ::read(fd, &probe, 1);
    } while (got < 0 && errno == EINTR);
    whole = got == 0;
  }
  ::close(fd);
  if (!whole) {
    return false;
  }
  crc = static_cast<std::uint32_t>(sum);
  sha256 = hasher.finish_hex();
  return true;
}

// Asks for large pages under a buffer about to be filled: megabytes of fresh memory then cost a
// few page faults instead of one for every 4 KiB. Only a hint.
void prefer_large_pages(std::uint8_t* data, std::size_t size) {
  constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + large - 1) & ~(large - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(large - 1);
  if (to > from) {
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
}

// The package laid out from the sizes seen when listing and written by hand, each file read
// straight into its place in `out` on a few threads; the headers follow once every file is in.
// The bytes are those that libzip writes for the same entries. None, with `out` as it was, when
// a file cannot be read or is no longer the size it had, or the package would pass the limit or
// need ZIP64 records: the general path then builds it, or reports what it meets.
std::optional<BuiltPackage> build_in_place(int folder_fd, const std::vector<Item>& items,
                                           std::string_view created_by,
                                           const std::string& block_text,
                                           const std::string& metadata_text,
                                           std::vector<std::uint8_t>& out) {
  namespace stored = zipio::stored;
  if (items.size() + 3 > stored::max_entries) {
    return std::nullopt;
  }
  // Every digest is 64 characters, so the manifest's length is known before any file is read.
  Manifest manifest;
  manifest.format = manifest_format;
  manifest.created_by_companion = std::string(created_by);
  manifest.files.reserve(items.size());
  std::uint64_t seen_bytes = 0;
  for (const auto& item : items) {
    manifest.files.push_back({item.entry, item.size_seen, std::string(64, '0')});
    seen_bytes += item.size_seen;
  }
  if (seen_bytes > package_limit) {
    return std::nullopt;
  }
  const std::size_t manifest_size = serialize_manifest(manifest).size() + 1;

  std::vector<stored::Entry> entries;
  entries.reserve(items.size() + 3);
  std::uint64_t at = 0;
  auto place = [&](std::string_view name, std::uint64_t size) {
    entries.push_back({name, at, size, 0});
    at += stored::local_header + name.size() + size;
  };
  place("manifest.json", manifest_size);
  place("registry-block.json", block_text.size());
  place("metadata.json", metadata_text.size());
  for (const auto& item : items) {
    place(item.entry, item.size_seen);
  }
  const std::uint64_t directory_at = at;
  const std::uint64_t total = at + stored::directory_size(entries);
  if (total > package_limit) {
    return std::nullopt;
  }

  const std::size_t base = out.size();
  try {
    out.reserve(base + static_cast<std::size_t>(total));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  prefer_large_pages(out.data() + base, static_cast<std::size_t>(total));
  out.resize(base + static_cast<std::size_t>(total));
  std::uint8_t* const archive = out.data() + base;
  auto data_of = [&](const stored::Entry& entry) {
    return archive + entry.local_at + stored::local_header + entry.name.size();
  };

  std::atomic<bool> as_planned{true};
  std::vector<std::string> digests(items.size());
  parallel::for_each(items.size(), parallel::workers_for(seen_bytes, items.size()),
                     [&](unsigned, std::size_t i) {
                       stored::Entry& entry = entries[i + 3];
                       if (!read_in_place(folder_fd, items[i].relative, data_of(entry), entry.size,
                                          entry.crc, digests[i])) {
                         as_planned.store(false);
                         return false;
                       }
                       return true;
                     });
  if (!as_planned.load()) {
    out.resize(base);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    manifest.files[i].sha256 = std::move(digests[i]);
  }
  const std::string manifest_text = serialize_manifest(manifest) + "\n";
  if (manifest_text.size() != manifest_size) {
    out.resize(base);
    return std::nullopt;
  }
  const std::string* texts[] = {&manifest_text, &block_text, &metadata_text};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string& text = *texts[k];
    entries[k].crc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    std::copy(text.begin(), text.end(), data_of(entries[k]));
  }
  for (const auto& entry : entries) {
    stored::put_local_header(archive + entry.local_at, entry);
  }
  stored::put_directory(archive + directory_at, entries, directory_at);

  BuiltPackage built;
  built.manifest = std::move(manifest);
  built.sha256 =
      sha256_file(std::span<const std::uint8_t>(archive, static_cast<std::size_t>(total)));
  built.bytes = total;
  return built;
}

}  // namespace

PackageResult<BuiltPackage> build_package(const std::filesystem::path& airframes_folder,
                                          const registry::RegistryBlock& block,
                                          std::string_view created_by,
                                          std::vector<std::uint8_t>& out) {
  const std::filesystem::path folder = airframes_folder / block.uuid;
  auto opened = open_airframe_folder(folder);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  const FolderFd root{*opened};
  auto metadata = metadata::read_airframe_folder(airframes_folder, block);
  if (!metadata) {
    return std::unexpected(
        PackageError::of(PackageError::Kind::Metadata, metadata.error().message()));
  }
  if (root.fd < 0) {
    return std::unexpected(PackageError::io(fmt::format("{} is not a folder", folder.string())));
  }
  const std::string prefix = "airframe/" + block.uuid + "/";

  auto listed =
      collect_files([&](const auto& visit) { return walk::walk_sized_at(root.fd, folder, visit); });
  if (!listed) {
    return std::unexpected(PackageError::io(listed.error().message()));
  }
  std::vector<Item> items;
  items.reserve(listed->size());
  for (const auto& [rel, size] : *listed) {
    auto name = relative_name(rel);
    if (!name) {
      return std::unexpected(name.error());
    }
    std::string entry = prefix + *name;
    if (auto ok = validate_path(entry, prefix); !ok) {
      return std::unexpected(PackageError::name((folder / rel).string(), ok.error().text));
    }
    items.push_back({std::move(entry), rel, size, {}, {}});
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

  const std::string block_text = registry::serialize_registry_block(block);
  const std::string metadata_text = metadata::serialize_metadata_pretty(*metadata) + "\n";
  if (auto built = build_in_place(root.fd, items, created_by, block_text, metadata_text, out)) {
    return std::move(*built);
  }

  // The general path: every file is read into memory of its own and the archive written through
  // libzip. Every file is read and hashed once, the files spread over a few threads. The first
  // failure in the sorted order is the one reported, as when reading one file after the other.
  std::uint64_t seen_bytes = 0;
  for (const auto& item : items) {
    seen_bytes += item.size_seen;
  }
  ReadBudget budget;
  std::vector<std::optional<PackageError>> failures(items.size());
  parallel::for_each(
      items.size(), parallel::workers_for(seen_bytes, items.size()), [&](unsigned, std::size_t i) {
        auto read = read_hashed(root.fd, folder / items[i].relative, items[i], budget);
        if (!read) {
          failures[i] = std::move(read.error());
          return false;
        }
        return true;
      });
  for (auto& failure : failures) {
    if (failure && failure->kind != PackageError::Kind::TooLarge) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (const std::uint64_t after = budget.stopped_after.load(); after != 0) {
    return std::unexpected(PackageError::too_large(package_limit, after));
  }

  Manifest manifest;
  manifest.format = manifest_format;
  manifest.created_by_companion = std::string(created_by);
  manifest.files.reserve(items.size());
  std::size_t expected = 0;
  for (auto& item : items) {
    manifest.files.push_back({item.entry, item.content.size(), std::move(item.sha256)});
    // The file's bytes, its local header and its central directory record.
    expected += item.content.size() + 2 * item.entry.size() + 128;
  }

  const std::string manifest_text = serialize_manifest(manifest) + "\n";
  expected += manifest_text.size() + block_text.size() + metadata_text.size() + 1024;

  // The archive is written straight onto the end of `out`; the writer cuts it back on failure.
  const std::size_t base = out.size();
  zipio::MemoryWriter writer;
  if (auto ok = writer.start(out, expected); !ok) {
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
    const std::uint64_t size = archive->size();
    out.resize(base);
    return std::unexpected(PackageError::too_large(package_limit, size));
  }
  BuiltPackage built;
  built.manifest = std::move(manifest);
  built.sha256 = sha256_file(*archive);
  built.bytes = archive->size();
  return built;
}

}  // namespace tdw::package
