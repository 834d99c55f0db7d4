// The texts and the JSON a session is reported with: the "session" messages' common parts, the
// "transfer" message, the summary and the outcome of a return, and the end of a watch in words.
#include <fmt/format.h>

#include "session_parts.hpp"

namespace tdw::session {

std::string started_message(std::string_view kind, std::string_view hs_uuid, std::string_view reg) {
  return message(kind, hs_uuid, [&](json::Writer& w) {
    w.key("reg");
    w.write_string(reg);
  });
}

// Writes a complete object as a value, so inside another object the caller must write the key
// first, as finish does with "outcome".
void write_outcome(json::Writer& w, const ReturnOutcome& o) {
  w.begin_object();
  w.key("entry");
  w.write_i64(o.entry);
  w.key("flights_added");
  w.write_u64(o.flights_added);
  w.key("flights_attributed");
  w.write_u64(o.flights_attributed);
  w.key("recordings_read");
  w.write_u64(o.recordings_read);
  w.key("files");
  w.write_u64(o.files);
  w.key("still_yours");
  w.write_bool(o.still_yours);
  w.end_object();
}

std::string transfer_message(std::string_view hs_uuid, std::string_view what,
                             std::string_view direction, std::uint64_t done, std::uint64_t total) {
  json::Writer w;
  w.begin_object();
  w.key("hs_uuid");
  w.write_string(hs_uuid);
  w.key("what");
  w.write_string(what);
  w.key("direction");
  w.write_string(direction);
  w.key("done");
  w.write_u64(done);
  w.key("total");
  w.write_u64(total);
  w.end_object();
  return w.take();
}

// These words close the summary of a watch, after the count of live updates. watch_task ends a
// watch stopped by the pilot quietly, before it asks for this text.
std::string_view watch_end_text(WatchEnd end) {
  switch (end) {
    case WatchEnd::stopped_by_you:
      return "stopped by you";
    case WatchEnd::flight_ended:
      return "the pilot's flight ended";
    case WatchEnd::not_visible:
      return "the airframe is no longer visible to you";
    case WatchEnd::not_member:
      return "you are no longer a member of this airframe";
    case WatchEnd::signed_out:
      return "this machine is signed out; sign in again";
  }
  return "";
}

// Entry 41 with 2 flights, 1 attributed, 1 recording, status "active" and 12 uploaded files gives,
// for N1: "Returned N1: tech log entry 41, 2 new flights (1 yours), 1 recording of the aircraft
// read, the aircraft still yours, 12 files uploaded". With 0 recordings that part is left out,
// comma included.
std::string return_summary(std::string_view reg, const FlyReturn& r) {
  std::string recordings;
  if (r.recordings_read == 1) {
    recordings = ", 1 recording of the aircraft read";
  } else if (r.recordings_read > 1) {
    recordings = fmt::format(", {} recordings of the aircraft read", r.recordings_read);
  }
  std::string files;
  if (const auto* up = std::get_if<FilesUploaded>(&r.files)) {
    files = fmt::format(", {} files uploaded", up->count);
  } else if (const auto* same = std::get_if<FilesUnchanged>(&r.files)) {
    files = fmt::format(
        ", {} files uploaded, the same bytes as entry {}: the aircraft saved "
        "nothing in this session",
        same->count, same->same_as_entry);
  } else {
    files = ", numbers only, no files";
  }
  return fmt::format(
      "Returned {}: tech log entry {}, {} new flights ({} yours){}, the aircraft {}{}", reg,
      r.entry, r.flights_added, r.flights_attributed, recordings,
      r.lease_status == "active" ? "still yours" : "available again", files);
}

// Uploaded and unchanged packages both give their file count, so the outcome alone does not tell
// them apart; a return of numbers only gives 0.
ReturnOutcome return_outcome(const FlyReturn& r) {
  std::uint64_t files = 0;
  if (const auto* up = std::get_if<FilesUploaded>(&r.files)) files = up->count;
  if (const auto* same = std::get_if<FilesUnchanged>(&r.files)) files = same->count;
  // The values are matched by position. The counts share one type, so swapping two of them would
  // still compile and report wrong numbers.
  return {r.entry,           r.flights_added, r.flights_attributed,
          r.recordings_read, files,           r.lease_status == "active"};
}

}  // namespace tdw::session
