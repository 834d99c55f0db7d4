#include "tdw/flow/fly_session.hpp"

#include <algorithm>

#include "tdw/api/faults.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/condition/levels.hpp"
#include "tdw/flow/events.hpp"
#include "tdw/flow/faults.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/plugin_sync.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/flow/session_steps.hpp"
#include "tdw/install/install.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/simwatch/tracks.hpp"
#include "tdw/simwatch/watcher.hpp"
#include "tdw/state/store.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {

using namespace std::chrono_literals;
using simwatch::SimChange;
using simwatch::SimState;

namespace {

constexpr Clock::Duration kLongestSleep = std::chrono::seconds(946080000);
constexpr Clock::Duration kRefreshEvery = 10s;
constexpr Clock::Duration kFaultDelay = 20s;
constexpr double kRollingKnots = 5;

std::uint64_t whole_minutes_up(Clock::Duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const auto ns_rest = d - std::chrono::seconds(s);
  const std::int64_t seconds = s + (ns_rest > 0ns ? 1 : 0);
  return static_cast<std::uint64_t>(std::max<std::int64_t>((seconds + 59) / 60, 0));
}

std::optional<std::string> open_slot_end(const api::LeaseSummary& lease) {
  if (lease.slot && lease.slot->state == "open") return lease.slot->ends_at;
  return std::nullopt;
}

// When this PC last packed a flight of the airframe (a return in the outbox, committed or not, or
// one held under conflicts/) and when the last one the platform holds was packed (an upload
// record: the packing it records, or its writing in a record that does not say), in epoch
// seconds of this PC's clock; none when it has none. What was flown after that packing is in no
// version yet, even when the record was written later (a resumed return's commit, the program
// ended before the flight flown since was packed). A listing that fails counts for nothing.
struct KeptFlights {
  std::optional<std::int64_t> packed;
  std::string packed_lease;  // the booking of that packing
  std::optional<std::int64_t> returned;
  [[nodiscard]] std::optional<std::int64_t> last() const {
    if (!packed || !returned) return packed ? packed : returned;
    return std::max(*packed, *returned);
  }
};

KeptFlights kept_flights(const std::filesystem::path& home, std::string_view hs_uuid) {
  KeptFlights kept;
  const auto later = [](std::optional<std::int64_t>& last, std::string_view text) {
    if (const auto at = rfc3339_seconds(text); at && (!last || *at > *last)) last = at;
  };
  for (const auto& folder :
       {home / local::outbox_folder_name, home / local::conflicts_folder_name}) {
    auto listed = local::read_entries(folder);
    if (!listed) continue;
    for (const auto& [where, entry] : *listed) {
      if (entry.hs_uuid != hs_uuid) continue;
      const auto before = kept.packed;
      later(kept.packed, entry.created_at);
      if (kept.packed != before) kept.packed_lease = entry.lease_id;
    }
  }
  if (auto records = local::list_uploads(home, hs_uuid)) {
    for (const auto& r : *records) {
      if (r.hs_uuid != hs_uuid) continue;
      const bool packing_known = r.packed_at && rfc3339_seconds(*r.packed_at);
      later(kept.returned, packing_known ? *r.packed_at : r.recorded_at);
    }
  }
  return kept;
}

using Outcome = FlowResult<ReturnResult>;

class FlySession {
 public:
  FlySession(const Env& env, state::LocalState& state, const std::filesystem::path& home,
             const std::filesystem::path& airframes, const registry::RegistryBlock& airframe,
             const SessionOptions& options)
      : env_(env),
        state_(state),
        home_(home),
        airframes_(airframes),
        airframe_(airframe),
        options_(options),
        probe_(env.probes()) {}

  Outcome run() {
    if (auto end = start()) return std::move(*end);
    for (;;) {
      if (auto end = tick()) return std::move(*end);
      env_.sleep(std::min(options_.tick, kLongestSleep));
    }
  }

 private:
  void report(SessionEvent::Variant event) const {
    env_.reporter.session_event(SessionEvent{std::move(event)});
  }
  state::AirframeState* record() {
    auto it = state_.airframes.find(airframe_.uuid);
    return it == state_.airframes.end() ? nullptr : &it->second;
  }
  std::optional<FlowError> store() {
    if (auto r = state::store_airframe(state_, home_, airframe_.uuid); !r) {
      return FlowError(r.error());
    }
    return std::nullopt;
  }
  // Stores, then ends with `error` (or with the store's failure).
  Outcome end_stored(FlowError error) {
    if (auto failed = store()) return std::unexpected(std::move(*failed));
    return std::unexpected(std::move(error));
  }

  std::optional<condition::PluginDirt> levels() {
    const auto* r = record();
    if (r == nullptr || !r->condition) return std::nullopt;
    return condition::live_levels(*r->condition);
  }
  void sync_plugin_now() {
    const auto* r = record();
    std::optional<std::string> expires;
    if (r != nullptr && r->lease) expires = r->lease->expires_at;
    const auto link = sync_plugin(*probe_, airframe_.uuid, LeaseCode::mine, expires, true, levels(),
                                  plugin_airframe_label(state_, airframe_.uuid), env_.clock);
    if (link != PluginLink::Unknown && link != link_) {
      link_ = link;
      report(SessionEvent::Plugin{link == PluginLink::Linked});
    }
  }
  FlowResult<> check_plugin() {
    return check_plugin_version(*probe_, options_.plugin_minimum, options_.plugin_latest,
                                [this](const std::string& found, const std::string& latest) {
                                  report(SessionEvent::PluginBehind{found, latest});
                                });
  }

  // Where the flights of this PC under a booking that ran out that no return holds began: the
  // session then books anew, and their events, track and recordings would fall before the new
  // booking's window. `lost` is the booking the platform no longer knows. What was packed since
  // the booking began (a pending return, a return held under conflicts/) or what the platform
  // holds (an upload record) went with that return, which goes to the platform on its own road,
  // once. A flight flown with the program closed after the last packing of a return that did not
  // reach the platform goes with this session's: the window then opens at that packing. The
  // second of these answers says so.
  std::optional<std::pair<std::int64_t, bool>> unreturned_flight_start(
      const std::optional<state::LeaseState>& lost) {
    const KeptFlights kept = kept_flights(home_, airframe_.uuid);
    const auto start = flight_start(lost);
    const auto last = kept.last();
    if (start && !(last && *last > *start)) return std::pair{*start, false};
    if (kept.packed && (!kept.returned || *kept.packed > *kept.returned)) {
      // From the second after it: what was stamped by then went with that packing.
      return std::pair{*kept.packed + 1, true};
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> flight_start(const std::optional<state::LeaseState>& lost) {
    if (lost) return rfc3339_seconds(lost->acquired_at);
    const auto* r = record();
    if (r == nullptr || !r->installed) return std::nullopt;
    const std::filesystem::path folder = airframes_ / airframe_.uuid;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec) ||
        install::hash_folder(folder, r->installed->hashes)) {
      return std::nullopt;
    }
    // The files changed since this PC put them in place (installed or returned them).
    return rfc3339_seconds(r->installed->installed_at);
  }

  std::optional<Outcome> start() {
    if (auto end = keep_unkept_flights()) return end;
    const auto* r = record();
    bool booked = false;
    std::optional<state::LeaseState> lost;
    if (r != nullptr && r->lease) {
      const state::LeaseState held = *r->lease;
      auto beat = send_heartbeat(env_.client, state_, airframe_);
      if (beat) {
        slot_end_ = open_slot_end(*beat);
        report(SessionEvent::LeaseReused{record()->lease->token});
        report(SessionEvent::Heartbeat{beat->expires_at});
        booked = true;
      } else if (!beat.error().is<FlowError::NoLongerYours>()) {
        return Outcome(std::unexpected(std::move(beat.error())));
      } else {
        lost = held;
      }
    }
    if (!booked) {
      const auto flight = unreturned_flight_start(lost);
      auto lease = acquire_lease(env_.client, state_, airframe_);
      if (!lease) return Outcome(std::unexpected(std::move(lease.error())));
      slot_end_ = open_slot_end(*lease);
      report(SessionEvent::LeaseAcquired{lease->token.value_or(0), lease->expires_at});
      if (flight) flight_from_ = flight->first;
      if (flight && flight->second) {
        report(SessionEvent::Checkin{CheckinEvent{CheckinEvent::Warning{
            "what was flown with " + airframe_.reg + " since its last packing on this PC, " +
            util::format_utc(flight->first - 1) + ", goes with this session's return"}}});
      }
      if (flight && !flight->second) {
        report(SessionEvent::Checkin{CheckinEvent{CheckinEvent::Warning{
            "the booking of " + airframe_.reg +
            " ran out before its last flight on this PC was returned; that flight goes with "
            "this session's return, with its events, track and recordings since " +
            util::format_utc(flight->first)}}});
      }
    }
    // Booked before the session (a booking reused), after the last packing of a return of
    // another booking that did not reach the platform: what was flown in between with the
    // program closed goes with this session's return too.
    if (const KeptFlights kept = kept_flights(home_, airframe_.uuid);
        !flight_from_ && kept.packed &&
        (!kept.returned || *kept.packed > *kept.returned)) {
      const auto* held = record();
      const auto begins = session_start(state_, airframe_);
      if (held != nullptr && held->lease && held->lease->id != kept.packed_lease && begins &&
          *kept.packed < *begins) {
        flight_from_ = *kept.packed + 1;
      }
    }
    // Never before this PC's last packing of the airframe, whatever the platform's clock says of
    // the booking's start: what was stamped by then went with that packing.
    if (const auto kept = kept_flights(home_, airframe_.uuid).last()) {
      const auto begins = flight_from_ ? flight_from_ : session_start(state_, airframe_);
      if (begins && *begins <= *kept) flight_from_ = *kept + 1;
    }
    if (auto failed = store()) return Outcome(std::unexpected(std::move(*failed)));

    sync_plugin_now();
    if (auto checked = check_plugin(); !checked) {
      return Outcome(std::unexpected(std::move(checked.error())));
    }

    faults_ = FaultSchedule{};
    if (const auto* rec = record(); rec != nullptr && rec->lease) {
      auto pending = api::fetch_pending_faults(env_.client, rec->platform_id, rec->lease->token);
      if (pending) schedule_faults(faults_, *pending, kFaultDelay, env_.clock);
    }

    if (auto watcher = simwatch::watcher::watch_folder(airframes_ / airframe_.uuid, env_.clock)) {
      folder_watcher_ = std::move(*watcher);
    }
    watch_.grace = options_.quiet_hold;
    session_start_ = env_.clock.steady_now();
    if (!options_.wait_for_sim) {
      (void)simwatch::watcher::observe_sim(watch_, SimState::cl650(std::nullopt), session_start_);
    }

    refresh_condition(env_, state_, airframe_);
    if (auto job = job_in_progress(state_, airframe_.uuid, env_.clock);
        job && job->seconds_left >= 1) {
      return end_stored(FlowError::InMaintenance{airframe_.reg, job->label,
                                                 static_cast<std::uint64_t>(job->seconds_left)});
    }
    last_heartbeat_ = last_live_ = env_.clock.steady_now();
    countdown_.since = std::max<std::int64_t>(env_.clock.wall_seconds(), 0);
    return std::nullopt;
  }

  std::optional<Outcome> maintenance_step() {
    std::vector<MaintenanceAction> codes;
    if (options_.maintenance_queue) {
      std::lock_guard lock(options_.maintenance_queue->mutex);
      codes.swap(options_.maintenance_queue->actions);
    }
    if (options_.spool_folder) {
      auto cleaning = cleaning_jobs(countdown_, *options_.spool_folder, env_.clock);
      codes.insert(codes.end(), cleaning.begin(), cleaning.end());
    }
    for (MaintenanceAction code : codes) {
      const std::string key(action_key(code));
      auto answer = post_maintenance(env_, state_, airframe_, *probe_, code);
      if (!answer) {
        if (ends_session(answer.error())) return end_stored(std::move(answer.error()));
        report(SessionEvent::MaintenanceRefused{key, answer.error().message()});
        continue;
      }
      if (auto failed = store()) return Outcome(std::unexpected(std::move(*failed)));
      report(SessionEvent::MaintenanceStarted{
          key, answer->in_progress ? answer->in_progress->completes_at : std::string()});
    }
    return std::nullopt;
  }

  std::optional<Outcome> countdown_step(Clock::Steady now) {
    if (countdown_.clear_at && now >= *countdown_.clear_at) {
      countdown_.clear_at.reset();
      set_maintenance_note(countdown_, *probe_, "");
    }
    auto job = job_in_progress(state_, airframe_.uuid, env_.clock);
    if (!job) return std::nullopt;
    if (job->seconds_left >= 1) {
      show_countdown(countdown_, *probe_, job->label, job->seconds_left);
      return std::nullopt;
    }
    if (last_refresh_ && now - *last_refresh_ < kRefreshEvery) return std::nullopt;
    last_refresh_ = now;
    auto platform_id = platform_id_for(env_.client, state_, airframe_);
    if (!platform_id) return std::nullopt;
    auto detail = api::get_airframe(env_.client, *platform_id);
    if (!detail || !detail->ledger.condition) return std::nullopt;
    if (auto* r = record()) r->condition = detail->ledger.condition;
    if (auto failed = store()) return Outcome(std::unexpected(std::move(*failed)));
    if (!detail->ledger.condition->in_progress) {
      push_condition(*probe_, *detail->ledger.condition, env_.clock);
      (void)finish_countdown(countdown_, *probe_, job->label, env_.clock);
      report(SessionEvent::MaintenanceDone{job->label});
    }
    return std::nullopt;
  }

  void faults_step() {
    auto done = apply_faults(faults_, *probe_, env_.clock);
    if (!done) return;
    const auto* r = record();
    if (r == nullptr || !r->lease) return;
    for (const auto& service : faults_.refused) {
      report(SessionEvent::MaintenanceRefused{
          service,
          "the simulator refused the aircraft's own command for it; nothing was done on the "
          "aircraft, the job waits for the next load"});
    }
    if (api::report_applied_faults(env_.client, r->platform_id,
                                   applied_request(*done, r->lease->token))) {
      report(
          SessionEvent::FaultsApplied{done->set.size(), done->clear.size(), done->services.size()});
    }
  }

  std::optional<Outcome> heartbeat_step(Clock::Steady now) {
    if (now - last_heartbeat_ < options_.heartbeat_every) return std::nullopt;
    const auto job_before = job_in_progress(state_, airframe_.uuid, env_.clock);
    const bool linked_before = link_ == PluginLink::Linked;
    std::optional<state::LeaseState> held;
    if (const auto* r = record(); r != nullptr && r->lease) held = *r->lease;
    auto beat = send_heartbeat(env_.client, state_, airframe_);
    if (!beat) {
      if (beat.error().is<FlowError::NoLongerYours>() && watch_.up && held) {
        return booking_lost(std::move(beat.error()), std::move(*held));
      }
      if (ends_session(beat.error())) return end_stored(std::move(beat.error()));
      last_heartbeat_ = now;
      report(SessionEvent::Offline{lease_expires_at(state_, airframe_.uuid).value_or(""),
                                   beat.error().message()});
      return std::nullopt;
    }
    if (beat->condition && job_before && !beat->condition->in_progress) {
      push_condition(*probe_, *beat->condition, env_.clock);
      (void)finish_countdown(countdown_, *probe_, job_before->label, env_.clock);
      report(SessionEvent::MaintenanceDone{job_before->label});
    }
    if (auto failed = store()) return Outcome(std::unexpected(std::move(*failed)));
    last_heartbeat_ = now;
    slot_end_ = open_slot_end(*beat);
    sync_plugin_now();
    report(SessionEvent::Heartbeat{beat->expires_at});
    if (!linked_before) {
      if (auto checked = check_plugin(); !checked) return end_stored(std::move(checked.error()));
    }
    return std::nullopt;
  }

  // The booking was lost while X-Plane runs with the flight: the flight can no longer be
  // returned, but it is not given up. The session stores the record (the lease is dropped), tells
  // the pilot and only follows X-Plane from now on; once it is closed, the flight is packed and
  // kept on this PC (`keep_flight`).
  std::optional<Outcome> booking_lost(FlowError error, state::LeaseState lease) {
    // Recorded before the record without the lease is stored: from here on, whenever the program
    // ends before the flight is packed and marked, the next start keeps it (`keep_unkept_flights`).
    const auto* r = record();
    auto recorded = local::record_lost_flight(
        home_,
        local::LostFlight{airframe_.uuid, r != nullptr ? r->platform_id : std::string(), lease,
                          flight_from_},
        env_.clock);
    if (recorded) {
      lost_record_ = std::move(*recorded);
    } else {
      report(SessionEvent::Checkin{CheckinEvent{CheckinEvent::Warning{
          "the lost booking could not be recorded on this PC (" + recorded.error().message() +
          "); should the program end before X-Plane is closed, the flight stays in the "
          "airframe folder only"}}});
    }
    if (auto failed = store()) return Outcome(std::unexpected(std::move(*failed)));
    report(SessionEvent::Checkin{CheckinEvent{CheckinEvent::Warning{
        error.message() +
        "; the flight is kept on this PC, never returned, once X-Plane is closed"}}});
    lost_booking_ = std::move(error);
    lost_lease_ = std::move(lease);
    return std::nullopt;
  }

  // The local state as the flight's collection reads it: with the lost booking back in the
  // airframe's record, since the flight's events, track and recorder files are those since it
  // was booked.
  state::LocalState flight_state() const {
    state::LocalState view = state_;
    if (lost_lease_) {
      if (auto it = view.airframes.find(airframe_.uuid); it != view.airframes.end()) {
        it->second.lease = lost_lease_;
      }
    }
    return view;
  }

  // What goes with the flight: the spool events, the track and the recorder files since the
  // booking, each reported as it is found.
  ReturnInput flight_input() { return collect_flight(flight_state(), flight_from_, true); }
  // The same for the flight of `flight`'s booking in the window from `from`; with `reported`, as
  // the session's return, which goes on with the check-in.
  ReturnInput collect_flight(const state::LocalState& flight, std::optional<std::int64_t> from,
                             bool reported) {
    ReturnInput input;
    input.retry_waits = options_.retry_waits;
    input.events = collect_spool_events(flight, airframe_, options_.spool_folder, env_.clock, from);
    if (reported && !input.events.empty()) {
      report(SessionEvent::SpoolAttached{input.events.size()});
    }
    input.track = collect_track(flight, airframe_, options_.spool_folder, env_.clock, from);
    if (reported && input.track) {
      report(SessionEvent::TrackAttached{simwatch::events::track_rows(*input.track)});
    }
    if (reported) report(SessionEvent::CheckingIn{});
    input.recorder_files = list_recorder_files(flight, airframe_, options_.spool_folder, from);
    input.transfer_reporter = options_.transfer_reporter;
    input.keep_lease = false;
    input.read_only = options_.read_only;
    return input;
  }

  // The end of a session whose booking was lost: the flight packed and held under conflicts/,
  // never committed. When it cannot be packed, the flight stays in the airframe folder, which is
  // never touched, and the pilot is told why.
  Outcome keep_flight() {
    folder_watcher_.reset();
    (void)set_slot_seconds(*probe_, 0);
    (void)reset_plugin(*probe_, airframe_.uuid, LeaseCode::none, env_.clock);
    const ReturnInput input = flight_input();
    const auto* r = record();
    const std::string platform_id = r != nullptr ? r->platform_id : std::string();
    auto kept =
        keep_lost_flight(env_, home_, airframes_, airframe_, platform_id, *lost_lease_, input);
    const auto* lost = lost_booking_->get<FlowError::NoLongerYours>();
    const std::string reason = lost != nullptr ? lost->reason : std::string();
    if (!kept) {
      report(SessionEvent::Checkin{CheckinEvent{CheckinEvent::Warning{
          "the flight could not be packed (" + kept.error().message() +
          "); it stays in the airframe folder as X-Plane left it" +
          (lost_record_ ? ", and the next session keeps it on this PC first" : "")}}});
      return end_stored(std::move(*lost_booking_));
    }
    forget_lost_record(lost_record_);
    report(SessionEvent::Checkin{CheckinEvent{
        CheckinEvent::Warning{"the flight of the lost booking was packed and kept on this PC in " +
                              kept->string() + "; it was not returned"}}});
    return end_stored(FlowError::StateHeld{
        airframe_.reg, "the booking was lost in flight: " + (reason.empty() ? "gone" : reason),
        *kept});
  }

  // The record of a lost flight whose packing is marked (in the outbox or under conflicts/): it
  // is done. One left behind is found done by the next start.
  static void forget_lost_record(const std::optional<std::filesystem::path>& folder) {
    if (folder) (void)local::remove_return_folder(*folder);
  }

  // Whether the flight of the lost booking was packed and marked already, in the outbox or under
  // conflicts/ (the program ended after its entry.json, before the record was removed).
  bool packed_already(const state::LeaseState& lease) const {
    for (const auto& folder :
         {home_ / local::outbox_folder_name, home_ / local::conflicts_folder_name}) {
      auto listed = local::read_entries(folder);
      if (!listed) continue;
      for (const auto& [where, entry] : *listed) {
        if (entry.hs_uuid == airframe_.uuid && entry.lease_id == lease.id && entry.conflict &&
            entry.conflict->reason == booking_lost_reason) {
          return true;
        }
      }
    }
    return false;
  }

  // The flights of bookings lost in flight whose keeping the program did not finish (it ended
  // while X-Plane still flew, or before the packing's entry.json): each is packed and held now,
  // with its events, track and recordings since its booking, before anything is booked. This
  // session's window then opens after that packing, so nothing of it goes with this session's
  // return. One that cannot be packed ends the session before anything is booked, with the record
  // left for the next start: booking first would put that flight into this session's window.
  std::optional<Outcome> keep_unkept_flights() {
    auto records = local::lost_flights(home_, airframe_.uuid);
    if (!records) {
      report(SessionEvent::Checkin{CheckinEvent{
          CheckinEvent::Warning{"the flights of lost bookings on this PC could not be read (" +
                                records.error().message() + ")"}}});
      return std::nullopt;
    }
    for (const auto& [folder, lost] : *records) {
      if (packed_already(lost.lease)) {
        forget_lost_record(folder);
        continue;
      }
      state::LocalState view = state_;
      auto [it, fresh] = view.airframes.try_emplace(airframe_.uuid);
      if (fresh) {
        it->second.platform_id = lost.platform_id;
        it->second.reg = airframe_.reg;
      }
      it->second.lease = lost.lease;
      const ReturnInput input = collect_flight(view, lost.from, false);
      auto kept =
          keep_lost_flight(env_, home_, airframes_, airframe_, lost.platform_id, lost.lease, input);
      if (!kept) {
        report(SessionEvent::Checkin{CheckinEvent{
            CheckinEvent::Warning{"the flight of the booking of " + airframe_.reg +
                                  " lost in flight could not be packed (" + kept.error().message() +
                                  "); nothing is booked before it is kept on this PC"}}});
        return Outcome(std::unexpected(std::move(kept.error())));
      }
      forget_lost_record(folder);
      report(SessionEvent::Checkin{
          CheckinEvent{CheckinEvent::Warning{"the flight of the booking of " + airframe_.reg +
                                             " lost in flight was packed and kept on this PC in " +
                                             kept->string() + "; it was not returned"}}});
    }
    return std::nullopt;
  }

  // The last write in the airframe's folder, as a monotonic instant.
  void note_last_write(Clock::Steady now) {
    if (folder_watcher_) {
      if (auto at = simwatch::watcher::last_write(*folder_watcher_)) watch_.last_write = *at;
      return;
    }
    auto newest = simwatch::watcher::scan_folder(airframes_ / airframe_.uuid);
    if (!newest) return;
    const auto wall = env_.clock.wall_now();
    if (*newest > wall) return;
    const auto age = std::chrono::duration_cast<Clock::Duration>(wall - *newest);
    watch_.last_write = age < now - Clock::Steady{} ? now - age : session_start_;
  }

  void closing() {
    running_reported_ = false;
    auto position = last_position(flight_state(), airframe_, options_.spool_folder, env_.clock);
    if (position && (!position->on_ground || position->gs_kt >= kRollingKnots)) {
      lost_in_flight_ = true;
      watch_.grace = options_.sim_lost_grace;
      lost_minutes_ = whole_minutes_up(options_.sim_lost_grace);
      report(SessionEvent::SimLostInFlight{*lost_minutes_});
      return;
    }
    // An on-ground closing ends a loss that is still pending (X-Plane came back where the probe
    // could not see the CL650, and was closed again after landing): the quiet hold applies and
    // the flight is returned.
    lost_in_flight_ = false;
    lost_minutes_.reset();
    watch_.grace = options_.quiet_hold;
    report(SessionEvent::SimClosed{});
  }

  void came_up() {
    sync_plugin_now();
    report(SessionEvent::SimRunning{});
    running_reported_ = true;
  }

  // The work of the booking: maintenance, faults, live position, cockpit, crew and heartbeat.
  std::optional<Outcome> booking_steps() {
    if (auto end = maintenance_step()) return end;
    if (auto end = countdown_step(env_.clock.steady_now())) return end;
    faults_step();
    const auto before_live = env_.clock.steady_now();
    if (before_live - last_live_ >= options_.live_every) {
      last_live_ = before_live;
      publish_live(env_, state_, airframe_, *probe_, options_.spool_folder, live_);
    }
    share_cockpit(env_, state_, airframe_, options_.spool_folder, cockpit_);
    if (const auto* r = record()) {
      if (auto seat = sync_crew(env_.client, r->platform_id, *probe_, crew_)) {
        report(SessionEvent::Crew{seat->guest, seat->role, seat->pilot_seat});
      }
    }
    return heartbeat_step(env_.clock.steady_now());
  }

  // After the quiet hold (or at the limit): the return, or for a lost booking the kept flight.
  Outcome after_flight() { return lost_booking_ ? keep_flight() : do_return(); }

  std::optional<Outcome> tick() {
    if (!lost_booking_) {
      if (auto end = booking_steps()) return end;
    }

    const auto now = env_.clock.steady_now();
    const SimState sim = probe_->poll();
    note_last_write(now);

    if (now - session_start_ > options_.session_limit) {
      if (sim.running()) {
        return Outcome(std::unexpected(FlowError(FlowError::LimitWhileRunning{airframe_.reg})));
      }
      if (watch_.up || !options_.wait_for_sim) return after_flight();
      (void)release_session_lease(env_, state_, airframe_);
      return end_stored(FlowError::LimitNeverRan{airframe_.reg});
    }

    switch (simwatch::watcher::observe_sim(watch_, sim, now)) {
      case SimChange::CameUp:
      case SimChange::Back:
        came_up();
        break;
      case SimChange::Nothing:
        if (sim.running() && !running_reported_) {
          report(SessionEvent::SimRunning{});
          running_reported_ = true;
        }
        break;
      case SimChange::Lost:
        closing();
        break;
      case SimChange::OtherAircraft:
        break;
    }
    if (lost_in_flight_ && sim.kind() == SimState::Kind::Cl650) {
      lost_in_flight_ = false;
      lost_minutes_.reset();
      watch_.grace = options_.quiet_hold;
      report(SessionEvent::SimBack{});
    }

    if (watch_.up) {
      if (simwatch::watcher::grace_over(watch_, now)) {
        return lost_in_flight_ ? lost_end() : after_flight();
      }
      if (auto left = simwatch::watcher::grace_left(watch_, now)) {
        if (lost_in_flight_) {
          const auto minutes = whole_minutes_up(*left);
          if (minutes != lost_minutes_) {
            lost_minutes_ = minutes;
            report(SessionEvent::SimLostInFlight{minutes});
          }
        } else {
          report(SessionEvent::WaitingQuiet{static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(*left).count())});
        }
      }
    } else if (!waiting_reported_) {
      waiting_reported_ = true;
      report(SessionEvent::WaitingForSim{});
    }

    if (env_.stopped()) {
      return end_stored(lost_booking_ ? *lost_booking_ : FlowError::Stopped{airframe_.reg});
    }

    std::int64_t slot = 0;
    if (slot_end_)
      slot = std::max<std::int64_t>(seconds_until(*slot_end_, env_.clock).value_or(0), 0);
    if (slot != last_slot_) {
      (void)set_slot_seconds(*probe_, slot);
      last_slot_ = slot;
    }
    return std::nullopt;
  }

  Outcome do_return() {
    folder_watcher_.reset();
    (void)set_slot_seconds(*probe_, 0);
    (void)reset_plugin(*probe_, airframe_.uuid, LeaseCode::none, env_.clock);
    const ReturnInput input = flight_input();
    auto result = check_in(env_, state_, home_, airframes_, airframe_, input);
    if (auto failed = store()) return std::unexpected(std::move(*failed));
    return result;
  }

  Outcome lost_end() {
    folder_watcher_.reset();
    if (const auto* r = record(); r != nullptr && r->lease) {
      (void)api::release_lease(env_.client, r->lease->id, r->lease->token,
                               std::string("simulator_lost"));
    }
    forget_lease(state_, airframe_);
    (void)reset_plugin(*probe_, airframe_.uuid, LeaseCode::none, env_.clock);
    return end_stored(FlowError::SimLost{airframe_.reg, whole_minutes_up(options_.sim_lost_grace)});
  }

  const Env& env_;
  state::LocalState& state_;
  const std::filesystem::path& home_;
  const std::filesystem::path& airframes_;
  const registry::RegistryBlock& airframe_;
  const SessionOptions& options_;
  std::unique_ptr<simwatch::SimProbe> probe_;

  std::optional<std::string> slot_end_;
  // Where the window opens instead of at the booking (`unreturned_flight_start`, and never before
  // the last packing).
  std::optional<std::int64_t> flight_from_;
  PluginLink link_ = PluginLink::Unknown;
  simwatch::SimWatch watch_;
  std::unique_ptr<simwatch::FolderWatcher> folder_watcher_;
  Clock::Steady session_start_{};
  Clock::Steady last_heartbeat_{};
  Clock::Steady last_live_{};
  std::optional<Clock::Steady> last_refresh_;
  std::optional<std::int64_t> last_slot_;
  bool waiting_reported_ = false;
  bool running_reported_ = false;
  bool lost_in_flight_ = false;
  std::optional<std::uint64_t> lost_minutes_;
  // The booking lost while the flight went on: the error it ended with, and the booking.
  std::optional<FlowError> lost_booking_;
  std::optional<state::LeaseState> lost_lease_;
  // Where that booking's flight is recorded until it is packed and marked (`booking_lost`).
  std::optional<std::filesystem::path> lost_record_;
  FaultSchedule faults_;
  MaintenanceCountdown countdown_;
  LiveTracker live_;
  CockpitMemory cockpit_;
  CrewMemory crew_;
};

}  // namespace

SessionOptions session_options() { return SessionOptions{}; }

FlowResult<ReturnResult> fly_session(const Env& env, state::LocalState& state,
                                     const std::filesystem::path& home,
                                     const std::filesystem::path& airframes,
                                     const registry::RegistryBlock& airframe,
                                     const SessionOptions& options) {
  return FlySession(env, state, home, airframes, airframe, options).run();
}

}  // namespace tdw::flow
