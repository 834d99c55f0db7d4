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

Result<void> walk_folder(const std::filesystem::path& root, const std::filesystem::path& relative,
                         const Visit& visit) {
  std::filesystem::path folder = relative.empty() ? root : root / relative;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return fail(os_error(errno, "cannot read " + folder.string()));
  }
  // Entries in directory order, each looked at through the open folder; all are read first so
  // that no descriptor stays open while walking deeper.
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
      return fail(os_error(err, "cannot read " + (folder / std::string(name)).string()));
    }
    Kind kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    entries.push_back({std::string(name), kind, static_cast<std::uint64_t>(st.st_size)});
  }
  for (const auto& entry : entries) {
    std::filesystem::path rel =
        relative.empty() ? std::filesystem::path(entry.name) : relative / entry.name;
    if (auto r = visit(rel, entry.kind, entry.size); !r) {
      return r;
    }
    if (entry.kind == Kind::Folder) {
      if (auto r = walk_folder(root, rel, visit); !r) {
        return r;
      }
    }
  }
  return {};
}

}  // namespace

Result<void> walk(const std::filesystem::path& root,
                  const std::function<Result<void>(const std::filesystem::path&, Kind)>& visit) {
  return walk_folder(root, {}, [&](const std::filesystem::path& rel, Kind kind, std::uint64_t) {
    return visit(rel, kind);
  });
}

Result<void> walk_sized(const std::filesystem::path& root, const Visit& visit) {
  return walk_folder(root, {}, visit);
}

}  // namespace tdw::walk
