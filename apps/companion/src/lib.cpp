/*
 * Starts the program and connects the shell's callbacks to the application. The start sequence
 * opens the log, builds the context on its own thread, wraps the state in a handle and fills a
 * shell configuration whose callbacks reach everything through that handle. It then blocks in the
 * event loop, where setup, window events, deep links, second instances and signals come back as
 * calls to the functions here. Failures before the loop that leave nothing to run with end the
 * process through one fatal exit; later ones are mostly logged and survived.
 */
#include "lib.hpp"

#include <pthread.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "commands.hpp"
#include "commands/bodies.hpp"
#include "context.hpp"
#include "crash_points.hpp"
#include "home.hpp"
#include "tasks.hpp"
#include "tdw/json.hpp"
#include "tdw/utf8.hpp"
#include "tray.hpp"

namespace tdw::lib {
namespace {

constexpr int kFatal = 101;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// Ends the process without running destructors or exit handlers, which is why stderr is flushed by
// hand. The precision in `%.*s` is needed because a string_view need not end in a null byte.
[[noreturn]] void fatal(std::string_view what, std::string_view cause) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(cause.size()), cause.data());
  std::fflush(stderr);
  std::_Exit(kFatal);
}

// Joins the application state and the task runtime to the shell's free functions. The runtime is
// declared after the state, so on destruction it goes first, while the state its tasks may use
// still exists.
class ShellHandle final : public app::Handle {
 public:
  ShellHandle(std::unique_ptr<app::AppState> state, std::string window)
      : state_(std::move(state)),
        runtime_(std::max(2u, std::thread::hardware_concurrency()), 8),
        window_(std::move(window)) {}

  app::AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }
  void show_main_window() override { shell::show_window(window_); }
  void emit(std::string_view channel, std::string payload) override {
    shell::emit(std::string(channel), std::move(payload));
  }
  Result<void> open_url(std::string_view url) override { return shell::open_url(url); }
  void notify(std::string title, std::string body) override {
    shell::notify(std::move(title), std::move(body));
  }
  void notify_then(std::string title, std::string body,
                   std::function<void(Result<void>)> done) override {
    shell::notify(std::move(title), std::move(body), std::move(done));
  }
  void refresh_tray() override { tray::refresh(*this); }
  void exit(int status) override { shell::quit(status); }

 private:
  std::unique_ptr<app::AppState> state_;
  runtime::Runtime runtime_;
  std::string window_;
};

// Carries the result from the start-up thread to the waiting one; `result` stays empty until
// build_context has stored something.
struct ContextJob {
  std::optional<Result<context::Context>> result;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  job->result = context::generate_context();
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
context::Context context_on_startup_thread() {
  // Each failure here is fatal, so there is no path that returns while the thread still runs; that
  // matters because `job` lives in this stack frame and the thread writes to it.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (int rc = pthread_attr_setstacksize(&attr, kStartupStack); rc != 0) {
    fatal("unable to create thread with 8MiB stack", os_error_text(rc));
  }
  ContextJob job;
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, build_context, &job); rc != 0) {
    fatal("unable to create thread with 8MiB stack", os_error_text(rc));
  }
  pthread_attr_destroy(&attr);
  if (int rc = pthread_join(thread, nullptr); rc != 0) {
    fatal("failed to join thread", os_error_text(rc));
  }
  // Two cases end here: the thread stored no result, or it stored an error. The inner test is
  // reached only when the optional is filled.
  if (!job.result || !*job.result) {
    fatal("building the generated context failed",
          job.result ? job.result->error().message() : "no result");
  }
  return std::move(**job.result);
}

}  // namespace

// Index 0 is the program's name and is skipped. The match is exact, so `--tray=1` does not count.
bool tray_only(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--tray") return true;
  }
  return false;
}

// Only a tray that cannot be built makes this fail. Scheme registration and the autostart refresh
// are conveniences: their errors become WARN lines and the start goes on.
Result<void> setup(app::Handle& app, const std::vector<std::string>& args) {
  if (auto r = tray::build(app); !r) return r;
  if (auto r = shell::register_deep_links(); !r) {
    logs::warn(*app.state().log,
               fmt::format("cannot register the tandemwing:// scheme: {}", r.error().message()));
  }
  if (!tray_only(args)) app.show_main_window();
  // Removing and adding the entry again writes it anew for this run's program. An entry the user
  // has not enabled is left alone, and so is one whose state cannot be read.
  if (auto enabled = shell::autostart_is_enabled(); enabled && *enabled) {
    auto r = shell::autostart_disable();
    if (r) r = shell::autostart_enable();
    if (!r) {
      logs::warn(*app.state().log,
                 fmt::format("cannot refresh the autostart entry: {}", r.error().message()));
    }
  }
  // Interrupted installs are dealt with before the background tasks start, and links are listened
  // for after both.
  recover_interrupted_installs(app);
  start_background_tasks(app);
  shell::listen("deep-link://new-url",
                [&app](const std::string& payload) { on_deep_link(app, payload); });
  logs::info(*app.state().log, tray_only(args) ? "started in the tray; the window stays hidden"
                                               : "started; the window is shown");
  return {};
}

void on_signal(app::Handle& app, std::string_view signal) {
  logs::info(*app.state().log, fmt::format("quit on {}", signal));
  app.exit(0);
}

// Closing the window only hides it, so the program goes on in the tray; it ends through the
// handle's exit.
void on_window_event(app::Handle&, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::close_requested) {
    event.prevent_close = true;
    shell::hide_window(event.label);
  }
}

// The other start's arguments may hold a link, so they go to the shell's link handling before the
// window is shown. Its working directory is not used.
void on_second_instance(app::Handle& app, const std::vector<std::string>& args,
                        const std::string&) {
  shell::handle_deep_link_args(args);
  app.show_main_window();
}

void on_deep_link(app::Handle& app, const std::string& payload) {
  auto urls = json::read<std::vector<std::string>>(payload);
  if (!urls) return;
  // Every element must be an address with a scheme; otherwise the event is ignored.
  for (const auto& u : *urls) {
    const auto colon = u.find(':');
    if (colon == std::string::npos || colon == 0) return;
  }
  for (const auto& u : *urls) {
    const auto colon = u.find(':');
    std::string_view rest = std::string_view(u).substr(colon + 1);
    std::string_view host;
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      host = rest.substr(0, rest.find_first_of("/?#"));
    }
    if (host == "open") {
      app.show_main_window();
    } else {
      // One sign-in per link, on the blocking pool (it waits on the platform); not awaited.
      app.runtime().blocking([&app, link = u] { link_login_task(app, link); });
    }
  }
}

// The member from complete_login is passed on unchanged as the event's payload, while the error
// sentence is plain text and has to be written as a JSON string first.
void link_login_task(app::Handle& app, const std::string& link) {
  if (auto user = commands::complete_login(app, link)) {
    app.emit("login", std::move(*user));
  } else {
    const std::string& text = user.error().message();
    logs::warn(*app.state().log, fmt::format("login from the link failed: {}", text));
    app.emit("login-error", json::write_compact(text));
  }
  app.show_main_window();
}

// Does not return to its caller: the process ends in _Exit, so `handle` and the other locals here
// stay alive as long as the callbacks and pool jobs that refer to them.
int run(int argc, char** argv) {
  // 1. home, 2. log (fatal), 3. context on a large-stack thread, 4. start line.
  const auto home = state::home_dir();
  auto log = logs::open_log(home);
  if (!log) fatal("the companion home is writable", log.error().message());
  context::Context ctx = context_on_startup_thread();
  logs::info(**log, fmt::format("Corvane companion {} starting; home {}", ctx.version,
                                home.string()));

  // 5. application state.
  ShellHandle handle(app::new_state(home, std::move(*log), ctx.version), ctx.window.label);
  app::AppState& state = handle.state();
  crash_points::install(*state.log);

  std::vector<std::string> args(argv, argv + argc);

  // 6.–9. the shell with its facilities, managed state and handlers.
  shell::Config config;
  config.app_id = ctx.identifier;
  config.scheme = std::string(assets::kScheme);
  config.origin = std::string(assets::kOrigin);
  config.window = {ctx.window.label,
                   ctx.window.title,
                   fmt::format("{}/{}", assets::kOrigin, ctx.window.page),
                   ctx.window.width,
                   ctx.window.height,
                   ctx.window.min_width,
                   ctx.window.min_height,
                   ctx.window.icon_png};
  // Needs a context with at least one deep-link scheme; front() of an empty list is undefined.
  config.deep_link_scheme = ctx.deep_link_schemes.front();
  config.autostart_args = {"--tray"};
#ifdef NDEBUG
  config.devtools = false;
#else
  config.devtools = true;
#endif
#ifdef TDW_TEST_BUILD
  for (std::size_t i = 1; i < args.size(); ++i) config.automation |= args[i] == "--automation";
  // A development run: the window shows the web development server's pages.
  if (const char* dev = std::getenv("TDW_DEV"); dev != nullptr && std::string_view(dev) == "1") {
    config.origin = context::origin_of(ctx.dev_url);
    config.window.page = ctx.dev_url;
  }
#endif
  const assets::Table table = ctx.assets;
  config.serve = [table](std::string_view uri) {
    auto r = assets::serve(table, uri);
    return shell::AssetAnswer{r.status, std::move(r.content_type), std::move(r.body),
                              std::move(r.headers)};
  };
  // The inner callback holds its own copy of `reply`, so it can still answer after this lambda has
  // returned.
  config.invoke = [&handle](const std::string& name, const std::string& args_json,
                            shell::Reply reply) {
    return commands::dispatch(handle, name, args_json, [reply](commands::Answer a) {
      if (a.ok) {
        reply.resolve(std::move(a.text));
      } else {
        reply.reject(std::move(a.text));
      }
    });
  };
  config.setup = [&handle](const std::vector<std::string>& a) { return setup(handle, a); };
  config.second_instance = [&handle](const std::vector<std::string>& a, const std::string& cwd) {
    on_second_instance(handle, a, cwd);
  };
  config.window_event = [&handle](shell::WindowEvent& e) { on_window_event(handle, e); };
  config.log = [&state](std::string_view level, std::string_view message) {
    logs::write_line(*state.log, level, message);
  };
  config.on_signal = [&handle](std::string_view signal) { on_signal(handle, signal); };

  // 10. the event loop; running tasks are not awaited at the end. The main loop does not wait on
  // the disk: its log lines go to the log's writer thread, and are all in the file before the end.
  logs::hand_off_from(*state.log, std::this_thread::get_id());
  const int status = shell::run(std::move(config), argc, argv);
  // _Exit skips the log's destructor, which would otherwise write the queued lines, so they are
  // written here; the fflush does the same for the stdio streams.
  logs::flush(*state.log);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tdw::lib
