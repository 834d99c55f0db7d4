#include "tasks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "compat.hpp"
#include "jobs.hpp"
#include "plugin_store.hpp"
#include "tdw/conf/install.hpp"
#include "tdw/install/install.hpp"
#include "unleased.hpp"

namespace tdw::lib {
namespace {

// A loop: `run` is one blocking run answering the wait before the next; a run that throws waits
// `after_failure`. A run may wait on the platform (or, for the status refresh, book, install and
// start a session) for a long time: it goes on a thread of its own, never taking one that the
// commands need; between runs the loop holds no thread at all.
struct Loop : std::enable_shared_from_this<Loop> {
  Loop(app::Handle& a, const char* n, std::function<seconds()> r, seconds f)
      : app(a), name(n), run(std::move(r)), after_failure(f) {}

  void step() {
    app.runtime().long_lived([self = shared_from_this()] {
      auto wait = jobs::run_guarded(self->run);
      if (!wait) {
        logs::warn(*self->app.state().log,
                   fmt::format("the {} task: {}", self->name, wait.error().message()));
      }
      self->app.runtime().after(wait.value_or(self->after_failure), [self] { self->step(); });
    });
  }

  app::Handle& app;
  const char* name;
  std::function<seconds()> run;
  seconds after_failure;
};

void start_loop(app::Handle& app, const char* name, seconds first, std::function<seconds()> run,
                seconds after_failure) {
  auto loop = std::make_shared<Loop>(app, name, std::move(run), after_failure);
  if (first == seconds(0)) {
    loop->step();
  } else {
    app.runtime().after(first, [loop] { loop->step(); });
  }
}

}  // namespace

LoopBodies default_bodies() {
  LoopBodies b;
  b.compat = [](app::Handle& app) {
    app::check_compat(app.state());
    app::announce_new_release(app);
  };
  b.fetch_plugin = [](app::Handle& app) { (void)plugin_store::fetch_latest(app.state()); };
  b.place_plugin = [](app::Handle& app) { return plugin_store::put_into_xplane_job(app); };
  b.status = [](app::Handle& app, commands::SeenSlots& seen) {
    commands::refresh_status(app, seen);
  };
  b.unleased = [](app::Handle& app) { app::detect_unleased_run(app); };
  return b;
}

void compat_task(app::Handle& app, std::function<void(app::Handle&)> body) {
  start_loop(
      app, "compatibility", seconds(0),
      [&app, body = std::move(body)] {
        body(app);
        return kCompatEvery;
      },
      kCompatEvery);
}

void plugin_refresh_task(app::Handle& app, std::function<void(app::Handle&)> fetch,
                         std::function<bool(app::Handle&)> place) {
  auto fetch_due = std::make_shared<bool>(true);
  start_loop(
      app, "plugin", seconds(0),
      [&app, fetch = std::move(fetch), place = std::move(place), fetch_due] {
        if (*fetch_due) {
          // The fetch reports its own failures; a throw is logged and the placement runs.
          if (auto r = jobs::run_guarded([&] { fetch(app); }); !r) {
            logs::warn(*app.state().log, r.error().message());
          }
        }
        // A placement that throws counts as done: the next cycle fetches again.
        auto done = jobs::run_guarded([&] { return place(app); });
        if (!done) logs::warn(*app.state().log, done.error().message());
        *fetch_due = done.value_or(true);
        return *fetch_due ? kPluginEvery : kPluginRetry;
      },
      kPluginEvery);
}

void status_refresh_task(app::Handle& app,
                         std::function<void(app::Handle&, commands::SeenSlots&)> body) {
  auto seen = std::make_shared<commands::SeenSlots>();
  start_loop(
      app, "status", kStatusEvery,
      [&app, body = std::move(body), seen] {
        body(app, *seen);
        return kStatusEvery;
      },
      kStatusEvery);
}

void unleased_watch_task(app::Handle& app, std::function<void(app::Handle&)> body) {
  start_loop(
      app, "unleased-run", kUnleasedEvery,
      [&app, body = std::move(body)] {
        body(app);
        return kUnleasedEvery;
      },
      kUnleasedEvery);
}

void recover_interrupted_installs(app::Handle& app) {
  app.runtime().blocking([&app] {
    app::AppState& state = app.state();
    std::vector<std::filesystem::path> folders;
    const auto settings = app::settings_snapshot(state);
    if (settings.airframes_dir) folders.push_back(*settings.airframes_dir);
    if (const char* v = std::getenv("TDW_AIRFRAMES_DIR"); v != nullptr && *v != '\0') {
      folders.emplace_back(v);
    }
    if (auto found = conf::find_airframes_folders(); found && *found) folders.push_back(**found);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders) {
      for (const auto& step : install::recover_interrupted(folder).steps) {
        logs::warn(*state.log, step.message());
      }
    }
  });
}

void start_background_tasks(app::Handle& app, const LoopBodies& bodies) {
  compat_task(app, bodies.compat);
  plugin_refresh_task(app, bodies.fetch_plugin, bodies.place_plugin);
  status_refresh_task(app, bodies.status);
  unleased_watch_task(app, bodies.unleased);
}

}  // namespace tdw::lib
