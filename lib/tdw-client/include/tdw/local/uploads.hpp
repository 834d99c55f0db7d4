// Upload records: the receipt a finished return leaves in `uploads/` of the companion home, one
// file "{hs_uuid}-{seq:06}.json" per committed version. A local history for the pages (newest
// first). The fly session reads them for where its window opens, and the return for the versions
// this PC committed itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/api/versions.hpp"
#include "tdw/clock.hpp"
#include "tdw/error.hpp"
#include "tdw/json.hpp"
#include "tdw/package/manifest.hpp"

namespace tdw::local {

inline constexpr std::string_view uploads_folder_name = "uploads";

struct UploadRecord {
  std::string hs_uuid;
  std::string reg;
  api::VersionSummary version;
  std::int64_t flights_added = 0;
  std::int64_t flights_attributed = 0;
  std::vector<package::ManifestFile> files;  // empty when no package went up
  std::uint64_t package_bytes = 0;
  std::string package_sha256;
  bool metadata_only = false;
  std::string recorded_at;
  // When the return it records was packed (its pending return's created_at): what was flown after
  // that went in no version of this record. None for a return without a pending return (the
  // numbers only) and in a record of an older program.
  std::optional<std::string> packed_at;

  friend bool operator==(const UploadRecord&, const UploadRecord&) = default;
};

// Every field but packed_at is written always and required on reading; packed_at is left out when
// none; other keys are ignored.
constexpr auto json_record(json::tag_t<UploadRecord>) {
  using json::field;
  using U = UploadRecord;
  return json::record<U>(
      "UploadRecord", field("hs_uuid", &U::hs_uuid), field("reg", &U::reg),
      field("version", &U::version), field("flights_added", &U::flights_added),
      field("flights_attributed", &U::flights_attributed), field("files", &U::files),
      field("package_bytes", &U::package_bytes), field("package_sha256", &U::package_sha256),
      field("metadata_only", &U::metadata_only), field("recorded_at", &U::recorded_at),
      field("packed_at", &U::packed_at).omit_when_none());
}

// What went up with a return that carried a package.
struct UploadedPackage {
  std::string sha256;
  std::uint64_t bytes = 0;
  std::vector<package::ManifestFile> files;
};

// Writes uploads/{hs_uuid}-{seq:06}.json (pretty, atomically; a later record of the same version
// replaces it) and answers its path. Without a package the record is metadata only; `packed_at`
// is the packing time of the pending return it records, when there was one. An hs_uuid that is
// not one folder name is refused.
[[nodiscard]] Result<std::filesystem::path> record_upload(
    const std::filesystem::path& home, std::string_view hs_uuid, std::string_view reg,
    const api::CommitResponse& commit, const std::optional<UploadedPackage>& package,
    const Clock& clock, std::optional<std::string> packed_at = std::nullopt);

// The records whose file names start with `prefix` and end with ".json", highest seq first (equal
// seqs in the folder's order). A missing folder is an empty list; unreadable, damaged or foreign
// files are skipped; only a failure to list the folder is an error.
[[nodiscard]] Result<std::vector<UploadRecord>> list_uploads(const std::filesystem::path& home,
                                                             std::string_view prefix);

}  // namespace tdw::local
