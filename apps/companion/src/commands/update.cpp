// The program's own update, in the three steps the user takes in the pages: check the channel's
// release pointer, download and verify the archive, install it. What was found stays in memory
// between the steps; what was downloaded waits in a private folder of the home.
#include <fmt/format.h>

#include "commands/bodies.hpp"
#include "logs.hpp"
#include "session.hpp"
#include "status_refresh.hpp"
#include "tdw/json.hpp"
#include "update/install.hpp"
#include "update/release.hpp"

namespace tdw::commands {
namespace {

using namespace std::chrono_literals;

// The check only reads the release pointer, while the download moves the whole archive and so gets
// twenty times as long.
constexpr auto kCheckTimeout = 30s;
constexpr auto kDownloadTimeout = 600s;

// The part of a pending update that the pages see; the rest stays in the program's memory.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
};
constexpr auto json_record(json::tag_t<UpdateInfo>) {
  using json::field;
  // The strings are the names the pages read, so a member can be renamed freely but its string
  // cannot.
  return json::record<UpdateInfo>("UpdateInfo", field("version", &UpdateInfo::version),
                                  field("notes", &UpdateInfo::notes));
}

// An empty `found` is a successful check without an update to offer; a check that failed gives an
// error instead of this record.
struct UpdateCheck {
  app::Channel channel = app::Channel::beta;
  std::string current_version;
  std::optional<UpdateInfo> found;
};
constexpr auto json_record(json::tag_t<UpdateCheck>) {
  using json::field;
  return json::record<UpdateCheck>("UpdateCheck", field("channel", &UpdateCheck::channel),
                                   field("current_version", &UpdateCheck::current_version),
                                   field("found", &UpdateCheck::found));
}

// Copies the two texts, so the update itself can still be moved on afterwards.
UpdateInfo info_of(const app::PendingUpdate& update) { return {update.version, update.notes}; }

// Asks the release pointer of the chosen channel; what it finds (or that it finds nothing)
// replaces the pending update.
std::expected<UpdateCheck, std::string> check_update(app::Handle& app) {
  app::AppState& state = app.state();
  // Read once, so that the address, the error sentence and the answer speak of the same channel
  // even if the setting changes during the request.
  const app::Channel channel = app::settings_snapshot(state).channel;
  const std::string endpoint = update_endpoint(app::api_url(state), channel);
  auto updater = update::Updater::make(update::setup_of(state), endpoint, kCheckTimeout);
  if (!updater) return std::unexpected(updater.error().message());
  // Two levels: the outer result fails when the channel cannot be read, the inner one is empty
  // when there is no update. A failure returns before the pending update is touched, so an earlier
  // find stays available.
  auto found = updater->check(state.version);
  if (!found) {
    return std::unexpected(fmt::format("cannot read the {} channel: {}", app::channel_text(channel),
                                       found.error().message()));
  }
  UpdateCheck answer{channel, state.version, std::nullopt};
  // Copied before the next statement moves the update into the state.
  if (*found) answer.found = info_of(**found);
  state.pending_update.set(std::move(*found));
  return answer;
}

}  // namespace

Answer update_check(app::Handle& app, const std::string&) {
  auto checked = check_update(app);
  if (!checked) return failed(std::move(checked.error()));
  return ok_json(json::write_compact(*checked));
}

// Moves the update from the pending slot to the downloaded one. A failed download puts it back, so
// the user can try again without another check.
Answer update_download(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  // Taken and emptied in one step, so a second click during the download finds nothing pending and
  // does not start the same download again.
  auto pending = state.pending_update.with(
      [](std::optional<app::PendingUpdate>& slot) { return std::exchange(slot, std::nullopt); });
  if (!pending) return failed("check for updates first");
  logs::info(*state.log,
             fmt::format("downloading companion {} (running {})", pending->version, state.version));
  const auto report = session::transfer_reporter(app, "companion", flow::TransferWhat::update,
                                                 flow::TransferDirection::download);
  auto archive = update::download(*update::setup_of(state), *pending, state.home, kDownloadTimeout,
                                  [&](std::uint64_t done, std::uint64_t total) {
                                    // There may be no reporter, or an empty one; the download then
                                    // goes on without showing progress.
                                    if (report && *report) (*report)(done, total);
                                  });
  if (!archive) {
    state.pending_update.set(std::move(pending));
    return failed(archive.error().message());
  }
  logs::info(*state.log,
             fmt::format("companion {} downloaded and verified ({} bytes); waiting for the click "
                         "to install",
                         pending->version, (*archive)->bytes));
  // The answer is copied out first because the next line moves the update away.
  const UpdateInfo answer = info_of(*pending);
  // The archive is kept together with the update it was downloaded for, so the install step cannot
  // pair it with a release found by a later check.
  state.downloaded_update.set(app::DownloadedUpdate{std::move(*pending), std::move(*archive)});
  return ok_json(json::write_compact(answer));
}

// Uses up the download: after a failed install the slot is empty, and the pending update was
// already taken by the download, so the user starts again from the check.
Answer update_install(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  // Asked before the slot is emptied, so a refusal leaves the download in place for a click after
  // the session has ended.
  if (auto running = app::running_session(state)) {
    return failed(
        fmt::format("a session on {} is running; stop it first (This PC)", running->second));
  }
  auto downloaded = state.downloaded_update.with(
      [](std::optional<app::DownloadedUpdate>& slot) { return std::exchange(slot, std::nullopt); });
  if (!downloaded) return failed("download the update first");
  // A reference into `downloaded`, which therefore has to live until the answer is written.
  const std::string& version = downloaded->update.version;
  logs::info(*state.log, fmt::format("installing companion {}; the companion exits", version));
  // The archive's folder goes when `downloaded` does, whatever the outcome.
  if (auto installed =
          update::install(*update::setup_of(state), downloaded->archive->file, downloaded->update);
      !installed) {
    return failed(installed.error().message());
  }
  return ok_json(json::write_compact(version));
}

}  // namespace tdw::commands
