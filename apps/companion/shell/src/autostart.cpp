// Start at login: an XDG autostart entry that launches the program with the configured arguments.
#include <fmt/format.h>

#include <filesystem>

#include "shell/desktop_entry.hpp"
#include "shell_state.hpp"
#include "tdw/fs.hpp"

namespace tdw::shell {

namespace fs = std::filesystem;

namespace {
// The entry file itself is the setting: enabled means that a regular file named after app_id
// exists, whatever it contains. Enabling writes it anew with the current launch path, and
// disabling deletes it. All of this reads g_shell->config, so run() must have filled it first.
fs::path autostart_file() { return config_home() / "autostart" / (g_shell->config.app_id + ".desktop"); }
}  // namespace

Result<bool> autostart_is_enabled() {
  std::error_code ec;
  const bool exists = fs::is_regular_file(autostart_file(), ec);
  // A missing file is the answer "not enabled", not a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return exists;
}

Result<void> autostart_enable() {
  const std::string exec = exec_line(launch_path(), g_shell->config.autostart_args);
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvane Companion\n"
      "Comment=Corvane companion in the tray\nExec={}\nStartupNotify=false\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
  if (auto r = tdw::fs::create_folders(autostart_file().parent_path()); !r) return r;
  return tdw::fs::write_atomic(autostart_file(), entry);
}

Result<void> autostart_disable() {
  std::error_code ec;
  // Removing a missing file sets no error, so disabling twice succeeds.
  fs::remove(autostart_file(), ec);
  if (ec) return fail(Error::because("cannot remove " + autostart_file().string(), ec.message()));
  return {};
}

}  // namespace tdw::shell
