// Session control: starting a fly session or a watch in the one session slot, stop requests and
// the wait for a session's end, and maintenance jobs queued to the running session.
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "session_parts.hpp"

namespace tdw::session {
namespace {

// Takes the running session's slot from `start_*` on: the same checks run before and after the
// credential is read, which happens outside the session lock.
Result<void> refuse_if_running(app::AppState& state) {
  return state.session.with([](std::optional<app::SessionHandle>& slot) -> Result<void> {
    if (slot)
      return fail(fmt::format("a session on {} is already running; stop it first", slot->reg));
    return {};
  });
}

}  // namespace

Result<void> start_fly(app::Handle& app, const std::filesystem::path& airframes,
                       const registry::RegistryBlock& block, bool read_only, Flows& flows) {
  app::AppState& state = app.state();
  // An early refusal that spares the credential read. It reserves nothing: another start can still
  // take the slot before the check below.
  if (auto r = refuse_if_running(state); !r) return r;
  // The credential store may take a while (the desktop's keyring): never under the session lock.
  auto client = flows.signed_in_client(state);
  if (!client) return fail(client.error());
  app::SessionHandle handle;
  handle.hs_uuid = block.uuid;
  handle.reg = block.reg;
  // The check, the "started" message and the filling of the slot share one hold of the session
  // lock. Of two starts that both passed the first check, one fills the slot and the other gets
  // the error; a stop request cannot find the session before its message went out.
  auto started = state.session.with([&](std::optional<app::SessionHandle>& slot) -> Result<void> {
    if (slot)
      return fail(fmt::format("a session on {} is already running; stop it first", slot->reg));
    logs::info(*state.log, fmt::format("session started on {} ({})", handle.reg, handle.hs_uuid));
    app.emit("session", started_message("started", handle.hs_uuid, handle.reg));
    slot = handle;
    return {};
  });
  if (!started) return started;
  app.refresh_tray();
  FlyRequest request;
  request.home = state.home;
  request.hs_uuid = handle.hs_uuid;
  request.reg = handle.reg;
  request.airframes = airframes;
  request.block = block;
  request.client = std::move(*client);
  request.read_only = read_only;
  // The request shares the stop signal and the maintenance queue with the copy of the handle in
  // the slot, so what stop_session and queue_maintenance do there reaches the running task.
  request.stop = handle.stop;
  request.maintenance = handle.maintenance;
  // The session lives for hours: a thread of its own, never one the commands wait for.
  app.runtime().long_lived(
      [&app, &flows, request = std::move(request), returning = handle.returning]() mutable {
        // Success from start_fly means only that the session was started; its result comes from
        // this task. `app` and `flows` are held by reference and must outlive the thread.
        fly_task(app, std::move(request), std::move(returning), flows);
      });
  return {};
}

// Takes the same steps as start_fly, but hands over no maintenance queue, since queue_maintenance
// turns a watch away.
Result<void> start_watch(app::Handle& app, const std::filesystem::path& airframes,
                         const std::string& hs_uuid, const std::string& reg, Flows& flows) {
  app::AppState& state = app.state();
  if (auto r = refuse_if_running(state); !r) return r;
  auto client = flows.signed_in_client(state);
  if (!client) return fail(client.error());
  app::SessionHandle handle;
  handle.hs_uuid = hs_uuid;
  handle.reg = reg;
  // Set before the handle enters the slot, so active_session_reg names the watch from its first
  // moment; the task gets the same flag.
  handle.installing->store(true);
  handle.watch = true;
  auto started = state.session.with([&](std::optional<app::SessionHandle>& slot) -> Result<void> {
    if (slot)
      return fail(fmt::format("a session on {} is already running; stop it first", slot->reg));
    logs::info(*state.log, fmt::format("watch started on {} ({})", reg, hs_uuid));
    app.emit("session", started_message("watch_started", hs_uuid, reg));
    slot = handle;
    return {};
  });
  if (!started) return started;
  app.refresh_tray();
  WatchRequest request;
  request.home = state.home;
  request.hs_uuid = hs_uuid;
  request.reg = reg;
  request.airframes = airframes;
  request.client = std::move(*client);
  request.stop = handle.stop;
  app.runtime().long_lived(
      [&app, &flows, request = std::move(request), installing = handle.installing]() mutable {
        watch_task(app, std::move(request), std::move(installing), flows);
      });
  return {};
}

Result<std::optional<Stopping>> stop_session(app::Handle& app) {
  return app.state().session.with(
      [](std::optional<app::SessionHandle>& slot) -> Result<std::optional<Stopping>> {
        if (!slot) return std::optional<Stopping>();
        // Once the return has begun, a stop is refused with an error and the signal stays
        // untouched.
        if (slot->returning->load()) {
          return fail(
              fmt::format("the return of {} is in progress; it finishes in a moment", slot->reg));
        }
        // Only asks: the session may still be running when this returns. A caller that needs its
        // end passes the answer to when_ended.
        slot->stop->request();
        return std::optional<Stopping>(Stopping{slot->reg, slot->ended});
      });
}

Result<std::optional<std::string>> request_stop(app::Handle& app) {
  auto stopping = stop_session(app);
  if (!stopping) return std::unexpected(std::move(stopping.error()));
  if (!*stopping) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*stopping)->reg));
}

void when_ended(app::Handle& app, const Stopping& stopping, Clock::Duration limit,
                std::function<void()> then) {
  // The end signal and the timer share one Once, and the atomic exchange lets only the first
  // through. With a limit of 10 s and a session that ends after 2 s, `then` runs at 2 s and the
  // timer does nothing at 10 s. Emptying `then` frees what it captured without waiting for that
  // timer.
  struct Once {
    std::atomic<bool> called{false};
    std::function<void()> then;
    void operator()() {
      if (!called.exchange(true)) std::exchange(then, nullptr)();
    }
  };
  auto once = std::make_shared<Once>();
  once->then = std::move(then);
  // Without an end signal there is nothing to wait for, so `then` runs at once.
  if (!stopping.ended) return (*once)();
  stopping.ended->then([once] { (*once)(); });
  // If the callback has already run by now, no timer is needed.
  if (once->called.load()) return;
  app.runtime().after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                      [once] { (*once)(); });
}

QueueAnswer queue_maintenance(app::AppState& state, std::string_view hs_uuid,
                              app::MaintenanceJob job) {
  return state.session.with([&](std::optional<app::SessionHandle>& slot) {
    // A watch, or a session on another airframe, answers the same as an empty slot. The order
    // matters: `refused` is given only for the matching fly session, while its return is in
    // progress.
    if (!slot || slot->watch || slot->hs_uuid != hs_uuid) return QueueAnswer::no_session;
    if (slot->returning->load()) return QueueAnswer::refused;
    std::lock_guard jobs(slot->maintenance->mutex);  // "maintenance" inside "session" only
    slot->maintenance->actions.push_back(std::to_underlying(job));
    return QueueAnswer::queued;
  });
}

std::optional<std::string> active_session_reg(const app::AppState& state) {
  auto slot = state.session.get();
  // Goes by the installing flag alone, so a session whose flag is down yields nothing although it
  // still holds the slot.
  if (slot && slot->installing->load()) return slot->reg;
  return std::nullopt;
}

}  // namespace tdw::session
