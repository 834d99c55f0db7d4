/*
 * Copies a stored plug-in tree into the X-Plane installations on this machine.
 * copy_plugin_into_xplane first checks that the tree has a build for the wanted platform, then
 * gathers the roots, and for each root with a plugins folder removes the old copy before calling
 * copy_dir. copy_dir walks the tree recursively and leaves each file's bytes to copy_plain_file.
 * The first error ends the whole run and travels up as a Result; nothing already copied is rolled
 * back.
 */
#include "plugin_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "plugin_store.hpp"
#include "tdw/fs.hpp"

namespace tdw::commands {
namespace {

namespace fsys = std::filesystem;

// Closes its descriptor on every return path. Code that closes by hand must set fd back to -1, or
// the destructor would close the number a second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Follows links, so a plugins folder reached through a link counts. An error such as a missing
// path reads as false.
bool is_dir(const fsys::path& p) {
  std::error_code ec;
  return fsys::is_directory(p, ec);
}

// Copies one regular file without following a link at either end.
Result<void> copy_plain_file(const fsys::path& from, const fsys::path& to) {
  // Non-blocking: a FIFO swapped in since the listing must not hold the copy.
  Fd in{::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return fail(os_error(errno, fmt::format("cannot read {}", from.string())));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) {
    return fail(os_error(errno, fmt::format("cannot read {}", from.string())));
  }
  // Checked on the open descriptor, not on the path, so the answer holds for what is read below.
  // The skipped file still counts as a success to copy_dir.
  if (!S_ISREG(st.st_mode)) return {};  // swapped for something else since the listing
  // A link or special file already at the target is replaced, never written through.
  std::error_code ec;
  if (auto s = fsys::symlink_status(to, ec); !ec && !fsys::is_regular_file(s) && fsys::exists(s)) {
    fsys::remove_all(to, ec);
  }
  // The mask keeps the permission bits, execute included, and drops set-user-ID and the like. The
  // mode applies only when the file is created, and the umask still narrows it.
  Fd out{
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777)};
  if (out.fd < 0) return fail(os_error(errno, fmt::format("cannot write {}", to.string())));
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, fmt::format("cannot read {}", from.string())));
    }
    if (n == 0) break;
    // A write may take fewer bytes than asked. With n = 65536 and a first write of 40000, the next
    // one sends the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno, fmt::format("cannot write {}", to.string())));
      }
      done += w;
    }
  }
  // Closed by hand because a delayed write error can surface here, and the destructor would drop
  // it.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return fail(os_error(errno, fmt::format("cannot write {}", to.string())));
  }
  out.fd = -1;
  return {};
}

}  // namespace

std::string_view platform_name(std::string_view folder) {
  if (folder == "win_x64") return "Windows";
  if (folder == "mac_x64") return "macOS";
  if (folder == "lin_x64") return "Linux";
  return folder;
}

// Adds to a folder that already exists: files with other names stay, so a caller wanting an exact
// copy must clear the target first. On an error the files copied so far remain.
Result<std::uint64_t> copy_dir(const fsys::path& from, const fsys::path& to) {
  if (auto r = fs::create_folders(to); !r) return fail(r.error());
  std::error_code ec;
  fsys::directory_iterator it(from, ec);
  if (ec) {
    return fail(
        Error::because(fmt::format("cannot list {}", from.string()), os_error_text(ec.value())));
  }
  std::uint64_t files = 0;
  for (const fsys::directory_entry& entry : it) {
    const fsys::path target = to / entry.path().filename();
    // The status of the entry itself, not of a link's target, so a link to a folder is not
    // descended into.
    auto status = entry.symlink_status(ec);
    if (ec) {
      return fail(Error::because(fmt::format("cannot read {}", entry.path().string()),
                                 os_error_text(ec.value())));
    }
    if (fsys::is_directory(status)) {
      auto n = copy_dir(entry.path(), target);
      if (!n) return n;
      files += *n;
    } else if (fsys::is_regular_file(status)) {
      if (auto r = copy_plain_file(entry.path(), target); !r) return fail(r.error());
      ++files;
    }
    // Links, FIFOs, sockets and devices are skipped.
  }
  return files;
}

Result<InstallPluginOutcome> copy_plugin_into_xplane(const fsys::path& tree,
                                                     const std::optional<fsys::path>& airframes,
                                                     const std::vector<fsys::path>& installations,
                                                     std::string_view platform) {
  static constexpr std::array<std::string_view, 3> kPlatforms = {"win_x64", "mac_x64", "lin_x64"};
  std::vector<std::string> built;
  for (auto p : kPlatforms) {
    if (plugin_store::has_platform_build(tree, p)) built.emplace_back(platform_name(p));
  }
  if (built.empty()) {
    return fail(
        fmt::format("no plugin ready at {}: install the plugin zip by hand", tree.string()));
  }
  // The stored tree may serve other platforms only. At this point `built` holds at least one name,
  // so the message can list them, as in "Windows and macOS".
  if (!plugin_store::has_platform_build(tree, platform)) {
    return fail(fmt::format(
        "this plugin build has no {} binary (it was built for {}): wait for the next plugin "
        "release, or install a plugin zip for {} by hand",
        platform_name(platform), fmt::join(built, " and "), platform_name(platform)));
  }
  const auto roots = plugin_store::xplane_roots(airframes, installations);
  if (roots.empty()) {
    return fail("no X-Plane 12 found on this PC: set the airframes folder in the settings first");
  }
  InstallPluginOutcome out;
  for (const auto& root : roots) {
    const fsys::path plugins = root / "Resources" / "plugins";
    // A root without Resources/plugins is passed over, not an error, unless that leaves no root at
    // all.
    if (!is_dir(plugins)) continue;
    const fsys::path target = plugin_store::plugin_folder(root);
    std::error_code ec;
    // remove_all removes a link as a link and never descends through one.
    if (fsys::exists(fsys::symlink_status(target, ec))) {
      // The old folder goes first because copy_dir would otherwise leave files that the new build
      // no longer has.
      fsys::remove_all(target, ec);
      if (ec) {
        return fail(
            fmt::format("cannot replace {}: {}", target.string(), os_error_text(ec.value())));
      }
    }
    // A failure here returns at once: earlier roots keep their new copy, while this one may hold
    // part of it.
    auto n = copy_dir(tree, target);
    if (!n) {
      return fail(
          fmt::format("cannot copy the plugin into {}: {}", target.string(), n.error().message()));
    }
    out.files += *n;
    out.installed.push_back(root.string());
  }
  if (out.installed.empty()) {
    return fail("no Resources/plugins folder found under the X-Plane installations on this PC");
  }
  return out;
}

}  // namespace tdw::commands
