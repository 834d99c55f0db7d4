// An airframe's stored versions: listing the newest ones, and committing a new version at the end
// of a return, with how the return tells the commit's failures apart.
//
//   auto list = tdw::api::list_versions(client, platform_id, 50);
//   auto done = tdw::api::commit_version(client, platform_id, request);
//   if (!done) {
//     auto next = tdw::api::classify_commit_failure(done.error(), package_reuploaded);
//     switch (next.kind) { ... }
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/client.hpp"
#include "tdw/events/spool_event.hpp"
#include "tdw/events/track.hpp"
#include "tdw/json.hpp"
#include "tdw/metadata.hpp"

namespace tdw::api {

// One stored version of an airframe (read, and written into the program's own records).
struct VersionSummary {
  std::string id;
  std::int64_t seq = 0;
  std::string kind;  // "publish", "commit", "rollback", "conflict_accept", or another word
  std::string cl650_version;
  std::int64_t last_saved_utc = 0;
  bool on_gnd = false;
  bool parked = false;
  std::string created_at;
  std::optional<std::int64_t> bytes;  // absent for a version without a package
  std::optional<std::string> sha256;  // absent for a version without a package
  // The airframe's counters as received; none when absent or null (and then not written).
  std::optional<json::Value> counters;

  friend bool operator==(const VersionSummary&, const VersionSummary&) = default;
};
constexpr auto json_record(json::tag_t<VersionSummary>) {
  using json::field;
  using V = VersionSummary;
  return json::record<V>("VersionSummary", field("id", &V::id), field("seq", &V::seq),
                         field("kind", &V::kind), field("cl650_version", &V::cl650_version),
                         field("last_saved_utc", &V::last_saved_utc), field("on_gnd", &V::on_gnd),
                         field("parked", &V::parked), field("created_at", &V::created_at),
                         field("bytes", &V::bytes).defaulted().omit_when_none(),
                         field("sha256", &V::sha256).defaulted().omit_when_none(),
                         field("counters", &V::counters).defaulted().omit_when_none());
}

// The answer of the versions list: newest first, at most the limit asked for.
struct VersionList {
  std::vector<VersionSummary> items;
  std::int64_t total = 0;
};
constexpr auto json_record(json::tag_t<VersionList>) {
  using json::field;
  return json::record<VersionList>("VersionList", field("items", &VersionList::items),
                                   field("total", &VersionList::total));
}

// One uploaded flight recorder file, as the commit names it.
struct FdrUpload {
  std::string s3_key;
  std::string sha256;
  std::int64_t bytes = 0;
};
constexpr auto json_record(json::tag_t<FdrUpload>) {
  using json::field;
  return json::record<FdrUpload>("FdrUpload", field("s3_key", &FdrUpload::s3_key),
                                 field("sha256", &FdrUpload::sha256),
                                 field("bytes", &FdrUpload::bytes));
}

// The body of a commit (written only, by write_commit_request). `s3_key`, `sha256` and `bytes`
// describe the uploaded package and go together; a version without a package leaves all three
// out.
struct CommitRequest {
  std::int64_t lease_token = 0;
  metadata::AirframeMetadata metadata;
  bool keep_lease = false;
  std::optional<std::string> s3_key;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> bytes;
  std::vector<events::SpoolEvent> events;  // left out when empty
  std::optional<events::Track> track;
  std::vector<FdrUpload> fdr;  // left out when empty
};

// The compact JSON body of a commit: lease_token, metadata, keep_lease, then s3_key, sha256 and
// bytes when present, events when not empty, track when present, fdr when not empty. The
// metadata, the events and the track are written by their own writers.
[[nodiscard]] std::string write_commit_request(const CommitRequest& request);

// The platform's answer to a commit.
struct CommitResponse {
  VersionSummary version;
  std::int64_t flights_added = 0;
  std::int64_t flights_attributed = 0;
  std::int64_t events_added = 0;
  std::string lease_state;  // "active": the airframe stays the pilot's
  std::int64_t recordings_read = 0;
};
constexpr auto json_record(json::tag_t<CommitResponse>) {
  using json::field;
  using C = CommitResponse;
  return json::record<C>(
      "CommitResponse", field("version", &C::version), field("flights_added", &C::flights_added),
      field("flights_attributed", &C::flights_attributed),
      field("events_added", &C::events_added).defaulted(), field("lease_state", &C::lease_state),
      field("recordings_read", &C::recordings_read).defaulted());
}

// Whole-text readers (only white space may follow the value).
[[nodiscard]] json::Result<VersionSummary> read_version_summary(std::string_view text);
[[nodiscard]] json::Result<VersionList> read_version_list(std::string_view text);
[[nodiscard]] json::Result<CommitResponse> read_commit_response(std::string_view text);

// GET /api/v1/airframes/{platform_id}/versions?limit={limit}
[[nodiscard]] ApiResult<VersionList> list_versions(const ApiClient& client,
                                                   std::string_view platform_id,
                                                   std::uint32_t limit);

// POST /api/v1/airframes/{platform_id}/versions with the request as its body. The request is
// only read, so that a passing failure can be followed by the same commit again.
[[nodiscard]] ApiResult<CommitResponse> commit_version(const ApiClient& client,
                                                       std::string_view platform_id,
                                                       const CommitRequest& request);

// A failure that goes away by itself: 429, 500 and above (except "storage_not_configured"), or
// no usable answer at all. The return sends its commit again after a wait; the preparation of a
// return packs without comparing counters when listing the newest version fails so.
[[nodiscard]] bool passing_failure(const ApiClientError& error);

// What a return does after a failed commit.
struct CommitFailure {
  enum class Kind {
    conflict,          // 412 with a conflict id: the platform kept the refused state aside
    lease_lost,        // the lease is gone: the return is held as a conflict without an id
    reupload_package,  // the first "bad_package" of this return: upload again, commit again
    refused,           // any other 422: the return is refused and its files removed
    passing,           // send the same commit again after a wait
    failed,            // anything else: the return fails with the error's sentence
  };
  Kind kind = Kind::failed;
  std::optional<std::string> conflict_id;  // for `conflict`
  // `conflict`: the details' reason, "stale_lease" when none; `lease_lost`: the refusal's code;
  // `refused`: the refusal's code, "not_eligible" when none. Empty otherwise.
  std::string reason;
};

// Tells a commit's failure apart. `package_reuploaded` says that this return has already
// uploaded its package again after a "bad_package"; a second one refuses the return.
[[nodiscard]] CommitFailure classify_commit_failure(const ApiClientError& error,
                                                    bool package_reuploaded);

}  // namespace tdw::api
