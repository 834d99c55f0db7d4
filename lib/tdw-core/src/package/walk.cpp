#include "package/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tdw::walk {

namespace {

using Visit = std::function<Result<void>(const std::filesystem::path&, Kind, std::uint64_t)>;

// Walks the open folder `fd` (closed here), which is `root / relative`. Each folder below is
// opened through its parent's descriptor without following a link, so that nothing swapped in
// for a folder after it was looked at leads the walk outside the root.
Result<void> walk_folder(int fd, const std::filesystem::path& root,
                         const std::filesystem::path& relative, const Visit& visit) {
  std::filesystem::path folder = relative.empty() ? root : root / relative;
  // The listing closes its descriptor; a copy stays open to reach the folders inside.
  const int parent = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (parent < 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err, "cannot read " + folder.string()));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    ::close(parent);
    return fail(os_error(err, "cannot read " + folder.string()));
  }
  // Entries in directory order, each looked at through the open folder; all are read first so
  // that only one descriptor per level stays open while walking deeper.
  struct Entry {
    std::string name;
    Kind kind;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  while (true) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      int err = errno;
      closedir(dir);
      if (err != 0) {
        ::close(parent);
        return fail(os_error(err, "cannot read " + folder.string()));
      }
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      closedir(dir);
      ::close(parent);
      return fail(os_error(err, "cannot read " + (folder / std::string(name)).string()));
    }
    Kind kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    entries.push_back({std::string(name), kind, static_cast<std::uint64_t>(st.st_size)});
  }
  Result<void> result;
  for (const auto& entry : entries) {
    std::filesystem::path rel =
        relative.empty() ? std::filesystem::path(entry.name) : relative / entry.name;
    if (auto r = visit(rel, entry.kind, entry.size); !r) {
      result = r;
      break;
    }
    if (entry.kind == Kind::Folder) {
      const int child =
          ::openat(parent, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = fail(os_error(errno, "cannot read " + (root / rel).string()));
        break;
      }
      if (auto r = walk_folder(child, root, rel, visit); !r) {
        result = r;
        break;
      }
    }
  }
  ::close(parent);
  return result;
}

Result<void> walk_path(const std::filesystem::path& root, const Visit& visit) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(os_error(errno, "cannot read " + root.string()));
  }
  return walk_folder(fd, root, {}, visit);
}

}  // namespace

Result<void> walk(const std::filesystem::path& root,
                  const std::function<Result<void>(const std::filesystem::path&, Kind)>& visit) {
  return walk_path(root, [&](const std::filesystem::path& rel, Kind kind, std::uint64_t) {
    return visit(rel, kind);
  });
}

Result<void> walk_sized(const std::filesystem::path& root, const Visit& visit) {
  return walk_path(root, visit);
}

Result<void> walk_sized_at(int folder, const std::filesystem::path& root, const Visit& visit) {
  const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return fail(os_error(errno, "cannot read " + root.string()));
  }
  return walk_folder(fd, root, {}, visit);
}

}  // namespace tdw::walk
