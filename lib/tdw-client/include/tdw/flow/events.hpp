// The progress events of the long-running flows: the fly session's SessionEvent, the return's
// CheckinEvent (reported inside SessionEvent::Checkin) and the watch's WatchEvent. Plain tagged
// unions of small records. Each has a text form for the log, in which the lease token never
// appears, and a JSON form for the pages ({"type": record name, "data": fields}, `data` left out
// for a variant without fields).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tdw/flow/outcomes.hpp"
#include "tdw/json.hpp"

namespace tdw::flow {

struct CheckinEvent {
  // An unfinished pending return of the same lease is resumed from its folder.
  struct Resuming {
    std::filesystem::path path;
    bool uploaded = false;
  };
  // A pending return of an older lease was set aside as a conflict in that folder.
  struct StaleEntryKept {
    std::filesystem::path path;
  };
  // A pending return of the same lease whose airframe changed since was set aside there.
  struct EntryReplaced {
    std::filesystem::path path;
  };
  // A problem that does not stop the return; the text itself is the content.
  struct Warning {
    std::string text;
  };
  struct Packed {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };
  struct Uploading {
    std::uint64_t bytes = 0;
    std::uint32_t attempt = 0;
  };
  struct Uploaded {};
  struct Retrying {
    std::string error;
    std::chrono::nanoseconds wait{0};
  };
  struct Committing {};

  using Variant = std::variant<Resuming, StaleEntryKept, EntryReplaced, Warning, Packed, Uploading,
                               Uploaded, Retrying, Committing>;
  Variant v;

  [[nodiscard]] std::string_view type_name() const noexcept;    // "StaleEntryKept"
  [[nodiscard]] std::string_view record_name() const noexcept;  // "stale_entry_kept"
  [[nodiscard]] std::string text() const;
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v);
  }
};

struct SessionEvent {
  struct LeaseAcquired {
    std::int64_t token = 0;  // never in the text form
    std::string expires_at;
  };
  struct LeaseReused {
    std::int64_t token = 0;  // never in the text form
  };
  struct Heartbeat {
    std::string expires_at;
  };
  struct Offline {
    std::string expires_at;  // as recorded on this PC, empty when none
    std::string error;
  };
  struct WaitingForSim {};
  struct SimRunning {};
  struct SimClosed {};
  struct SimLostInFlight {
    std::uint64_t minutes_left = 0;
  };
  struct SimBack {};
  struct WaitingQuiet {
    std::uint64_t seconds_left = 0;
  };
  struct SpoolAttached {
    std::uint64_t events = 0;
  };
  struct TrackAttached {
    std::uint64_t samples = 0;
  };
  struct CheckingIn {};
  struct Checkin {
    CheckinEvent event;
  };
  struct Plugin {
    bool linked = false;
  };
  struct PluginBehind {
    std::string found;
    std::string latest;
  };
  struct MaintenanceStarted {
    std::string action;
    std::string completes_at;  // empty when the answer shows no job in progress
  };
  struct MaintenanceDone {
    std::string action;
  };
  struct FaultsApplied {
    std::uint64_t set = 0;
    std::uint64_t clear = 0;
    std::uint64_t services = 0;
  };
  struct LivePublished {
    std::int64_t seq = 0;
  };
  struct LiveRefused {
    std::string error;
  };
  struct CockpitShared {
    std::optional<std::string> name;
  };
  struct Crew {
    bool guest = false;
    std::int32_t role = 0;
    std::int32_t pilot_seat = 0;
  };
  struct MaintenanceRefused {
    std::string action;
    std::string error;
  };

  using Variant = std::variant<LeaseAcquired, LeaseReused, Heartbeat, Offline, WaitingForSim,
                               SimRunning, SimClosed, SimLostInFlight, SimBack, WaitingQuiet,
                               SpoolAttached, TrackAttached, CheckingIn, Checkin, Plugin,
                               PluginBehind, MaintenanceStarted, MaintenanceDone, FaultsApplied,
                               LivePublished, LiveRefused, CockpitShared, Crew, MaintenanceRefused>;
  Variant v;

  [[nodiscard]] std::string_view type_name() const noexcept;
  [[nodiscard]] std::string_view record_name() const noexcept;
  // "LeaseAcquired { expires_at: \"2026-12-15T08:00:00Z\" }", "WaitingForSim",
  // "Checkin(Packed { files: 3, bytes: 1024 })".
  [[nodiscard]] std::string text() const;
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v);
  }
};

struct WatchEvent {
  struct Holder {
    std::string handle;
    std::string name;
    std::string expires_at;
  };
  struct Install {
    InstallOutcome outcome;
  };
  struct Livery {
    LiveryOutcome outcome;
  };
  struct Live {
    std::int64_t seq = 0;
    double windshield_bugs = 0;
    double cabin_dirt = 0;
  };
  struct Waiting {};
  struct Plugin {
    bool linked = false;
  };
  struct PluginBehind {
    std::string found;
    std::string latest;
  };
  struct Crew {
    bool guest = false;
    std::int32_t role = 0;
    std::int32_t pilot_seat = 0;
  };

  using Variant = std::variant<Holder, Install, Livery, Live, Waiting, Plugin, PluginBehind, Crew>;
  Variant v;

  [[nodiscard]] std::string_view type_name() const noexcept;
  [[nodiscard]] std::string_view record_name() const noexcept;
  [[nodiscard]] std::string text() const;
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&v);
  }
};

void json_write(json::Writer& writer, const CheckinEvent& event);
void json_write(json::Writer& writer, const SessionEvent& event);
void json_write(json::Writer& writer, const WatchEvent& event);

}  // namespace tdw::flow
