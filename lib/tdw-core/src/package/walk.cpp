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

Result<void> walk_folder(
    const std::filesystem::path& root, const std::filesystem::path& relative,
    const std::function<Result<void>(const std::filesystem::path&, Kind)>& visit) {
  std::filesystem::path folder = relative.empty() ? root : root / relative;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return fail(os_error(errno, "cannot read " + folder.string()));
  }
  // Entries in directory order; read them all first so that no descriptor stays open while
  // walking deeper.
  std::vector<std::string> names;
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
    names.emplace_back(name);
  }
  for (const auto& name : names) {
    std::filesystem::path rel = relative.empty() ? std::filesystem::path(name) : relative / name;
    struct stat st {};
    if (lstat((root / rel).c_str(), &st) != 0) {
      return fail(os_error(errno, "cannot read " + (root / rel).string()));
    }
    Kind kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    if (auto r = visit(rel, kind); !r) {
      return r;
    }
    if (kind == Kind::Folder) {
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
  return walk_folder(root, {}, visit);
}

}  // namespace tdw::walk
