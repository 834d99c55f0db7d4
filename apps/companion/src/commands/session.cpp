// Starting and stopping the one session of this PC, and the compatibility check on demand.
#include <fmt/format.h>

#include <chrono>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "compat.hpp"
#include "forms.hpp"
#include "plugin_store.hpp"
#include "session.hpp"
#include "tdw/flow/identity.hpp"
#include "tdw/flow/session.hpp"
#include "tdw/state/store.hpp"

namespace tdw::commands {
namespace {

// Bounds only how long fly_stop's answer may be held back, not how long the session may take to
// end.
constexpr std::chrono::seconds kStopWait{30};

}  // namespace

// Resolves the uuid to a block of this PC's airframe.db and passes it to the session layer with
// the read-only setting as it stands now. The platform is not asked here, so an aircraft without a
// block is refused rather than looked up as in watch_start. Besides fly_start, the booking of
// opened slots calls this right after its check-out.
Result<void> start_fly(app::Handle& app, const std::string& hs_uuid) {
  app::AppState& state = app.state();
  auto airframes = app::airframes_dir(state);
  if (!airframes) return std::unexpected(airframes.error());
  auto registry = registry::read_airframe_db(*airframes / "airframe.db");
  if (!registry) return fail(registry::fmt_read_error(registry.error()));
  const auto* block = find_block(*registry, hs_uuid);
  if (block == nullptr) return fail(fmt::format("{} is not on this PC; book the aircraft first", hs_uuid));
  return session::start_fly(app, *airframes, *block, app::settings_snapshot(state).read_only);
}

Answer fly_start(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "fly_start", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  if (auto r = start_fly(app, *hs_uuid); !r) return failed(r.error().message());
  return ok_null();
}

// Every path resolves exactly once: with the error, with null when no session was there to stop,
// or with the registration of the session being stopped.
void fly_stop(app::Handle& app, const std::string&, Resolver resolve) {
  auto stopped = session::stop_session(app);
  if (!stopped) return resolve(failed(stopped.error().message()));
  if (!*stopped) return resolve(ok_null());
  // Answered at the session's end or after 30 s on the runtime's timer, whichever comes first;
  // the session keeps its stop flag beyond that. No thread waits meanwhile.
  session::when_ended(app, **stopped, kStopWait,
                      [resolve = std::move(resolve), reg = (*stopped)->reg] {
                        // The callback runs after this function may have returned, so it owns
                        // copies of what it needs. It is not told which came first, the end or the
                        // timeout, and the answer is the same for both.
                        resolve(ok_json(json::write_compact(reg)));
                      });
}

Answer watch_start(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "watch_start", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  app::AppState& state = app.state();
  // Both refusals come before the lock and any platform request, so a refused watch changes
  // nothing in the state file.
  if (auto refused = app::compat_gate(state, plugin_store::plugin_state(state))) {
    return failed(*refused);
  }
  if (auto refused = session_guard(state, *hs_uuid)) return failed(*refused);

  std::filesystem::path airframes;
  flow::AirframeKey target;
  {
    // Held from reading the local state to storing the record, so that another holder of this lock
    // cannot change the airframes in between. The block ends before the watch starts, which is why
    // the folder and the target are declared outside it.
    app::LockGuard guard = state.airframe_lock.acquire_blocking();
    auto client = app::signed_in_client(state);
    if (!client) return failed(client.error().message());
    auto local = app::load_local_state(state);
    if (!local) return failed(local.error().message());
    auto dir = app::airframes_dir(state);
    if (!dir) return failed(dir.error().message());
    airframes = *dir;
    auto registry = registry::read_airframe_db(airframes / "airframe.db");
    if (!registry) return failed(registry::fmt_read_error(registry.error()));
    const auto* block = find_block(*registry, *hs_uuid);
    std::optional<std::string> error;
    // The database of this PC comes first; the platform is asked only for an aircraft that has no
    // block here. From here on the target's uuid counts, not the one asked for.
    if (block != nullptr) {
      target = flow::airframe_key(*block);
    } else if (auto found = flow::platform_row(*client, *local, *hs_uuid)) {
      target = *found;
    } else {
      error = flow::fmt_error(found.error());
    }
    // Under the uuid the record is kept by, which the platform lookup recorded.
    const std::string record_uuid = error ? *hs_uuid : target.hs_uuid;
    // Stored before a failed lookup is reported, because returning the error first would skip the
    // write.
    if (auto stored = state::store_airframe(*local, state.home, record_uuid); !stored) {
      return failed(state::fmt_error(stored.error()));
    }
    if (error) return failed(*error);
  }
  if (auto r = session::start_watch(app, airframes, target.hs_uuid, target.reg); !r) {
    return failed(r.error().message());
  }
  return ok_null();
}

// The check runs first because the announcement reads what it stored. When the platform does not
// answer, an earlier result stays and is returned; null means that no check has succeeded yet.
Answer compat_refresh(app::Handle& app, const std::string&) {
  app::check_compat(app.state());
  app::announce_new_release(app);
  auto compat = app.state().compat.get();
  if (!compat) return ok_null();
  return ok_json(json::write_compact(*compat));
}

}  // namespace tdw::commands
