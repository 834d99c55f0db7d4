/*
 * Supports a booked session: reads RFC 3339 times, looks up the lease in the local state, gathers
 * what the simulator left on disk since the session began, and sorts errors by what they mean for
 * the session. The caller owns the LocalState; record_commit and forget_lease change it, the other
 * functions read it. The lease's acquired_at text goes through parse_rfc3339 to session_start, and
 * window_start may replace that start before the collectors of events, track and recorder files
 * use it. A missing lease or a start time that does not parse therefore gives those collectors an
 * empty result, not an error.
 */
#include "tdw/flow/session.hpp"

#include <algorithm>
#include <limits>

#include "tdw/ascii.hpp"
#include "tdw/metadata.hpp"
#include "tdw/simwatch/spool.hpp"
#include "tdw/simwatch/tracks.hpp"
#include "tdw/state/store.hpp"
#include "tdw/utf8.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

// Reads `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  // The length is checked before any character is read, so a short text gives none. Signs and
  // spaces are refused as well: "05" gives 5, "+5" gives none.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// 2024 and 2000 are leap years, 1900 is not: it divides by 100 but not by 400.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; parse_rfc3339 tests that range before it calls
// this.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

// The whole text has to match, zone included; any deviation gives none. The result is the instant
// in UTC.
std::optional<Clock::Wall> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)
  auto year = digits(t, 0, 4);
  auto month = digits(t, 5, 2);
  auto day = digits(t, 8, 2);
  auto hour = digits(t, 11, 2);
  auto minute = digits(t, 14, 2);
  auto second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // These direct reads rely on the check above: a `second` found at 17 means the text has at least
  // 19 characters.
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  // Second 60 is added as it stands, so 23:59:60Z gives the same instant as 00:00:00Z of the next
  // day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;  // 60: a leap second
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit after the point is worth 100000000 ns: ".25" adds 200000000 and 50000000,
    // which is 250000000. After nine digits the scale is 0, so further digits are accepted but add
    // nothing.
    std::int64_t scale = 100000000;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      nanos += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // A time without a zone is refused, since its instant would be ambiguous.
  if (pos >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    auto oh = digits(t, pos + 1, 2);
    auto om = digits(t, pos + 4, 2);
    // The conditions run from left to right, so t[pos + 3] is read only once the length is known
    // to reach it.
    if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC and is subtracted below: 12:00:00+02:00 has
    // offset 7200 and becomes 10:00:00 UTC.
    offset = (t[pos] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  std::int64_t seconds = util::days_from_civil(*year, static_cast<std::uint32_t>(*month),
                                               static_cast<std::uint32_t>(*day)) *
                             86400 +
                         *hour * 3600 + *minute * 60 + *second - offset;
  return Clock::Wall(std::chrono::duration_cast<Clock::Wall::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  auto at = parse_rfc3339(text);
  if (!at) return std::nullopt;
  // Floor rounds to the earlier second before 1970 too: half a second before the epoch gives -1,
  // where a plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(at->time_since_epoch()).count();
}

std::optional<std::int64_t> seconds_until(std::string_view text, const Clock& clock) {
  auto at = parse_rfc3339(text);
  if (!at) return std::nullopt;
  // The cast cuts towards zero: 1.9 seconds left gives 1, and the result turns negative only a
  // full second after the time. None means that the text did not parse, not that the time has
  // passed.
  return std::chrono::duration_cast<std::chrono::seconds>(*at - clock.wall_now()).count();
}

AirframeKey airframe_key(const registry::RegistryBlock& block) { return {block.uuid, block.reg}; }

AirframeKey row_key(const api::AirframeSummary& row) { return {row.hs_uuid, row.reg}; }

FlowResult<state::LeaseState> lease_of(const state::LocalState& state, const AirframeKey& key) {
  const auto* record = state::airframe(state, key.hs_uuid);
  // An airframe without a record and one whose record has no lease are the same to the caller: not
  // booked. The lease is returned as a copy, so it stays usable after the state's own is cleared.
  if (!record || !record->lease) return std::unexpected(FlowError::NotBooked{key.reg});
  return *record->lease;
}

FlowResult<state::LeaseState> session_lease(const state::LocalState& state,
                                            const registry::RegistryBlock& block) {
  return lease_of(state, airframe_key(block));
}

std::optional<std::string> lease_expires_at(const state::LocalState& state,
                                            std::string_view hs_uuid) {
  const auto* record = state::airframe(state, hs_uuid);
  if (!record || !record->lease) return std::nullopt;
  return record->lease->expires_at;
}

void forget_lease(state::LocalState& state, const registry::RegistryBlock& block) {
  state::clear_lease(state, block.uuid);
}

// Brings the local record in line with a version the platform has accepted. Without a record
// nothing is stored; without an entry only the sequence number and the lease are updated.
void record_commit(state::LocalState& state, const registry::RegistryBlock& block,
                   const api::CommitResponse& commit, const local::Entry* entry,
                   const Clock& clock) {
  auto* record = state::airframe(state, block.uuid);
  if (!record) return;
  record->last_checkin_seq = commit.version.seq;
  // Any lease state other than "active" ends the booking locally, so later calls of lease_of
  // answer NotBooked.
  if (commit.lease_state != "active") {
    record->lease.reset();
  } else if (record->lease) {
    // The booking goes on from the version just made.
    record->lease->base_version_id = commit.version.id;
  }
  // The hashes and the size come from the packed entry, so without one the earlier installed state
  // is kept.
  if (!entry) return;
  // The size is unsigned in the entry and signed in the state; the cap keeps a huge value from
  // turning negative in the cast.
  constexpr auto max_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  record->installed =
      state::InstalledState{commit.version.id,
                            commit.version.seq,
                            entry->sha256,
                            static_cast<std::int64_t>(std::min(entry->bytes, max_bytes)),
                            util::format_utc(std::max<std::int64_t>(0, clock.wall_seconds())),
                            entry->hashes};
}

// The tracks lie beside the spool folder: "data/spool" gives "data/tracks". A bare "spool" has no
// parent and gives "spool/tracks".
std::filesystem::path tracks_folder(const std::filesystem::path& spool_folder) {
  std::filesystem::path parent = spool_folder.parent_path();
  return (parent.empty() ? spool_folder : parent) / "tracks";
}

std::optional<std::int64_t> session_start(const state::LocalState& state,
                                          const registry::RegistryBlock& block) {
  const auto* record = state::airframe(state, block.uuid);
  if (!record || !record->lease) return std::nullopt;
  return rfc3339_seconds(record->lease->acquired_at);
}

namespace {

// The session's window, opened at `from` instead when it is given.
std::optional<std::int64_t> window_start(const state::LocalState& state,
                                         const registry::RegistryBlock& block,
                                         std::optional<std::int64_t> from) {
  auto start = session_start(state, block);
  // `from` replaces the start whether it is earlier or later, but it cannot open a window alone:
  // without a lease whose time parses the result stays none.
  if (!start || !from) return start;
  return *from;
}

}  // namespace

// An empty list can mean no spool folder, no window or no events. publish_live counts its progress
// as a position in this list.
std::vector<events::SpoolEvent> collect_spool_events(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder, const Clock& clock,
    std::optional<std::int64_t> from) {
  if (!spool_folder) return {};
  auto start = window_start(state, block, from);
  if (!start) return {};
  return simwatch::events::recent_events(*spool_folder, *start, clock);
}

std::optional<events::Track> collect_track(const state::LocalState& state,
                                           const registry::RegistryBlock& block,
                                           const std::optional<std::filesystem::path>& spool_folder,
                                           const Clock& clock, std::optional<std::int64_t> from) {
  if (!spool_folder) return std::nullopt;
  auto start = window_start(state, block, from);
  if (!start) return std::nullopt;
  auto track = simwatch::events::build_track(tracks_folder(*spool_folder), *start, clock);
  // A track without rows is reported as none, so callers need not test for an empty one.
  if (simwatch::events::track_rows(track) == 0) return std::nullopt;
  return track;
}

std::optional<events::LivePosition> last_position(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder, const Clock& clock) {
  if (!spool_folder) return std::nullopt;
  // Uses the session's own start and takes no `from`, so a position from before the booking does
  // not count.
  auto start = session_start(state, block);
  if (!start) return std::nullopt;
  return simwatch::events::latest_position(tracks_folder(*spool_folder), *start, clock);
}

std::vector<std::filesystem::path> list_recorder_files(
    const state::LocalState& state, const registry::RegistryBlock& block,
    const std::optional<std::filesystem::path>& spool_folder, std::optional<std::int64_t> from) {
  if (!spool_folder) return {};
  auto start = window_start(state, block, from);
  if (!start) return {};
  return simwatch::events::list_fdr_files(simwatch::events::locate_fdr_folder(*spool_folder),
                                          *start);
}

// Prefers the entry in airframe.db over the block passed in, which may be older. An unreadable
// database or a missing entry falls back to that block, so the caller gets no sign of either.
registry::RegistryBlock airframe_block(const std::filesystem::path& airframes_folder,
                                       const registry::RegistryBlock& block) {
  auto db = registry::read_airframe_db(airframes_folder / "airframe.db");
  if (!db) return block;
  // Only the wanted uuid is lowered; a database entry matches when its own uuid is in lower case.
  const std::string wanted = ascii_lower(block.uuid);
  for (const auto& b : db->blocks) {
    if (b.uuid == wanted) return b;
  }
  return block;
}

FlowResult<metadata::AirframeMetadata> read_airframe_metadata(
    const std::filesystem::path& airframes_folder, const registry::RegistryBlock& block) {
  auto read = metadata::read_airframe_folder(airframes_folder, block);
  if (!read) return std::unexpected(FlowError::ReadAirframe{block.reg, block.uuid, read.error()});
  return std::move(*read);
}

// None means that the airframe may go on. Both flags have to hold, and the error carries both so
// that the message can tell which one failed. pack_return asks this before it builds anything.
std::optional<FlowError> require_parked(const registry::RegistryBlock& block,
                                        const metadata::AirframeMetadata& metadata) {
  if (metadata.parking.on_gnd && metadata.parking.parked) return std::nullopt;
  return FlowError::NotParked{block.reg, metadata.parking.on_gnd, metadata.parking.parked};
}

std::optional<FlowError> sim_blocks_install(simwatch::SimProbe& probe, const AirframeKey& key,
                                            const api::VersionSummary& version) {
  if (!probe.is_running()) return std::nullopt;
  // A negative sequence becomes 0 first, because -1 cast to unsigned would show as
  // 18446744073709551615.
  return FlowError::InstallWaitsForSim{
      key.reg, static_cast<std::uint64_t>(std::max<std::int64_t>(0, version.seq))};
}

FlowResult<bool> skip_last_used(simwatch::SimProbe&) { return false; }

bool ends_session(const FlowError& error) {
  if (error.is<FlowError::NotBooked>() || error.is<FlowError::NoLongerYours>() ||
      error.is<FlowError::State>()) {
    return true;
  }
  // Of the API errors, only a missing sign-in and the refusal "client_outdated" end the session;
  // every other one gives false.
  const auto* api = error.api();
  if (!api) return false;
  if (api->get<api::ApiClientError::NotSignedIn>()) return true;
  const auto* refusal = api->get<api::ApiClientError::Api>();
  return refusal && refusal->code == "client_outdated";
}

// Only a refusal by the platform can say that the lease is gone; other client errors give false.
// Status 404 or 412 is enough, whatever the code says.
bool lease_gone(const api::ApiClientError& error) {
  const auto* refusal = error.get<api::ApiClientError::Api>();
  if (!refusal) return false;
  return refusal->code == "not_found" || refusal->code == "lease_closed" ||
         refusal->code == "stale_lease" || refusal->code == "not_holder" ||
         refusal->status == 404 || refusal->status == 412;
}

std::string ascii_lower(std::string_view text) { return ascii::lower(text); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return ascii::iequals(a, b);
}

bool is_safe_component(std::string_view text) noexcept {
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text) {
    // Compared as unsigned, since bytes of 0x80 and above can be negative as char and would count
    // as control characters: "é" would then be refused.
    auto b = static_cast<unsigned char>(c);
    if (c == '/' || b < 0x20 || b == 0x7F) return false;
  }
  return utf8::is_valid(text);
}

bool is_airframe_uuid(std::string_view text) noexcept { return metadata::is_uuid(text); }

}  // namespace tdw::flow
