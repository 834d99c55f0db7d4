/*
 * Lists and commits versions through the API client, writes and reads the JSON involved, and sorts
 * commit failures by what the caller can do next. commit_version builds its body with
 * write_commit_request and returns the client's result as it is. Classifying is a separate step:
 * the caller passes the error to classify_commit_failure, which leaves the temporary cases to
 * passing_failure.
 */
#include "tdw/api/versions.hpp"

#include <array>
#include <charconv>

namespace tdw::api {
namespace {

// 24 characters hold the longest 64-bit value, which takes 20 with its sign, so the conversion
// cannot run out of room.
void append_integer(std::string& out, std::int64_t value) {
  std::array<char, 24> digits{};
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

// Writes the comma as well, so it cannot start an object, and does not escape the key, so keys
// must be plain literals.
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

bool lease_lost_code(std::string_view code) {
  return code == "not_found" || code == "lease_closed" || code == "stale_lease" ||
         code == "not_holder";
}

}  // namespace

std::string write_commit_request(const CommitRequest& request) {
  std::string out;
  out.reserve(128);
  // The first member is written by hand because append_key would put a comma after the brace.
  out += "{\"lease_token\":";
  append_integer(out, request.lease_token);
  append_key(out, "metadata");
  out += metadata::serialize_metadata_compact(request.metadata);
  append_key(out, "keep_lease");
  out += request.keep_lease ? "true" : "false";
  // From here on, absent or empty parts are left out altogether instead of being sent as null or
  // [].
  if (request.s3_key) {
    append_key(out, "s3_key");
    out += json::write_compact(*request.s3_key);
  }
  if (request.sha256) {
    append_key(out, "sha256");
    out += json::write_compact(*request.sha256);
  }
  if (request.bytes) {
    append_key(out, "bytes");
    append_integer(out, *request.bytes);
  }
  if (!request.events.empty()) {
    append_key(out, "events");
    out += '[';
    for (std::size_t i = 0; i < request.events.size(); ++i) {
      if (i > 0) out += ',';
      out += events::serialize_spool_event(request.events[i]);
    }
    out += ']';
  }
  if (request.track) {
    append_key(out, "track");
    out += events::serialize_track(*request.track);
  }
  if (!request.fdr.empty()) {
    append_key(out, "fdr");
    out += json::write_compact(request.fdr);
  }
  out += '}';
  return out;
}

json::Result<VersionSummary> read_version_summary(std::string_view text) {
  return json::read<VersionSummary>(text, json::RecordForm::object_only);
}

json::Result<VersionList> read_version_list(std::string_view text) {
  return json::read<VersionList>(text, json::RecordForm::object_only);
}

json::Result<CommitResponse> read_commit_response(std::string_view text) {
  return json::read<CommitResponse>(text, json::RecordForm::object_only);
}

ApiResult<VersionList> list_versions(const ApiClient& client, std::string_view platform_id,
                                     std::uint32_t limit) {
  Path p = path("/api/v1/airframes/{}/versions", {platform_id});
  // The query has to be in the path before build_request reads it.
  p.text += "?limit=";
  append_integer(p.text, limit);
  return send_json<VersionList>(client, build_request(client, "GET", p), p.text);
}

ApiResult<CommitResponse> commit_version(const ApiClient& client, std::string_view platform_id,
                                         const CommitRequest& request) {
  Path p = path("/api/v1/airframes/{}/versions", {platform_id});
  return send_json<CommitResponse>(
      client, build_request(client, "POST", p).json_text(write_commit_request(request)), p.text);
}

// Tells temporary failures from lasting ones: no connection, status 429 or a 5xx. The code
// "storage_not_configured" is the exception among the 5xx answers.
bool passing_failure(const ApiClientError& error) {
  if (const auto* api = error.get<ApiClientError::Api>()) {
    return api->status == 429 || (api->status >= 500 && api->code != "storage_not_configured");
  }
  if (error.get<ApiClientError::Unreachable>()) return true;
  if (const auto* odd = error.get<ApiClientError::UnexpectedAnswer>()) {
    return odd->status == 429 || odd->status >= 500;
  }
  return false;
}

// The order of the tests matters. A 412 with a conflict id is a conflict even if its code also
// names a lost lease; without the id it falls through to the later tests.
CommitFailure classify_commit_failure(const ApiClientError& error, bool package_reuploaded) {
  using Kind = CommitFailure::Kind;
  const auto status = error.status();
  const auto* api = error.get<ApiClientError::Api>();
  if (status == 412) {
    // Only an envelope has details: a 412 page that did not read names no conflict.
    if (auto id = error.detail({"conflict_id"})) {
      return {Kind::conflict, std::move(id), error.detail({"reason"}).value_or("stale_lease")};
    }
  }
  // Status 404 is left out because "not_found" is among the codes: with a 404 it ends as `failed`,
  // with a 409 as `lease_lost`.
  if (api && api->status != 404 && lease_lost_code(api->code)) {
    return {Kind::lease_lost, std::nullopt, api->code};
  }
  if (status == 422) {
    auto code = error.code();
    // A new upload is suggested once. If the package was already sent again, the same code ends as
    // `refused`.
    if (code == "bad_package" && !package_reuploaded) {
      return {Kind::reupload_package, std::nullopt, {}};
    }
    return {Kind::refused, std::nullopt, code.value_or("not_eligible")};
  }
  if (passing_failure(error)) return {Kind::passing, std::nullopt, {}};
  return {Kind::failed, std::nullopt, {}};
}

}  // namespace tdw::api
