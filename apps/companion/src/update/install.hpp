// Installing a verified update for the way this program is installed: the AppImage is replaced
// beside itself and renamed over, or the Debian package is handed to the system's package tool
// through pkexec, answering yes to new dependencies and refusing any removal. The programs run by
// argument vector, never through a shell, behind an interface so that tests see what would run.
// The file that is installed is verified again right before it is used, signed version and
// package kind included, so a Debian package never lands where the AppImage runs from.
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

// Verifies the downloaded archive against the update and installs it.
[[nodiscard]] Result<void> install(const Setup& setup, const std::filesystem::path& archive,
                                   const app::PendingUpdate& update);

}  // namespace tdw::update
