// The outbox of pending returns and the conflicts folder in the companion home.
//
// A return is packed into `outbox/<id>/` (package.tdwpkg, entry.json, fdr-{n}.csv.gz copies,
// track.json) before the platform is asked anything, and stays there until its commit succeeded;
// a return that lost its lease is moved to `conflicts/<id>/` with a conflict mark. Each folder has
// one writer, the return that packed it; listings may run at any time from other threads, and see
// either the old or the new entry.json since it is replaced atomically.
//
//   auto name = tdw::local::new_return_name(home, hs_uuid, clock);
//   auto folder = tdw::local::write_package_file(home, entry, package_bytes);
//   auto pending = tdw::local::pending_returns(home);   // sorted by id
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdw/clock.hpp"
#include "tdw/error.hpp"
#include "tdw/events/track.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"
#include "tdw/local/entry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::local {

inline constexpr std::string_view outbox_folder_name = "outbox";
inline constexpr std::string_view conflicts_folder_name = "conflicts";
inline constexpr std::string_view package_file_name = "package.tdwpkg";
inline constexpr std::string_view entry_file_name = "entry.json";
inline constexpr std::string_view track_file_name = "track.json";
inline constexpr std::string_view lost_flight_file_name = "lost-booking.json";

// A return's folder with its record.
using Listed = std::pair<std::filesystem::path, Entry>;
// Ordered by the entries' ids, ascending in byte order.
using Listing = std::vector<Listed>;

// Ids read back from entry.json and the airframe part of a new name become part of a path only once
// flow::is_safe_component accepts them as one folder name.

// The name (and so the entry's id) of a new return of the airframe: "{time}-{uuid8}" with the UTC
// time without colons ("2026-12-14T081500Z") and the first eight characters of hs_uuid, followed by
// "-1", "-2", ... while the name is taken in `outbox` or in `conflicts`. Creates nothing; a path
// that cannot be examined counts as free.
[[nodiscard]] std::string new_return_name(const std::filesystem::path& home,
                                          std::string_view hs_uuid, const Clock& clock);

// An exclusive lock on a return's folder, held while this lives (and released by the system when
// the process ends). A new return's folder is locked from its creation until its first entry.json
// is written, so that remove_unfinished_returns never takes a packing under way for one that was
// cut off.
class FolderLock {
 public:
  // Locks the folder (a link is not followed), waiting for another holder when `wait`; false when
  // it cannot be opened or, without `wait`, is locked.
  bool lock(const std::filesystem::path& folder, bool wait);
  // Whether `folder` still names the locked folder.
  [[nodiscard]] bool names(const std::filesystem::path& folder) const {
    return held_.names(folder);
  }
  void release() { held_.release(); }

 private:
  fs::OwnerLock held_;
};

// Creates outbox/<id> (and its parents) for a new return and locks it into `lock`. An id that is
// not one safe folder name is refused before anything is created.
[[nodiscard]] Result<std::filesystem::path> create_return_folder(const std::filesystem::path& home,
                                                                 std::string_view id,
                                                                 FolderLock& lock);

// Creates outbox/<entry.id> (and its parents), writes package.tdwpkg and then entry.json into it,
// and answers the folder. What was written before a failure stays. An id that is not one safe
// folder name is refused before anything is created.
[[nodiscard]] Result<std::filesystem::path> write_package_file(const std::filesystem::path& home,
                                                               const Entry& entry,
                                                               std::span<const std::uint8_t> bytes);

// Writes the bytes unchanged as "fdr-{index}.csv.gz" in the folder and describes the copy (no
// s3_key).
[[nodiscard]] Result<FdrFile> copy_recorder_file(const std::filesystem::path& folder,
                                                 std::size_t index,
                                                 std::span<const std::uint8_t> bytes);

// track.json, compact, replaced atomically like the entry's other files.
[[nodiscard]] Result<void> write_track(const std::filesystem::path& folder,
                                       const events::Track& track);
// None when track.json is missing, unreadable or no track.
[[nodiscard]] std::optional<events::Track> read_track(const std::filesystem::path& folder);

// Replaces entry.json in the folder atomically; a failure leaves the previous file in place.
[[nodiscard]] Result<void> write_entry(const std::filesystem::path& folder, const Entry& entry);

// Every return in the folder (the outbox or the conflicts), sorted by id. A missing folder is an
// empty listing; items that are not folders, and folders whose entry.json is missing or
// unreadable, are skipped. A damaged entry.json (not an Entry, or an id that is not one safe folder
// name) fails the whole call with "{path of entry.json}: {reason}".
[[nodiscard]] Result<Listing> read_entries(const std::filesystem::path& folder);

// The returns of the outbox that are not committed yet.
[[nodiscard]] Result<Listing> pending_returns(const std::filesystem::path& home);

// The first pending return of the airframe (hs_uuid compared byte for byte).
[[nodiscard]] Result<std::optional<Listed>> find_outbox_entry(const std::filesystem::path& home,
                                                              std::string_view hs_uuid);

// The held returns of the conflicts folder.
[[nodiscard]] Result<Listing> held_conflicts(const std::filesystem::path& home);

// Marks the entry (in place, kept even on failure) as a conflict with the reason and conflict id,
// moves its folder to conflicts/<id> (or <id>-1, <id>-2, ... when taken) with one rename, and
// rewrites its entry.json there. Answers the new folder.
[[nodiscard]] Result<std::filesystem::path> hold_conflict(const std::filesystem::path& home,
                                                          const std::filesystem::path& folder,
                                                          Entry& entry, std::string_view reason,
                                                          std::optional<std::string> conflict_id,
                                                          const Clock& clock);

// Moves a return's folder to conflicts/ as `hold_conflict` does, with the entry's mark as it
// stands (an entry marked before it was moved: its reason, conflict id and time are kept).
[[nodiscard]] Result<std::filesystem::path> move_to_conflicts(const std::filesystem::path& home,
                                                              const std::filesystem::path& folder,
                                                              const Entry& entry);

// Removes the folders of `outbox` that a packing of the airframe began and never finished: named
// as that airframe's returns, without entry.json, holding nothing but what a packing writes before
// it (the package, the track, recorder copies, temporary files of these writes), and not locked by
// a packing under way (see FolderLock). Such a folder is invisible to every listing and holds
// nothing of a flight that the airframe folder does not still hold. Links are not followed;
// anything else is left alone, and so is a folder that cannot be examined. Answers how many went.
std::size_t remove_unfinished_returns(const std::filesystem::path& home, std::string_view hs_uuid);

// The flight of a booking lost while it flew, recorded from the loss until the flight is packed
// and marked to be held: a program ended in between (X-Plane still flying, or the packing cut off
// before its entry.json) finds it at the next start and keeps it then. `from` is where the
// flight's window opened when it was not at the booking.
struct LostFlight {
  std::string hs_uuid;
  std::string platform_id;
  state::LeaseState lease;
  std::optional<std::int64_t> from;
};

constexpr auto json_record(json::tag_t<LostFlight>) {
  using json::field;
  using L = LostFlight;
  return json::record<L>("LostFlight", field("hs_uuid", &L::hs_uuid),
                         field("platform_id", &L::platform_id), field("lease", &L::lease),
                         field("from", &L::from).defaulted().omit_when_none());
}

// Writes the record into a folder of the outbox of its own, named as a return of the airframe
// (outbox/<id>/lost-booking.json, replaced atomically), and answers the folder. The folder holds no
// entry.json: no listing shows it, and remove_unfinished_returns leaves it. A record that cannot
// be written leaves no folder behind.
[[nodiscard]] Result<std::filesystem::path> record_lost_flight(const std::filesystem::path& home,
                                                               const LostFlight& flight,
                                                               const Clock& clock);

// The airframe's recorded lost flights (hs_uuid compared byte for byte), in folder-name order. A
// folder with an entry.json is a return, not a record; links are not followed. A record that
// cannot be read fails the call with "{path}: {reason}".
[[nodiscard]] Result<std::vector<std::pair<std::filesystem::path, LostFlight>>> lost_flights(
    const std::filesystem::path& home, std::string_view hs_uuid);

// Removes the airframe's returns marked committed (hs_uuid compared byte for byte); one that cannot
// be removed stays for the next call. Answers how many went.
std::size_t remove_committed_returns(const std::filesystem::path& home, std::string_view hs_uuid);

// Removes a return's folder with everything in it; a symbolic link in its place is removed itself.
[[nodiscard]] Result<void> remove_return_folder(const std::filesystem::path& folder);

// ---- a test's view of the disk ----

// The file operations of the outbox, in the order a return goes through them.
enum class FileStep {
  package,            // package.tdwpkg
  recorder_copy,      // one fdr-{n}.csv.gz
  track,              // track.json
  entry,              // one write of entry.json
  move_to_conflicts,  // the rename into conflicts/
  remove,             // the removal of a finished return's folder
  upload_record,      // the write of a return's upload record (uploads/)
};
// The step's name as the fault hooks of tests and test builds spell it ("package", "entry", ...).
[[nodiscard]] std::string_view file_step_name(FileStep step);

// Called before each file operation with its step and the path it concerns; an error answered
// stands for the operation's own failure (a full disk, a dropped drive) and is returned instead of
// doing it. Process-wide; tests set it, everything else leaves it empty.
using FileFaultHook =
    std::function<std::optional<Error>(FileStep step, const std::filesystem::path& path)>;
void set_file_fault_hook(FileFaultHook hook);
// What the hook answers for the step (none without a hook), for the file steps outside the outbox.
[[nodiscard]] std::optional<Error> file_fault(FileStep step, const std::filesystem::path& path);

}  // namespace tdw::local
