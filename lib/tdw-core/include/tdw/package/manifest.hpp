// The file list of an airframe package (the package member `manifest.json`): every airframe file
// the package carries with its size and SHA-256. `ManifestFile` is also the line type of the file
// lists kept with a pending return and with an upload record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/json.hpp"

namespace tdw::package {

// The only manifest format this program writes and accepts.
inline constexpr std::uint32_t manifest_format = 1;

struct ManifestFile {
  std::string path;  // "airframe/{uuid}/{relative path}"
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct Manifest {
  std::uint32_t format = manifest_format;
  std::vector<ManifestFile> files;   // the builder lists them in ascending byte order of `path`
  std::string created_by_companion;  // "tdw-client {version}"

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto json_record(json::tag_t<ManifestFile>) {
  using json::field;
  return json::record<ManifestFile>("ManifestFile", field("path", &ManifestFile::path),
                                    field("bytes", &ManifestFile::bytes),
                                    field("sha256", &ManifestFile::sha256));
}

constexpr auto json_record(json::tag_t<Manifest>) {
  using json::field;
  return json::record<Manifest>("Manifest", field("format", &Manifest::format),
                                field("files", &Manifest::files),
                                field("created_by_companion", &Manifest::created_by_companion));
}

// Pretty text (two-space indent), without a line feed after the closing brace; the package member
// `manifest.json` adds one.
[[nodiscard]] std::string serialize_manifest(const Manifest& manifest);

// Reads the bytes of `manifest.json`. Only white space may follow the record.
[[nodiscard]] json::Result<Manifest> deserialize_manifest(std::string_view bytes);

}  // namespace tdw::package
