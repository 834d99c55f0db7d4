// Sharing the livery an airframe wears on this PC with its members: the livery folder is packed
// into a zip in the home's `tmp`, streamed from that file to the platform's storage and registered
// as the airframe's livery. The zip never sits in memory whole, and it is gone afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "jobs.hpp"
#include "logs.hpp"
#include "session.hpp"
#include "tdw/api/liveries.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/fs.hpp"
#include "tdw/json.hpp"
#include "tdw/livery/livery.hpp"

namespace tdw::commands {
namespace {

namespace fsys = std::filesystem;

// Sharing runs in a fixed order: find the livery folder, settle the platform id, pack the zip, ask
// for an upload address, send the file, then register it. Each step needs what the one before
// produced, and the first failure ends the run with a text for the page. share_livery checks the
// arguments and the aircraft folder, opens the airframe work around the run and writes the local
// state back afterwards, whatever came of it.
std::string livery_error(std::string_view name, std::string_view cause) {
  return fmt::format("the livery {}: {}", name, cause);
}

// Packs, uploads and registers the livery; `local` gains the platform id when it had to be found.
std::expected<api::LiverySummary, std::string> share_livery_files(
    const registry::RegistryBlock* block, const std::string& hs_uuid, const fsys::path& home,
    const fsys::path& aircraft, const api::ApiClient& client, state::LocalState& local,
    const api::TransferProgress& progress) {
  // Without a block there is neither a livery name nor an airframe to look up, so nothing below
  // could run.
  if (block == nullptr) {
    return std::unexpected(fmt::format("{} is not on this PC; book the aircraft first", hs_uuid));
  }
  const std::string& name = block->livery;
  std::error_code ec;
  // With `ec` given, is_directory reports an error as false instead of throwing, so a folder that
  // cannot be examined is answered like a missing one.
  if (!fsys::is_directory(aircraft / "liveries" / name, ec)) {
    return std::unexpected(fmt::format("no livery folder named {} under {}: nothing to share", name,
                                       aircraft.string()));
  }
  // Settled before packing, so an airframe the platform does not know costs no zip.
  auto platform_id = flow::platform_id_for(client, local, *block);
  if (!platform_id) return std::unexpected(flow::fmt_error(platform_id.error()));
  const fsys::path tmp = home / "tmp";
  if (auto made = fs::create_folders(tmp); !made) {
    return std::unexpected(livery_error(name, made.error().message()));
  }

  // The airframe's uuid is in the file name, so zips of different airframes do not overwrite each
  // other in `tmp`.
  const fsys::path zip = tmp / fmt::format("livery-share-{}.zip", block->uuid);
  // The steps sit in a lambda so that each early return still comes past the removal of the zip
  // below.
  auto shared = [&]() -> std::expected<api::LiverySummary, std::string> {
    // Two results are nested here: the outer one fails when the guarded run itself does, the inner
    // one when packing reports a livery error. Both must be checked before the packed livery is
    // read.
    auto packed = jobs::run_guarded([&] { return livery::pack_livery_file(zip, aircraft, name); });
    if (!packed) return std::unexpected(livery_error(name, packed.error().message()));
    if (!*packed)
      return std::unexpected(livery_error(name, livery::fmt_livery_error(packed->error())));
    const livery::PackedLivery& made = **packed;

    // The request states the size of the finished zip, which is why it cannot be made before
    // packing.
    auto grant = api::livery_upload_url(client, *platform_id,
                                        api::livery_upload_request(name, made.zip_bytes));
    if (!grant) return std::unexpected(api::format_error(grant.error()));
    // O_CLOEXEC keeps the descriptor from passing to a program this process starts during the
    // upload.
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(livery_error(name, os_error_text(errno)));
    // The result is kept and looked at only after the close, so the descriptor is released on
    // failure as well.
    auto sent = api::upload_file_to_store(client, *grant, fd, made.zip_bytes, progress);
    ::close(fd);
    if (!sent) return std::unexpected(api::format_error(sent.error()));

    // Registered last, once the upload has succeeded: the key comes from the grant, while hash,
    // size and file count come from the packing.
    auto committed = api::commit_livery(
        client, *platform_id,
        api::livery_commit_request(grant->s3_key, made.sha256, made.zip_bytes, made.files, name));
    if (!committed) return std::unexpected(api::format_error(committed.error()));
    return std::move(*committed);
  }();
  fsys::remove(zip, ec);  // a zip that cannot be removed changes nothing of the outcome
  return shared;
}

}  // namespace

Answer share_livery(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "share_livery", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  auto rights = arg<bool>(args, "share_livery", "rightsConfirmed");
  if (!rights) return failed(rights.error());
  // The check above only tells that the argument could be read; this one asks for its value, so an
  // explicit false is refused here.
  if (!*rights)
    return failed("sharing a livery needs your word that it may be shared with the members");
  app::AppState& state = app.state();
  const auto aircraft = app::aircraft_dir(state);
  if (!aircraft) return failed("no CL650 folder found under the X-Plane installations");
  // The reporter may be empty, so it is tested before it is called, as on the failure path below.
  const auto progress = session::transfer_reporter(app, *hs_uuid, flow::TransferWhat::livery,
                                                   flow::TransferDirection::upload);

  auto outcome = [&]() -> std::expected<api::LiverySummary, std::string> {
    auto work = start_airframe_work(state, *hs_uuid);
    if (!work) return std::unexpected(std::move(work.error()));
    const registry::RegistryBlock* block = work->block();
    auto shared = share_livery_files(block, *hs_uuid, state.home, *aircraft, work->client,
                                     work->local, progress);
    // Done before the outcome is returned, so a platform id found on the way is written back even
    // when the upload failed. A refused write takes the place of the outcome.
    if (auto refused = write_back(state, work->local, block, *hs_uuid))
      return std::unexpected(*refused);
    return shared;
  }();

  if (!outcome) {
    // The pages drop the airframe's progress bar once a transfer is done.
    if (auto close = session::transfer_reporter(app, *hs_uuid, flow::TransferWhat::package,
                                                flow::TransferDirection::download)) {
      (*close)(1, 1);
    }
    // Logged first, because the next line moves the error text away.
    logs::warn(*state.log, fmt::format("share livery {}: {}", *hs_uuid, outcome.error()));
    return failed(std::move(outcome.error()));
  }
  logs::info(*state.log, fmt::format("livery {} of {} shared: {} files, {} bytes", outcome->name,
                                     *hs_uuid, outcome->files, outcome->bytes));
  return ok_json(json::write_compact(*outcome));
}

}  // namespace tdw::commands
