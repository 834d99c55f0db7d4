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

namespace {

// How the hidden entry begins that earlier builds wrote under the installed entry's own id: by the
// XDG rules a user entry of that id replaces the installed one, and its NoDisplay=true took the
// program off the desktop's application list.
constexpr std::string_view kHidingEntry =
    "[Desktop Entry]\nType=Application\nName=Corvane Companion\nExec=";

// The installed entry of the program (the package's, in the system's data folders), when it is
// there and handles the scheme.
GDesktopAppInfo* installed_entry(const std::string& id, const std::string& type) {
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    const fs::path file = fs::path(*dir) / "applications" / id;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) continue;
    const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
    for (; types != nullptr && *types != nullptr; ++types) {
      if (type == *types) return info;
    }
    g_object_unref(info);
  }
  return nullptr;
}

// Removes the hiding entry an earlier start wrote, and only that: an entry of the user's own
// under the id stays.
void remove_hiding_entry(const fs::path& file) {
  auto text = tdw::fs::read_file(file);
  if (!text || !text->starts_with(kHidingEntry) ||
      text->find("\nNoDisplay=true\n") == std::string::npos) {
    return;
  }
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) log_line("WARN", fmt::format("cannot remove {}: {}", file.string(), ec.message()));
}

}  // namespace

Result<void> register_deep_links() {
  const Config& c = g_shell->config;
  const fs::path dir = data_home() / "applications";
  const std::string id = c.app_id + ".desktop";
  const std::string type = "x-scheme-handler/" + c.deep_link_scheme;
  remove_hiding_entry(dir / id);
  // Installed from the package: its own entry is the handler, shown in the launcher with its
  // icon. Otherwise (an AppImage, a build run where it was built) a hidden entry of its own id
  // launches this program for the links, and hides nothing else.
  GDesktopAppInfo* info = installed_entry(id, type);
  if (info == nullptr) {
    const fs::path file = dir / (c.app_id + ".links.desktop");
    const std::string entry = fmt::format(
        "[Desktop Entry]\nType=Application\nName=Corvane Companion\nIcon={}\nExec={} %u\n"
        "Terminal=false\nNoDisplay=true\nMimeType={};\n",
        c.app_id, exec_line(launch_path(), {}), type);
    if (auto r = tdw::fs::create_folders(dir); !r) return r;
    if (auto r = tdw::fs::write_atomic(file, entry); !r) return r;
    info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return fail(fmt::format("{} is not a valid desktop entry", file.string()));
  }
  GError* error = nullptr;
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
