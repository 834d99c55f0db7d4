/*
 * Follows another pilot's flight: start() looks up the lease, installs the version it is based on
 * and handles the livery, then run() calls round() once per tick. Each round syncs the crew and
 * asks for the live condition, going to mirror() when there is one and to idle() when there is
 * none. start() must come first, because later calls rely on the platform_id_ and holder_ it
 * fills. An empty optional from round(), idle() or mirror() means carry on; a value ends the
 * watch, through finish() or fail(), which both leave the crew and reset the plug-in.
 */
#include "tdw/flow/watch.hpp"

#include <algorithm>

#include "tdw/api/live.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/condition/levels.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/livery.hpp"
#include "tdw/flow/plugin_sync.hpp"
#include "tdw/flow/session_steps.hpp"

namespace tdw::flow {

namespace {

constexpr Clock::Duration kLongestSleep = std::chrono::seconds(946080000);
constexpr std::int64_t kVersions = 50;

// How a refused platform call ends the watch, if it does.
std::optional<WatchEnd> end_of(const api::ApiClientError& error) {
  // A 401 counts as signed out just as a missing sign-in does. Other statuses, such as 503, give
  // no end, so the caller can try again on a later tick.
  const auto status = error.status();
  if (error.get<api::ApiClientError::NotSignedIn>() != nullptr || status == 401) {
    return WatchEnd::SignedOut;
  }
  if (status == 404) return WatchEnd::NoLongerVisible;
  if (status == 403) return WatchEnd::NoLongerMember;
  return std::nullopt;
}

// Decided by the error code alone; the HTTP status plays no part.
bool outdated(const api::ApiClientError& error) {
  const auto* a = error.get<api::ApiClientError::Api>();
  return a != nullptr && a->code == "client_outdated";
}

class Watch {
 public:
  Watch(const Env& env, state::LocalState& state, const std::filesystem::path& home,
        const std::filesystem::path& airframes, const AirframeKey& key, const WatchOptions& options)
      : env_(env),
        state_(state),
        home_(home),
        airframes_(airframes),
        key_(key),
        options_(options),
        probe_(env.probes()) {}

  // A failure in start() is returned directly, without fail(), since no round has synced the crew
  // yet and there is no seat to leave.
  FlowResult<WatchOutcome> run() {
    if (auto failed = start()) return std::unexpected(std::move(*failed));
    if (auto checked = check_plugin(); !checked) return fail(std::move(checked.error()));
    // Set after the install, so that a long download does not use up the idle limit.
    last_sign_ = env_.clock.steady_now();
    for (;;) {
      if (auto end = round()) return std::move(*end);
      // The cap keeps a very large tick from being handed to the sleep as it is.
      env_.sleep(std::min(options_.tick, kLongestSleep));
    }
  }

 private:
  void report(WatchEvent::Variant event) const {
    env_.reporter.watch_event(WatchEvent{std::move(event)});
  }

  // Runs once before the first round and again from mirror() until the plug-in is linked. A
  // plug-in that is merely behind is reported and the watch goes on; an error ends it.
  FlowResult<> check_plugin() {
    return check_plugin_version(*probe_, options_.plugin_minimum, options_.plugin_latest,
                                [this](const std::string& found, const std::string& latest) {
                                  report(WatchEvent::PluginBehind{found, latest});
                                });
  }

  // Here an empty optional means success and a value is the error that stops the watch.
  std::optional<FlowError> start() {
    auto id = platform_id(env_.client, state_, key_);
    if (!id) return std::move(id.error());
    platform_id_ = *id;
    auto detail = api::get_airframe(env_.client, platform_id_);
    if (!detail) return FlowError(std::move(detail.error()));
    if (!detail->lease) return FlowError(FlowError::NobodyFlying{key_.reg});
    const auto& lease = *detail->lease;
    // This handle is what idle() and mirror() compare with later to notice that someone else
    // flies.
    holder_ = lease.holder.handle;
    report(WatchEvent::Holder{holder_, lease.holder.name.empty() ? holder_ : lease.holder.name,
                              lease.expires_at});

    auto versions = api::list_versions(env_.client, platform_id_, kVersions);
    if (!versions) return FlowError(std::move(versions.error()));
    std::optional<api::VersionSummary> picked =
        find_version(versions->items, lease.base_version_id);
    // The version the lease started from may not be among those listed; the first one listed then
    // stands in. NoVersion is left for an empty list.
    if (!picked && !versions->items.empty()) picked = versions->items.front();
    if (!picked) return FlowError(FlowError::NoVersion{key_.reg});
    if (auto it = state_.airframes.find(key_.hs_uuid); it != state_.airframes.end()) {
      it->second.flown_seq = picked->seq;
    }

    // Stays metadata only when the picked version has no sha256, as there is then no package to
    // install.
    InstallOutcome outcome{InstallOutcome::MetadataOnly{*picked}};
    if (picked->sha256) {
      InstallRequest request{key_,
                             *picked,
                             *picked->sha256,
                             false,
                             [](simwatch::SimProbe& probe) { return skip_last_used(probe); },
                             {}};
      auto installed =
          install_version(env_, state_, CheckoutPlaces{home_, airframes_, {}}, *probe_, request);
      if (!installed) return std::move(installed.error());
      outcome = std::move(*installed);
    }
    report(WatchEvent::Install{std::move(outcome)});

    // Nothing is reported when the airframe has no livery, or when liveries are wanted but no
    // aircraft folder is given. A failed download becomes part of the livery event and does not
    // stop the watch.
    if (options_.skip_liveries && detail->livery) {
      report(WatchEvent::Livery{LiveryOutcome{LiveryOutcome::LeftOut{detail->livery->name}}});
    } else if (!options_.skip_liveries && options_.aircraft_folder && detail->livery) {
      auto downloaded = download_livery(env_.client, options_.livery_progress, platform_id_, home_,
                                        *options_.aircraft_folder, *probe_, detail->livery->name);
      report(WatchEvent::Livery{livery_outcome(detail->livery->name, std::move(downloaded))});
    }
    return std::nullopt;
  }

  // The plug-in reset, the crew left, then the error.
  FlowResult<WatchOutcome> fail(FlowError error) {
    (void)reset_plugin(*probe_, key_.hs_uuid, LeaseCode::none, env_.clock);
    leave_crew();
    return std::unexpected(std::move(error));
  }
  // The results of both calls are dropped, so a platform or plug-in that does not answer cannot
  // change how the watch ended.
  FlowResult<WatchOutcome> finish(WatchEnd end) {
    leave_crew();
    (void)reset_plugin(*probe_, key_.hs_uuid, LeaseCode::none, env_.clock);
    return WatchOutcome{holder_, live_updates_, end};
  }
  void leave_crew() {
    if (crew_.seat) (void)api::leave_crew(env_.client, platform_id_);
  }

  // Reports changes only. Unknown keeps the last known link, so Linked, Unknown, Linked gives one
  // event.
  void note_link(PluginLink link) {
    if (link == PluginLink::Unknown || link == link_) return;
    link_ = link;
    report(WatchEvent::Plugin{link == PluginLink::Linked});
  }

  std::optional<FlowResult<WatchOutcome>> round() {
    if (env_.stopped()) return finish(WatchEnd::StoppedByYou);
    if (auto seat = sync_crew(env_.client, platform_id_, *probe_, crew_)) {
      report(WatchEvent::Crew{seat->guest, seat->role, seat->pilot_seat});
    }
    auto live = api::get_live(env_.client, platform_id_);
    if (!live) {
      // Tested before outdated(), so a 401 ends as signed out whatever its error code.
      if (auto end = end_of(live.error())) return finish(*end);
      if (outdated(live.error())) return fail(FlowError(std::move(live.error())));
      // Other errors are waited out. idle() is not reached on this path, so the idle limit has no
      // effect until the platform answers again.
      return std::nullopt;
    }
    if (!*live) return idle();
    return mirror(**live);
  }

  // Waiting is reported once per gap; mirror() clears the flag when a snapshot arrives.
  std::optional<FlowResult<WatchOutcome>> idle() {
    if (!waiting_reported_) {
      waiting_reported_ = true;
      report(WatchEvent::Waiting{});
    }
    const auto now = env_.clock.steady_now();
    // With a limit of 60 s and the last sign at second 100, the lease is first looked up at second
    // 160.
    if (now - last_sign_ < options_.idle_limit) return std::nullopt;
    auto detail = api::get_airframe(env_.client, platform_id_);
    if (!detail) {
      if (auto end = end_of(detail.error())) return finish(*end);
      // last_sign_ stays as it was, so the next idle tick asks again at once.
      return std::nullopt;
    }
    if (!detail->lease || detail->lease->holder.handle != holder_) {
      return finish(WatchEnd::FlightEnded);
    }
    // The same holder still has the lease, so the limit starts over and the lease is not looked up
    // on each tick.
    last_sign_ = now;
    return std::nullopt;
  }

  std::optional<FlowResult<WatchOutcome>> mirror(const api::LiveCondition& snapshot) {
    if (snapshot.holder && snapshot.holder->handle != holder_) {
      return finish(WatchEnd::FlightEnded);
    }
    // A repeated snapshot counts as a sign of life too, so this comes before the sequence check.
    last_sign_ = env_.clock.steady_now();
    waiting_reported_ = false;
    // Any different number counts, not just a higher one: 7, 7, 9 makes two updates.
    if (last_seq_ == snapshot.seq) return std::nullopt;
    last_seq_ = snapshot.seq;
    live_updates_ += 1;

    condition::PluginDirt dirt = condition::summary_levels(snapshot);
    // When a condition is stored for this airframe, its windshield levels replace those of the
    // snapshot; the other levels remain the snapshot's.
    if (auto it = state_.airframes.find(key_.hs_uuid);
        it != state_.airframes.end() && it->second.condition) {
      const auto stored = condition::live_levels(*it->second.condition);
      dirt.windshield_dust = stored.windshield_dust;
      dirt.windshield_spots = stored.windshield_spots;
      dirt.windshield_streaks = stored.windshield_streaks;
      dirt.windshield_fixed = stored.windshield_fixed;
    }
    // Read before note_link() changes link_. The label and the version check are needed only while
    // the plug-in was not linked, which includes the update that links it.
    const bool linked_before = link_ == PluginLink::Linked;
    std::optional<AirframeLabel> label;
    if (!linked_before) label = plugin_airframe_label(state_, key_.hs_uuid);
    note_link(sync_plugin_watched(*probe_, key_.hs_uuid, holder_, !linked_before, dirt, label));
    if (!linked_before) {
      if (auto checked = check_plugin(); !checked) return fail(std::move(checked.error()));
    }
    report(WatchEvent::Live{snapshot.seq, snapshot.windshield_bugs, snapshot.cabin_dirt});
    return std::nullopt;
  }

  // References to the arguments of watch(), which must outlive this object; it lives only for that
  // one call.
  const Env& env_;
  state::LocalState& state_;
  const std::filesystem::path& home_;
  const std::filesystem::path& airframes_;
  const AirframeKey& key_;
  const WatchOptions& options_;
  std::unique_ptr<simwatch::SimProbe> probe_;

  std::string platform_id_;
  std::string holder_;
  PluginLink link_ = PluginLink::Unknown;
  // Empty at first, so the first snapshot is mirrored whatever its number.
  std::optional<std::int64_t> last_seq_;
  std::uint64_t live_updates_ = 0;
  CrewMemory crew_;
  Clock::Steady last_sign_{};
  bool waiting_reported_ = false;
};

}  // namespace

std::string_view watch_end_text(WatchEnd end) noexcept {
  switch (end) {
    case WatchEnd::StoppedByYou:
      return "stopped by you";
    case WatchEnd::FlightEnded:
      return "the pilot's flight ended";
    case WatchEnd::NoLongerVisible:
      return "the airframe is no longer visible to you";
    case WatchEnd::NoLongerMember:
      return "you are no longer a member of this airframe";
    case WatchEnd::SignedOut:
      return "this machine is signed out; sign in again";
  }
  return "";
}

FlowResult<WatchOutcome> watch(const Env& env, state::LocalState& state,
                               const std::filesystem::path& home,
                               const std::filesystem::path& airframes, const AirframeKey& key,
                               const WatchOptions& options) {
  return Watch(env, state, home, airframes, key, options).run();
}

}  // namespace tdw::flow
