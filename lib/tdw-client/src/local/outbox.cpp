/*
 * Keeps each return in a folder of its own under the outbox, where entry.json is what makes the
 * folder a return: read_entries() passes over folders without a readable one, while the unfinished
 * and lost-flight scans want it absent. A return the platform refuses is renamed into the
 * conflicts folder with its reason written into the entry. Folder names begin with a UTC stamp and
 * the start of the airframe's uuid, which lets the scans find an airframe's folders without
 * opening them. FolderLock keeps the cleanup away from a folder still being filled, and a
 * process-wide fault hook can make the file steps fail.
 */
#include "tdw/local/outbox.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/sha256.hpp"
#include "tdw/state/store.hpp"
#include "tdw/util.hpp"

namespace tdw::local {
namespace {

namespace sfs = std::filesystem;

// Guards hook, which any thread may set or read.
std::mutex hook_mutex;
FileFaultHook hook;

// The hook is copied under the lock and called after it is released, so a hook that calls
// set_file_fault_hook() does not deadlock.
std::optional<Error> fault(FileStep step, const sfs::path& path) {
  FileFaultHook copy;
  {
    std::lock_guard lock(hook_mutex);
    copy = hook;
  }
  if (!copy) return std::nullopt;
  return copy(step, path);
}

std::string path_text(const sfs::path& path) { return path.string(); }

// An injected fault returns before anything is written. Mode 0600 lets only the owner read and
// write the file.
Result<void> write_file(FileStep step, const sfs::path& path, std::string_view bytes) {
  if (auto injected = fault(step, path)) return fail(*injected);
  return fs::write_atomic(path, bytes, 0600);
}

// A view and not a copy; the bytes must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Anything found at the path, links followed; a path that cannot be examined is free.
bool taken(const sfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The first `count` characters of a UTF-8 text (bytes that do not start a character count as one).
std::string_view first_characters(std::string_view text, std::size_t count) {
  // Bytes of the form 10xxxxxx continue a character. With a count of 8, a two-byte letter followed
  // by ten digits gives 9 bytes: the letter and seven digits. A shorter text is returned whole.
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

Error unsafe_id(std::string_view id) {
  return Error("the return's id " + util::quoted(id) + " is not one folder name");
}

// An empty text is no number, so a return name ending in a bare dash is refused.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "{time}-{uuid8}" or "{time}-{uuid8}-{n}" as new_return_name forms it for the airframe.
bool is_return_name_of(std::string_view name, std::string_view uuid8) {
  constexpr std::size_t stamp = 18;  // 2026-12-14T081500Z
  if (name.size() < stamp + 1 + uuid8.size() || name[stamp] != '-') return false;
  // Checks which characters occur, not where they stand.
  for (std::size_t i = 0; i < stamp; ++i) {
    const char c = name[i];
    if (!(c >= '0' && c <= '9') && c != '-' && c != 'T' && c != 'Z') return false;
  }
  // For uuid8 "ab12cd34", the endings "ab12cd34" and "ab12cd34-2" match, while "ab12cd34x" does
  // not, because a dash must follow.
  std::string_view rest = name.substr(stamp + 1);
  if (!rest.starts_with(uuid8)) return false;
  rest.remove_prefix(uuid8.size());
  if (rest.empty()) return true;
  return rest[0] == '-' && all_digits(rest.substr(1));
}

// A file the packing writes before the first entry.json: the package, the track, a recorder copy,
// or the temporary file of one of these or of the entry.
bool packing_file_name(std::string_view name) {
  // The number must lie between head and tail: "fdr-12.csv.gz" has 13 characters, of which 4 and 7
  // are taken off, leaving "12".
  auto written = [](std::string_view n) {
    if (n == package_file_name || n == track_file_name) return true;
    constexpr std::string_view head = "fdr-", tail = ".csv.gz";
    return n.size() > head.size() + tail.size() && n.starts_with(head) && n.ends_with(tail) &&
           all_digits(n.substr(head.size(), n.size() - head.size() - tail.size()));
  };
  if (written(name)) return true;
  if (auto target = fs::temp_file_target(name))
    return written(*target) || *target == entry_file_name;
  // The other temporary form is a dot, the target, ".tmp-" and digits. In ".fdr-0.csv.gz.tmp-42"
  // the mark is at 13, so the target is the 12 characters after the dot and the digits start at
  // 18.
  const auto mark = name.rfind(".tmp-");
  if (!name.starts_with('.') || mark == std::string_view::npos) return false;
  const std::string_view target = name.substr(1, mark - 1);
  return (written(target) || target == entry_file_name) && all_digits(name.substr(mark + 5));
}

// Whether the folder holds nothing but files the packing writes.
bool only_packing_files(const sfs::path& folder) {
  // Answers no whenever it cannot be sure, since a yes lets the folder be deleted. An empty folder
  // counts as yes.
  std::error_code ec;
  sfs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code kind_ec;
    // Links are not followed, so a link, like a subfolder, makes the answer no.
    const auto kind = it->symlink_status(kind_ec);
    if (kind_ec || !sfs::is_regular_file(kind)) return false;
    if (!packing_file_name(it->path().filename().string())) return false;
  }
  // A listing that broke off part way has not shown every file and must not count as a yes.
  return !ec;
}

}  // namespace

// Lets go of an earlier lock first, so one object holds at most one folder, and none after a
// failed attempt.
bool FolderLock::lock(const sfs::path& folder, bool wait) {
  release();
  auto taken = fs::OwnerLock::take(folder, wait);
  if (!taken) return false;
  held_ = std::move(*taken);
  return true;
}

// On success the caller's lock is held on the folder that the path now names, which keeps
// remove_unfinished_returns() from deleting it while it is filled.
Result<sfs::path> create_return_folder(const sfs::path& home, std::string_view id,
                                       FolderLock& lock) {
  if (!flow::is_safe_component(id)) return fail(unsafe_id(id));
  const sfs::path folder = home / outbox_folder_name / std::string(id);
  // Made again should it have gone between its creation and the lock.
  for (int tries = 0;; ++tries) {
    if (auto made = fs::create_folders(folder); !made) return fail(made.error());
    // Cleared so that the error below does not report a stale errno; if it is still 0 after the
    // last of three tries, the folder is reported as gone.
    errno = 0;
    if (lock.lock(folder, true) && lock.names(folder)) return folder;
    if (tries == 2)
      return fail(os_error(errno ? errno : ENOENT, "cannot lock " + path_text(folder)));
  }
}

// Picks a name but does not reserve it: until the folder exists, a second call in the same second
// gives the same name.
std::string new_return_name(const sfs::path& home, std::string_view hs_uuid, const Clock& clock) {
  // A clock before 1970 counts as 0. Without the colons, 08:15:00 becomes 081500, the form
  // is_return_name_of() expects.
  std::string stamp = util::format_utc(std::max<std::int64_t>(clock.wall_seconds(), 0));
  std::erase(stamp, ':');
  std::string base = stamp + "-" + std::string(first_characters(hs_uuid, 8));
  // A name that is no folder name is never looked up; writing the return refuses it.
  if (!flow::is_safe_component(base)) return base;
  const sfs::path outbox = home / outbox_folder_name;
  const sfs::path conflicts = home / conflicts_folder_name;
  std::string name = base;
  // Tries base, then base-1, base-2 and so on. The conflicts folder is checked too, since a held
  // return keeps its name there.
  for (std::uint64_t n = 1; taken(outbox / name) || taken(conflicts / name); ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

// The package goes first and the entry last, so that a new folder becomes a listed return only
// once its package is in place.
Result<sfs::path> write_package_file(const sfs::path& home, const Entry& entry,
                                     std::span<const std::uint8_t> bytes) {
  if (!flow::is_safe_component(entry.id)) return fail(unsafe_id(entry.id));
  const sfs::path folder = home / outbox_folder_name / entry.id;
  if (auto made = fs::create_folders(folder); !made) return fail(made.error());
  if (auto w = write_file(FileStep::package, folder / package_file_name, as_text(bytes)); !w) {
    return fail(w.error());
  }
  if (auto w = write_entry(folder, entry); !w) return fail(w.error());
  return folder;
}

Result<FdrFile> copy_recorder_file(const sfs::path& folder, std::size_t index,
                                   std::span<const std::uint8_t> bytes) {
  FdrFile copy;
  // packing_file_name() must recognise this form, or an abandoned folder holding such a copy is
  // never cleaned up.
  copy.name = "fdr-" + std::to_string(index) + ".csv.gz";
  if (auto w = write_file(FileStep::recorder_copy, folder / copy.name, as_text(bytes)); !w) {
    return fail(w.error());
  }
  // Taken from the bytes in memory; the written file is not read back.
  copy.sha256 = sha256::hex(as_text(bytes));
  copy.bytes = bytes.size();
  return copy;
}

Result<void> write_track(const sfs::path& folder, const events::Track& track) {
  const sfs::path path = folder / track_file_name;
  return write_file(FileStep::track, path, events::serialize_track(track));
}

// A missing track and a malformed one look the same to the caller: no track.
std::optional<events::Track> read_track(const sfs::path& folder) {
  auto text = fs::read_file(folder / track_file_name);
  if (!text) return std::nullopt;
  auto track = events::deserialize_track(*text);
  if (!track) return std::nullopt;
  return std::move(*track);
}

Result<void> write_entry(const sfs::path& folder, const Entry& entry) {
  return write_file(FileStep::entry, folder / entry_file_name, serialize_entry(entry));
}

// All or nothing: one entry that cannot be parsed or holds an unsafe name fails the whole listing.
// A folder that does not exist gives an empty one.
Result<Listing> read_entries(const sfs::path& folder) {
  std::error_code ec;
  sfs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return Listing{};
    return fail(os_error(ec.value(), "cannot list " + path_text(folder)));
  }
  Listing listing;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const sfs::path item = it->path();
    std::error_code kind_ec;
    if (!sfs::is_directory(item, kind_ec) || kind_ec) continue;
    const sfs::path file = item / entry_file_name;
    auto text = fs::read_file(file);
    // A folder still being packed or one recording a lost flight has no entry and is passed over.
    if (!text) continue;
    auto entry = deserialize_entry(*text);
    if (!entry) return fail(path_text(file) + ": " + entry.error().message());
    // The id becomes part of a path in move_to_conflicts(), so it is checked on reading.
    if (!flow::is_safe_component(entry->id)) {
      return fail(path_text(file) + ": " + unsafe_id(entry->id).message());
    }
    if (auto names = check_file_names(*entry); !names) {
      return fail(path_text(file) + ": " + names.error().message());
    }
    listing.emplace_back(item, std::move(*entry));
  }
  if (ec) return fail(os_error(ec.value(), "cannot list " + path_text(folder)));
  // Ids made by new_return_name() start with the UTC stamp, so this puts earlier returns first.
  std::stable_sort(listing.begin(), listing.end(),
                   [](const Listed& a, const Listed& b) { return a.second.id < b.second.id; });
  return listing;
}

// A return counts as pending until its entry carries a committed_seq.
Result<Listing> pending_returns(const sfs::path& home) {
  auto listing = read_entries(home / outbox_folder_name);
  if (!listing) return listing;
  std::erase_if(*listing, [](const Listed& l) { return l.second.committed_seq.has_value(); });
  return listing;
}

// Gives the first match in id order. An empty optional means none is pending; an error means the
// outbox could not be read.
Result<std::optional<Listed>> find_outbox_entry(const sfs::path& home, std::string_view hs_uuid) {
  auto pending = pending_returns(home);
  if (!pending) return fail(pending.error());
  for (auto& listed : *pending) {
    if (listed.second.hs_uuid == hs_uuid) return std::optional<Listed>(std::move(listed));
  }
  return std::optional<Listed>();
}

Result<Listing> held_conflicts(const sfs::path& home) {
  return read_entries(home / conflicts_folder_name);
}

Result<sfs::path> hold_conflict(const sfs::path& home, const sfs::path& folder, Entry& entry,
                                std::string_view reason, std::optional<std::string> conflict_id,
                                const Clock& clock) {
  // Set in the caller's entry, where it remains even if the move fails.
  entry.conflict = LocalConflict{std::string(reason), std::move(conflict_id),
                                 util::format_utc(std::max<std::int64_t>(clock.wall_seconds(), 0))};
  // A return the platform keeps as a conflict already is marked where it lies first: a program
  // ended before the move finds it marked in the outbox and moves it as marked, instead of sending
  // it once more for a second conflict. A mark that cannot be written there is written once the
  // folder is moved. Without a conflict id a failed move leaves the return unmarked, to be offered
  // at the next start.
  if (entry.conflict->conflict_id) (void)write_entry(folder, entry);
  return move_to_conflicts(home, folder, entry);
}

Result<sfs::path> move_to_conflicts(const sfs::path& home, const sfs::path& folder,
                                    const Entry& entry) {
  if (!flow::is_safe_component(entry.id)) return fail(unsafe_id(entry.id));
  const sfs::path conflicts = home / conflicts_folder_name;
  if (auto made = fs::create_folders(conflicts); !made) return fail(made.error());
  sfs::path target = conflicts / entry.id;
  // After a clash the folder name differs from the entry's id, so callers should go on with the
  // returned path.
  for (std::uint64_t n = 1; taken(target); ++n) {
    target = conflicts / (entry.id + "-" + std::to_string(n));
  }
  if (auto injected = fault(FileStep::move_to_conflicts, target)) return fail(*injected);
  // A rename moves the folder in one step, so it is never found half in each place. It works only
  // within one file system.
  if (::rename(folder.c_str(), target.c_str()) != 0) {
    return fail(os_error(errno, "cannot move " + path_text(folder) + " to " + path_text(target)));
  }
  // Written after the move, so a failure here leaves the folder among the conflicts with the entry
  // it had before.
  if (auto w = write_entry(target, entry); !w) return fail(w.error());
  return target;
}

std::size_t remove_unfinished_returns(const sfs::path& home, std::string_view hs_uuid) {
  const std::string_view uuid8 = first_characters(hs_uuid, 8);
  const sfs::path outbox = home / outbox_folder_name;
  std::error_code ec;
  sfs::directory_iterator it(outbox, ec);
  if (ec) return 0;
  // Collected first, so that nothing is deleted from the outbox while it is being listed.
  std::vector<sfs::path> candidates;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    const auto kind = it->symlink_status(kind_ec);
    if (kind_ec || !sfs::is_directory(kind)) continue;  // links are never followed
    if (is_return_name_of(it->path().filename().string(), uuid8)) candidates.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& folder : candidates) {
    FolderLock lock;
    if (!lock.lock(folder, false) || !lock.names(folder)) continue;  // a packing under way
    struct stat st {};
    // Only a plain "no such file" proves that there is no entry. An entry, or any other error,
    // keeps the folder.
    if (::lstat((folder / entry_file_name).c_str(), &st) == 0 || errno != ENOENT) continue;
    if (!only_packing_files(folder)) continue;
    std::error_code rm_ec;
    sfs::remove_all(folder, rm_ec);
    if (!rm_ec) ++removed;
  }
  return removed;
}

// Writes no entry.json, so read_entries() skips the folder and lost_flights() finds it.
Result<sfs::path> record_lost_flight(const sfs::path& home, const LostFlight& flight,
                                     const Clock& clock) {
  const std::string id = new_return_name(home, flight.hs_uuid, clock);
  // Held until the function returns, so a cleanup running meanwhile cannot take the folder before
  // its file is written.
  FolderLock writing;
  auto made = create_return_folder(home, id, writing);
  if (!made) return fail(made.error());
  if (auto w = fs::write_atomic(*made / lost_flight_file_name, json::write_pretty(flight), 0600);
      !w) {
    // Otherwise an empty folder would stay behind and occupy the name.
    std::error_code ec;
    sfs::remove_all(*made, ec);
    return fail(w.error());
  }
  return *made;
}

Result<std::vector<std::pair<sfs::path, LostFlight>>> lost_flights(const sfs::path& home,
                                                                   std::string_view hs_uuid) {
  const std::string_view uuid8 = first_characters(hs_uuid, 8);
  const sfs::path outbox = home / outbox_folder_name;
  std::vector<std::pair<sfs::path, LostFlight>> found;
  std::error_code ec;
  sfs::directory_iterator it(outbox, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return found;
    return fail(os_error(ec.value(), "cannot list " + path_text(outbox)));
  }
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    const auto kind = it->symlink_status(kind_ec);
    if (kind_ec || !sfs::is_directory(kind)) continue;  // links are never followed
    const sfs::path folder = it->path();
    if (!is_return_name_of(folder.filename().string(), uuid8)) continue;
    struct stat st {};
    if (::lstat((folder / entry_file_name).c_str(), &st) == 0 || errno != ENOENT) continue;
    const sfs::path file = folder / lost_flight_file_name;
    // Only a file that is truly absent is skipped; one that exists but cannot be read or parsed
    // fails the call.
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) continue;
    auto text = fs::read_file(file);
    if (!text) return fail(path_text(file) + ": " + text.error().message());
    auto flight = json::read<LostFlight>(*text);
    if (!flight) return fail(path_text(file) + ": " + flight.error().message());
    // The folder name carries just the first eight characters of the uuid, which two airframes can
    // share, so the full one decides.
    if (flight->hs_uuid != hs_uuid) continue;
    found.emplace_back(folder, std::move(*flight));
  }
  if (ec) return fail(os_error(ec.value(), "cannot list " + path_text(outbox)));
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first.filename() < b.first.filename(); });
  return found;
}

// A folder that cannot be removed is left out of the count and the rest are still tried. An outbox
// that cannot be read gives 0.
std::size_t remove_committed_returns(const sfs::path& home, std::string_view hs_uuid) {
  auto listing = read_entries(home / outbox_folder_name);
  if (!listing) return 0;
  std::size_t removed = 0;
  for (const auto& [folder, entry] : *listing) {
    if (entry.hs_uuid != hs_uuid || !entry.committed_seq) continue;
    if (remove_return_folder(folder)) ++removed;
  }
  return removed;
}

// A folder that is already gone counts as removed, because remove_all reports no error for it.
Result<void> remove_return_folder(const sfs::path& folder) {
  if (auto injected = fault(FileStep::remove, folder)) return fail(*injected);
  std::error_code ec;
  sfs::remove_all(folder, ec);
  if (ec) return fail(os_error(ec.value(), "cannot remove " + path_text(folder)));
  return {};
}

std::string_view file_step_name(FileStep step) {
  switch (step) {
    case FileStep::package:
      return "package";
    case FileStep::recorder_copy:
      return "recorder_copy";
    case FileStep::track:
      return "track";
    case FileStep::entry:
      return "entry";
    case FileStep::move_to_conflicts:
      return "move_to_conflicts";
    case FileStep::remove:
      return "remove";
    case FileStep::upload_record:
      return "upload_record";
  }
  return "";
}

// An empty hook turns the faults off again.
void set_file_fault_hook(FileFaultHook h) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(h);
}

std::optional<Error> file_fault(FileStep step, const sfs::path& path) { return fault(step, path); }

}  // namespace tdw::local
