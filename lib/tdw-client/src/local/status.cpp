/*
 * Builds the status table by joining three sources on the airframe's uuid: the registry blocks of
 * this machine, the platform's two lists and the local state. collect_rows() makes one row per
 * block and then adds the airframes that only the platform knows; status_rows() does the same
 * without platform lists and marks what cannot be settled as offline. state_airframes() works on
 * the local state instead, dropping leases the platform shows as ended or held by someone else.
 */
#include "tdw/local/status.hpp"

#include <sys/stat.h>

#include <system_error>

#include "tdw/flow/session.hpp"
#include "tdw/state/store.hpp"

namespace tdw::local {
namespace {

// Points into the block, so it is valid only as long as the block; null when there is no such
// state.
const registry::StateEntry* latest_state(const registry::RegistryBlock& block) {
  for (const auto& s : block.states) {
    if (s.name == registry::latest_state_name) return &s;
  }
  return nullptr;
}

// Copies the record, so that a row does not depend on the local state living on.
std::optional<state::AirframeState> local_record(const state::LocalState& local,
                                                 std::string_view uuid) {
  if (const auto* record = state::airframe(local, uuid)) return *record;
  return std::nullopt;
}

// Folders below the airframe folder deeper than this are not looked into (a loop of links).
constexpr int max_depth = 64;

}  // namespace

std::string_view classification_text(Classification c) noexcept {
  switch (c) {
    case Classification::personal:
      return "personal";
    case Classification::shared_by_me:
      return "shared_by_me";
    case Classification::shared_with_me:
      return "shared_with_me";
    case Classification::unknown:
      return "unknown";
    case Classification::offline:
      return "offline";
  }
  return "unknown";
}

void json_write(json::Writer& w, const StatusRow& row) {
  w.begin_object();
  w.key("uuid");
  w.write_string(row.uuid);
  w.key("reg");
  w.write_string(row.reg);
  w.key("msn");
  w.write_i64(row.msn);
  w.key("livery");
  w.write_string(row.livery);
  w.key("index");
  w.write_u64(row.index);
  w.key("classification");
  w.write_string(classification_text(row.classification));
  w.key("is_parked");
  w.write_bool(row.is_parked);
  w.key("cl650_version");
  json::write_to(w, row.cl650_version);
  w.key("flights");
  w.write_u64(row.flights);
  w.key("platform");
  json::write_to(w, row.platform);
  w.key("local");
  json::write_to(w, row.local);
  w.key("error");
  json::write_to(w, row.error);
  w.key("on_machine");
  w.write_bool(row.on_machine);
  w.key("changed_since_install");
  w.write_bool(row.changed_since_install);
  w.end_object();
}

// List 1 is the user's own airframes and list 2 those shared with them. An airframe on neither is
// personal unless a local record exists: the record shows it was once known here, so its standing
// is unknown.
Classification classify(const registry::RegistryBlock& block, const flow::ScopeLists& lists,
                        const state::LocalState& local) {
  int list = 0;
  if (lists.find(block.uuid, &list)) {
    if (list == 1) return Classification::shared_by_me;
    if (list == 2) return Classification::shared_with_me;
    return Classification::unknown;
  }
  return state::airframe(local, block.uuid) ? Classification::unknown : Classification::personal;
}

// Says no whenever it cannot tell: an unreadable install time, a missing folder or a walk that
// breaks off.
bool changed_since_install(const std::filesystem::path& airframes, std::string_view uuid,
                           std::string_view installed_at) {
  auto installed = flow::parse_rfc3339(installed_at);
  if (!installed) return false;
  // Two seconds of slack for files the install itself writes around that time. Installed at
  // 10:00:00, a file of 10:00:02 is unchanged and one of 10:00:03 is changed.
  const auto threshold = *installed + std::chrono::seconds(2);
  const std::filesystem::path folder = airframes / std::string(uuid);
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      folder,
      std::filesystem::directory_options::follow_directory_symlink |
          std::filesystem::directory_options::skip_permission_denied,
      ec);
  if (ec) return false;
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // Directory links are followed, so a link to a parent would lead round in circles; from this
    // depth on, folders are still checked but not entered.
    if (it.depth() >= max_depth) it.disable_recursion_pending();
    struct stat st {};
    // Takes the time of a link itself, not of its target. An item that vanished during the walk is
    // skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto mtime = Clock::Wall(std::chrono::duration_cast<Clock::Wall::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime > threshold) return true;
  }
  return false;
}

StatusRow block_row(const std::filesystem::path& airframes, const registry::RegistryBlock& block,
                    std::uint32_t index,
                    const std::expected<metadata::AirframeMetadata, std::string>& read,
                    const flow::ScopeLists& lists, const state::LocalState& local) {
  StatusRow row;
  row.local = local_record(local, block.uuid);
  // The folder walk can be slow and is done only when there is an install time to compare with.
  if (row.local && row.local->installed) {
    row.changed_since_install =
        changed_since_install(airframes, block.uuid, row.local->installed->installed_at);
  }
  row.uuid = block.uuid;
  row.reg = block.reg;
  row.livery = block.livery;
  row.msn = block.msn;
  row.index = index;
  row.classification = classify(block, lists, local);
  if (const auto* latest = latest_state(block)) {
    // Being parked needs both flags; a block without a latest state keeps the row's defaults.
    row.is_parked = latest->on_gnd && latest->parked;
    row.cl650_version = latest->version;
  }
  // Metadata that cannot be read still gives a row, with 0 flights and the error text.
  row.flights = read ? read->flights.size() : 0;
  if (const auto* found = lists.find(block.uuid)) row.platform = *found;
  if (!read) row.error = read.error();
  row.on_machine = true;
  return row;
}

StatusRow platform_only_row(const api::AirframeSummary& summary, int list,
                            const state::LocalState& local) {
  StatusRow row;
  row.uuid = summary.hs_uuid;
  row.reg = summary.reg;
  row.msn = summary.msn;
  row.livery = summary.livery;
  row.cl650_version = summary.cl650_version;
  row.platform = summary;
  row.local = local_record(local, summary.hs_uuid);
  // Expects 1 or 2, as collect_rows() counts them; anything but 1 is taken as shared with the
  // user.
  row.classification = list == 1 ? Classification::shared_by_me : Classification::shared_with_me;
  row.index = 0;
  row.flights = 0;
  // There is no registry block to read this from, so the row has a fixed value.
  row.is_parked = true;
  row.on_machine = false;
  row.changed_since_install = false;
  return row;
}

std::vector<StatusRow> collect_rows(const std::filesystem::path& airframes,
                                    const std::vector<registry::RegistryBlock>& blocks,
                                    const flow::ScopeLists& lists, const state::LocalState& local) {
  std::vector<StatusRow> rows;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& block = blocks[i];
    auto read = metadata::read_airframe_folder(airframes, block);
    // Turns the metadata error into text, the form in which block_row() puts it in the row.
    std::expected<metadata::AirframeMetadata, std::string> meta =
        read ? std::expected<metadata::AirframeMetadata, std::string>(std::move(*read))
             : std::unexpected(metadata::fmt_metadata_error(read.error()));
    rows.push_back(block_row(airframes, block, static_cast<std::uint32_t>(i), meta, lists, local));
  }
  // Fixed before platform rows are added, so known() compares with the airframes on this machine
  // only.
  const std::size_t on_machine = rows.size();
  auto known = [&](const std::string& uuid) {
    for (std::size_t i = 0; i < on_machine; ++i) {
      if (rows[i].uuid == uuid) return true;
    }
    return false;
  };
  int list = 0;
  for (const auto* summaries : {&lists.mine, &lists.member}) {
    // Becomes 1 for mine and 2 for member, the same numbering classify() uses.
    ++list;
    for (const auto& summary : *summaries) {
      if (!known(summary.hs_uuid)) rows.push_back(platform_only_row(summary, list, local));
    }
  }
  return rows;
}

std::vector<StatusRow> status_rows(const std::filesystem::path& airframes,
                                   const std::vector<registry::RegistryBlock>& blocks,
                                   const state::LocalState& local, std::string_view error) {
  // With empty lists a block is either personal or, if it has a local record, unknown; the loop
  // turns the latter into offline.
  auto rows = collect_rows(airframes, blocks, flow::ScopeLists{}, local);
  for (auto& row : rows) {
    if (row.classification == Classification::unknown) {
      row.classification = Classification::offline;
      // Replaces a metadata error the row may already carry.
      row.error = std::string(error);
    }
  }
  return rows;
}

// Changes the local state in place and returns the uuids whose lease was dropped. Without a
// signed-in user there is no id to compare holders with, so nothing is touched.
std::vector<std::string> state_airframes(state::LocalState& local, const flow::ScopeLists& lists) {
  std::vector<std::string> dropped;
  if (!local.user) return dropped;
  for (auto& [uuid, record] : local.airframes) {
    if (!record.lease) continue;
    const auto* found = lists.find(uuid);
    // Absence from the lists does not prove that the lease ended, so it is kept.
    if (!found) continue;
    // Compared by user id: a lease the platform shows for another user is no longer ours, just
    // like one it no longer shows.
    if (!found->lease || found->lease->holder.id != local.user->id) {
      record.lease.reset();
      dropped.push_back(uuid);
    }
  }
  return dropped;
}

}  // namespace tdw::local
