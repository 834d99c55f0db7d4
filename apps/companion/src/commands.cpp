/*
 * Looks a command name up in a fixed table and runs its body where the entry says: on the calling
 * thread, on the local commands' threads or on the blocking pool. The answer goes to the resolver,
 * either from here with what the body returned or from a `start` body that takes the resolver
 * over.
 */
#include "commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/bodies.hpp"

namespace tdw::commands {
namespace {

constexpr Mode I = Mode::inline_;
constexpr Mode T = Mode::task;

// Read only for inline entries; a task goes to the blocking pool whatever this flag holds.
constexpr bool P = true;  // off the main thread

// The bodies that are not part of the program yet are null: their names answer as unknown.
constexpr Entry kTable[] = {
    {"app_info", I, app_info, P},
    {"session_token", I, session_token, P},
    {"settings_update", I, settings_update, P},
    {"whoami", T, whoami},
    {"login_start", T, login_start},
    {"login_complete", T, login_complete},
    {"logout", T, logout},
    {"update_check", T, update_check},
    {"update_download", T, update_download},
    {"update_install", T, update_install},
    {"plugin_check", T, plugin_check},
    {"install_plugin", T, install_plugin},
    {"compat_refresh", T, compat_refresh},
    {"status", T, status},
    {"checkout", T, checkout},
    {"fly_start", T, fly_start},
    {"watch_start", T, watch_start},
    {"fly_stop", T, nullptr, false, fly_stop},
    {"release", T, release},
    {"versions", T, versions},
    {"maintain", T, maintain},
    {"publish", T, publish},
    {"share_livery", T, share_livery},
    {"uploads", I, uploads, P},
    {"outbox", I, outbox, P},
    {"logs_tail", I, logs_tail, P},
    {"export_diagnostics", I, export_diagnostics, P},
    {"open_url", I, open_url, P},
    {"open_path", I, open_path, P},
    {"show_window", I, show_window},
};

}  // namespace

std::span<const Entry> table() { return kTable; }

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch(app::Handle& app, std::string_view name, std::string args_json, Resolver resolve) {
  const auto* entry = std::find_if(std::begin(kTable), std::end(kTable),
                                   [&](const Entry& e) { return e.name == name; });
  // One of the two bodies is enough: `fly_stop` has a null `run` but a `start`, so it passes. On
  // false the resolver has not been called, and the caller has to answer.
  if (entry == std::end(kTable) || (entry->run == nullptr && entry->start == nullptr)) return false;
  if (entry->mode == Mode::inline_ && !entry->off_main) {
    resolve(entry->run(app, args_json));
    return true;
  }
  // The entry lives in the static table, so its pointer outlasts the job; `app` is held by
  // reference and must outlive it too.
  auto job = [&app, entry, args = std::move(args_json), resolve = std::move(resolve)]() mutable {
    // The resolver moves into `start`, so this path must return without touching it again.
    if (entry->start != nullptr) return entry->start(app, args, std::move(resolve));
    resolve(entry->run(app, args));
  };
  if (entry->mode == Mode::inline_) {
    app.runtime().local(std::move(job));
  } else {
    app.runtime().blocking(std::move(job));
  }
  return true;
}

}  // namespace tdw::commands
