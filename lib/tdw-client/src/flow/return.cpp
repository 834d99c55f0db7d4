// The return: choosing or packing the pending return, the uploads, the commit and what follows.

#include "tdw/flow/return.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "return_support.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/install/install.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

namespace sfs = std::filesystem;
using detail::outbox_error;
using detail::report;

constexpr std::uint64_t int64_max = std::numeric_limits<std::int64_t>::max();

std::int64_t capped(std::uint64_t n) { return static_cast<std::int64_t>(std::min(n, int64_max)); }

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// How far back the platform is asked for a version that a return made without hearing so.
constexpr std::uint32_t kVersionsLooked = 50;
// How far the platform's clock may be behind this PC's when a version is compared with the time
// its return was packed.
constexpr std::int64_t kClockSlackSeconds = 120;

// Where the flight of a pending return started, as far as this PC still knows.
struct FlightStart {
  // The version the booking started from (the booking is still the one held here); its next
  // version is the only one the flight's commit can have made, since nobody else could commit
  // while it was held.
  std::optional<std::string> base_version_id;
  // Otherwise: epoch seconds before which no version can be the flight's own.
  std::int64_t not_before = 0;
  // The booking is still the one held here: a version made since holds this booking's flight,
  // whichever of its pending returns (a packing cut off, the airframe packed again) committed it.
  bool booking_held = false;
};

// Whether the version holds exactly the package of the entry, stored by a return.
bool holds_package(const api::VersionSummary& version, const local::Entry& entry) {
  return (version.kind == "commit" || version.kind == "publish") && version.sha256 &&
         same_digest(*version.sha256, entry.sha256) && version.bytes == capped(entry.bytes);
}

// The version that this pending return's commit made, among the newest versions of its airframe:
// the platform took the commit, but its answer never reached this PC (a lost connection, a
// program ended before it marked the return). None when no version is surely the flight's.
//
// A version only says which package it holds, not which booking made it. A flight that saved
// nothing packs the bytes of the version it started from, so those bytes alone do not tell
// the flight's version from that one, nor from a later pilot's flight that saved nothing
// either: without the version the booking started from, only the first version holding the
// bytes can be the flight's, and only when it was made after the booking (or the packing).
//
// A version that names the return whose commit made it tells it apart for sure: it is this
// return's own when it names this return's `return_id`, whatever its bytes. Of a booking no
// longer held here, a version naming another return is another flight's; only the versions that
// name none (made by a program that sent no id, or another way) are judged by their bytes.
std::optional<api::VersionSummary> own_version(const api::VersionList& listed,
                                               const local::Entry& entry,
                                               const FlightStart& start) {
  if (entry.return_id) {
    for (const auto& v : listed.items) {
      if (v.return_id && *v.return_id == *entry.return_id) return v;
    }
  }
  std::vector<const api::VersionSummary*> oldest_first;
  for (const auto& v : listed.items) oldest_first.push_back(&v);
  std::stable_sort(oldest_first.begin(), oldest_first.end(),
                   [](const auto* a, const auto* b) { return a->seq < b->seq; });
  if (start.base_version_id && !start.base_version_id->empty()) {
    const auto base = std::find_if(oldest_first.begin(), oldest_first.end(),
                                   [&](const auto* v) { return v->id == *start.base_version_id; });
    if (base == oldest_first.end() || base + 1 == oldest_first.end()) return std::nullopt;
    const api::VersionSummary& next = **(base + 1);
    if (!holds_package(next, entry)) return std::nullopt;
    return next;
  }
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    const api::VersionSummary& v = *oldest_first[i];
    if (v.return_id && !start.booking_held) continue;
    if (!v.sha256 || !same_digest(*v.sha256, entry.sha256)) continue;
    // The first version with these bytes, whose elders are all in view.
    if (i == 0 && static_cast<std::int64_t>(listed.items.size()) < listed.total) {
      return std::nullopt;
    }
    const auto made = rfc3339_seconds(v.created_at);
    if (!holds_package(v, entry) || !made || *made < start.not_before) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<api::VersionSummary> returned_already(const Env& env, std::string_view platform_id,
                                                    const local::Entry& entry,
                                                    const FlightStart& start) {
  auto listed = api::list_versions(env.client, platform_id, kVersionsLooked);
  if (!listed) return std::nullopt;
  return own_version(*listed, entry, start);
}

// The start of a pending return's flight when its booking is no longer the one held here: its
// packing time, less what the clocks may differ by.
FlightStart packed_at(const local::Entry& entry) {
  const auto packed = rfc3339_seconds(entry.created_at);
  // Unreadable: no version can be told to be the flight's.
  return FlightStart{std::nullopt, packed ? *packed - kClockSlackSeconds
                                          : std::numeric_limits<std::int64_t>::max()};
}

// The start of the flight of a pending return made under the booking held now.
FlightStart booked_at(const state::LeaseState& lease, const local::Entry& entry) {
  if (lease.base_version_id && !lease.base_version_id->empty()) {
    return FlightStart{lease.base_version_id, 0, true};
  }
  // Booked when the airframe had no version: the platform's time of the booking.
  if (auto acquired = rfc3339_seconds(lease.acquired_at))
    return FlightStart{std::nullopt, *acquired, true};
  return packed_at(entry);
}

// How a step of the return ended: go on (none), the platform holds the return already (its
// version, in place of a commit answer), or the return ends with the error.
using Step = FlowResult<std::optional<api::CommitResponse>>;

Step step_of(FlowResult<api::CommitResponse> end) {
  if (!end) return std::unexpected(std::move(end.error()));
  return std::optional<api::CommitResponse>(std::move(*end));
}

// The upload record of a return the platform holds, written as soon as this PC knows so (the
// commit's answer, or a later start finding the version), before the pending return is marked
// or removed: a program ended in between finds the return again and writes the record then.
// A record that cannot be written changes nothing of the return; the pilot is told.
void record_returned(const Env& env, const sfs::path& home, const registry::RegistryBlock& airframe,
                     const api::CommitResponse& commit, const local::Entry* entry) {
  std::optional<local::UploadedPackage> package;
  if (entry) package = local::UploadedPackage{entry->sha256, entry->bytes, entry->manifest};
  if (auto written =
          local::record_upload(home, airframe.uuid, airframe.reg, commit, package, env.clock);
      !written) {
    report(env, CheckinEvent::Warning{"cannot record the upload: " + written.error().message()});
  }
}

// One return in progress: the shared objects and the pending return it works on.
class Return {
 public:
  Return(const Env& env, state::LocalState& state, const sfs::path& home,
         const registry::RegistryBlock& airframe, const ReturnInput& input, std::string platform_id,
         PendingReturn pending, bool resumed)
      : env_(env),
        state_(state),
        home_(home),
        airframe_(airframe),
        input_(input),
        platform_id_(std::move(platform_id)),
        p_(std::move(pending)),
        resumed_(resumed) {}

  FlowResult<api::CommitResponse> run();
  PendingReturn& pending() { return p_; }

 private:
  // The lease held on this PC now; its token goes with every request.
  [[nodiscard]] std::int64_t token() const {
    auto lease = session_lease(state_, airframe_);
    return lease ? lease->token : p_.entry.lease_token;
  }
  [[nodiscard]] const std::string& reg() const { return airframe_.reg; }
  // The wait after failed attempt `attempt` (from 1), none when no attempt is left.
  [[nodiscard]] std::optional<Clock::Duration> wait_after(std::uint32_t attempt) const {
    if (attempt == 0 || attempt > input_.retry_waits.size()) return std::nullopt;
    return input_.retry_waits[attempt - 1];
  }
  FlowError kept(const api::ApiClientError& error) const {
    return FlowError::ReturnKept{reg(), p_.folder, api::format_error(error)};
  }
  // The lease is gone: unless the platform holds this return already, this PC forgets the lease
  // and the return is held for the owner.
  FlowResult<api::CommitResponse> lost(const std::string& reason,
                                       std::optional<std::string> conflict_id);
  // The version this return made, committed by an earlier attempt whose answer never arrived or
  // by a run cut off after its commit (`own_version`). None when there is none, or when the
  // platform cannot say.
  [[nodiscard]] std::optional<api::VersionSummary> committed_already() const;
  // That version in place of the commit's answer; the lease is still held only when it was kept.
  api::CommitResponse found(api::VersionSummary version, bool lease_kept) const;
  FlowResult<void> write_entry() {
    if (auto w = local::write_entry(p_.folder, p_.entry); !w) {
      return std::unexpected(outbox_error(w.error()));
    }
    return {};
  }

  Step upload_package();
  Step upload_recorder_files();
  [[nodiscard]] api::CommitRequest commit_request() const;

  const Env& env_;
  state::LocalState& state_;
  const sfs::path& home_;
  const registry::RegistryBlock& airframe_;
  const ReturnInput& input_;
  std::string platform_id_;
  PendingReturn p_;
  bool resumed_ = false;
  bool package_sent_again_ = false;
};

std::optional<api::VersionSummary> Return::committed_already() const {
  auto lease = session_lease(state_, airframe_);
  return returned_already(env_, platform_id_, p_.entry,
                          lease ? booked_at(*lease, p_.entry) : packed_at(p_.entry));
}

api::CommitResponse Return::found(api::VersionSummary version, bool lease_kept) const {
  report(env_, CheckinEvent::Warning{"the platform already holds this return as version " +
                                     std::to_string(version.seq) + "; it was not sent again"});
  api::CommitResponse answer;
  answer.version = std::move(version);
  answer.lease_state = lease_kept ? "active" : "released";
  return answer;
}

FlowResult<api::CommitResponse> Return::lost(const std::string& reason,
                                             std::optional<std::string> conflict_id) {
  if (auto version = committed_already()) return found(std::move(*version), false);
  forget_lease(state_, airframe_);
  const bool with_id = conflict_id.has_value();
  const std::string id = conflict_id.value_or("");
  auto held =
      local::hold_conflict(home_, p_.folder, p_.entry, reason, std::move(conflict_id), env_.clock);
  if (!held) return std::unexpected(outbox_error(held.error()));
  p_.folder = *held;
  if (with_id)
    return std::unexpected(FlowError(FlowError::UploadHeld{reg(), reason, id, p_.folder}));
  return std::unexpected(FlowError(FlowError::StateHeld{reg(), reason, p_.folder}));
}

Step Return::upload_package() {
  // The package as packed, else as the folder holds it (a resumed return, a "bad_package").
  if (p_.package.empty()) {
    auto bytes = fs::read_file(p_.folder / local::package_file_name);
    if (!bytes) return std::unexpected(outbox_error(bytes.error()));
    p_.package = bytes_of(*bytes);
  }
  const std::vector<std::uint8_t> package = std::move(p_.package);
  p_.package = {};
  for (std::uint32_t attempt = 1;; ++attempt) {
    report(env_, CheckinEvent::Uploading{p_.entry.bytes, attempt});
    auto grant = api::version_upload_url(env_.client, platform_id_,
                                         api::UploadUrlRequest{token(), capped(p_.entry.bytes)});
    api::ApiResult<void> sent =
        grant ? api::upload_to_store(env_.client, *grant, package, input_.transfer_reporter)
              : api::ApiResult<void>(std::unexpected(grant.error()));
    if (sent) {
      p_.entry.uploaded = local::Uploaded{
          grant->s3_key, util::format_utc(std::max<std::int64_t>(env_.now_seconds(), 0))};
      p_.entry.attempts = attempt;
      p_.entry.last_error.reset();
      if (auto w = write_entry(); !w) return std::unexpected(std::move(w.error()));
      report(env_, CheckinEvent::Uploaded{});
      return {};
    }
    const api::ApiClientError& error = sent.error();
    if (flow::lease_gone(error)) return step_of(lost(error.code().value_or(""), std::nullopt));
    if (!api::passing_failure(error)) return std::unexpected(FlowError(error));
    p_.entry.attempts = attempt;
    p_.entry.last_error = api::format_error(error);
    if (auto w = write_entry(); !w) return std::unexpected(std::move(w.error()));
    auto wait = wait_after(attempt);
    if (!wait) return std::unexpected(kept(error));
    report(env_, CheckinEvent::Retrying{api::format_error(error), *wait});
    if (env_.sleep(*wait)) return std::unexpected(kept(error));
  }
}

// Uploads the copies without an s3_key. A copy the platform refuses for good (no storage for
// recordings, another refusal) is left out of the commit with a warning. A copy that could not go
// up for a passing failure, through all the waits or until a stop request, ends the return
// before the commit: the pending return keeps it, and the next start sends it, so that the
// folder holding its only copy is never removed before the platform has it.
Step Return::upload_recorder_files() {
  for (auto& file : p_.entry.fdr) {
    if (file.s3_key) continue;
    auto text = fs::read_file(p_.folder / file.name);
    if (!text) continue;
    const std::vector<std::uint8_t> bytes = bytes_of(*text);
    text = {};
    for (std::uint32_t attempt = 1;; ++attempt) {
      auto grant = api::recorder_upload_url(env_.client, platform_id_,
                                            api::UploadUrlRequest{token(), capped(bytes.size())});
      api::ApiResult<void> sent = grant ? api::upload_to_store(env_.client, *grant, bytes)
                                        : api::ApiResult<void>(std::unexpected(grant.error()));
      if (sent) {
        file.s3_key = grant->s3_key;
        if (auto w = write_entry(); !w) return std::unexpected(std::move(w.error()));
        break;
      }
      const api::ApiClientError& error = sent.error();
      if (flow::lease_gone(error)) return step_of(lost(error.code().value_or(""), std::nullopt));
      if (api::passing_failure(error)) {
        auto wait = wait_after(attempt);
        if (!wait) return std::unexpected(kept(error));
        report(env_, CheckinEvent::Retrying{api::format_error(error), *wait});
        if (env_.sleep(*wait)) return std::unexpected(kept(error));
        continue;
      }
      report(env_,
             CheckinEvent::Warning{"the recorder file " + file.name + " was not uploaded (" +
                                   api::format_error(error) + "); the return goes without it"});
      break;
    }
  }
  return {};
}

// The commit of a pending return under the booking of `token`: what went up of it, its numbers,
// events and track.
api::CommitRequest commit_request_of(const local::Entry& entry, const sfs::path& folder,
                                     std::int64_t token) {
  api::CommitRequest request;
  request.lease_token = token;
  request.metadata = entry.metadata;
  request.keep_lease = entry.keep_lease;
  if (entry.uploaded) request.s3_key = entry.uploaded->s3_key;
  request.sha256 = entry.sha256;
  request.bytes = capped(entry.bytes);
  request.events = entry.events;
  request.track = local::read_track(folder);
  for (const auto& file : entry.fdr) {
    if (file.s3_key) request.fdr.push_back({*file.s3_key, file.sha256, capped(file.bytes)});
  }
  request.return_id = entry.return_id;
  return request;
}

api::CommitRequest Return::commit_request() const {
  return commit_request_of(p_.entry, p_.folder, token());
}

FlowResult<api::CommitResponse> Return::run() {
  p_.entry.keep_lease = input_.keep_lease;
  package_sent_again_ = false;
  for (;;) {
    if (!p_.entry.uploaded) {
      auto up = upload_package();
      if (!up) return std::unexpected(std::move(up.error()));
      if (*up) return std::move(**up);
    }
    auto recorded = upload_recorder_files();
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (*recorded) return std::move(**recorded);

    const api::CommitRequest request = commit_request();
    bool again = false;
    for (std::uint32_t attempt = 1; !again; ++attempt) {
      // A commit sent before may have gone through without its answer arriving here (a dropped
      // connection, a run cut off after it): sent again, the platform would take the flight as a
      // conflict of an ended lease, and accepting that would make it a second version.
      if (attempt > 1 || resumed_) {
        if (auto version = committed_already())
          return found(std::move(*version), p_.entry.keep_lease);
      }
      report(env_, CheckinEvent::Committing{});
      auto done = api::commit_version(env_.client, platform_id_, request);
      if (done) return std::move(*done);
      const api::ApiClientError& error = done.error();
      const auto status = error.status();
      if (status == 412) {
        if (auto id = error.detail({"conflict_id"})) {
          return lost(error.detail({"reason"}).value_or("stale_lease"), std::move(id));
        }
      }
      if (status != 404 && flow::lease_gone(error)) {
        return lost(error.code().value_or(""), std::nullopt);
      }
      if (status == 422) {
        const auto code = error.code();
        if (code == "bad_package" && !package_sent_again_) {
          package_sent_again_ = true;
          p_.entry.uploaded.reset();
          p_.entry.last_error = api::format_error(error);
          if (auto w = write_entry(); !w) return std::unexpected(std::move(w.error()));
          report(env_, CheckinEvent::Retrying{api::format_error(error), Clock::Duration(0)});
          again = true;
          continue;
        }
        if (auto removed = local::remove_return_folder(p_.folder); !removed) {
          return std::unexpected(outbox_error(removed.error()));
        }
        const auto* refusal = error.get<api::ApiClientError::Api>();
        return std::unexpected(
            FlowError::ReturnRefused{reg(), code.value_or("not_eligible"),
                                     refusal ? refusal->message : api::format_error(error)});
      }
      if (!api::passing_failure(error)) return std::unexpected(FlowError(error));
      p_.entry.attempts += 1;
      p_.entry.last_error = api::format_error(error);
      if (auto w = write_entry(); !w) return std::unexpected(std::move(w.error()));
      auto wait = wait_after(attempt);
      if (!wait) return std::unexpected(kept(error));
      report(env_, CheckinEvent::Retrying{api::format_error(error), *wait});
      if (env_.sleep(*wait)) return std::unexpected(kept(error));
    }
  }
}

// A pending return that the platform took already, found when it is about to be set aside (its
// booking ended with that commit, or the airframe changed since): it is done, not a conflict. It
// is marked and removed as a return whose answer arrived; the airframe's record takes its entry
// number, but neither its version (the folder may hold another state by now) nor the fate of the
// booking held now.
bool finish_returned(const Env& env, state::LocalState& state, const sfs::path& home,
                     const registry::RegistryBlock& airframe, std::string_view platform_id,
                     const sfs::path& folder, local::Entry& entry, const FlightStart& start) {
  if (!entry.uploaded) return false;  // its package never went up: it was never committed
  auto version = returned_already(env, platform_id, entry, start);
  if (!version) return false;
  api::CommitResponse commit;
  commit.version = *version;
  record_returned(env, home, airframe, commit, &entry);
  entry.committed_seq = version->seq;
  const bool marked = local::write_entry(folder, entry).has_value();
  if (auto* record = state::airframe(state, airframe.uuid);
      record && (!record->last_checkin_seq || *record->last_checkin_seq < version->seq)) {
    record->last_checkin_seq = version->seq;
  }
  std::string text = "the pending return " + folder.string() + " was returned already as entry " +
                     std::to_string(version->seq);
  if (auto removed = local::remove_return_folder(folder); !removed) {
    text += ", but its folder could not be removed (" + removed.error().message() + ")" +
            (marked ? "; it is marked committed and can be deleted" : "; delete it by hand");
  }
  report(env, CheckinEvent::Warning{std::move(text)});
  return true;
}

// What the platform made of a pending return offered to it under its own booking.
struct Offered {
  bool accepted = false;  // its booking was still the one held there: it is a version now
  std::optional<std::string> conflict_id;  // kept as this conflict for an owner to accept
  std::string reason;
};

// A pending return of another booking than the one held now (its booking ran out while the PC
// was away) is offered to the platform under that booking, which the platform refuses and keeps
// as a conflict for an owner to accept. What of it has not gone up yet goes up under the booking
// held now (the store takes files of a held booking only); the commit goes under the return's
// own. None when the platform could not be asked; the return is then held on this PC alone.
std::optional<Offered> offer_as_conflict(const Env& env, std::string_view platform_id,
                                         const sfs::path& folder, local::Entry& entry,
                                         std::int64_t held_token) {
  const auto up = [&](bool package, std::uint64_t bytes) {
    const api::UploadUrlRequest asked{held_token, capped(bytes)};
    return package ? api::version_upload_url(env.client, platform_id, asked)
                   : api::recorder_upload_url(env.client, platform_id, asked);
  };
  if (!entry.uploaded) {
    auto bytes = fs::read_file(folder / local::package_file_name);
    if (!bytes) return std::nullopt;
    auto grant = up(true, entry.bytes);
    if (!grant || !api::upload_to_store(env.client, *grant, bytes_of(*bytes))) return std::nullopt;
    entry.uploaded = local::Uploaded{
        grant->s3_key, util::format_utc(std::max<std::int64_t>(env.now_seconds(), 0))};
  }
  for (auto& file : entry.fdr) {
    if (file.s3_key) continue;
    auto bytes = fs::read_file(folder / file.name);
    if (!bytes) continue;
    auto grant = up(false, file.bytes);
    if (grant && api::upload_to_store(env.client, *grant, bytes_of(*bytes))) {
      file.s3_key = grant->s3_key;
    }
  }
  // Marked before the offer goes out: a program ended after the platform kept the conflict, and
  // before the folder reached conflicts/, finds the return marked and never offers it again. A
  // mark that cannot be written sends nothing: the return is held on this PC alone.
  entry.conflict = local::LocalConflict{
      "stale_lease", std::nullopt, util::format_utc(std::max<std::int64_t>(env.now_seconds(), 0))};
  if (!local::write_entry(folder, entry)) return std::nullopt;
  auto done = api::commit_version(env.client, platform_id,
                                  commit_request_of(entry, folder, entry.lease_token));
  if (done) return Offered{true, std::nullopt, {}};
  if (done.error().status() != 412) return std::nullopt;
  auto id = done.error().detail({"conflict_id"});
  if (!id) return std::nullopt;
  Offered kept{false, std::move(id), done.error().detail({"reason"}).value_or("stale_lease")};
  // The conflict's id goes into the mark at once, so that the local copy keeps it even when the
  // move is cut short; should this write fail, the move writes it again.
  entry.conflict->reason = kept.reason;
  entry.conflict->conflict_id = kept.conflict_id;
  (void)local::write_entry(folder, entry);
  return kept;
}

// Whether a pending return of a booking that has ended holds the very bytes of the version that
// the booking held now started from: its flight saved nothing of the aircraft, so it holds no
// state that an owner would have to choose, only the flight itself (its events, track and
// recordings), which belongs in a version of its own rather than in a conflict. Asked only once
// the platform was found not to hold the return already (`finish_returned`); a return without a
// return id (packed by an older program) is taken only when that version is older than its
// packing, so that its own commit can never pass for the version it started from.
bool saved_nothing(const Env& env, std::string_view platform_id, const local::Entry& entry,
                   const state::LeaseState& lease) {
  auto listed = api::list_versions(env.client, platform_id, kVersionsLooked);
  if (!listed || listed->items.empty()) return false;
  const api::VersionSummary* base = nullptr;
  for (const auto& v : listed->items) {
    if (lease.base_version_id && !lease.base_version_id->empty()) {
      if (v.id == *lease.base_version_id) base = &v;
    } else if (base == nullptr || v.seq > base->seq) {
      base = &v;
    }
  }
  if (base == nullptr || !holds_package(*base, entry)) return false;
  if (entry.return_id) return true;
  const auto made = rfc3339_seconds(base->created_at);
  const auto packed = rfc3339_seconds(entry.created_at);
  return made && packed && *made < *packed - kClockSlackSeconds;
}

// The numbers only: one commit without a package or files, nothing retried, no outbox.
FlowResult<ReturnResult> read_only_return(const Env& env, state::LocalState& state,
                                          const sfs::path& home, const sfs::path& airframes,
                                          const registry::RegistryBlock& airframe,
                                          const std::string& platform_id,
                                          const state::LeaseState& lease,
                                          const ReturnInput& input) {
  const registry::RegistryBlock block = airframe_block(airframes, airframe);
  auto metadata = read_airframe_metadata(airframes, block);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  if (auto refused = require_parked(block, *metadata)) return std::unexpected(std::move(*refused));
  api::CommitRequest request;
  request.lease_token = lease.token;
  request.metadata = std::move(*metadata);
  request.keep_lease = input.keep_lease;
  request.events = input.events;
  request.track = input.track;
  auto done = classify_airframe_result(api::commit_version(env.client, platform_id, request), state,
                                       airframe, false);
  if (!done) return std::unexpected(std::move(done.error()));
  record_returned(env, home, airframe, *done, nullptr);
  record_commit(state, airframe, *done, nullptr, env.clock);
  return ReturnResult{std::move(*done), std::nullopt};
}

// What follows a commit the platform answered: the upload record, the mark, the airframe's record
// and the removal of the pending return; answers what went up.
ReturnedPackage finish_commit(const Env& env, state::LocalState& state, const sfs::path& home,
                              const registry::RegistryBlock& airframe, PendingReturn& done,
                              const api::CommitResponse& commit) {
  record_returned(env, home, airframe, commit, &done.entry);
  // Marked before anything else is stored: a program ended from here on finds the folder done,
  // and never sets it aside as the return of a lease that has ended.
  done.entry.committed_seq = commit.version.seq;
  const bool marked = local::write_entry(done.folder, done.entry).has_value();
  ReturnedPackage package;
  if (const auto* record = state::airframe(state, airframe.uuid);
      record && record->installed && same_digest(record->installed->sha256, done.entry.sha256)) {
    package.same_as = record->installed->seq;
  }
  record_commit(state, airframe, commit, &done.entry, env.clock);
  if (auto removed = local::remove_return_folder(done.folder); !removed) {
    report(env, CheckinEvent::Warning{"returned as entry " + std::to_string(commit.version.seq) +
                                      ", but the pending return's folder " + done.folder.string() +
                                      " could not be removed (" + removed.error().message() + ")" +
                                      (marked ? "; it is marked committed and can be deleted"
                                              : "; delete it by hand")});
  }
  package.sha256 = done.entry.sha256;
  package.bytes = done.entry.bytes;
  package.files = done.entry.files;
  package.manifest = done.entry.manifest;
  return package;
}

}  // namespace

FlowResult<ReturnResult> check_in(const Env& env, state::LocalState& state, const sfs::path& home,
                                  const sfs::path& airframes,
                                  const registry::RegistryBlock& airframe,
                                  const ReturnInput& input) {
  auto lease = session_lease(state, airframe);
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (env.probes()->is_running()) {
    return std::unexpected(FlowError(FlowError::SimStillRunning{airframe.reg}));
  }
  auto platform_id = platform_id_for(env.client, state, airframe);
  if (!platform_id) return std::unexpected(std::move(platform_id.error()));
  if (input.read_only) {
    return read_only_return(env, state, home, airframes, airframe, *platform_id, *lease, input);
  }

  // A packing cut off before its first entry.json left a folder that nothing lists. It never
  // became a return: no lease, events or recorder copies, only a package of the airframe folder,
  // which is packed again below.
  (void)local::remove_unfinished_returns(home, airframe.uuid);
  // A return marked committed whose folder is still there (the program ended before removing it,
  // or the removal failed) is done: the platform holds it.
  (void)local::remove_committed_returns(home, airframe.uuid);

  // A pending return that carries a mark was to be held already (the flight of a lost booking,
  // a return offered as a conflict) when the program ended before its folder reached conflicts/:
  // it is moved there as marked, never resumed or offered again, unless the platform holds it as
  // a version after all.
  auto listed = local::pending_returns(home);
  if (!listed) return std::unexpected(outbox_error(listed.error(), EINVAL));
  std::optional<local::Listed> found;
  for (auto& item : *listed) {
    auto& [folder, entry] = item;
    if (entry.hs_uuid != airframe.uuid) continue;
    if (!entry.conflict) {
      if (!found) found = std::move(item);
      continue;
    }
    const bool same_lease = entry.lease_id == lease->id && entry.lease_token == lease->token;
    if (finish_returned(env, state, home, airframe, *platform_id, folder, entry,
                        same_lease ? booked_at(*lease, entry) : packed_at(entry))) {
      continue;
    }
    auto held = local::move_to_conflicts(home, folder, entry);
    if (!held) return std::unexpected(outbox_error(held.error()));
    if (entry.conflict->reason == "superseded") {
      report(env, CheckinEvent::EntryReplaced{*held});
    } else {
      report(env, CheckinEvent::StaleEntryKept{*held});
    }
  }

  // A pending return of this lease whose airframe folder is unchanged is resumed; any other is
  // set aside in the conflicts folder, unless the platform took it already, and the airframe is
  // packed anew.
  std::optional<PendingReturn> pending;
  std::optional<PendingReturn> earlier;  // a flight of an ended booking that saved nothing
  bool resumed = false;
  if (found) {
    auto& [folder, entry] = *found;
    const bool same_lease = entry.lease_id == lease->id && entry.lease_token == lease->token;
    if (same_lease && install::hash_folder(airframes / airframe.uuid, entry.hashes)) {
      report(env, CheckinEvent::Resuming{folder, entry.uploaded.has_value()});
      pending = PendingReturn{folder, std::move(entry), {}};
      resumed = true;
    } else if (finish_returned(env, state, home, airframe, *platform_id, folder, entry,
                               same_lease ? booked_at(*lease, entry) : packed_at(entry))) {
      // Done: the platform holds it.
    } else if (entry.lease_id != lease->id && saved_nothing(env, *platform_id, entry, *lease)) {
      earlier = PendingReturn{folder, std::move(entry), {}};
    } else {
      std::optional<Offered> offered;
      if (entry.lease_id != lease->id) {
        offered = offer_as_conflict(env, *platform_id, folder, entry, lease->token);
      }
      // Taken as a version after all: done like a return the platform holds already.
      if (!(offered && offered->accepted &&
            finish_returned(env, state, home, airframe, *platform_id, folder, entry,
                            packed_at(entry)))) {
        const bool kept_there = offered && offered->conflict_id;
        auto held = local::hold_conflict(
            home, folder, entry,
            kept_there ? offered->reason : (same_lease ? "superseded" : "stale_lease"),
            kept_there ? offered->conflict_id : std::nullopt, env.clock);
        if (!held) return std::unexpected(outbox_error(held.error()));
        if (same_lease) {
          report(env, CheckinEvent::EntryReplaced{*held});
        } else {
          report(env, CheckinEvent::StaleEntryKept{*held});
        }
      }
    }
  }
  // That flight goes to the platform first, as an entry of its own under the booking held now,
  // which it keeps for the flight of this session; then this session's flight is packed.
  if (earlier) {
    report(env, CheckinEvent::Warning{
                    "the flight kept in " + earlier->folder.string() +
                    " under a booking that ended saved nothing of the aircraft; it is returned "
                    "with this booking as an entry of its own, before this session's flight"});
    ReturnInput keep;
    keep.retry_waits = input.retry_waits;
    keep.transfer_reporter = input.transfer_reporter;
    keep.keep_lease = true;
    Return first(env, state, home, airframe, keep, *platform_id, std::move(*earlier), true);
    auto committed = first.run();
    if (!committed) return std::unexpected(std::move(committed.error()));
    (void)finish_commit(env, state, home, airframe, first.pending(), *committed);
    auto* record = state::airframe(state, airframe.uuid);
    if (record == nullptr || !record->lease) {
      // The platform ended the booking with that commit: nothing is left to return this flight.
      return std::unexpected(FlowError(FlowError::NotBooked{airframe.reg}));
    }
    // The platform made that version the booking's base.
    record->lease->base_version_id = committed->version.id;
    lease = *record->lease;
  }
  if (!pending) {
    auto packed = prepare_return(env, airframe, home, airframes, *platform_id, *lease, input);
    if (!packed) return std::unexpected(std::move(packed.error()));
    pending = std::move(*packed);
  }

  Return ret(env, state, home, airframe, input, *platform_id, std::move(*pending), resumed);
  auto committed = ret.run();
  if (!committed) return std::unexpected(std::move(committed.error()));
  ReturnedPackage package = finish_commit(env, state, home, airframe, ret.pending(), *committed);
  package.resumed = resumed;
  return ReturnResult{std::move(*committed), std::move(package)};
}

FlowResult<sfs::path> keep_lost_flight(const Env& env, const sfs::path& home,
                                       const sfs::path& airframes,
                                       const registry::RegistryBlock& airframe,
                                       std::string_view platform_id, const state::LeaseState& lease,
                                       const ReturnInput& input) {
  auto packed = detail::pack_return(env, airframe, home, airframes, platform_id, lease, input,
                                    booking_lost_reason);
  if (!packed) return std::unexpected(std::move(packed.error()));
  auto held = local::hold_conflict(home, packed->folder, packed->entry, booking_lost_reason,
                                   std::nullopt, env.clock);
  if (!held) return std::unexpected(outbox_error(held.error()));
  return *held;
}

std::optional<std::string> non_blank(std::optional<std::string_view> text) {
  if (!text || util::trim_unicode(*text).empty()) return std::nullopt;
  return std::string(*text);
}

}  // namespace tdw::flow
