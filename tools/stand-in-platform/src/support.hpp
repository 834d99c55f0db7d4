// Small helpers of the stand-in platform: digests, encodings, random ids, time texts, matching.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdw::standin::support {

[[nodiscard]] std::string sha256_hex(std::string_view data);
[[nodiscard]] std::string sha256_raw(std::string_view data);
[[nodiscard]] std::string base64url(std::string_view data);  // no padding
[[nodiscard]] std::string random_hex(std::size_t bytes);
[[nodiscard]] std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Above 2^53 and up to 2^63-1, as the platform's lease tokens are: a reader that turns them into
// doubles loses them.
[[nodiscard]] std::int64_t random_token();
[[nodiscard]] std::string rfc3339(std::int64_t epoch_seconds);  // "2026-12-15T05:40:00Z"
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);
[[nodiscard]] std::vector<std::string> split_path(std::string_view path);  // raw segments
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);
[[nodiscard]] std::string html_escape(std::string_view text);
[[nodiscard]] std::string url_component(
    std::string_view text);  // percent-encodes all but unreserved
[[nodiscard]] std::string to_lower(std::string_view text);
// The great-circle distance between two points given in degrees, in nautical miles.
[[nodiscard]] double great_circle_nm(double lat1, double lon1, double lat2, double lon2);

// "1.2.3" or "1.2.3-7" (a build of 1.2.3, ranked below it).
struct Version {
  std::int64_t major = 0, minor = 0, patch = 0;
  std::optional<std::int64_t> build;
};
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);
[[nodiscard]] bool version_at_least(const Version& have, const Version& need);

// Writes a file whole through a temporary file in the same folder and a rename.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                                 std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace tdw::standin::support
