// The return: choosing or packing the pending return, the uploads, the commit and what follows.

#include "tdw/flow/return.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "return_support.hpp"
#include "tdw/ascii.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/api/versions.hpp"
#include "tdw/api/leases.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/install/install.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/sha256.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

namespace sfs = std::filesystem;
using detail::outbox_error;
using detail::report;

constexpr std::uint64_t int64_max = std::numeric_limits<std::int64_t>::max();

std::int64_t capped(std::uint64_t n) { return static_cast<std::int64_t>(std::min(n, int64_max)); }

bool same_digest(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// How far back the platform is asked for a version that a return made without hearing so.
constexpr std::uint32_t kVersionsLooked = 50;
// How near a recorded send a version of the return is made, in the platform's seconds: the send
// is stamped with the platform's answer to the heartbeat just before it (whole seconds), and a
// commit may still be on its way at the platform for a while after the client gave up on it.
constexpr std::int64_t kMadeBeforeSend = 2;
constexpr std::int64_t kMadeAfterSend = 90;

// Whether the version holds exactly the package of the entry, stored by a return.
bool holds_package(const api::VersionSummary& version, const local::Entry& entry) {
  return (version.kind == "commit" || version.kind == "publish") && version.sha256 &&
         same_digest(*version.sha256, entry.sha256) && version.bytes == capped(entry.bytes);
}

// Whether a commit of a pending return made a version, from the platform's records alone.
enum class Landed {
  no,      // it surely did not: nothing of it is on the platform
  yes,     // `version` is the flight's
  unsure,  // `version` may be the flight's or not; nobody can tell from here
};
struct Judged {
  Landed landed = Landed::no;
  std::optional<api::VersionSummary> version;
};

bool made_near_a_send(std::int64_t made, const local::Entry& entry) {
  if (!entry.commits_sent) return false;
  return std::any_of(entry.commits_sent->begin(), entry.commits_sent->end(), [&](const auto& at) {
    const auto sent = rfc3339_seconds(at);
    return sent && made >= *sent - kMadeBeforeSend && made <= *sent + kMadeAfterSend;
  });
}

// A version is the flight's when it is the next one after the version the booking built on (by
// seq: nobody else commits while the booking is held, and its commits that kept it moved the
// base on), holds the flight's package, was made before the booking's latest end and near a
// recorded send of this return; the times are all the platform's. Nothing after the base, or a
// next version of other bytes, means the flight is not there. Anything else cannot be told:
// the next version holds the same bytes but was made out of those times (a flight that saved
// nothing packs the bytes of the version it started from, and another pilot's may do the same),
// or the base is older than the versions in view.
//
// An entry of an older program records none of these: it is judged by the base of the booking
// held now when it is that booking's (`held_base`, nobody else commits under it), and
// otherwise it is only ever found not there (no version in view holds its bytes).
Judged judge(const api::VersionList& listed, const local::Entry& entry, bool booking_held,
             const std::optional<std::string>& held_base,
             const std::vector<std::string>& recorded_here) {
  const bool recorded = entry.lease_expires_at.has_value();
  // Its package never went up, or its commit was never sent: it was never committed. It may
  // only be a packing anew of a flight this PC returned already (below).
  const bool never_sent =
      !entry.uploaded || (recorded && (!entry.commits_sent || entry.commits_sent->empty()));
  if (never_sent && recorded_here.empty()) return {};
  std::vector<const api::VersionSummary*> by_seq;
  for (const auto& v : listed.items) by_seq.push_back(&v);
  std::stable_sort(by_seq.begin(), by_seq.end(),
                   [](const auto* a, const auto* b) { return a->seq < b->seq; });
  const bool all_in_view = static_cast<std::int64_t>(listed.items.size()) >= listed.total;
  if (!recorded && !booking_held) {
    if (never_sent) return {};
    const auto same = std::find_if(by_seq.begin(), by_seq.end(),
                                   [&](const auto* v) { return holds_package(*v, entry); });
    if (same == by_seq.end()) {
      if (all_in_view) return {};
      return {Landed::unsure, std::nullopt};
    }
    return {Landed::unsure, **same};
  }
  const std::optional<std::string> base = recorded ? entry.base_version_id : held_base;
  const api::VersionSummary* next = nullptr;
  if (base && !base->empty()) {
    const auto at = std::find_if(by_seq.begin(), by_seq.end(),
                                 [&](const auto* v) { return v->id == *base; });
    if (at == by_seq.end()) return {Landed::unsure, std::nullopt};
    if (at + 1 != by_seq.end()) next = *(at + 1);
  } else {
    // Booked when the airframe had no version: the flight's can only be the first.
    if (!all_in_view) return {Landed::unsure, std::nullopt};
    if (!by_seq.empty()) next = by_seq.front();
  }
  if (next == nullptr || !holds_package(*next, entry)) return {};
  const bool recorded_as_ours =
      std::find(recorded_here.begin(), recorded_here.end(), next->id) != recorded_here.end();
  if (!recorded) {
    if (never_sent && !recorded_as_ours) return {};
    return {Landed::yes, *next};
  }
  const auto made = rfc3339_seconds(next->created_at);
  const auto ends = rfc3339_seconds(*entry.lease_expires_at);
  // A version this PC recorded as its own return (an upload record: the state of a return whose
  // commit was answered, packed anew after the program was cut off before the booking was stored
  // as ended) counts as a recorded send; `recorded_here` is empty for a return that holds
  // anything of a flight.
  const bool sent_here =
      (!never_sent && made_near_a_send(made.value_or(0), entry)) || recorded_as_ours;
  if (made && ends && *made < *ends && sent_here) return {Landed::yes, *next};
  if (never_sent) return {};
  return {Landed::unsure, *next};
}

// Whether the pending return in `folder` holds nothing of a flight: no spool event, no recorder
// file and no track, only the airframe's state.
bool nothing_flown(const local::Entry& entry, const sfs::path& folder) {
  return entry.events.empty() && entry.fdr.empty() && !local::read_track(folder);
}

// The platform's versions judged for the pending return in `folder`; unsure when they cannot be
// read. The versions this PC holds an upload record for count for a return that holds nothing of
// a flight only: a packing anew of a state committed already. One that holds a flight may be
// another flight of the same bytes, which such a version does not hold.
Judged judged_by_platform(const Env& env, const sfs::path& home, std::string_view platform_id,
                          const local::Entry& entry, const sfs::path& folder, bool booking_held,
                          const std::optional<std::string>& held_base) {
  auto listed = api::list_versions(env.client, platform_id, kVersionsLooked);
  if (!listed) {
    // Unread, a return whose package never went up is still surely not there.
    if (!entry.uploaded) return {};
    return {Landed::unsure, std::nullopt};
  }
  std::vector<std::string> recorded_here;
  if (auto records = local::list_uploads(home, entry.hs_uuid);
      records && nothing_flown(entry, folder)) {
    for (const auto& r : *records) {
      if (r.hs_uuid == entry.hs_uuid) recorded_here.push_back(r.version.id);
    }
  }
  return judge(*listed, entry, booking_held, held_base, recorded_here);
}

// The sentence of a return that cannot be told to be on the platform or not.
std::string cannot_tell(const Judged& judged) {
  if (judged.version) {
    return "could not tell whether entry " + std::to_string(judged.version->seq) +
           " is this flight";
  }
  return "could not tell whether the platform holds this flight";
}

// The reason a return is held with when nobody can tell whether the platform holds it; the
// sentence goes into its last error.
constexpr std::string_view unsure_reason = "unsure";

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
  std::optional<std::string> packed_at;
  if (entry) {
    package = local::UploadedPackage{entry->sha256, entry->bytes, entry->manifest};
    packed_at = entry->created_at;
  }
  if (auto written = local::record_upload(home, airframe.uuid, airframe.reg, commit, package,
                                          env.clock, std::move(packed_at));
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
  // and the return is held for the owner; held too, with the sentence, when nobody can tell.
  FlowResult<api::CommitResponse> lost(const std::string& reason,
                                       std::optional<std::string> conflict_id);
  // Whether a commit of this return made a version already (an earlier attempt whose answer never
  // arrived, a run cut off after its commit), by the platform's records (`judge`).
  [[nodiscard]] Judged judged() const;
  // That version in place of the commit's answer; the lease is still held only when it was kept.
  api::CommitResponse found(api::VersionSummary version, bool lease_kept) const;
  // Before each commit is sent: the booking checked with a heartbeat, whose answer gives the
  // platform's time of the send and the booking's latest end, both recorded in entry.json before
  // the commit goes out. A commit sent before whose answer never came may still be on its way
  // at the platform: the versions are read once it has had its time, and it is sent again only
  // when they surely do not hold it. Answers the commit's answer in its place when they do (or
  // the end of the return), none to go on and send.
  Step before_send(bool answer_lost);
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

Judged Return::judged() const {
  auto lease = session_lease(state_, airframe_);
  const bool held = lease && lease->id == p_.entry.lease_id && lease->token == p_.entry.lease_token;
  return judged_by_platform(env_, home_, platform_id_, p_.entry, p_.folder, held,
                            held ? lease->base_version_id : std::nullopt);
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
  const Judged judged = this->judged();
  if (judged.landed == Landed::yes) {
    if (conflict_id) {
      // A commit sent again all the same (the first one's answer lost) that the platform kept
      // as a conflict: it holds the same flight as the version.
      report(env_, CheckinEvent::Warning{
                       "the platform also keeps this flight as the conflict " + *conflict_id +
                       ", which holds the same flight as entry " +
                       std::to_string(judged.version->seq) +
                       ": ask the owner to reject that conflict, not to accept it"});
    }
    return found(*judged.version, false);
  }
  forget_lease(state_, airframe_);
  std::string held_reason = reason;
  std::string shown = reason;
  if (judged.landed == Landed::unsure) {
    held_reason = std::string(unsure_reason);
    shown = cannot_tell(judged);
    p_.entry.last_error = shown;
  }
  const bool with_id = conflict_id.has_value();
  const std::string id = conflict_id.value_or("");
  auto held = local::hold_conflict(home_, p_.folder, p_.entry, held_reason,
                                   std::move(conflict_id), env_.clock);
  if (!held) return std::unexpected(outbox_error(held.error()));
  p_.folder = *held;
  if (with_id)
    return std::unexpected(FlowError(FlowError::UploadHeld{reg(), shown, id, p_.folder}));
  return std::unexpected(FlowError(FlowError::StateHeld{reg(), shown, p_.folder}));
}

Step Return::before_send(bool answer_lost) {
  const bool sent_before = p_.entry.commits_sent && !p_.entry.commits_sent->empty();
  auto held = session_lease(state_, airframe_);
  if (!held) return std::unexpected(std::move(held.error()));
  const state::LeaseState lease = *held;
  auto beat =
      api::lease_heartbeat(env_.client, lease.id, api::LeaseTokenRequest{lease.token, std::nullopt});
  std::string sent_at;
  if (!beat) {
    const api::ApiClientError& error = beat.error();
    if (!flow::lease_gone(error) && !api::passing_failure(error)) {
      return std::unexpected(FlowError(error));
    }
    // Gone. A commit sent under it before is decided by the versions alone: sent again it
    // could only make a conflict of a flight the platform may hold already.
    if (flow::lease_gone(error) && sent_before) {
      return step_of(lost(error.code().value_or(""), std::nullopt));
    }
    // A commit whose answer never came is not sent again before the platform was heard: the
    // return is kept, and the next one checks it.
    if (sent_before && answer_lost) return std::unexpected(kept(error));
    // Never sent under a booking gone: done when a packing of the same flight made a version
    // already, else it goes once, and the platform keeps it for the owner.
    if (flow::lease_gone(error)) {
      if (const Judged judged = this->judged(); judged.landed == Landed::yes) {
        return found(*judged.version, false);
      }
    }
    // Not heard from the platform (for now): the commit goes and answers for itself. Either send
    // is stamped with this PC's time, which no version's time is ever taken to be near for sure.
    sent_at = util::format_utc(std::max<std::int64_t>(env_.now_seconds(), 0));
  } else {
    merge_lease(state_, airframe_.uuid, *beat);
    p_.entry.lease_expires_at = beat->expires_at;
    sent_at = beat->last_heartbeat;
    if (sent_before && answer_lost) {
      // Until the platform's clock is past the last send by the answer's wait.
      const auto last = rfc3339_seconds(p_.entry.commits_sent->back());
      const auto now = rfc3339_seconds(beat->last_heartbeat);
      const auto wait = std::chrono::duration_cast<std::chrono::seconds>(input_.answer_wait);
      if (last && now && *last + wait.count() >= *now) {
        if (env_.sleep(std::chrono::seconds(*last + wait.count() - *now + 1))) {
          return std::unexpected(FlowError(FlowError::ReturnKept{
              reg(), p_.folder, "stopped before the commit could be checked"}));
        }
      }
      const Judged judged = this->judged();
      if (judged.landed == Landed::yes) return found(*judged.version, p_.entry.keep_lease);
      if (judged.landed == Landed::unsure) {
        // Held for the owner, never sent again blind; the booking stays as it is.
        p_.entry.last_error = cannot_tell(judged);
        auto moved = local::hold_conflict(home_, p_.folder, p_.entry, std::string(unsure_reason),
                                          std::nullopt, env_.clock);
        if (!moved) return std::unexpected(outbox_error(moved.error()));
        p_.folder = *moved;
        return std::unexpected(
            FlowError(FlowError::StateHeld{reg(), cannot_tell(judged), p_.folder}));
      }
    }
  }
  if (!p_.entry.commits_sent) p_.entry.commits_sent.emplace();
  p_.entry.commits_sent->push_back(std::move(sent_at));
  if (auto w = write_entry(); !w) return std::unexpected(std::move(w.error()));
  return {};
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
    // A resumed return may have been sent by an earlier run whose answer never came.
    bool answer_lost = resumed_;
    for (std::uint32_t attempt = 1; !again; ++attempt) {
      {
        auto ready = before_send(answer_lost);
        if (!ready) return std::unexpected(std::move(ready.error()));
        if (*ready) return std::move(**ready);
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
      // No answer (a time-out, a connection lost): the platform may have taken it all the same.
      answer_lost = error.get<api::ApiClientError::Api>() == nullptr;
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
void finish_returned(const Env& env, state::LocalState& state, const sfs::path& home,
                     const registry::RegistryBlock& airframe, const sfs::path& folder,
                     local::Entry& entry, const api::VersionSummary* version) {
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

// What `input` carries beyond the pending return `packed` (a flight flown after it was packed):
// the spool events and the recorder files it does not hold (a file by its digest), and the track
// when a row of it is later than the packing. None when nothing of a flight is left.
std::optional<ReturnInput> flown_since(const ReturnInput& input, const local::Entry& packed) {
  ReturnInput later = input;
  std::erase_if(later.events, [&](const events::SpoolEvent& e) {
    return std::find(packed.events.begin(), packed.events.end(), e) != packed.events.end();
  });
  std::erase_if(later.recorder_files, [&](const sfs::path& file) {
    auto text = fs::read_file(file);
    if (!text) return true;  // never packed either: the packing skips what it cannot read
    const std::string digest = sha256::hex(*text);
    return std::any_of(packed.fdr.begin(), packed.fdr.end(),
                       [&](const local::FdrFile& copy) { return same_digest(copy.sha256, digest); });
  });
  const auto packed_at = rfc3339_seconds(packed.created_at);
  if (later.track && (!packed_at || std::none_of(later.track->t.begin(), later.track->t.end(),
                                                 [&](std::int64_t t) { return t > *packed_at; }))) {
    later.track.reset();
  }
  if (later.events.empty() && later.recorder_files.empty()) return std::nullopt;
  return later;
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

  // Whether the platform holds a pending return of this airframe, judged under the booking
  // held now.
  const auto judged_here = [&](const sfs::path& folder, const local::Entry& entry) {
    const bool same_lease = entry.lease_id == lease->id && entry.lease_token == lease->token;
    return judged_by_platform(env, home, *platform_id, entry, folder, same_lease,
                              same_lease ? lease->base_version_id : std::nullopt);
  };
  // Held for the owner; one that nobody can tell to be on the platform or not keeps the
  // sentence that says so.
  const auto set_aside = [&](const sfs::path& folder, local::Entry& entry, std::string reason,
                             const Judged& judged) -> FlowResult<sfs::path> {
    if (judged.landed == Landed::unsure) {
      entry.last_error = cannot_tell(judged);
      report(env, CheckinEvent::Warning{"the pending return " + folder.string() + ": " +
                                        cannot_tell(judged) +
                                        "; it is held for the owner and not sent again"});
      reason = std::string(unsure_reason);
    }
    auto held = local::hold_conflict(home, folder, entry, reason, std::nullopt, env.clock);
    if (!held) return std::unexpected(outbox_error(held.error()));
    return *held;
  };

  // A pending return that carries a mark was to be held already (the flight of a lost booking)
  // when the program ended before its folder reached conflicts/: it is moved there as marked,
  // never resumed or sent again, unless the platform holds it as a version after all.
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
    if (const Judged judged = judged_here(folder, entry); judged.landed == Landed::yes) {
      finish_returned(env, state, home, airframe, folder, entry, &*judged.version);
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

  // A pending return of this lease whose airframe folder is unchanged is resumed. Any other is
  // done when the platform surely holds it, and is otherwise set aside in the conflicts folder
  // ("superseded" of this booking, "stale_lease" of another, never committed under the booking
  // held now); the airframe is packed anew.
  std::optional<PendingReturn> pending;
  bool resumed = false;
  if (found) {
    auto& [folder, entry] = *found;
    const bool same_lease = entry.lease_id == lease->id && entry.lease_token == lease->token;
    if (same_lease && install::hash_folder(airframes / airframe.uuid, entry.hashes)) {
      report(env, CheckinEvent::Resuming{folder, entry.uploaded.has_value()});
      pending = PendingReturn{folder, std::move(entry), {}};
      resumed = true;
    } else if (const Judged judged = judged_here(folder, entry); judged.landed == Landed::yes) {
      finish_returned(env, state, home, airframe, folder, entry, &*judged.version);
    } else {
      auto held = set_aside(folder, entry, same_lease ? "superseded" : "stale_lease", judged);
      if (!held) return std::unexpected(std::move(held.error()));
      if (same_lease) {
        report(env, CheckinEvent::EntryReplaced{*held});
      } else {
        report(env, CheckinEvent::StaleEntryKept{*held});
      }
    }
  }
  if (!pending) {
    auto packed = prepare_return(env, airframe, home, airframes, *platform_id, *lease, input);
    if (!packed) return std::unexpected(std::move(packed.error()));
    pending = std::move(*packed);
  }

  // A resumed return commits what was packed. A flight flown under the same booking since that
  // packing (the program ended before the commit, then ran again) goes as the next entry: the
  // resumed commit keeps the booking for it, and the next one ends it as the input asks.
  const std::optional<ReturnInput> next =
      resumed ? flown_since(input, pending->entry) : std::nullopt;
  ReturnInput keeping = input;
  if (next) keeping.keep_lease = true;
  Return ret(env, state, home, airframe, next ? keeping : input, *platform_id, std::move(*pending),
             resumed);
  auto committed = ret.run();
  if (!committed) return std::unexpected(std::move(committed.error()));
  ReturnedPackage package = finish_commit(env, state, home, airframe, ret.pending(), *committed);
  package.resumed = resumed;
  if (!next) return ReturnResult{std::move(*committed), std::move(package)};

  report(env, CheckinEvent::Warning{"the resumed return went up as entry " +
                                    std::to_string(committed->version.seq) +
                                    "; what was flown since its packing goes as the next entry"});
  const auto held_now = session_lease(state, airframe);
  if (!held_now || held_now->id != lease->id || held_now->token != lease->token) {
    // The booking ended with that commit after all: nothing more goes under it. The flight is
    // packed and held for the owner, never sent.
    auto kept = detail::pack_return(env, airframe, home, airframes, *platform_id, *lease, *next,
                                    "stale_lease");
    if (!kept) return std::unexpected(std::move(kept.error()));
    auto held = local::hold_conflict(home, kept->folder, kept->entry, "stale_lease",
                                     std::nullopt, env.clock);
    if (!held) return std::unexpected(outbox_error(held.error()));
    report(env, CheckinEvent::StaleEntryKept{*held});
    return ReturnResult{std::move(*committed), std::move(package)};
  }
  auto packed = prepare_return(env, airframe, home, airframes, *platform_id, *held_now, *next);
  if (!packed) return std::unexpected(std::move(packed.error()));
  Return then(env, state, home, airframe, *next, *platform_id, std::move(*packed), false);
  auto followed = then.run();
  if (!followed) return std::unexpected(std::move(followed.error()));
  ReturnedPackage last = finish_commit(env, state, home, airframe, then.pending(), *followed);
  last.resumed = true;
  return ReturnResult{std::move(*followed), std::move(last)};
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
