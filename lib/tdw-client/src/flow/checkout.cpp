#include "tdw/flow/checkout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "return_support.hpp"
#include "tdw/api/storage.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/livery.hpp"
#include "tdw/install/install.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/package/package.hpp"
#include "tdw/registry.hpp"
#include "tdw/sha256.hpp"
#include "tdw/state/store.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// A package of more bytes than any PC accepts is refused before a byte of it is read, so that
// the download's memory stays bounded by what a package may be: the platform's answer that
// announces it is an unexpected one.
api::ApiClientError announced_too_large(const api::ApiClient& client, std::string_view version_id,
                                        std::int64_t announced) {
  return api::ApiClientError::UnexpectedAnswer{
      200, client.base_url + api::path("/api/v1/versions/{}/download-url", {version_id}).text,
      fmt::format("the platform announces a package of {} bytes, more than the {} bytes a "
                  "package may have",
                  announced, package::package_limit)};
}

// Why the airframe's folder holds a flight of this PC that the platform does not have, if it
// does: a return of it waits in the outbox, or its files changed since this very version was put
// in place here (installed, or returned from this PC). Installing the version would throw that
// flight away; a version another pilot returned since is installed as ever, the folder backed up.
FlowResult<std::optional<std::string>> unreturned_flight(const state::LocalState& state,
                                                         const CheckoutPlaces& places,
                                                         const AirframeKey& key,
                                                         const api::VersionSummary& version) {
  auto pending = local::find_outbox_entry(places.home, key.hs_uuid);
  if (!pending) return std::unexpected(detail::outbox_error(pending.error(), EINVAL));
  if (*pending) {
    return std::optional<std::string>("its return waits in " + (*pending)->first.string());
  }
  const auto* record = state::airframe(state, key.hs_uuid);
  const std::filesystem::path folder = places.airframes / key.hs_uuid;
  if (record && record->installed && version.sha256 &&
      equal_ignoring_ascii_case(record->installed->sha256, *version.sha256) && is_folder(folder) &&
      !install::hash_folder(folder, record->installed->hashes)) {
    return std::optional<std::string>(
        fmt::format("its files changed since entry {} was put in place", record->installed->seq));
  }
  return std::optional<std::string>();
}

}  // namespace

LastUsedHook mark_last_used(bool set_last_used, CheckoutPlaces places, AirframeKey key,
                            api::VersionSummary version, Clock& clock) {
  return [set_last_used, places = std::move(places), key = std::move(key),
          version = std::move(version), &clock](simwatch::SimProbe& probe) -> FlowResult<bool> {
    if (!set_last_used) return false;
    if (auto blocked = sim_blocks_install(probe, key, version)) return std::unexpected(*blocked);
    auto backup = install::backup_airframe(places.home, places.airframes, key.hs_uuid, clock);
    if (!backup) return std::unexpected(FlowError(std::move(backup.error())));
    const std::filesystem::path db = places.airframes / "airframe.db";
    auto marked = registry::set_last_used(db, key.hs_uuid);
    if (!marked) {
      install::InstallError e;
      e.kind = install::InstallError::Kind::Registry;
      e.path = db;
      e.registry = std::move(marked.error());
      return std::unexpected(FlowError(std::move(e)));
    }
    return marked->has_value();
  };
}

FlowResult<InstallOutcome> install_version(const Env& env, state::LocalState& state,
                                           const CheckoutPlaces& places, simwatch::SimProbe& probe,
                                           const InstallRequest& request) {
  const AirframeKey& key = request.key;
  // The uuid names a folder under the airframes folder: only the strict form is used.
  if (!is_airframe_uuid(key.hs_uuid)) {
    return std::unexpected(FlowError::UnknownAirframe{key.hs_uuid});
  }
  const std::filesystem::path folder = places.airframes / key.hs_uuid;

  // This version's package in place and intact: nothing is downloaded. The package may have come
  // as another version of the same bytes (a return that changed nothing); the files are this
  // version's all the same, and are recorded as this version, as a download would have.
  if (const auto* record = state::airframe(state, key.hs_uuid);
      record && record->installed &&
      equal_ignoring_ascii_case(record->installed->sha256, request.expected_sha256) &&
      install::hash_folder(folder, record->installed->hashes) &&
      install::is_registered(places.airframes, key.hs_uuid)) {
    auto last_used = request.hook ? request.hook(probe) : FlowResult<bool>(false);
    if (!last_used) return std::unexpected(std::move(last_used.error()));
    // When and which files were put in place stays as it was.
    state::InstalledState& installed = *state::airframe(state, key.hs_uuid)->installed;
    installed.version_id = request.version.id;
    installed.seq = request.version.seq;
    installed.sha256 = request.expected_sha256;
    return InstallOutcome{InstallOutcome::AlreadyInstalled{request.version, folder, *last_used}};
  }

  if (auto blocked = sim_blocks_install(probe, key, request.version)) {
    return std::unexpected(*blocked);
  }
  auto grant = api::version_download_url(env.client, request.version.id);
  if (!grant) return std::unexpected(FlowError(std::move(grant.error())));
  if (grant->bytes > static_cast<std::int64_t>(package::package_limit)) {
    return std::unexpected(
        FlowError(announced_too_large(env.client, request.version.id, grant->bytes)));
  }
  // The package and its entries are hashed as they arrive: the verify does not read them once
  // more for their digests, but still proves every entry with them before anything is installed.
  sha256::Hasher digest;
  package::EntryScan crcs(package::EntryScan::What::crc);
  package::EntryScan sha256s(package::EntryScan::What::sha256);
  auto bytes = api::download_package(env.client, *grant, request.progress,
                                     api::PackageDigests{&digest, &crcs, &sha256s});
  if (!bytes) return std::unexpected(FlowError(std::move(bytes.error())));

  // From here to the answer nothing waits on the network.
  const auto entries = package::join_digests(crcs.finish(), sha256s.finish());
  auto verified = install::check_download(*bytes, key.hs_uuid, request.expected_sha256,
                                          request.version.seq, digest.finish_hex(), entries);
  if (!verified) return std::unexpected(FlowError(std::move(verified.error())));
  // X-Plane may have been started during the download.
  if (auto blocked = sim_blocks_install(probe, key, request.version)) {
    return std::unexpected(*blocked);
  }
  auto backup = install::backup_airframe(places.home, places.airframes, key.hs_uuid, env.clock);
  if (!backup) return std::unexpected(FlowError(std::move(backup.error())));
  auto installed = install::install_package(places.airframes, key.hs_uuid, *bytes, *verified,
                                            request.set_last_used);
  if (!installed) return std::unexpected(FlowError(std::move(installed.error())));

  if (auto* record = state::airframe(state, key.hs_uuid)) {
    record->installed =
        state::InstalledState{request.version.id,
                              request.version.seq,
                              request.expected_sha256,
                              grant->bytes,
                              util::format_utc(std::max<std::int64_t>(0, env.clock.wall_seconds())),
                              installed->hashes};
  }
  return InstallOutcome{InstallOutcome::Installed{
      request.version, folder, installed->replaced_folder, installed->files, installed->block_index,
      installed->last_used, *backup, installed->left_over}};
}

FlowResult<CheckoutOutcome> check_out(const Env& env, state::LocalState& state,
                                      const AirframeKey& key, const CheckoutPlaces& places,
                                      const CheckoutOptions& options) {
  if (!is_airframe_uuid(key.hs_uuid)) {
    return std::unexpected(FlowError::UnknownAirframe{key.hs_uuid});
  }
  auto id = platform_id(env.client, state, key);
  if (!id) return std::unexpected(std::move(id.error()));
  auto versions = api::list_versions(env.client, *id, checkout_versions);
  if (!versions) return std::unexpected(FlowError(std::move(versions.error())));

  const bool any_package = std::any_of(versions->items.begin(), versions->items.end(),
                                       [](const auto& v) { return v.sha256.has_value(); });
  if (!is_folder(places.airframes / key.hs_uuid) && !any_package) {
    return std::unexpected(FlowError::NeverReturned{key.reg});
  }

  auto booked = post_lease(env.client, state, key);
  if (!booked) return std::unexpected(std::move(booked.error()));
  // Booked: whatever fails from here on, the lease stays the pilot's.
  const api::LeaseSummary& lease = booked->second;

  if (versions->items.empty()) return std::unexpected(FlowError::NoVersion{key.reg});
  api::VersionSummary version =
      find_version(versions->items, lease.base_version_id).value_or(versions->items.front());
  if (auto* record = state::airframe(state, key.hs_uuid)) record->flown_seq = version.seq;

  if (version.sha256) {
    auto kept = unreturned_flight(state, places, key, version);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) return std::unexpected(FlowError::UnreturnedFlight{key.reg, std::move(**kept)});
  }

  auto probe = env.probes();
  auto hook = mark_last_used(options.set_last_used, places, key, version, env.clock);
  auto install = [&]() -> FlowResult<InstallOutcome> {
    if (!version.sha256) {
      // A version without a package: only the choice of the last used airframe is applied.
      auto marked = hook(*probe);
      if (!marked) return std::unexpected(std::move(marked.error()));
      return InstallOutcome{InstallOutcome::MetadataOnly{version, *marked}};
    }
    InstallRequest request{
        key,
        version,
        *version.sha256,
        options.set_last_used,
        hook,
        env.reporter.transfer(key.hs_uuid, TransferWhat::package, TransferDirection::download)};
    return install_version(env, state, places, *probe, request);
  }();
  if (!install) return std::unexpected(std::move(install.error()));

  LiveryOutcome livery = install_livery(
      env.client, *id, places.home, places.aircraft, options.skip_liveries, *probe,
      env.reporter.transfer(key.hs_uuid, TransferWhat::livery, TransferDirection::download));
  return CheckoutOutcome{lease, std::move(*install), std::move(livery)};
}

}  // namespace tdw::flow
