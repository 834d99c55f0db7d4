// The one running shell and the helpers every file of the desktop layer uses.
#include "shell_state.hpp"

#include "tdw/json.hpp"

namespace tdw::shell {

namespace fs = std::filesystem;

// Holds the pointer to the running shell and small helpers around it. Logging, the automation
// check and the page check test it for null first, so they can be called while no shell is set.
Shell* g_shell = nullptr;

void log_line(std::string_view level, std::string_view message) {
  if (g_shell != nullptr && g_shell->config.log) g_shell->config.log(level, message);
}

// Only reads the error; freeing it stays with the caller.
std::string error_text(GError* error) {
  std::string s = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  return s;
}

std::string json_string(std::string_view s) {
  json::Writer w;
  w.write_string(s);
  return w.take();
}

fs::path data_home() { return fs::path(g_get_user_data_dir()); }
fs::path config_home() { return fs::path(g_get_user_config_dir()); }

bool automated() {
#ifdef TDW_TEST_BUILD
  return g_shell != nullptr && g_shell->config.automation;
#else
  return false;
#endif
}

bool own_page(const char* uri) {
  if (g_shell == nullptr || uri == nullptr) return false;
  const std::string prefix = g_shell->config.origin + "/";
  return std::string_view(uri).starts_with(prefix);
}

}  // namespace tdw::shell
