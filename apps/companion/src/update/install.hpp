// Installing a verified update for the way this program is installed: the AppImage is replaced
// beside itself and renamed over, or the Debian package is handed to the system's package tool
// through pkexec. The programs run by argument vector, never through a shell, behind an interface
// so that tests see what would run. The file that is installed is read back and verified again
// right before it is used.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"
#include "update/release.hpp"

namespace tdw::update {

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs argv[0] (looked up in PATH) with these arguments and waits for it; a status other than 0
  // is a failure.
  [[nodiscard]] virtual Result<void> run(const std::vector<std::string>& argv) = 0;
};

// Starts the programs for real.
[[nodiscard]] std::shared_ptr<Runner> system_runner();

// Verifies `bytes` against `signature` and installs them; `home` holds the package while the
// package tool reads it.
[[nodiscard]] Result<void> install(const Setup& setup, const std::filesystem::path& home,
                                   std::string_view bytes, std::string_view signature);

}  // namespace tdw::update
