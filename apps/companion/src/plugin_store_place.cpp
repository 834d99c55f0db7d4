// Placement of the stored plug-in into X-Plane.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "compat.hpp"
#include "plugin_copy.hpp"
#include "plugin_store.hpp"
#include "tdw/conf/install.hpp"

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

// The binaries compared are a few megabytes; a file past this is no plug-in of ours.
constexpr std::uint64_t kMaxBinaryBytes = 256ull * 1024 * 1024;

// Reads up to `size` bytes; fewer only at the end of the file or on an error.
std::size_t read_up_to(int fd, char* buf, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Whether two open files hold the same bytes, compared piece by piece from their start; both
// must end at the size they had when they were opened.
bool same_bytes(const ReadFile& a, const ReadFile& b) {
  if (a.size() != b.size()) return false;
  std::vector<char> left(65536), right(65536);
  for (std::uint64_t rest = a.size(); rest > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(rest, left.size()));
    if (read_up_to(a.fd(), left.data(), want) != want ||
        read_up_to(b.fd(), right.data(), want) != want ||
        std::memcmp(left.data(), right.data(), want) != 0) {
      return false;
    }
    rest -= want;
  }
  return read_up_to(a.fd(), left.data(), 1) == 0 && read_up_to(b.fd(), right.data(), 1) == 0;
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

fsys::path plugin_folder(const fsys::path& root) {
  return root / "Resources" / "plugins" / kTreeName;
}

fsys::path plugin_binary_path(const fsys::path& root) {
  return plugin_folder(root) / kPlatformFolder / kBinaryName;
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
  const fsys::path stored_path = tree / kPlatformFolder / kBinaryName;
  if (!open_regular(stored_path, kMaxBinaryBytes, false)) return std::nullopt;
  bool any = false;
  for (const auto& root : xplane_roots(airframes, list)) {
    if (!followed_dir(root / "Resources" / "plugins")) continue;
    any = true;
    // X-Plane's copy may be a link (followed, as X-Plane does) but only to a regular file: a FIFO
    // or a device there counts as another binary, never as something to wait on or read through.
    auto stored = open_regular(stored_path, kMaxBinaryBytes, false);
    if (!stored) return std::nullopt;
    auto held = open_regular(plugin_binary_path(root), kMaxBinaryBytes, true);
    if (!held || !same_bytes(*stored, *held)) return false;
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
  auto probe = probe_factory ? probe_factory() : simwatch::webapi::probe_from_env(*state.clock);
  if (!probe) return false;
  if ((*probe)->poll().kind() != simwatch::SimState::Kind::Closed) return false;
  auto copied = commands::copy_plugin_into_xplane(stored->tree, airframes, list, kPlatformFolder);
  if (!copied) {
    logs::warn(*state.log,
               fmt::format("the plugin was not put into X-Plane: {}", copied.error().message()));
    return true;
  }
  app::set_plugin_behind(state, std::nullopt);
  // The copy answers the X-Plane folders; the notice names the plug-in folder in each.
  std::vector<std::string> written;
  for (const auto& root : copied->installed) written.push_back(plugin_folder(root).string());
  const std::string title = fmt::format("Corvane: the plugin {} is in X-Plane", stored->version);
  const std::string body = fmt::format(
      "The plugin {} fetched from the platform was put into {}; it is the one the cockpit shows "
      "from the next start of X-Plane.",
      stored->version, fmt::join(written, ", "));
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
