// A return that has been packed but not yet committed: `entry.json` in its folder of the outbox,
// with everything the return needs to upload and commit it later and the marks it adds as it goes.
// Where the folders lie and how entries are listed and written belong to the local store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/json.hpp"
#include "tdw/metadata.hpp"
#include "tdw/package/manifest.hpp"

namespace tdw::local {

// One flight recorder file copied (gzip) into the entry's folder.
struct FdrFile {
  std::string name;  // "fdr-{}.csv.gz"
  std::uint64_t bytes = 0;
  std::string sha256;
  std::optional<std::string> s3_key;  // set once uploaded; left out until then

  friend bool operator==(const FdrFile&, const FdrFile&) = default;
};

// Set once the package is in the platform's storage.
struct Uploaded {
  std::string s3_key;
  std::string at;

  friend bool operator==(const Uploaded&, const Uploaded&) = default;
};

// Set when the entry is held in the conflicts folder.
struct LocalConflict {
  std::string reason;                      // "stale_lease", "superseded" or the platform's reason
  std::optional<std::string> conflict_id;  // left out when none
  std::string at;

  friend bool operator==(const LocalConflict&, const LocalConflict&) = default;
};

struct Entry {
  std::string id;  // also the name of its folder
  std::string hs_uuid;
  std::string reg;
  std::string platform_id;
  std::string lease_id;
  std::int64_t lease_token = 0;
  bool keep_lease = false;
  std::string created_at;
  std::string sha256;  // of the package file
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;  // the entries of `manifest`
  // Digest of each packed file, keyed by its path relative to the airframe folder.
  std::map<std::string, std::string> hashes;
  std::vector<package::ManifestFile> manifest;
  metadata::AirframeMetadata metadata;
  std::vector<events::SpoolEvent> events;
  std::vector<FdrFile> fdr;
  std::optional<Uploaded> uploaded;
  std::uint32_t attempts = 0;  // failed attempts so far
  std::optional<std::string> last_error;
  std::optional<LocalConflict> conflict;
  std::optional<std::int64_t> committed_seq;  // once the commit succeeded
  // What tells, from the platform's records alone, whether a commit of this return made a
  // version. An entry packed by an older program has none of the three (it may carry a
  // `return_id` of its own, which nothing reads any more).
  //
  // The version the booking built on when the return was packed, as this PC knew it (moved on by
  // every commit that kept the booking): the flight's version can only be the next one after it.
  // Absent when the booking began with no version, or in an older entry.
  std::optional<std::string> base_version_id;
  // The booking's latest end, in the platform's time (from the booking, then from every
  // heartbeat); nothing is committed under it afterwards. Absent in an older entry.
  std::optional<std::string> lease_expires_at;
  // When each commit of this return was sent, in the platform's time (its answer to the
  // heartbeat just before), written before the commit goes out. Absent: never sent.
  std::optional<std::vector<std::string>> commits_sent;

  friend bool operator==(const Entry&, const Entry&) = default;
};

constexpr auto json_record(json::tag_t<FdrFile>) {
  using json::field;
  using F = FdrFile;
  return json::record<F>("FdrFile", field("name", &F::name), field("bytes", &F::bytes),
                         field("sha256", &F::sha256),
                         field("s3_key", &F::s3_key).defaulted().omit_when_none());
}

constexpr auto json_record(json::tag_t<Uploaded>) {
  using json::field;
  return json::record<Uploaded>("Uploaded", field("s3_key", &Uploaded::s3_key),
                                field("at", &Uploaded::at));
}

constexpr auto json_record(json::tag_t<LocalConflict>) {
  using json::field;
  using C = LocalConflict;
  return json::record<C>("LocalConflict", field("reason", &C::reason),
                         field("conflict_id", &C::conflict_id).defaulted().omit_when_none(),
                         field("at", &C::at));
}

constexpr auto json_record(json::tag_t<Entry>) {
  using json::field;
  using E = Entry;
  return json::record<E>(
      "Entry", field("id", &E::id), field("hs_uuid", &E::hs_uuid), field("reg", &E::reg),
      field("platform_id", &E::platform_id), field("lease_id", &E::lease_id),
      field("lease_token", &E::lease_token), field("keep_lease", &E::keep_lease),
      field("created_at", &E::created_at), field("sha256", &E::sha256), field("bytes", &E::bytes),
      field("files", &E::files), field("hashes", &E::hashes).defaulted(),
      field("manifest", &E::manifest).defaulted(), field("metadata", &E::metadata),
      field("events", &E::events).defaulted(), field("fdr", &E::fdr).defaulted(),
      field("uploaded", &E::uploaded).defaulted().omit_when_none(),
      field("attempts", &E::attempts).defaulted(),
      field("last_error", &E::last_error).defaulted().omit_when_none(),
      field("conflict", &E::conflict).defaulted().omit_when_none(),
      field("committed_seq", &E::committed_seq).defaulted().omit_when_none(),
      field("base_version_id", &E::base_version_id).defaulted().omit_when_none(),
      field("lease_expires_at", &E::lease_expires_at).defaulted().omit_when_none(),
      field("commits_sent", &E::commits_sent).defaulted().omit_when_none());
}

// The text of `entry.json`: pretty, two-space indent, no line feed after the closing brace.
[[nodiscard]] std::string serialize_entry(const Entry& entry);

// Reads the whole content of `entry.json`; only white space may follow the record.
[[nodiscard]] json::Result<Entry> deserialize_entry(std::string_view text);

// Whether the names that a stored entry gives for its files are plain file names of the entry's
// own folder: a recorder copy's name is joined to the folder and read, so a name that is a path
// (absolute, with a separator, "." or "..") would read any file of the user. The sentence names
// the first one that is not.
[[nodiscard]] Result<void> check_file_names(const Entry& entry);

}  // namespace tdw::local
