// The plug-in by hand: fetch the newest release into the store and tell whether it is in place in
// X-Plane, or fetch and copy it into every X-Plane 12 installation while X-Plane is closed. Both
// hold the store's lock while they read or copy the stored tree, so the plug-in task never
// replaces it underneath them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/bodies.hpp"
#include "compat.hpp"
#include "logs.hpp"
#include "plugin_copy.hpp"
#include "plugin_store.hpp"
#include "tdw/json.hpp"

namespace tdw::commands {

// Both commands first try to fetch the newest release and then work from whatever the store holds,
// so a failed fetch alone does not stop them. plugin_check reports the fetch and the stored
// version side by side. install_plugin demands a closed X-Plane before it fetches, copies the
// stored tree and clears the mark that the plug-in is behind once the copy has succeeded.
struct PluginCheck {
  std::optional<std::string> ready;
  // Empty when the store holds no plug-in; false means there is one but it is not in place.
  std::optional<bool> current;
  std::optional<std::string> fetched;
  std::optional<std::string> error;
};

constexpr auto json_record(json::tag_t<PluginCheck>) {
  using json::field;
  using P = PluginCheck;
  return json::record<P>("PluginCheck", field("ready", &P::ready), field("current", &P::current),
                         field("fetched", &P::fetched), field("error", &P::error));
}
constexpr auto json_record(json::tag_t<InstallPluginOutcome>) {
  using json::field;
  using O = InstallPluginOutcome;
  return json::record<O>("InstallPluginOutcome", field("installed", &O::installed),
                         field("files", &O::files));
}

namespace {

// An airframes folder that does not resolve becomes an empty value, so neither command fails on
// it.
std::optional<std::filesystem::path> resolved_airframes(const app::AppState& state) {
  auto dir = app::resolve_airframes_dir(app::settings_snapshot(state));
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

Answer plugin_check(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  const plugin_store::FetchOutcome fetch = plugin_store::fetch_latest(state);
  PluginCheck check;
  // At most one of the two is set. A fetch of some other kind leaves both empty.
  if (fetch.kind == plugin_store::FetchOutcome::Kind::Fetched) check.fetched = fetch.text;
  if (fetch.kind == plugin_store::FetchOutcome::Kind::Failed) check.error = fetch.text;
  const auto airframes = resolved_airframes(state);
  const auto list = plugin_store::installations();
  {
    // The lock is taken after the fetch and the search for installations, and the closing brace
    // frees it before the answer is written.
    auto lock = plugin_store::lock_store(state);
    if (auto stored = plugin_store::newest_stored(state.home)) {
      check.ready = stored->version;
      check.current = plugin_store::is_in_place(stored->tree, airframes, list);
    }
  }
  return ok_json(json::write_compact(check));
}

Answer install_plugin(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  auto probe = simwatch::webapi::probe_from_env(*state.clock);
  if (!probe) return failed(probe.error().message());
  // Every state but Closed is refused, including one where X-Plane runs without its aircraft being
  // known.
  if ((*probe)->poll().kind() != simwatch::SimState::Kind::Closed) {
    return failed("X-Plane is running: close it, then install the plugin");
  }
  const plugin_store::FetchOutcome fetch = plugin_store::fetch_latest(state);
  const auto airframes = resolved_airframes(state);
  const auto list = plugin_store::installations();

  auto lock = plugin_store::lock_store(state);
  const auto stored = plugin_store::newest_stored(state.home);
  // The fetch result matters only here, to explain an empty store. When the fetch failed but an
  // earlier release is stored, that one is installed.
  if (!stored) {
    const std::string why = fetch.kind == plugin_store::FetchOutcome::Kind::Failed
                                ? fetch.text
                                : "the platform names no plugin for this PC";
    return failed(fmt::format(
        "the newest plugin could not be fetched from the platform ({}): once the platform answers "
        "press the button again, or install the plugin zip by hand",
        why));
  }
  auto copied =
      copy_plugin_into_xplane(stored->tree, airframes, list, plugin_store::kPlatformFolder);
  // Held from the lookup through the copy, so the tree stays the same in between, and released by
  // hand because the rest does not touch the store.
  lock.unlock();
  if (!copied) return failed(copied.error().message());
  // Not reached after a failed copy, so the mark stays as it was then.
  app::set_plugin_behind(state, std::nullopt);
  logs::info(*state.log, fmt::format("plugin {} installed into {} ({} files)", stored->version,
                                     fmt::join(copied->installed, ", "), copied->files));
  return ok_json(json::write_compact(*copied));
}

}  // namespace tdw::commands
