#include "update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace tdw::update {
namespace {

class SystemRunner final : public Runner {
 public:
  Result<void> run(const std::vector<std::string>& argv) override {
    if (argv.empty()) return fail("nothing to run");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      return fail(Error::because(fmt::format("cannot start {}", argv[0]), os_error_text(rc)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(os_error(errno, fmt::format("cannot wait for {}", argv[0])));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFSIGNALED(status)) {
      return fail(fmt::format("{} was ended by signal {}", argv[0], WTERMSIG(status)));
    }
    return fail(fmt::format("{} ended with status {}", argv[0], WEXITSTATUS(status)));
  }
};

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// Copies the rest of `from` into `to`, then flushes `to` to the disk.
Result<void> copy_all(int from, int to, const std::filesystem::path& from_path,
                      const std::filesystem::path& to_path) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno, fmt::format("cannot read {}", from_path.string())));
    if (n == 0) break;
    for (std::string_view rest(buf.data(), static_cast<std::size_t>(n)); !rest.empty();) {
      const ssize_t w = ::write(to, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(os_error(errno, fmt::format("cannot write {}", to_path.string())));
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  if (::fsync(to) != 0) {
    return fail(os_error(errno, fmt::format("cannot write {}", to_path.string())));
  }
  return {};
}

// Writes the new AppImage next to the running one, verifies what is on disk there and renames it
// over, so that the old file is replaced whole or not at all.
Result<void> replace_appimage(const Setup& setup, const std::filesystem::path& target, int archive,
                              const std::filesystem::path& archive_path,
                              const app::PendingUpdate& update) {
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(os_error(errno, fmt::format("cannot write the update beside {}", target.string())));
  }
  auto written = copy_all(archive, fd, archive_path, temp);
  if (written && ::fchmod(fd, 0755) != 0) {
    written = fail(os_error(errno, fmt::format("cannot make {} executable", temp)));
  }
  if (written) written = verify_archive(setup, fd, update);
  ::close(fd);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = fail(os_error(errno, fmt::format("cannot replace {}", target.string())));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::shared_ptr<Runner> system_runner() { return std::make_shared<SystemRunner>(); }

Result<void> install(const Setup& setup, const std::filesystem::path& archive,
                     const app::PendingUpdate& update) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno, fmt::format("cannot read {}", archive.string())));
  const Closer closer{fd};
  // The archive as it is on disk now, verified: what the installer is about to use. Its signed
  // kind is this install's, so a Debian package never reaches the AppImage's place.
  if (auto verified = verify_archive(setup, fd, update); !verified) return verified;
  if (setup.appimage) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      return fail(os_error(errno, fmt::format("cannot read {}", archive.string())));
    }
    return replace_appimage(setup, *setup.appimage, fd, archive, update);
  }
  // The package sits in a folder of this user's alone. apt-get reads no answers from the
  // terminal: -y takes new dependencies, --no-remove refuses an update that would remove any
  // package rather than asking.
  if (!setup.runner) return fail("no program runner is set up");
  return setup.runner->run({"pkexec", "apt-get", "install", "-y", "--no-remove", archive.string()});
}

}  // namespace tdw::update
