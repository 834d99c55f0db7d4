// Unpacks a verified package beside its target folder and swaps it into place, keeping the
// previous folder aside until the caller has finished (or undone) the install.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "package/parallel.hpp"
#include "package/zip_io.hpp"
#include "tdw/fs.hpp"
#include "tdw/package/package.hpp"
#include "tdw/sha256.hpp"
#include "tdw/utf8.hpp"

namespace tdw::package {

namespace {

constexpr std::size_t copy_size = 65536;

// Threads that wait on flushes at once.
constexpr std::size_t max_flushers = 32;

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// rename(2), with the test seam in front of it.
Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string_view step) {
  int err = faults::at(step);
  if (err == 0 && ::rename(from.c_str(), to.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    return fail(os_error(err, fmt::format("cannot move {} to {}", from.string(), to.string())));
  }
  return {};
}

Result<void> write_all(int fd, const char* data, std::size_t size,
                       const std::filesystem::path& path) {
  if (int err = faults::at("extract.write"); err != 0) {
    return fail(os_error(err, "cannot write " + path.string()));
  }
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(os_error(errno, "cannot write " + path.string()));
    }
    if (n == 0) {
      return fail("cannot write " + path.string() + ": failed to write whole buffer");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Where one file's bytes come from: a stored entry's bytes in the package itself, read by their
// offset, or (for an archive of another shape) libzip's reader of the entry.
struct EntrySource {
  std::span<const std::uint8_t> stored;  // used when `za` is null
  zip_t* za = nullptr;
  zip_uint64_t index = 0;
};

// One file of the package: its entry copied into a new file in pieces of at most 64 KiB, hashed on
// the way, its writeback started before the file is closed.
PackageResult<void> unpack_file(const EntrySource& source, const ManifestFile& line,
                                const std::filesystem::path& dest, std::vector<char>& buffer) {
  zipio::EntryFile entry;
  if (source.za != nullptr) {
    entry.reset(zip_fopen_index(source.za, source.index, 0));
    if (!entry) {
      return std::unexpected(PackageError::zip(zipio::archive_error(source.za)));
    }
  }
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(
        PackageError::io(os_error(errno, "cannot create " + dest.string()).message()));
  }
  sha256::Hasher hasher;
  std::uint64_t total = 0;
  std::size_t stored_at = 0;
  PackageResult<void> copied;
  while (copied) {
    const char* piece = buffer.data();
    zip_int64_t got = 0;
    if (entry) {
      got = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (got < 0) {
        copied = std::unexpected(PackageError::io(zip_file_strerror(entry.get())));
        break;
      }
    } else {
      got = static_cast<zip_int64_t>(std::min(copy_size, source.stored.size() - stored_at));
      piece = reinterpret_cast<const char*>(source.stored.data() + stored_at);
      stored_at += static_cast<std::size_t>(got);
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > line.bytes) {
      copied = std::unexpected(
          PackageError::invalid(fmt::format("sha256 mismatch while extracting {}", line.path)));
      break;
    }
    hasher.update(piece, static_cast<std::size_t>(got));
    if (auto ok = write_all(fd, piece, static_cast<std::size_t>(got), dest); !ok) {
      copied = std::unexpected(PackageError::io(ok.error().message()));
    }
  }
  if (copied) {
    // Start the file's writeback now, so that the flush before the rename mostly finds it done.
    // A file system that cannot do this says so with EINVAL or ENOSYS: the flush does it all.
    // Any other failure is the disk's, and reported now, as the later flush may not see it again.
    int err = faults::at("extract.writeback");
    if (err == 0 && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
        errno != ENOSYS && errno != ESPIPE) {
      err = errno;
    }
    if (err != 0) {
      copied = std::unexpected(
          PackageError::io(os_error(err, "cannot flush " + dest.string()).message()));
    }
  }
  ::close(fd);
  if (!copied) {
    return copied;
  }
  if (hasher.finish_hex() != line.sha256) {
    return std::unexpected(
        PackageError::invalid(fmt::format("sha256 mismatch while extracting {}", line.path)));
  }
  return {};
}

// Flushes one written file to the disk (fsync through a fresh descriptor: the flush covers the
// file's data whoever wrote it).
PackageResult<void> flush_file(const std::filesystem::path& dest) {
  int err = faults::at("extract.fsync");
  if (err == 0) {
    const int fd = ::open(dest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      err = errno;
    } else {
      if (::fsync(fd) != 0) {
        err = errno;
      }
      ::close(fd);
    }
  }
  if (err != 0) {
    return std::unexpected(
        PackageError::io(os_error(err, "cannot flush " + dest.string()).message()));
  }
  return {};
}

PackageResult<void> unpack_into(std::span<const std::uint8_t> bytes,
                                const VerifiedPackage& verified,
                                const std::filesystem::path& folder) {
  // The central directory is read once, and the stored entries' bytes are taken where they lie.
  // Only an archive of another shape is read through libzip, one reader per thread.
  // Entries are found by their names as verification read them (UTF-8, else code page 437), so
  // that every package that verified finds each of its files here too.
  std::unordered_map<std::string, zipio::StoredEntry> stored;
  std::unordered_map<std::string, zip_uint64_t> indexes;
  zipio::Archive archive;
  if (auto entries = zipio::stored_entries(bytes)) {
    stored.reserve(entries->size());
    for (const auto& entry : *entries) {
      stored.emplace(zipio::stored_name(entry.name), entry);
    }
  } else {
    auto opened = zipio::open_memory(bytes);
    if (!opened) {
      return std::unexpected(PackageError::zip(opened.error().message()));
    }
    archive = std::move(*opened);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      if (auto name = zipio::entry_name(archive.get(), static_cast<zip_uint64_t>(i))) {
        indexes.emplace(std::move(*name), static_cast<zip_uint64_t>(i));
      }
    }
  }
  zip_t* za = archive.get();
  const std::string prefix = "airframe/" + verified.block.uuid + "/";
  if (int err = faults::at("extract.create"); err != 0) {
    return std::unexpected(
        PackageError::io(os_error(err, "cannot create " + folder.string()).message()));
  }
  if (auto ok = fs::create_folders(folder); !ok) {
    return std::unexpected(PackageError::io(ok.error().message()));
  }

  struct File {
    const ManifestFile* line;
    std::filesystem::path dest;
    EntrySource source;
  };
  std::vector<File> files;
  files.reserve(verified.manifest.files.size());
  std::set<std::filesystem::path> folders = {folder};
  std::optional<PackageError> refusal;  // the first refusal before any file is written
  for (const auto& line : verified.manifest.files) {
    if (!line.path.starts_with(prefix) || line.path.size() == prefix.size()) {
      refusal = PackageError::invalid(fmt::format("path {} is outside {}", line.path, prefix));
      break;
    }
    // Verification accepted every path; check again so that no name can leave the folder.
    if (auto ok = validate_path(line.path, prefix); !ok) {
      refusal = ok.error();
      break;
    }
    std::filesystem::path relative(line.path.substr(prefix.size()));
    std::filesystem::path dest = folder / relative;
    std::filesystem::path parent = dest.parent_path();
    if (!folders.contains(parent)) {
      // The folders that this file needs and that are not made yet, made from the top down: one
      // mkdir for each folder of the tree, under the new folder only.
      std::filesystem::path at = folder;
      for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
        at /= *part;
        if (folders.contains(at)) {
          continue;
        }
        if (auto ok = fs::create_folder(at); !ok) {
          // Something is there already: what making the whole path would answer.
          if (auto again = fs::create_folders(at); !again) {
            refusal = PackageError::io(again.error().message());
            break;
          }
        }
        folders.insert(at);
      }
      if (refusal) {
        break;
      }
    }
    EntrySource source;
    if (za == nullptr) {
      auto found = stored.find(line.path);
      if (found == stored.end()) {
        refusal = PackageError::zip("No such file");
        break;
      }
      source.stored = bytes.subspan(static_cast<std::size_t>(found->second.data_at),
                                    static_cast<std::size_t>(found->second.size));
    } else {
      auto found = indexes.find(line.path);
      if (found == indexes.end()) {
        refusal = PackageError::zip("No such file");
        break;
      }
      source.index = found->second;
    }
    files.push_back({&line, std::move(dest), source});
  }

  // Every file ends in a flush, which is worth a thread of its own even for small files.
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
      {files.size(), std::max(1u, std::thread::hardware_concurrency()), parallel::max_workers}));
  zipio::WorkerReaders readers(za, bytes, workers, copy_size);
  std::vector<std::optional<PackageError>> failures(files.size());
  std::vector<char> no_buffer;  // stored entries are written from the package's own bytes
  parallel::for_each(files.size(), workers, [&](unsigned worker, std::size_t i) {
    EntrySource source = files[i].source;
    if (za != nullptr) {
      auto reader = readers.archive(worker);
      if (!reader) {
        failures[i] = PackageError::zip(reader.error().message());
        return false;
      }
      source.za = *reader;
    }
    auto unpacked = unpack_file(source, *files[i].line, files[i].dest,
                                za != nullptr ? readers.buffer(worker) : no_buffer);
    if (!unpacked) {
      failures[i] = std::move(unpacked.error());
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
  // Every file's writeback was started as it was written; now wait for each to be on the disk,
  // then for every folder of the new tree. A flush mostly waits on the disk, and flushes in
  // flight together share the disk's cache flushes: more of them at once than there are cores,
  // the files' and the folders' on the same threads (files first, in manifest order).
  const std::vector<std::filesystem::path> tree(folders.begin(), folders.end());
  const std::size_t flushes = files.size() + tree.size();
  failures.resize(flushes);
  parallel::for_each(flushes, static_cast<unsigned>(std::min(flushes, max_flushers)),
                     [&](unsigned, std::size_t i) {
                       if (i < files.size()) {
                         if (auto flushed = flush_file(files[i].dest); !flushed) {
                           failures[i] = std::move(flushed.error());
                           return false;
                         }
                         return true;
                       }
                       const std::filesystem::path& folder_path = tree[i - files.size()];
                       int err = faults::at("extract.fsync-folder");
                       if (err != 0) {
                         failures[i] = PackageError::io(
                             os_error(err, "cannot flush " + folder_path.string()).message());
                         return false;
                       }
                       if (auto ok = fs::sync_folder(folder_path); !ok) {
                         failures[i] = PackageError::io(ok.error().message());
                         return false;
                       }
                       return true;
                     });
  for (auto& failure : failures) {
    if (failure) {
      return std::unexpected(std::move(*failure));
    }
  }
  return {};
}

}  // namespace

std::filesystem::path temp_folder(const std::filesystem::path& target, std::string_view tag) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) {
    parent = ".";
  }
  std::string name = target.has_filename() ? utf8::to_lossy(target.filename().native()) : "";
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (nanos < 0) {
    nanos = 0;
  }
  return parent /
         fmt::format(".tdw-tmp-{}-{}-{}-{}", tag, name, static_cast<long>(::getpid()), nanos);
}

PackageResult<UnpackedPackage> unpack_package(std::span<const std::uint8_t> bytes,
                                              const VerifiedPackage& verified,
                                              const std::filesystem::path& target) {
  UnpackedPackage out{target, temp_folder(target, "dir"), nullptr};
  // The staging folder is locked as soon as it exists, before it is filled.
  auto locked = [&]() -> PackageResult<void> {
    if (fs::create_folders(out.folder)) {
      if (auto lock = fs::OwnerLock::try_take(out.folder)) {
        out.lock = std::make_shared<fs::OwnerLock>(std::move(*lock));
      }
    }
    return unpack_into(bytes, verified, out.folder);
  }();
  if (!locked) {
    remove_tree(out.folder);
    return std::unexpected(locked.error());
  }
  return out;
}

void discard_unpacked(const UnpackedPackage& unpacked) { remove_tree(unpacked.folder); }

PackageResult<ExtractedPackage> swap_in(UnpackedPackage unpacked, const VerifiedPackage& verified) {
  const std::filesystem::path& target = unpacked.target;
  const std::filesystem::path& dir = unpacked.folder;
  ExtractedPackage out{verified, target, std::nullopt, unpacked.lock, nullptr};
  if (exists_following(target)) {
    std::filesystem::path old = temp_folder(target, "old");
    // Locked before the move, so that it is never seen under its old name unowned.
    if (auto lock = fs::OwnerLock::try_take(target)) {
      out.previous_lock = std::make_shared<fs::OwnerLock>(std::move(*lock));
    }
    if (auto ok = move(target, old, "extract.move-aside"); !ok) {
      remove_tree(dir);
      return std::unexpected(PackageError::io(ok.error().message()));
    }
    out.previous = old;
  }
  if (auto ok = move(dir, target, "extract.move-in"); !ok) {
    if (out.previous) {
      (void)move(*out.previous, target, "extract.move-back");
    }
    remove_tree(dir);
    return std::unexpected(PackageError::io(ok.error().message()));
  }
  (void)fs::sync_folder(target.parent_path().empty() ? std::filesystem::path(".")
                                                     : target.parent_path());
  return out;
}

PackageResult<ExtractedPackage> extract_package(std::span<const std::uint8_t> bytes,
                                                const VerifiedPackage& verified,
                                                const std::filesystem::path& target) {
  auto unpacked = unpack_package(bytes, verified, target);
  if (!unpacked) {
    return std::unexpected(unpacked.error());
  }
  return swap_in(std::move(*unpacked), verified);
}

std::expected<void, UndoFailure> undo_extract(const ExtractedPackage& extracted) {
  const std::filesystem::path undo = temp_folder(extracted.target, "undo");
  auto stopped = [&](UndoFailure::Step step, Error error) {
    return std::unexpected(UndoFailure{step, std::move(error), undo});
  };
  if (auto ok = move(extracted.target, undo, "undo.move-new"); !ok) {
    return stopped(UndoFailure::Step::MoveNew, std::move(ok.error()));
  }
  if (extracted.previous) {
    if (auto ok = move(*extracted.previous, extracted.target, "undo.restore"); !ok) {
      return stopped(UndoFailure::Step::Restore, std::move(ok.error()));
    }
  }
  std::error_code ec;
  if (int err = faults::at("undo.remove"); err != 0) {
    return stopped(UndoFailure::Step::Remove, os_error(err, "cannot remove " + undo.string()));
  }
  std::filesystem::remove_all(undo, ec);
  if (ec) {
    return stopped(UndoFailure::Step::Remove,
                   os_error(ec.value(), "cannot remove " + undo.string()));
  }
  return {};
}

FinishedExtract finish_extract(ExtractedPackage extracted) {
  FinishedExtract out;
  out.replaced = extracted.previous.has_value();
  if (extracted.previous) {
    if (faults::at("finish.remove") == 0) {
      remove_tree(*extracted.previous);
    }
    if (exists_following(*extracted.previous)) {
      out.left_over = extracted.previous;
    }
  }
  out.extracted = std::move(extracted);
  return out;
}

}  // namespace tdw::package
