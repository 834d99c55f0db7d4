// Placement of the stored plug-in into X-Plane.
#include <fmt/format.h>

#include <system_error>

#include "compat.hpp"
#include "plugin_copy.hpp"
#include "plugin_store.hpp"
#include "tdw/conf/install.hpp"
#include "tdw/fs.hpp"

namespace tdw::plugin_store {
namespace {

namespace fsys = std::filesystem;

bool followed_dir(const fsys::path& p) {
  std::error_code ec;
  return fsys::is_directory(p, ec);
}

bool followed_file(const fsys::path& p) {
  std::error_code ec;
  return fsys::is_regular_file(p, ec);
}

bool same_path(const fsys::path& a, const fsys::path& b) {
  if (a.native() == b.native()) return true;
  auto ia = a.begin(), ib = b.begin();
  for (;;) {
    while (ia != a.end() && ia->empty()) ++ia;
    while (ib != b.end() && ib->empty()) ++ib;
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

std::optional<fsys::path> resolved_airframes(const app::AppState& state) {
  auto dir = app::resolve_airframes_dir(app::settings_snapshot(state));
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

std::vector<fsys::path> installations() {
  auto list_path = conf::install_list_path();
  if (!list_path) return {};
  auto list = conf::read_install_list(*list_path);
  return list ? std::move(*list) : std::vector<fsys::path>();
}

std::vector<fsys::path> xplane_roots(const std::optional<fsys::path>& airframes,
                                     const std::vector<fsys::path>& list) {
  std::vector<fsys::path> roots;
  if (airframes) {
    fsys::path candidate = *airframes;
    bool deep_enough = true;
    for (int i = 0; i < 3; ++i) {
      if (!candidate.has_relative_path() || candidate.parent_path() == candidate) {
        deep_enough = false;
        break;
      }
      // A trailing separator names the same folder: skip its empty last component.
      if (candidate.filename().empty()) candidate = candidate.parent_path();
      candidate = candidate.parent_path();
    }
    if (deep_enough && !candidate.empty() && followed_dir(candidate / "Resources")) {
      roots.push_back(candidate);
    }
  }
  for (const auto& entry : list) {
    bool seen = false;
    for (const auto& r : roots) seen = seen || same_path(r, entry);
    if (!seen) roots.push_back(entry);
  }
  return roots;
}

fsys::path plugin_binary_path(const fsys::path& root) {
  return root / "Resources" / "plugins" / kTreeName / kPlatformFolder / kBinaryName;
}

bool has_plugin_under(const fsys::path& root) { return followed_file(plugin_binary_path(root)); }

bool any_has_plugin(const std::vector<fsys::path>& roots) {
  for (const auto& r : roots) {
    if (has_plugin_under(r)) return true;
  }
  return false;
}

bool has_platform_build(const fsys::path& tree, std::string_view platform) {
  // The store takes regular files only: a link in the stored tree does not count.
  std::error_code ec;
  return fsys::is_regular_file(fsys::symlink_status(tree / platform / kBinaryName, ec));
}

std::optional<bool> is_in_place(const fsys::path& tree, const std::optional<fsys::path>& airframes,
                                const std::vector<fsys::path>& list) {
  if (!has_platform_build(tree, kPlatformFolder)) return std::nullopt;
  auto stored = fs::read_file(tree / kPlatformFolder / kBinaryName);
  if (!stored) return std::nullopt;
  bool any = false;
  for (const auto& root : xplane_roots(airframes, list)) {
    if (!followed_dir(root / "Resources" / "plugins")) continue;
    any = true;
    auto held = fs::read_file(plugin_binary_path(root));
    if (!held || *held != *stored) return false;
  }
  if (!any) return std::nullopt;
  return true;
}

bool plugin_state(const app::AppState& state) {
  auto stored = newest_stored(state.home);
  if (!stored) return false;
  return is_in_place(stored->tree, resolved_airframes(state), installations()) == true;
}

bool put_into_xplane_job(app::Handle& app, const ProbeFactory& probe_factory) {
  app::AppState& state = app.state();
  auto lock = lock_store(state);
  auto stored = newest_stored(state.home);
  if (!stored) return true;
  const auto airframes = resolved_airframes(state);
  const auto list = installations();
  if (is_in_place(stored->tree, airframes, list) != false) return true;
  auto probe = probe_factory ? probe_factory() : simwatch::webapi::probe_from_env();
  if (!probe) return false;
  if ((*probe)->poll().kind() != simwatch::SimState::Kind::Closed) return false;
  auto copied = commands::copy_plugin_into_xplane(stored->tree, airframes, list, kPlatformFolder);
  if (!copied) {
    logs::warn(*state.log,
               fmt::format("the plugin was not put into X-Plane: {}", copied.error().message()));
    return true;
  }
  app::set_plugin_behind(state, std::nullopt);
  const std::string title = fmt::format("Corvane: the plugin {} is in X-Plane", stored->version);
  const std::string body = fmt::format(
      "The plugin {} fetched from the platform was put into {}; it is the one the cockpit shows "
      "from the next start of X-Plane.",
      stored->version, fmt::join(copied->installed, ", "));
  logs::info(*state.log, fmt::format("{}: {}", title, body));
  app.notify_then(title, body, [&state](Result<void> r) {
    if (!r) {
      logs::warn(*state.log,
                 fmt::format("the notification was not shown: {}", r.error().message()));
    }
  });
  return true;
}

}  // namespace tdw::plugin_store
