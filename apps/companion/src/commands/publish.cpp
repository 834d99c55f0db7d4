// Publishing: an airframe of this PC is created on the platform from its block in airframe.db and
// its state files, then booked and sent up once through the return, so that members can fly it.
// Creating it is what counts; files that did not go up are said in the answer, and the ordinary
// return takes them later.
#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "logs.hpp"
#include "session.hpp"
#include "tdw/api/publishing.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/return.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/json.hpp"
#include "tdw/state/store.hpp"

namespace tdw::commands {

// publish_airframe runs in two parts with different rules for failure. Up to the creation on the
// platform an error fails the command; after it, a refused booking or upload is only noted in
// `files_not_up`, because the airframe already exists. The local state is written back after
// either part, and publish logs the result, refreshes the tray and answers.
struct PublishedFiles {
  std::int64_t entry = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Filled from the platform's reply to the creation, then from the first upload. `files` and
// `files_not_up` are not set together, and both stay empty when the return succeeds without a
// package.
struct PublishOutcome {
  std::string id;
  std::string reg;
  std::string name;
  std::string visibility;
  std::string join_policy;
  std::optional<PublishedFiles> files;
  std::optional<std::string> files_not_up;
};

constexpr auto json_record(json::tag_t<PublishedFiles>) {
  using json::field;
  using F = PublishedFiles;
  return json::record<F>("PublishedFiles", field("entry", &F::entry), field("files", &F::files),
                         field("bytes", &F::bytes));
}
constexpr auto json_record(json::tag_t<PublishOutcome>) {
  using json::field;
  using P = PublishOutcome;
  return json::record<P>("PublishOutcome", field("id", &P::id), field("reg", &P::reg),
                         field("name", &P::name), field("visibility", &P::visibility),
                         field("join_policy", &P::join_policy), field("files", &P::files),
                         field("files_not_up", &P::files_not_up));
}

namespace {

// X-Plane must not hold the aircraft's files while they are shared: closed, or another aircraft.
std::optional<std::string> refuse_open_xplane(const simwatch::SimState& sim, std::string_view reg) {
  // An unknown aircraft counts as a reason to refuse, since it might be this one. Cl650 leaves the
  // switch for the message below, which can name the aircraft.
  switch (sim.kind()) {
    case simwatch::SimState::Kind::Closed:
    case simwatch::SimState::Kind::OtherAircraft:
      return std::nullopt;
    case simwatch::SimState::Kind::RunningUnknown:
      return fmt::format("X-Plane is open: close it to share {}; its files go up with the sharing",
                         reg);
    case simwatch::SimState::Kind::Cl650:
      break;
  }
  return fmt::format(
      "X-Plane is open on {}: close it to share the aircraft; its files go up with the sharing",
      reg);
}

std::expected<PublishOutcome, std::string> publish_airframe(app::Handle& app,
                                                            const std::string& hs_uuid,
                                                            const PublishInput& input) {
  app::AppState& state = app.state();
  auto work = start_airframe_work(state, hs_uuid);
  if (!work) return std::unexpected(std::move(work.error()));
  const registry::RegistryBlock* block = work->block();

  auto outcome = [&]() -> std::expected<PublishOutcome, std::string> {
    // The identity, the metadata and the first return are all taken from the block, so an airframe
    // without one cannot be published.
    if (block == nullptr) {
      return std::unexpected(fmt::format("{} is not on this PC; book the aircraft first", hs_uuid));
    }
    // One probe is made here for the check before creation; the factory itself goes into the
    // environment of the return further down.
    auto probes = flow::probe_from_env_factory(*state.clock);
    if (!probes) return std::unexpected(probes.error().message());
    auto probe = (*probes)();
    app::warn_sim_probe(state, *probe);
    // Asked before anything is created: a refusal here leaves the platform as it was, and the user
    // can simply try again.
    if (auto refused = refuse_open_xplane(probe->poll(), block->reg)) {
      return std::unexpected(*refused);
    }
    // The state files are read before the platform is called, so unreadable ones also stop the run
    // with nothing created.
    auto metadata = flow::read_airframe_metadata(work->airframes, *block);
    if (!metadata) return std::unexpected(flow::fmt_error(metadata.error()));

    api::AirframeCreateRequest request;
    request.identity = api::identity_from_block(*block, *metadata);
    request.metadata = *metadata;
    // Gives a view into the caller's text, not a copy. `input` outlives the request, so the views
    // stay valid through the call; an absent text stays absent.
    const auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    // Name and description pass through the same filter, so that a field left blank on the page is
    // not sent as a name of spaces.
    request.name = flow::non_blank(view(input.name));
    request.description = flow::non_blank(view(input.description));
    request.visibility = input.visibility;
    request.join_policy = input.join_policy;
    auto created = api::create_airframe(work->client, request);
    // The last point at which a refusal by the platform fails the whole command.
    if (!created) return std::unexpected(api::format_error(created.error()));

    // On the platform from here on: the run succeeds, and says when the files did not go up.
    state::airframe_entry(work->local, block->uuid, created->id, block->reg).platform_name =
        created->name;
    PublishOutcome out;
    out.id = created->id;
    // Taken from the reply and not from the block, so the page shows the registration as the
    // platform holds it.
    out.reg = created->identity.reg;
    out.name = created->name;
    out.visibility = created->visibility;
    out.join_policy = created->join_policy;
    // The return needs a booking. When it is refused, the outcome is still a success with the
    // reason in `files_not_up`; an error would tell the page that nothing was published.
    if (auto lease = flow::acquire_lease(work->client, work->local, *block); !lease) {
      out.files_not_up = fmt::format(
          "the booking for the first upload was refused: {}. Book the aircraft and close X-Plane "
          "parked once: Corvane uploads the files then.",
          flow::fmt_error(lease.error()));
      // Leaves the lambda only: the write-back below still saves the platform id recorded above.
      return out;
    }
    flow::ReturnInput first;
    // Reports the upload under the uuid the page asked with, so its progress belongs to that
    // airframe.
    first.transfer_reporter = session::transfer_reporter(app, hs_uuid, flow::TransferWhat::package,
                                                         flow::TransferDirection::upload);
    // The first version must hold the files, whatever this PC's read-only setting says.
    first.read_only = false;
    // Declared before the sleeper and the environment built on it, so it is destroyed after both.
    flow::StopSignal stop;
    flow::RealSleeper sleeper(stop);
    flow::Env env{SystemClock::instance(), sleeper, stop, work->client, *probes,
                  flow::quiet_reporter()};
    // The ordinary return does the upload, working on the same local state that was just given the
    // platform id and the booking.
    auto returned = flow::check_in(env, work->local, state.home, work->airframes, *block, first);
    if (!returned) {
      out.files_not_up = fmt::format(
          "the files did not go up ({}). Book the aircraft and close X-Plane parked once: Corvane "
          "uploads them then.",
          flow::fmt_error(returned.error()));
    } else if (returned->package) {
      // The entry number comes from the version the return committed, the file and byte counts
      // from the package sent with it.
      out.files = PublishedFiles{returned->commit.version.seq, returned->package->files,
                                 returned->package->bytes};
    }
    return out;
  }();

  // Without this step the platform id of the new airframe would be known only in memory. It runs
  // for failures before the creation as well, and a refused write is returned in place of the
  // outcome.
  if (auto refused = write_back(state, work->local, block, hs_uuid))
    return std::unexpected(*refused);
  return outcome;
}

}  // namespace

Answer publish(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "publish", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  auto input = arg<PublishInput>(args, "publish", "input");
  if (!input) return failed(input.error());
  app::AppState& state = app.state();
  auto outcome = publish_airframe(app, *hs_uuid, *input);
  if (!outcome) {
    logs::warn(*state.log, fmt::format("publish {}: {}", *hs_uuid, outcome.error()));
  } else {
    // Stays as it is when the return sent no package and reported no error; otherwise the log line
    // gives either the counts or the reason the files are not up.
    std::string files = "no files";
    if (outcome->files) {
      files = fmt::format("entry {} with {} files, {} bytes", outcome->files->entry,
                          outcome->files->files, outcome->files->bytes);
    } else if (outcome->files_not_up) {
      files = fmt::format("the files are not up: {}", *outcome->files_not_up);
    }
    logs::info(*state.log, fmt::format("published {} as {} ({}, {}); {}", outcome->reg, outcome->id,
                                       outcome->visibility, outcome->join_policy, files));
  }
  app.refresh_tray();
  // Only failures before the creation and a refused write-back arrive here; a missing upload is
  // part of the normal answer.
  if (!outcome) return failed(std::move(outcome.error()));
  return ok_json(json::write_compact(*outcome));
}

}  // namespace tdw::commands
