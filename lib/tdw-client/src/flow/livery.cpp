/*
 * Fetches the livery that the platform assigns to an airframe and unpacks it under the aircraft's
 * liveries folder. install_livery asks the platform for the livery's name, passes it to
 * download_livery and lets livery_outcome turn the result, error or not, into a LiveryOutcome.
 * Inside the download the order matters: the name, an existing folder and a running simulator are
 * checked before the network is used, and the hash and the simulator again before anything is
 * unpacked. Until the unpacking, only the tmp folder under home is written to.
 */
#include "tdw/flow/livery.hpp"

#include <unistd.h>

#include <system_error>

#include "tdw/api/liveries.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/livery/livery.hpp"
#include "tdw/state/store.hpp"

namespace tdw::flow {
namespace {

FlowError livery_error(std::string_view name, livery::LiveryError error) {
  return FlowError::Livery{std::string(name), std::move(error)};
}

livery::LiveryError io_error(std::string text) {
  livery::LiveryError e;
  e.kind = livery::LiveryError::Kind::Io;
  e.subject = std::move(text);
  return e;
}

livery::LiveryError bad_name(std::string_view name) {
  livery::LiveryError e;
  e.kind = livery::LiveryError::Kind::BadName;
  e.subject = std::string(name);
  return e;
}

// The first 16 bytes of the announced hash, or all of it when it is shorter or when byte 16
// would split a character.
std::string_view hash_prefix(std::string_view sha256) {
  // Returning short hashes whole also keeps the read of byte 16 below within the text.
  if (sha256.size() <= 16) return sha256;
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut in front of it would
  // leave half of one. In a hash of 64 hex digits byte 16 is ASCII, and the first 16 digits are
  // returned.
  if ((static_cast<unsigned char>(sha256[16]) & 0xC0) == 0x80) return sha256;
  return sha256.substr(0, 16);
}

// Removes the temporary file when the download attempt is over, whatever its end.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // The failure itself is dropped, and a file that was not created is no error.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

// Appends to `out` without clearing it, two lower-case digits for each byte with the high half
// first: the byte 0xAF adds "af".
void hex_digest(std::string& out, std::span<const std::uint8_t> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
}

// Builds the path without checking its parts, so the caller has to do that first. The process id
// keeps two programs that fetch the same livery at once apart: id "a1", a hash starting
// 0123456789abcdef and process 42 give livery-a1-0123456789abcdef-42.zip.
std::filesystem::path livery_temp_file(const std::filesystem::path& home,
                                       std::string_view platform_id, std::string_view sha256) {
  std::string name = "livery-";
  name += platform_id;
  name += '-';
  name += hash_prefix(sha256);
  name += '-';
  name += std::to_string(::getpid());
  name += ".zip";
  return home / "tmp" / name;
}

FlowResult<LiveryOutcome> download_livery(const api::ApiClient& client,
                                          const api::TransferProgress& progress,
                                          std::string_view platform_id,
                                          const std::filesystem::path& home,
                                          const std::filesystem::path& aircraft,
                                          simwatch::SimProbe& probe, std::string_view name) {
  // The name comes from the platform: only one plain folder name is looked at under liveries.
  if (!is_safe_component(name) || !livery::is_portable_name(name)) {
    return std::unexpected(livery_error(name, bad_name(name)));
  }
  const std::filesystem::path target = aircraft / "liveries" / std::string(name);
  std::error_code ec;
  // The link itself is looked at and not its target, so a link that leads nowhere also counts as
  // present. So does a plain file, since the contents are not compared. A status that cannot be
  // read for another reason does not count, and the download goes on.
  if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    return LiveryOutcome{LiveryOutcome::Present{std::string(name)}};
  }
  // Tested after the folder, so a livery that is there already is reported as present even while
  // the simulator runs.
  if (probe.is_running()) return std::unexpected(FlowError::LiveryWaitsForSim{std::string(name)});

  auto grant = api::livery_download_url(client, platform_id);
  if (!grant) return std::unexpected(FlowError(std::move(grant.error())));

  // The temporary file is named from checked parts only.
  const std::string_view prefix = hash_prefix(grant->sha256);
  if (!is_safe_component(platform_id) || (!prefix.empty() && !is_safe_component(prefix))) {
    livery::LiveryError e;
    e.kind = livery::LiveryError::Kind::Invalid;
    e.subject = "the platform's download of the livery";
    e.reason = "its airframe id or hash cannot name a file";
    return std::unexpected(livery_error(name, std::move(e)));
  }
  if (auto made = state::create_folders(home / "tmp"); !made) {
    return std::unexpected(livery_error(name, io_error(made.error().text)));
  }
  // Set up before the download starts, so that a partial file goes too on each early return below.
  // It lives until the function ends, which keeps the zip in place for the unpacking.
  const RemoveOnExit zip{livery_temp_file(home, platform_id, grant->sha256)};
  auto digest = api::download_to_file(client, grant->url, grant->headers, zip.path,
                                      api::expected_size(*grant), progress);
  if (!digest) return std::unexpected(FlowError(std::move(digest.error())));
  // The letters of a hex hash may come in either case, so case does not count. On a mismatch the
  // error carries the computed digest as its subject and the announced hash as its reason.
  if (!equal_ignoring_ascii_case(*digest, grant->sha256)) {
    livery::LiveryError e;
    e.kind = livery::LiveryError::Kind::HashMismatch;
    e.subject = *digest;
    e.reason = grant->sha256;
    return std::unexpected(livery_error(name, std::move(e)));
  }
  // X-Plane may have started the CL650 during the download.
  if (probe.is_running()) return std::unexpected(FlowError::LiveryWaitsForSim{std::string(name)});
  auto counts = livery::unpack_livery_file(zip.path, aircraft, name);
  if (!counts) return std::unexpected(livery_error(name, std::move(counts.error())));
  return LiveryOutcome{LiveryOutcome::Installed{std::string(name), counts->files, counts->bytes}};
}

// A wait for the simulator becomes Blocked and any other error Failed. The caller's name goes into
// the outcome; Blocked falls back to the name inside the error when the caller has none.
LiveryOutcome livery_outcome(const std::optional<std::string>& name,
                             FlowResult<LiveryOutcome> answer) {
  if (answer) return std::move(*answer);
  const FlowError& error = answer.error();
  if (const auto* waits = error.get<FlowError::LiveryWaitsForSim>()) {
    return {LiveryOutcome::Blocked{name.value_or(waits->name)}};
  }
  if (const auto* failed = error.get<FlowError::Livery>()) {
    return {LiveryOutcome::Failed{name, livery::fmt_livery_error(failed->error)}};
  }
  return {LiveryOutcome::Failed{name, error.message()}};
}

LiveryOutcome install_livery(const api::ApiClient& client, std::string_view platform_id,
                             const std::filesystem::path& home,
                             const std::optional<std::filesystem::path>& aircraft,
                             bool skip_liveries, simwatch::SimProbe& probe,
                             const api::TransferProgress& progress) {
  // Without an aircraft folder there is nowhere to install, so the platform is not asked. With
  // `skip_liveries` it still is, because LeftOut has to name the livery. Past the test of
  // `skip_liveries` further down, `aircraft` is therefore sure to hold a path.
  if (!aircraft && !skip_liveries) return {LiveryOutcome::None{}};
  auto detail = api::get_airframe(client, platform_id);
  if (!detail) return {LiveryOutcome::Failed{std::nullopt, api::format_error(detail.error())}};
  if (!detail->livery) return {LiveryOutcome::None{}};
  const std::string name = detail->livery->name;
  if (skip_liveries) return {LiveryOutcome::LeftOut{name}};
  return livery_outcome(
      name, download_livery(client, progress, platform_id, home, *aircraft, probe, name));
}

}  // namespace tdw::flow
