/*
 * Pushes the state of the lease, the airframe and its condition to the plugin inside X-Plane, over
 * the probe's web API, and checks the plugin's version. sync_plugin and sync_plugin_watched both
 * start with push_lease, which writes the lease and then the airframe's uuid and stops at the
 * first write that does not succeed. Their answer is Unknown when there is no API or X-Plane did
 * not answer, NotLinked when it answered but a deciding write was not taken, and Linked otherwise.
 * Without an API each function that takes the probe returns early and writes nothing.
 */
#include "tdw/flow/plugin_sync.hpp"

#include <fmt/format.h>

#include "tdw/flow/maintenance.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/simwatch/datarefs.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {

namespace webapi = simwatch::webapi;
using simwatch::XPlaneWebApi;

namespace {

// Silence from X-Plane says nothing about the plugin, hence Unknown. Any other error is an answer,
// and counts as a plugin that is not linked.
PluginLink link_of(const webapi::WebApiError& error) {
  return error.no_answer() != nullptr ? PluginLink::Unknown : PluginLink::NotLinked;
}

// A missing end time and one that seconds_until cannot work out both give 0.
std::int64_t seconds_left(const std::optional<std::string>& expires_at, const Clock& clock) {
  if (!expires_at) return 0;
  return seconds_until(*expires_at, clock).value_or(0);
}

void write_compat(const XPlaneWebApi& api, std::uint8_t state, std::string_view note) {
  (void)webapi::write_compat(api, state, note);
}

// The found version against the minimum: a release is newer than its own builds, and among
// builds of one release the higher number is newer.
bool recent_enough(std::string_view found, std::string_view minimum) {
  auto want = util::parse_version(minimum);
  // A minimum that cannot be parsed holds nobody up, while a found version that cannot be parsed
  // does not pass.
  if (!want) return true;
  auto have = util::parse_version(found);
  if (!have) return false;
  // The first part that differs decides, as numbers: 1.10.0 passes a minimum of 1.9.5 because 10
  // is greater than 9.
  if (have->major != want->major) return have->major > want->major;
  if (have->minor != want->minor) return have->minor > want->minor;
  if (have->patch != want->patch) return have->patch > want->patch;
  // With the three parts equal, a release passes whatever build the minimum names. A build passes
  // only against a minimum that is a build too and not higher: build 7 passes build 5, but no
  // build passes the release itself.
  if (!have->build) return true;
  return want->build && *have->build >= *want->build;
}

// The lease, then with `airframe` the uuid: the link when the push ends there, none to go on.
std::optional<PluginLink> push_lease(const XPlaneWebApi& api, LeaseCode state,
                                     std::string_view holder, std::int64_t seconds, bool airframe,
                                     std::string_view uuid) {
  auto lease = webapi::write_lease(api, static_cast<std::uint8_t>(state), holder, seconds);
  if (!lease) return link_of(lease.error());
  // A write can come back without an error and still answer false, which ends the push as well.
  if (!*lease) return PluginLink::NotLinked;
  if (!airframe) return std::nullopt;
  auto written = webapi::write_airframe_uuid(api, uuid);
  if (!written) return link_of(written.error());
  if (!*written) return PluginLink::NotLinked;
  return std::nullopt;
}

}  // namespace

// The link is settled once the lease, and with `airframe` the uuid, is written; what happens to
// the dirt and the name afterwards does not change it. The holder is "you" for a lease of one's
// own and empty for any other state.
PluginLink sync_plugin(const simwatch::SimProbe& probe, std::string_view uuid, LeaseCode state,
                       const std::optional<std::string>& expires_at, bool airframe,
                       const std::optional<condition::PluginDirt>& dirt,
                       const std::optional<AirframeLabel>& label, const Clock& clock) {
  const XPlaneWebApi* api = probe.webapi();
  if (api == nullptr) return PluginLink::Unknown;
  if (auto ended = push_lease(*api, state, state == LeaseCode::mine ? "you" : "",
                              seconds_left(expires_at, clock), airframe, uuid)) {
    return *ended;
  }
  if (airframe) {
    // Dropped failures, except that an X-Plane that stopped answering is not asked again.
    if (dirt) {
      auto wrote = webapi::write_dirt(*api, *dirt);
      if (!wrote && wrote.error().no_answer() != nullptr) return PluginLink::Linked;
    }
    if (label) (void)webapi::write_airframe_name(*api, label->name, label->version);
    return PluginLink::Linked;
  }
  // Only the state without a lease clears the airframe's name. Other states pushed without an
  // airframe leave the name as it is.
  if (state == LeaseCode::none) (void)webapi::write_airframe_name(*api, "", 0);
  return PluginLink::Linked;
}

// With no end time the seconds go out as 0, and with `airframe` false the uuid is passed along but
// not written.
PluginLink reset_plugin(const simwatch::SimProbe& probe, std::string_view uuid, LeaseCode state,
                        const Clock& clock) {
  return sync_plugin(probe, uuid, state, std::nullopt, false, std::nullopt, std::nullopt, clock);
}

// Differs from sync_plugin in that the dirt is written with or without `airframe`, and that this
// last write decides the link. The seconds are sent as 0.
PluginLink sync_plugin_watched(const simwatch::SimProbe& probe, std::string_view uuid,
                               std::string_view holder, bool airframe,
                               const condition::PluginDirt& dirt,
                               const std::optional<AirframeLabel>& label) {
  const XPlaneWebApi* api = probe.webapi();
  if (api == nullptr) return PluginLink::Unknown;
  if (auto ended = push_lease(*api, LeaseCode::watched, holder, 0, airframe, uuid)) return *ended;
  if (airframe) {
    if (label) (void)webapi::write_airframe_name(*api, label->name, label->version);
  }
  auto wrote = webapi::write_dirt(*api, dirt);
  if (!wrote) return link_of(wrote.error());
  return *wrote ? PluginLink::Linked : PluginLink::NotLinked;
}

std::optional<AirframeLabel> plugin_airframe_label(const state::LocalState& state,
                                                   std::string_view hs_uuid) {
  auto it = state.airframes.find(std::string(hs_uuid));
  if (it == state.airframes.end()) return std::nullopt;
  const auto& record = it->second;
  AirframeLabel label;
  // A platform name made of white space only counts as missing, and the registration takes its
  // place.
  label.name = record.platform_name && !util::trim_unicode(*record.platform_name).empty()
                   ? *record.platform_name
                   : record.reg;
  // The first number present wins, in the order flown, installed, last checked in: flown 7 with 5
  // installed gives 7. With none of them the label keeps its default version.
  if (record.flown_seq) {
    label.version = *record.flown_seq;
  } else if (record.installed) {
    label.version = record.installed->seq;
  } else if (record.last_checkin_seq) {
    label.version = *record.last_checkin_seq;
  }
  return label;
}

// Succeeds when there is nothing to compare: no minimum, no API, no answer from X-Plane or no
// plugin loaded. An error is returned only for a version that could not be read although X-Plane
// answered, or for one that is too old.
FlowResult<> check_plugin_version(const simwatch::SimProbe& probe,
                                  const std::optional<std::string>& minimum,
                                  const std::optional<std::string>& newest,
                                  const PluginBehindCallback& behind) {
  const XPlaneWebApi* api = probe.webapi();
  if (!minimum || api == nullptr) return {};
  auto version = webapi::read_plugin_version(*api);
  if (!version) {
    if (version.error().no_answer() != nullptr) return {};
    return std::unexpected(FlowError(FlowError::PluginVersionUnknown{version.error().message()}));
  }
  if (!*version || (*version)->empty()) {
    // No version can mean an old plugin or none at all. The lease dataref tells them apart: when
    // it is missing too there is no plugin and the check passes, and when it exists the plugin is
    // refused as too old.
    auto found = webapi::lookup_dataref(*api, "tandemwing/lease/state", api->deadline());
    if (!found) {
      if (found.error().no_answer() != nullptr) return {};
      return std::unexpected(FlowError(FlowError::PluginVersionUnknown{found.error().message()}));
    }
    if (!*found) return {};
    write_compat(*api, 2, fmt::format("plugin without a version, {} needed", *minimum));
    return std::unexpected(FlowError(FlowError::PluginTooOld{*minimum, std::nullopt}));
  }
  const std::string& have = **version;
  if (!recent_enough(have, *minimum)) {
    // State 2 goes with each refusal for age, and state 1 with a version that is accepted.
    write_compat(*api, 2, fmt::format("plugin {}, {} needed", have, *minimum));
    return std::unexpected(FlowError(FlowError::PluginTooOld{*minimum, have}));
  }
  // Being behind the newest version is no error: the plugin gets a note, the callback is told if
  // one is set, and the check still succeeds.
  if (newest && !util::version_at_least(have, *newest)) {
    write_compat(*api, 1, fmt::format("plugin {} installed, {} out", have, *newest));
    if (behind) behind(have, *newest);
  } else {
    // The empty note replaces one that an earlier check may have left.
    write_compat(*api, 1, "");
  }
  return {};
}

void push_condition(const simwatch::SimProbe& probe, const condition::ConditionSummary& condition,
                    const Clock& clock) {
  const XPlaneWebApi* api = probe.webapi();
  if (api == nullptr) return;
  // The writes' failures are dropped; an X-Plane that left one unanswered is not asked again.
  auto silent = [](const auto& result) { return !result && result.error().no_answer() != nullptr; };
  // With no job running the note is emptied and the seconds are set to 0 before the dirt levels
  // are written. With a job running the levels are not sent.
  if (!condition.in_progress) {
    if (silent(webapi::write_maintenance_note(*api, ""))) return;
    if (silent(
            webapi::write_dataref(*api, "tandemwing/maintenance/seconds_left", json::Value(0)))) {
      return;
    }
    (void)webapi::write_dirt(*api, condition::live_levels(condition));
    return;
  }
  const auto& job = *condition.in_progress;
  if (silent(webapi::write_maintenance_note(*api, status_line(label_of_key(job.action), false)))) {
    return;
  }
  // An end time that gives no seconds is shown as 0.
  const auto left = webapi::clamp_i32(seconds_until(job.completes_at, clock).value_or(0));
  (void)webapi::write_dataref(*api, "tandemwing/maintenance/seconds_left", json::Value(left));
}

// Compares the platform's levels with the current ones and writes only when at least one of the
// three is higher; the platform's whole set is then passed on. False means that nothing was higher
// or that the write was not taken.
bool raise_plugin_dirt(const XPlaneWebApi& api, const condition::PluginDirt& current,
                       const api::LiveCondition& answer) {
  const condition::PluginDirt platform = condition::summary_levels(answer);
  // Keeps rounding differences between floats from causing a write: 0.5000005 against 0.5 is not
  // counted as higher.
  constexpr float kMargin = 0.000001f;
  if (platform.exterior > current.exterior + kMargin || platform.cabin > current.cabin + kMargin ||
      platform.cockpit > current.cockpit + kMargin) {
    auto wrote = webapi::write_condition(api, platform);
    return wrote && *wrote;
  }
  return false;
}

// True only when the write was answered and taken; no API, an error and a refused write all give
// false.
bool set_slot_seconds(const simwatch::SimProbe& probe, std::int64_t seconds) {
  const XPlaneWebApi* api = probe.webapi();
  if (api == nullptr) return false;
  auto wrote = webapi::write_dataref(*api, "tandemwing/slot/seconds_left",
                                     json::Value(webapi::clamp_i32(seconds)));
  return wrote && *wrote;
}

}  // namespace tdw::flow
