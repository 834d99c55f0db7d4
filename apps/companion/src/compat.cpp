/*
 * Asks the platform which companion and plugin versions it accepts and offers, and keeps the
 * comparison with the running version in the shared state. The gates and the release notice read
 * that stored result without a request of their own, so a check has to come first; until one
 * succeeds they have no companion version to object to. Being below the minimum and being behind
 * the latest are judged separately, and different callers act on each. A release whose
 * notification was shown is remembered in the settings, so that later checks do not announce it
 * again.
 */
#include "compat.hpp"

#include <fmt/format.h>

#include <future>

#include "tdw/api/health.hpp"
#include "tdw/simwatch/datarefs.hpp"
#include "tdw/util.hpp"

namespace tdw::app {
namespace {

std::string or_question(const std::optional<std::string>& v) { return v ? *v : "?"; }

}  // namespace

std::uint64_t now_secs(const Clock& clock) {
  // A clock set before 1970 gives 0; without the test, -5 would turn into a number close to the
  // top of the unsigned range.
  const std::int64_t s = clock.wall_seconds();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Stores a result when the platform answers, and also when it turns this companion away as
// outdated. Any other failure is only logged and returns early, so the last known result stays in
// force while the platform is out of reach.
void check_compat(AppState& state) {
  // Built without a credential, so the check also works before anyone has signed in.
  auto client = api::new_client(api_url(state), std::nullopt);
  if (!client) {
    logs::warn(*state.log, fmt::format("compat: {}", api::format_error(client.error())));
    return;
  }
  // Names the program and its version to the platform, for example companion/1.4.0 when the
  // running version is 1.4.0.
  client->client = fmt::format("{}/{}", "companion", state.version);
  auto health = api::get_health(*client);
  Compat result;
  if (health) {
    result.platform = health->version;
    result.checked_at = now_secs(*state.clock);
    if (health->clients) {
      const auto& c = *health->clients;
      result.companion_min = c.companion;
      result.plugin_min = c.plugin;
      result.companion_latest = c.latest_companion;
      result.plugin_latest = c.latest_plugin;
      result.companion_ok = util::version_at_least(state.version, c.companion);
      // A platform that names no latest release counts as current. With 1.4.0 running, a minimum
      // of 1.3.0 and a latest of 1.5.0, the companion is ok but not current.
      result.companion_current =
          !c.latest_companion || util::version_at_least(state.version, *c.latest_companion);
    }
  } else if (auto outdated = api::client_outdated(health.error())) {
    // The refusal carries the version numbers itself. Nothing is compared here: being turned away
    // already settles that the companion is neither ok nor current.
    result.companion_min = outdated->min;
    result.plugin_min = outdated->plugin;
    result.companion_latest = outdated->latest_companion;
    result.plugin_latest = outdated->latest_plugin;
    result.companion_ok = false;
    result.companion_current = false;
    result.checked_at = now_secs(*state.clock);
  } else {
    logs::warn(*state.log, fmt::format("compat: the platform did not answer: {}",
                                       api::format_error(health.error())));
    return;
  }
  // Read before the new result replaces it below. The comparison keeps repeated checks from
  // logging the same release each time, while the warning about the minimum is logged at every
  // check.
  const std::optional<std::string> seen_latest = state.compat.with(
      [](const std::optional<Compat>& c) { return c ? c->companion_latest : std::nullopt; });
  if (!result.companion_ok) {
    logs::warn(*state.log,
               fmt::format("this companion {} is older than the platform's minimum {}: update "
                           "required",
                           state.version, or_question(result.companion_min)));
  } else if (!result.companion_current && result.companion_latest != seen_latest) {
    logs::info(*state.log, fmt::format("the companion {} is out; this one is {}: install it from "
                                       "the Releases page, X-Plane closed",
                                       or_question(result.companion_latest), state.version));
  }
  state.compat.set(std::move(result));
}

void cached_compat(AppState& state) {
  // A failed check leaves the slot empty, so the next call asks again; once a result is stored,
  // this sends no request.
  if (!state.compat.get()) check_compat(state);
}

std::optional<std::string> compat_plugin_min(const AppState& state) {
  // Empty both when no check has succeeded and when the platform named no minimum; the caller
  // cannot tell the two apart.
  auto c = state.compat.get();
  return c ? c->plugin_min : std::nullopt;
}

std::optional<std::string> compat_plugin_latest(const AppState& state) {
  auto c = state.compat.get();
  return c ? c->plugin_latest : std::nullopt;
}

// Returns the sentence to refuse with, or nothing to let the caller go on. This gate goes by the
// latest release, not the minimum: 1.4.0 is refused once 1.5.0 is out, even if 1.3.0 would still
// be accepted.
std::optional<std::string> compat_gate(const AppState& state, bool plugin_in_place) {
  const std::optional<PluginBehind> behind = state.plugin_behind.get();
  const std::optional<Compat> compat = state.compat.get();
  if (compat && !compat->companion_current && compat->companion_latest) {
    return fmt::format(
        "the companion {} is out; this one is {}: install the update first "
        "(Settings, or the notice at the top), then book again",
        *compat->companion_latest, state.version);
  }
  // The plugin matters only after the companion has passed, and a plugin already in place
  // overrides a remembered notice that X-Plane holds an older one.
  if (plugin_in_place || !behind) return std::nullopt;
  return fmt::format(
      "the plugin {} is out; X-Plane holds {}: install it with X-Plane closed (Set "
      "up), then book again",
      behind->latest, behind->found);
}

void set_plugin_behind(AppState& state, std::optional<PluginBehind> value) {
  // An empty value clears the notice, and the plugin then no longer holds up the gate.
  state.plugin_behind.set(std::move(value));
}

// Goes by the minimum alone, so a companion that is merely behind the latest release passes here,
// unlike in compat_gate. Without a stored result nothing is refused.
std::optional<std::string> refuse_outdated(const AppState& state, const simwatch::SimProbe& probe) {
  const std::optional<Compat> compat = state.compat.get();
  if (!compat || compat->companion_ok) return std::nullopt;
  const std::string min = compat->companion_min.value_or("");
  // Showing the reason in the simulator is an extra: its result is dropped, and the refusal is
  // returned whether or not the write succeeds.
  if (const auto* api = probe.webapi()) {
    (void)simwatch::webapi::write_compat(
        *api, 3, fmt::format("companion {}, {} needed", state.version, min));
  }
  return fmt::format(
      "this companion {} is older than the {} the platform needs: install the "
      "newest release, then try again",
      state.version, min);
}

std::optional<ReleaseNotice> notify_release(const AppState& state) {
  const std::optional<Compat> compat = state.compat.get();
  if (!compat) return std::nullopt;
  // Only a companion that is still accepted but behind gets the notice; one below the minimum is
  // left to refuse_outdated.
  if (!compat->companion_ok || compat->companion_current || !compat->companion_latest) {
    return std::nullopt;
  }
  // Nothing is remembered here, so a notice held back by a running session comes up at a later
  // call.
  if (running_session(state)) return std::nullopt;
  const Settings settings = settings_snapshot(state);
  // Compares for equality: with 1.5.0 announced, another check that finds 1.5.0 stays silent,
  // while 1.6.0 is announced.
  if (settings.announced_latest == compat->companion_latest) return std::nullopt;
  const std::string& v = *compat->companion_latest;
  return ReleaseNotice{v, fmt::format("Corvane: the companion {} is out", v),
                       fmt::format("This one is {}. Download the release from the Releases page "
                                   "and install it with X-Plane closed, the plugin zip with it.",
                                   state.version)};
}

void announce_new_release(Handle& app) {
  AppState& state = app.state();
  auto notice = notify_release(state);
  if (!notice) return;
  logs::info(*state.log, notice->title);
  // Shared with the callback, so the promise lives until both sides are done with it. The callback
  // may run only once, as a promise accepts a single value.
  auto shown = std::make_shared<std::promise<Result<void>>>();
  auto answer = shown->get_future();
  app.notify_then(notice->title, notice->body,
                  [shown](Result<void> r) { shown->set_value(std::move(r)); });
  // Blocks until the callback has run, so this must not be called on a thread that the callback
  // itself needs.
  Result<void> r = answer.get();
  if (!r) {
    logs::warn(*state.log, fmt::format("the notification was not shown: {}", r.error().message()));
    return;
  }
  // Reached only when the notification was shown; a failed one is tried again at the next
  // announcement.
  remember_announced(state, notice->version);
}

void remember_announced(AppState& state, const std::string& version) {
  state.settings.with([&](Settings& s) {
    // Set in memory before the file is written, so even when saving fails the release is not
    // announced again while the program runs.
    s.announced_latest = version;
    if (auto r = save_settings(s, state.home); !r) {
      logs::warn(*state.log,
                 fmt::format("cannot remember the announced release: {}", r.error().message()));
    }
  });
}

}  // namespace tdw::app
