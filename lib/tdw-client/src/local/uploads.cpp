/*
 * Keeps one JSON record per uploaded commit in a folder under the home folder, and reads the
 * records back as a list. Writing refuses an airframe id that could not be part of a file name,
 * then fills the record and writes it atomically. Listing picks files by name, parses them and
 * sorts by the sequence number inside each record, not by file name.
 */
#include "tdw/local/uploads.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/state/store.hpp"
#include "tdw/util.hpp"

namespace tdw::local {

namespace sfs = std::filesystem;

Result<sfs::path> record_upload(const sfs::path& home, std::string_view hs_uuid,
                                std::string_view reg, const api::CommitResponse& commit,
                                const std::optional<UploadedPackage>& package, const Clock& clock,
                                std::optional<std::string> packed_at) {
  // The id becomes part of a file name below, so it is checked before the folder is made.
  if (!flow::is_safe_component(hs_uuid)) {
    return fail("the airframe " + util::quoted(hs_uuid) + " is not one folder name");
  }
  const sfs::path folder = home / uploads_folder_name;
  if (auto made = fs::create_folders(folder); !made) return fail(made.error());
  UploadRecord record;
  record.hs_uuid = std::string(hs_uuid);
  record.reg = std::string(reg);
  record.version = commit.version;
  record.flights_added = commit.flights_added;
  record.flights_attributed = commit.flights_attributed;
  if (package) {
    record.files = package->files;
    record.package_bytes = package->bytes;
    record.package_sha256 = package->sha256;
  } else {
    record.metadata_only = true;
  }
  // A clock set before 1970 is recorded as the epoch instead of a negative time.
  record.recorded_at = util::format_utc(std::max<std::int64_t>(clock.wall_seconds(), 0));
  record.packed_at = std::move(packed_at);
  // Padding to six digits keeps names in order: seq 42 ends in "-000042.json". A longer number is
  // not cut.
  const sfs::path file = folder / fmt::format("{}-{:06}.json", hs_uuid, commit.version.seq);
  if (auto injected = file_fault(FileStep::upload_record, file)) return fail(*injected);
  if (auto w = fs::write_atomic(file, json::write_pretty(record), 0600); !w) return fail(w.error());
  return file;
}

Result<std::vector<UploadRecord>> list_uploads(const sfs::path& home, std::string_view prefix) {
  const sfs::path folder = home / uploads_folder_name;
  std::error_code ec;
  sfs::directory_iterator it(folder, ec);
  if (ec) {
    // No folder yet means no uploads, which is an empty list and not an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<UploadRecord>{};
    return fail(os_error(ec.value(), "cannot list " + folder.string()));
  }
  std::vector<UploadRecord> records;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    auto text = fs::read_file(it->path());
    // A file that cannot be read or parsed is skipped, so one bad record does not hide the others.
    if (!text) continue;
    auto record = json::read<UploadRecord>(*text, json::RecordForm::object_only);
    if (!record) continue;
    records.push_back(std::move(*record));
  }
  // A failed increment also ends the loop, so the error is checked here; otherwise a partial list
  // would pass for a whole one.
  if (ec) return fail(os_error(ec.value(), "cannot list " + folder.string()));
  std::stable_sort(
      records.begin(), records.end(),
      [](const UploadRecord& a, const UploadRecord& b) { return a.version.seq > b.version.seq; });
  return records;
}

}  // namespace tdw::local
