// The check-out: book an airframe for the signed-in pilot, bring this PC to the booked version and
// put its livery in place, then record the lease and the installed version in the local state.
#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "compat.hpp"
#include "logs.hpp"
#include "plugin_store.hpp"
#include "session.hpp"
#include "tdw/ascii.hpp"
#include "tdw/flow/checkout.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/leases.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/state/store.hpp"

namespace tdw::commands {
namespace {

// The check-out's downloads report on "transfer" under the uuid as the page sent it.
class CheckoutReporter final : public flow::Reporter {
 public:
  // Keeps a reference to the handle and its own copy of the uuid, so the handle must outlive the
  // reporter.
  CheckoutReporter(app::Handle& app, std::string hs_uuid)
      : app_(app), hs_uuid_(std::move(hs_uuid)) {}
  api::TransferProgress transfer(std::string_view, flow::TransferWhat what,
                                 flow::TransferDirection direction) override {
    return session::transfer_reporter(app_, hs_uuid_, what, direction);
  }

 private:
  app::Handle& app_;
  std::string hs_uuid_;
};

}  // namespace

const registry::RegistryBlock* find_block(const registry::Registry& registry,
                                          std::string_view hs_uuid) {
  // Only the argument is lowered: "ABC" from the page finds the block stored as "abc".
  const std::string wanted = ascii::lower(hs_uuid);
  for (const auto& block : registry.blocks) {
    if (block.uuid == wanted) return &block;
  }
  return nullptr;
}

// Picks the key in three steps. With no block, a page that sends "ABC" and a record kept under
// "abc", the lookup of "ABC" finds nothing and the loop then settles on "abc". With no such record
// either, the text stays "ABC" and names a new one.
std::string record_uuid(const state::LocalState& local, const registry::RegistryBlock* block,
                        std::string_view hs_uuid) {
  std::string uuid(block != nullptr ? std::string_view(block->uuid) : hs_uuid);
  // A record under the first choice wins; the scan that ignores letter case is only the fallback.
  if (state::airframe(local, uuid) == nullptr) {
    for (const auto& [known, record] : local.airframes) {
      if (ascii::iequals(known, hs_uuid)) uuid = known;
    }
  }
  return uuid;
}

// Empty means success here; a value is the sentence of the failure.
std::optional<std::string> write_back(const app::AppState& state, const state::LocalState& local,
                                      const registry::RegistryBlock* block,
                                      std::string_view hs_uuid) {
  auto stored = state::store_airframe(local, state.home, record_uuid(local, block, hs_uuid));
  if (!stored) return state::fmt_error(stored.error());
  return std::nullopt;
}

// Gathers what a command needs before it changes an airframe. Each early return after the lock is
// taken destroys the local guard, which releases the lock, so a failed start leaves nothing held.
std::expected<AirframeWork, std::string> start_airframe_work(app::AppState& state,
                                                             std::string_view hs_uuid) {
  // Asked before the lock as well, so that a page is refused at once instead of waiting behind the
  // work that holds it.
  if (auto refused = session_guard(state, hs_uuid)) return std::unexpected(*refused);
  // Blocks the thread until the lock is handed over, so this function belongs on the blocking pool
  // and must not be called by code that already holds the airframe lock.
  app::LockGuard guard = state.airframe_lock.acquire_blocking();
  // Again with the lock held: a fly session on the airframe may have started, or a watch begun
  // installing, while this work waited for the lock.
  if (auto refused = session_guard(state, hs_uuid)) return std::unexpected(*refused);
  auto client = app::signed_in_client(state);
  if (!client) return std::unexpected(client.error().message());
  auto local = app::load_local_state(state);
  if (!local) return std::unexpected(local.error().message());
  auto airframes = app::airframes_dir(state);
  if (!airframes) return std::unexpected(airframes.error().message());
  auto registry = registry::read_airframe_db(*airframes / "airframe.db");
  if (!registry) return std::unexpected(registry::fmt_read_error(registry.error()));
  // Copied out of the registry, which is destroyed on return; a pointer into it would dangle.
  std::optional<registry::RegistryBlock> found;
  if (const auto* block = find_block(*registry, hs_uuid)) found = *block;
  // The guard moves into the result, so the lock stays held until the caller drops the work.
  return AirframeWork{std::move(guard), std::move(*client), std::move(*local),
                      std::move(*airframes), std::move(found)};
}

// The first test refuses only for the same airframe, the second for a watch installing on
// whichever airframe. Empty means that the work may go on.
std::optional<std::string> session_guard(const app::AppState& state, std::string_view hs_uuid) {
  // Letter case aside, as the lookup in airframe.db: "ABC" and "abc" are one airframe.
  if (auto running = app::running_session(state);
      running && ascii::iequals(running->first, hs_uuid)) {
    return fmt::format("a session on {} is running; stop it first (This PC)", running->second);
  }
  if (auto installing = session::active_session_reg(state)) {
    return fmt::format("the watch on {} is still installing its files; wait for it (This PC)",
                       *installing);
  }
  return std::nullopt;
}

// Books the airframe and, unless `read_only` is set, installs the files and the livery. The
// airframe lock is held through `work` from the start until the local state has been written back,
// so other work under that lock cannot come between the two.
std::expected<Booking, std::string> book_and_install(
    app::Handle& app, const std::string& hs_uuid, bool set_last_used, bool read_only,
    bool skip_liveries, std::optional<std::filesystem::path> aircraft_dir) {
  app::AppState& state = app.state();
  auto work = start_airframe_work(state, hs_uuid);
  if (!work) return std::unexpected(std::move(work.error()));
  const registry::RegistryBlock* block = work->block();

  // A lambda, so that its early returns leave only this block and still reach the write-back
  // below. A lease recorded in `work->local` is thus stored even when a later step, such as the
  // download, fails.
  auto outcome = [&]() -> std::expected<Booking, std::string> {
    if (read_only) {
      // Read-only mode installs nothing, so the airframe must already be here; otherwise there
      // would be a lease on files this PC does not have.
      if (block == nullptr) {
        return std::unexpected(
            fmt::format("{} is not on this PC; book the aircraft first", hs_uuid));
      }
      auto lease = flow::acquire_lease(work->client, work->local, *block);
      if (!lease) return std::unexpected(flow::fmt_error(lease.error()));
      // The install and livery parts are filled with their "nothing done" values, so the caller
      // can log and answer both modes alike.
      return Booking{block->reg, flow::CheckoutOutcome{*lease,
                                                       {flow::InstallOutcome::LeaseOnly{}},
                                                       {flow::LiveryOutcome::None{}}}};
    }
    flow::AirframeKey key;
    if (block != nullptr) {
      key = flow::airframe_key(*block);
    } else {
      // An airframe that is not on this PC has no block to take the key from, so the platform is
      // asked for it. This is the path of a first check-out.
      auto found = flow::platform_row(work->client, work->local, hs_uuid);
      if (!found) return std::unexpected(flow::fmt_error(found.error()));
      key = *found;
    }
    auto probes = flow::probe_from_env_factory(*state.clock);
    if (!probes) return std::unexpected(probes.error().message());
    // This probe serves the warning; the check-out itself gets the factory through `env`.
    auto probe = (*probes)();
    app::warn_sim_probe(state, *probe);
    flow::StopSignal stop;
    flow::RealSleeper sleeper(stop);
    CheckoutReporter reporter(app, hs_uuid);
    flow::Env env{SystemClock::instance(), sleeper, stop, work->client, *probes, reporter};
    flow::CheckoutPlaces places{state.home, work->airframes, std::move(aircraft_dir)};
    auto done = flow::check_out(env, work->local, key, places,
                                {.skip_liveries = skip_liveries, .set_last_used = set_last_used});
    if (!done) return std::unexpected(flow::fmt_error(done.error()));
    return Booking{key.reg, std::move(*done)};
  }();

  // Under the uuid the local state holds the record by, which keeps the lease just taken.
  if (auto refused = write_back(state, work->local, block, hs_uuid)) {
    // A failed write takes precedence over the outcome: even a completed booking is answered with
    // this sentence, and if the booking failed too, its own error is not reported.
    return std::unexpected(*refused);
  }
  return outcome;
}

// Wraps the body with what the page and the log need. The compatibility gate comes first, so a
// refusal there takes no lock, books nothing and writes no log line.
std::expected<flow::CheckoutOutcome, std::string> run_checkout(app::Handle& app,
                                                               const std::string& hs_uuid,
                                                               bool set_last_used) {
  app::AppState& state = app.state();
  if (auto refused = app::compat_gate(state, plugin_store::plugin_state(state))) {
    return std::unexpected(*refused);
  }
  // One snapshot supplies both flags, so a settings change during the check-out cannot mix old and
  // new values.
  const auto settings = app::settings_snapshot(state);
  auto booked = book_and_install(app, hs_uuid, set_last_used, settings.read_only,
                                 settings.skip_liveries, app::aircraft_dir(state));
  // Closes any package progress still shown for the airframe.
  if (auto close = session::transfer_reporter(app, hs_uuid, flow::TransferWhat::package,
                                              flow::TransferDirection::download)) {
    (*close)(1, 1);
  }
  // Logged before the returns below, which move the error or the outcome out of `booked`.
  if (booked) {
    logs::info(*state.log,
               fmt::format("booked {}: {}, livery {}", booked->reg,
                           booked->outcome.install.booked_text(), booked->outcome.livery.text()));
  } else {
    logs::warn(*state.log, fmt::format("checkout {}: {}", hs_uuid, booked.error()));
  }
  // Runs after failures too, since a check-out that failed late may still have changed the stored
  // lease.
  app.refresh_tray();
  if (!booked) return std::unexpected(std::move(booked.error()));
  return std::move(booked->outcome);
}

// Both arguments are required: {"hsUuid":"abc"} alone is refused with "command checkout missing
// required key setLastUsed", before anything is booked.
Answer checkout(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "checkout", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  auto set_last_used = arg<bool>(args, "checkout", "setLastUsed");
  if (!set_last_used) return failed(set_last_used.error());
  auto outcome = run_checkout(app, *hs_uuid, *set_last_used);
  if (!outcome) return failed(std::move(outcome.error()));
  json::Writer w(json::Style::compact);
  flow::json_write(w, *outcome);
  return ok_json(w.take());
}

}  // namespace tdw::commands
