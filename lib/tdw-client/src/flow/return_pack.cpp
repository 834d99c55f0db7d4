// Packing a return into a new pending return of the outbox.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "return_support.hpp"
#include "tdw/auth/login.hpp"
#include "tdw/client_version.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/fs.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/package/package.hpp"
#include "tdw/sha256.hpp"
#include "tdw/simwatch/watcher.hpp"
#include "tdw/util.hpp"

namespace tdw::flow {
namespace {

namespace sfs = std::filesystem;

// A recorder file read whole, or none when it is empty or over the limit (not read then).
Result<std::optional<std::vector<std::uint8_t>>> read_recorder_file(const sfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(os_error(EINVAL));
  }
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > recorder_file_limit) {
    ::close(fd);
    return std::optional<std::vector<std::uint8_t>>();
  }
  // Read up to one byte past the limit: a file that grew since counts by what was read.
  std::vector<std::uint8_t> bytes(recorder_file_limit + 1);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done == 0 || done > recorder_file_limit) return std::optional<std::vector<std::uint8_t>>();
  bytes.resize(done);
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

events::Counters counters_of(const metadata::AirframeMetadata& m) {
  events::Counters c;
  if (m.apu) c.apu_hobbs_s = m.apu->hobbs_seconds;
  if (m.isi) c.isi_run_time_s = m.isi->run_time_seconds;
  if (m.state) c.abus_uptime_s = m.state->abus_uptime_seconds;
  return c;
}

}  // namespace

std::string package_creator() { return std::string("tdw-client ") + client_library_version; }

FlowResult<PendingReturn> prepare_return(const Env& env, const registry::RegistryBlock& airframe,
                                         const sfs::path& home, const sfs::path& airframes,
                                         std::string_view platform_id,
                                         const state::LeaseState& lease, const ReturnInput& input) {
  return detail::pack_return(env, airframe, home, airframes, platform_id, lease, input,
                             std::nullopt);
}

FlowResult<PendingReturn> detail::pack_return(
    const Env& env, const registry::RegistryBlock& airframe, const sfs::path& home,
    const sfs::path& airframes, std::string_view platform_id, const state::LeaseState& lease,
    const ReturnInput& input, std::optional<std::string_view> held_as) {
  const registry::RegistryBlock block = airframe_block(airframes, airframe);
  auto metadata = read_airframe_metadata(airframes, block);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  if (auto refused = require_parked(block, *metadata)) return std::unexpected(std::move(*refused));

  // The platform's latest version: its counters must not be ahead of the airframe's. A flight
  // held for the owner is never sent, and it is the one copy of that flight: another pilot's later
  // version (the usual reason a booking was lost) does not keep it from being packed.
  if (!held_as) {
    auto latest = api::list_versions(env.client, platform_id, 1);
    if (!latest) {
      if (!api::passing_failure(latest.error())) return std::unexpected(FlowError(latest.error()));
    } else if (!latest->items.empty()) {
      const auto& before = latest->items.front().counters;
      auto changes = simwatch::watcher::counters_went_back(
          counters_of(*metadata),
          simwatch::watcher::read_counters(before ? *before : json::Value()));
      if (!changes.empty()) {
        FlowError::CountersWentBack went_back{block.reg, {}};
        for (const auto& c : changes) went_back.changes.push_back({c.name, c.before, c.now});
        return std::unexpected(FlowError(std::move(went_back)));
      }
    }
  }

  std::vector<std::uint8_t> bytes;
  auto built = package::build_package(airframes, block, package_creator(), bytes);
  if (!built) return std::unexpected(FlowError(FlowError::Pack{block.reg, built.error()}));

  local::Entry entry;
  const std::string prefix = "airframe/" + block.uuid + "/";
  for (const auto& file : built->manifest.files) {
    if (file.path.starts_with(prefix)) entry.hashes[file.path.substr(prefix.size())] = file.sha256;
  }
  entry.id = local::new_return_name(home, block.uuid, env.clock);
  entry.hs_uuid = block.uuid;
  entry.reg = block.reg;
  entry.platform_id = std::string(platform_id);
  entry.lease_id = lease.id;
  entry.lease_token = lease.token;
  entry.keep_lease = input.keep_lease;
  if (lease.base_version_id && !lease.base_version_id->empty()) {
    entry.base_version_id = lease.base_version_id;
  }
  entry.lease_expires_at = lease.expires_at;
  entry.created_at = util::format_utc(std::max<std::int64_t>(env.now_seconds(), 0));
  entry.sha256 = built->sha256;
  entry.bytes = built->bytes;
  entry.files = built->manifest.files.size();
  entry.manifest = built->manifest.files;
  entry.metadata = std::move(*metadata);
  entry.events = input.events;
  // A flight that is never to be sent is marked from its first entry.json: whatever cuts the
  // holding short, the next return finds it marked and only moves it to conflicts/.
  if (held_as) {
    entry.conflict =
        local::LocalConflict{std::string(*held_as), std::nullopt,
                             util::format_utc(std::max<std::int64_t>(env.now_seconds(), 0))};
  }

  // entry.json is what makes the folder a pending return, so it is written once, last, with the
  // track and every recorder copy already beside the package: a return cut off before it leaves a
  // folder that nothing lists, which the next return removes before it packs anew from the
  // airframe and the recorder's own files, instead of resuming an entry that lacks the copies.
  // The folder stays locked until entry.json is written: the sweep of cut-off packings leaves it.
  local::FolderLock packing;
  auto made = local::create_return_folder(home, entry.id, packing);
  if (!made) return std::unexpected(detail::outbox_error(made.error()));
  const sfs::path folder = *made;
  if (input.track) {
    if (auto w = local::write_track(folder, *input.track); !w) {
      return std::unexpected(detail::outbox_error(w.error()));
    }
  }
  for (std::size_t i = 0; i < input.recorder_files.size(); ++i) {
    const auto& path = input.recorder_files[i];
    auto read = read_recorder_file(path);
    if (!read) {
      detail::report(
          env, CheckinEvent::Warning{"the recorder file " + path.string() + " could not be read (" +
                                     read.error().message() + "); the return goes without it"});
      continue;
    }
    if (!*read) continue;
    auto copy = local::copy_recorder_file(folder, i, **read);
    if (!copy) return std::unexpected(detail::outbox_error(copy.error()));
    entry.fdr.push_back(std::move(*copy));
  }
  auto written = local::write_package_file(home, entry, bytes);
  if (!written) return std::unexpected(detail::outbox_error(written.error()));
  detail::report(env, CheckinEvent::Packed{entry.files, entry.bytes});
  return PendingReturn{std::move(*written), std::move(entry), std::move(bytes)};
}

}  // namespace tdw::flow
