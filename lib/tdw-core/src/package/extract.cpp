// Unpacks a verified package beside its target folder and swaps it into place, keeping the
// previous folder aside until the caller has finished (or undone) the install.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "package/zip_io.hpp"
#include "tdw/fs.hpp"
#include "tdw/package/package.hpp"
#include "tdw/sha256.hpp"
#include "tdw/utf8.hpp"

namespace tdw::package {

namespace {

constexpr std::size_t copy_size = 65536;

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

PackageResult<void> unpack_into(std::span<const std::uint8_t> bytes,
                                const VerifiedPackage& verified,
                                const std::filesystem::path& folder) {
  auto archive = zipio::open_memory(bytes);
  if (!archive) {
    return std::unexpected(PackageError::zip(archive.error().message()));
  }
  const std::string prefix = "airframe/" + verified.block.uuid + "/";
  if (int err = faults::at("extract.create"); err != 0) {
    return std::unexpected(
        PackageError::io(os_error(err, "cannot create " + folder.string()).message()));
  }
  if (auto ok = fs::create_folders(folder); !ok) {
    return std::unexpected(PackageError::io(ok.error().message()));
  }
  std::vector<char> buffer(copy_size);
  for (const auto& line : verified.manifest.files) {
    if (!line.path.starts_with(prefix) || line.path.size() == prefix.size()) {
      return std::unexpected(
          PackageError::invalid(fmt::format("path {} is outside {}", line.path, prefix)));
    }
    // Verification accepted every path; check again so that no name can leave the folder.
    if (auto ok = validate_path(line.path, prefix); !ok) {
      return std::unexpected(ok.error());
    }
    std::filesystem::path relative(line.path.substr(prefix.size()));
    std::filesystem::path dest = folder / relative;
    if (auto ok = fs::create_folders(dest.parent_path()); !ok) {
      return std::unexpected(PackageError::io(ok.error().message()));
    }
    zip_int64_t index = zip_name_locate(archive->get(), line.path.c_str(), ZIP_FL_ENC_RAW);
    zipio::EntryFile entry(
        index < 0 ? nullptr : zip_fopen_index(archive->get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry) {
      return std::unexpected(PackageError::zip(zipio::archive_error(archive->get())));
    }
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      return std::unexpected(
          PackageError::io(os_error(errno, "cannot create " + dest.string()).message()));
    }
    sha256::Hasher hasher;
    std::uint64_t total = 0;
    PackageResult<void> copied;
    while (copied) {
      zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (got < 0) {
        copied = std::unexpected(PackageError::io(zip_file_strerror(entry.get())));
        break;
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
      hasher.update(buffer.data(), static_cast<std::size_t>(got));
      if (auto ok = write_all(fd, buffer.data(), static_cast<std::size_t>(got), dest); !ok) {
        copied = std::unexpected(PackageError::io(ok.error().message()));
      }
    }
    if (copied) {
      int err = faults::at("extract.fsync");
      if (err == 0 && ::fsync(fd) != 0) {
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

PackageResult<ExtractedPackage> extract_package(std::span<const std::uint8_t> bytes,
                                                const VerifiedPackage& verified,
                                                const std::filesystem::path& target) {
  const std::filesystem::path dir = temp_folder(target, "dir");
  if (auto ok = unpack_into(bytes, verified, dir); !ok) {
    remove_tree(dir);
    return std::unexpected(ok.error());
  }
  ExtractedPackage out{verified, target, std::nullopt};
  if (exists_following(target)) {
    std::filesystem::path old = temp_folder(target, "old");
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

Result<void> undo_extract(const ExtractedPackage& extracted) {
  const std::filesystem::path undo = temp_folder(extracted.target, "undo");
  if (auto ok = move(extracted.target, undo, "undo.move-new"); !ok) {
    return ok;
  }
  if (extracted.previous) {
    if (auto ok = move(*extracted.previous, extracted.target, "undo.restore"); !ok) {
      return ok;
    }
  }
  std::error_code ec;
  if (int err = faults::at("undo.remove"); err != 0) {
    return fail(os_error(err, "cannot remove " + undo.string()));
  }
  std::filesystem::remove_all(undo, ec);
  if (ec) {
    return fail(os_error(ec.value(), "cannot remove " + undo.string()));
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
