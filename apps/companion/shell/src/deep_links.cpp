// Links of the program's own scheme (tandemwing:): the desktop entry that makes the program their
// handler, and a start whose one argument is such a link.
#include <gio/gdesktopappinfo.h>
#include <fmt/format.h>

#include <filesystem>

#include "shell/desktop_entry.hpp"
#include "shell_state.hpp"
#include "tdw/fs.hpp"

namespace tdw::shell {

namespace fs = std::filesystem;

Result<void> register_deep_links() {
  const Config& c = g_shell->config;
  const fs::path dir = data_home() / "applications";
  const std::string id = c.app_id + ".desktop";
  const fs::path file = dir / id;
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Corvane Companion\nExec={} %u\nTerminal=false\n"
      "NoDisplay=true\nMimeType=x-scheme-handler/{};\n",
      exec_arg(launch_path()), c.deep_link_scheme);
  if (auto r = tdw::fs::create_folders(dir); !r) return r;
  if (auto r = tdw::fs::write_atomic(file, entry); !r) return r;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return fail(fmt::format("{} is not a valid desktop entry", file.string()));
  GError* error = nullptr;
  const std::string type = "x-scheme-handler/" + c.deep_link_scheme;
  const gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!ok) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

void handle_deep_link_args(const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  const std::string prefix = g_shell->config.deep_link_scheme + ":";
  if (!args[1].starts_with(prefix)) return;
  emit("deep-link://new-url", "[" + json_string(args[1]) + "]");
}

}  // namespace tdw::shell
