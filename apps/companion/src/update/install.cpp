#include "update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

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

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno, fmt::format("cannot write {}", path.string())));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(os_error(errno, fmt::format("cannot write {}", path.string())));
  return {};
}

// The file as it is on disk now, verified: what the installer is about to use.
Result<void> verify_file(const Setup& setup, const std::filesystem::path& path,
                         std::string_view signature) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {} back", path.string()));
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(fmt::format("cannot read {} back", path.string()));
  return verify(setup, bytes, signature);
}

// Writes the new AppImage next to the running one and renames it over, so that the old file is
// replaced whole or not at all.
Result<void> replace_appimage(const Setup& setup, const std::filesystem::path& target,
                              std::string_view bytes, std::string_view signature) {
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return fail(os_error(errno, fmt::format("cannot write the update beside {}", target.string())));
  }
  auto written = write_all(fd, bytes, temp);
  if (written && ::fchmod(fd, 0755) != 0) {
    written = fail(os_error(errno, fmt::format("cannot make {} executable", temp)));
  }
  ::close(fd);
  if (written) written = verify_file(setup, temp, signature);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = fail(os_error(errno, fmt::format("cannot replace {}", target.string())));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Hands the package to apt-get through pkexec, from a folder of its own that only this user and
// the administrator can change.
Result<void> install_package(const Setup& setup, const std::filesystem::path& home,
                             std::string_view bytes, std::string_view signature) {
  std::error_code ec;
  const std::filesystem::path tmp = home / "tmp";
  std::filesystem::create_directories(tmp, ec);
  if (ec) return fail(Error::because(fmt::format("cannot create {}", tmp.string()), ec.message()));
  std::string dir = (tmp / "companion-update-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    return fail(os_error(errno, fmt::format("cannot create a folder in {}", tmp.string())));
  }
  const std::filesystem::path package = std::filesystem::path(dir) / "corvane-companion.deb";
  auto done = [&](Result<void> r) {
    std::filesystem::remove_all(dir, ec);
    return r;
  };
  const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return done(fail(os_error(errno, fmt::format("cannot write {}", package.string()))));
  auto written = write_all(fd, bytes, package);
  ::close(fd);
  if (!written) return done(written);
  if (auto verified = verify_file(setup, package, signature); !verified) return done(verified);
  if (!setup.runner) return done(fail("no program runner is set up"));
  return done(setup.runner->run({"pkexec", "apt-get", "install", package.string()}));
}

}  // namespace

std::shared_ptr<Runner> system_runner() { return std::make_shared<SystemRunner>(); }

Result<void> install(const Setup& setup, const std::filesystem::path& home, std::string_view bytes,
                     std::string_view signature) {
  if (auto verified = verify(setup, bytes, signature); !verified) return verified;
  if (setup.appimage) return replace_appimage(setup, *setup.appimage, bytes, signature);
  return install_package(setup, home, bytes, signature);
}

}  // namespace tdw::update
