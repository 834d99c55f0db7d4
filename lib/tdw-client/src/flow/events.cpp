#include "tdw/flow/events.hpp"

#include <array>

#include "flow/describe.hpp"

namespace tdw::flow {
namespace {

using describe::JsonSink;
using describe::TextSink;

constexpr std::array<std::string_view, 9> checkin_types = {
    "Resuming",  "StaleEntryKept", "EntryReplaced", "Warning",   "Packed",
    "Uploading", "Uploaded",       "Retrying",      "Committing"};
constexpr std::array<std::string_view, 9> checkin_records = {
    "resuming",  "stale_entry_kept", "entry_replaced", "warning",   "packed",
    "uploading", "uploaded",         "retrying",       "committing"};
static_assert(checkin_types.size() == std::variant_size_v<CheckinEvent::Variant>);

constexpr std::array<std::string_view, 24> session_types = {"LeaseAcquired",
                                                            "LeaseReused",
                                                            "Heartbeat",
                                                            "Offline",
                                                            "WaitingForSim",
                                                            "SimRunning",
                                                            "SimClosed",
                                                            "SimLostInFlight",
                                                            "SimBack",
                                                            "WaitingQuiet",
                                                            "SpoolAttached",
                                                            "TrackAttached",
                                                            "CheckingIn",
                                                            "Checkin",
                                                            "Plugin",
                                                            "PluginBehind",
                                                            "MaintenanceStarted",
                                                            "MaintenanceDone",
                                                            "FaultsApplied",
                                                            "LivePublished",
                                                            "LiveRefused",
                                                            "CockpitShared",
                                                            "Crew",
                                                            "MaintenanceRefused"};
constexpr std::array<std::string_view, 24> session_records = {"lease_acquired",
                                                              "lease_reused",
                                                              "heartbeat",
                                                              "offline",
                                                              "waiting_for_sim",
                                                              "sim_running",
                                                              "sim_closed",
                                                              "sim_lost_in_flight",
                                                              "sim_back",
                                                              "waiting_quiet",
                                                              "spool_attached",
                                                              "track_attached",
                                                              "checking_in",
                                                              "checkin",
                                                              "plugin",
                                                              "plugin_behind",
                                                              "maintenance_started",
                                                              "maintenance_done",
                                                              "faults_applied",
                                                              "live_published",
                                                              "live_refused",
                                                              "cockpit_shared",
                                                              "crew",
                                                              "maintenance_refused"};
static_assert(session_types.size() == std::variant_size_v<SessionEvent::Variant>);

constexpr std::array<std::string_view, 8> watch_types = {
    "Holder", "Install", "Livery", "Live", "Waiting", "Plugin", "PluginBehind", "Crew"};
constexpr std::array<std::string_view, 8> watch_records = {
    "holder", "install", "livery", "live", "waiting", "plugin", "plugin_behind", "crew"};
static_assert(watch_types.size() == std::variant_size_v<WatchEvent::Variant>);

// The named fields of each record, in order, handed to a sink: `s(name, value)`; `s.secret`
// for a value that the log never shows.
template <class S>
void fields(S& s, const CheckinEvent::Resuming& e) {
  s("path", e.path);
  s("uploaded", e.uploaded);
}
template <class S>
void fields(S& s, const CheckinEvent::StaleEntryKept& e) {
  s("path", e.path);
}
template <class S>
void fields(S& s, const CheckinEvent::EntryReplaced& e) {
  s("path", e.path);
}
template <class S>
void fields(S& s, const CheckinEvent::Packed& e) {
  s("files", e.files);
  s("bytes", e.bytes);
}
template <class S>
void fields(S& s, const CheckinEvent::Uploading& e) {
  s("bytes", e.bytes);
  s("attempt", e.attempt);
}
template <class S>
void fields(S& s, const CheckinEvent::Retrying& e) {
  s("error", e.error);
  s("wait", e.wait);
}
template <class S>
void fields(S&, const CheckinEvent::Uploaded&) {}
template <class S>
void fields(S&, const CheckinEvent::Committing&) {}

template <class S>
void fields(S& s, const SessionEvent::LeaseAcquired& e) {
  s.secret("token", e.token);
  s("expires_at", e.expires_at);
}
template <class S>
void fields(S& s, const SessionEvent::LeaseReused& e) {
  s.secret("token", e.token);
}
template <class S>
void fields(S& s, const SessionEvent::Heartbeat& e) {
  s("expires_at", e.expires_at);
}
template <class S>
void fields(S& s, const SessionEvent::Offline& e) {
  s("expires_at", e.expires_at);
  s("error", e.error);
}
template <class S>
void fields(S&, const SessionEvent::WaitingForSim&) {}
template <class S>
void fields(S&, const SessionEvent::SimRunning&) {}
template <class S>
void fields(S&, const SessionEvent::SimClosed&) {}
template <class S>
void fields(S& s, const SessionEvent::SimLostInFlight& e) {
  s("minutes_left", e.minutes_left);
}
template <class S>
void fields(S&, const SessionEvent::SimBack&) {}
template <class S>
void fields(S& s, const SessionEvent::WaitingQuiet& e) {
  s("seconds_left", e.seconds_left);
}
template <class S>
void fields(S& s, const SessionEvent::SpoolAttached& e) {
  s("events", e.events);
}
template <class S>
void fields(S& s, const SessionEvent::TrackAttached& e) {
  s("samples", e.samples);
}
template <class S>
void fields(S&, const SessionEvent::CheckingIn&) {}
template <class S>
void fields(S& s, const SessionEvent::Plugin& e) {
  s("linked", e.linked);
}
template <class S>
void fields(S& s, const SessionEvent::PluginBehind& e) {
  s("found", e.found);
  s("latest", e.latest);
}
template <class S>
void fields(S& s, const SessionEvent::MaintenanceStarted& e) {
  s("action", e.action);
  s("completes_at", e.completes_at);
}
template <class S>
void fields(S& s, const SessionEvent::MaintenanceDone& e) {
  s("action", e.action);
}
template <class S>
void fields(S& s, const SessionEvent::FaultsApplied& e) {
  s("set", e.set);
  s("clear", e.clear);
  s("services", e.services);
}
template <class S>
void fields(S& s, const SessionEvent::LivePublished& e) {
  s("seq", e.seq);
}
template <class S>
void fields(S& s, const SessionEvent::LiveRefused& e) {
  s("error", e.error);
}
template <class S>
void fields(S& s, const SessionEvent::CockpitShared& e) {
  s("name", e.name);
}
template <class S, class C>
void crew_fields(S& s, const C& e) {
  s("guest", e.guest);
  s("role", e.role);
  s("pilot_seat", e.pilot_seat);
}
template <class S>
void fields(S& s, const SessionEvent::Crew& e) {
  crew_fields(s, e);
}
template <class S>
void fields(S& s, const SessionEvent::MaintenanceRefused& e) {
  s("action", e.action);
  s("error", e.error);
}

template <class S>
void fields(S& s, const WatchEvent::Holder& e) {
  s("handle", e.handle);
  s("name", e.name);
  s("expires_at", e.expires_at);
}
template <class S>
void fields(S& s, const WatchEvent::Live& e) {
  s("seq", e.seq);
  s("windshield_bugs", e.windshield_bugs);
  s("cabin_dirt", e.cabin_dirt);
}
template <class S>
void fields(S&, const WatchEvent::Waiting&) {}
template <class S>
void fields(S& s, const WatchEvent::Plugin& e) {
  s("linked", e.linked);
}
template <class S>
void fields(S& s, const WatchEvent::PluginBehind& e) {
  s("found", e.found);
  s("latest", e.latest);
}
template <class S>
void fields(S& s, const WatchEvent::Crew& e) {
  crew_fields(s, e);
}

// ---- text forms ----

template <class E>
std::string record_text(std::string_view type, const E& e) {
  TextSink sink(type);
  fields(sink, e);
  return sink.finish();
}

std::string wrapped(std::string_view type, std::string inner) {
  std::string out(type);
  out += '(';
  out += inner;
  out += ')';
  return out;
}

// ---- JSON forms ----

template <class E>
void record_json(json::Writer& w, std::string_view record, const E& e) {
  w.begin_object();
  w.key("type");
  w.write_string(record);
  JsonSink probe(nullptr);
  fields(probe, e);
  if (probe.count() > 0) {
    w.key("data");
    w.begin_object();
    JsonSink sink(&w);
    fields(sink, e);
    w.end_object();
  }
  w.end_object();
}

template <class Inner>
void wrapped_json(json::Writer& w, std::string_view record, const Inner& inner) {
  w.begin_object();
  w.key("type");
  w.write_string(record);
  w.key("data");
  json_write(w, inner);
  w.end_object();
}

}  // namespace

std::string_view CheckinEvent::type_name() const noexcept { return checkin_types[v.index()]; }
std::string_view CheckinEvent::record_name() const noexcept { return checkin_records[v.index()]; }

std::string CheckinEvent::text() const {
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Warning>) {
          return wrapped(type_name(), describe::quoted_text(e.text));
        } else {
          return record_text(type_name(), e);
        }
      },
      v);
}

std::string_view SessionEvent::type_name() const noexcept { return session_types[v.index()]; }
std::string_view SessionEvent::record_name() const noexcept { return session_records[v.index()]; }

std::string SessionEvent::text() const {
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Checkin>) {
          return wrapped(type_name(), e.event.text());
        } else {
          return record_text(type_name(), e);
        }
      },
      v);
}

std::string_view WatchEvent::type_name() const noexcept { return watch_types[v.index()]; }
std::string_view WatchEvent::record_name() const noexcept { return watch_records[v.index()]; }

std::string WatchEvent::text() const {
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Install> || std::is_same_v<T, Livery>) {
          return wrapped(type_name(), e.outcome.text());
        } else {
          return record_text(type_name(), e);
        }
      },
      v);
}

void json_write(json::Writer& w, const CheckinEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CheckinEvent::Warning>) {
          w.begin_object();
          w.key("type");
          w.write_string(event.record_name());
          w.key("data");
          w.write_string(e.text);
          w.end_object();
        } else {
          record_json(w, event.record_name(), e);
        }
      },
      event.v);
}

void json_write(json::Writer& w, const SessionEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SessionEvent::Checkin>) {
          wrapped_json(w, event.record_name(), e.event);
        } else {
          record_json(w, event.record_name(), e);
        }
      },
      event.v);
}

void json_write(json::Writer& w, const WatchEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, WatchEvent::Install> ||
                      std::is_same_v<T, WatchEvent::Livery>) {
          wrapped_json(w, event.record_name(), e.outcome);
        } else {
          record_json(w, event.record_name(), e);
        }
      },
      event.v);
}

}  // namespace tdw::flow
