// A write that runs out of room: the writer runs in a child process whose files may not grow
// beyond a few bytes (RLIMIT_FSIZE, with SIGXFSZ ignored), so its write(2) fails with EFBIG after
// the first bytes, as on a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace tdw::testing {

enum class FullDiskOutcome { failed, succeeded, crashed };

// Runs `write` (true when it succeeded) in a child process whose files can hold `room` bytes.
inline FullDiskOutcome write_on_a_full_disk(const std::function<bool()>& write,
                                            std::size_t room = 8) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    ::_exit(write() ? 1 : 0);
  }
  if (child < 0) return FullDiskOutcome::crashed;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return FullDiskOutcome::crashed;
  return WEXITSTATUS(status) == 0 ? FullDiskOutcome::failed : FullDiskOutcome::succeeded;
}

}  // namespace tdw::testing
