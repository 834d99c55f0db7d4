// The application: one run per session bus (a later start hands its arguments to it), the main
// loop with its signals, the first start's setup, and the end of the run.
#include <fmt/format.h>
#include <glib-unix.h>
#include <linux/sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <random>

#include "loop_probe.hpp"
#include "registration.hpp"
#include "shell_state.hpp"

namespace tdw::shell {
namespace {

std::string random_token() {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 32; ++i) s += "0123456789abcdef"[rd() % 16];
  return s;
}

// The main loop answers the window: on a busy machine its wake-ups must not wait behind other
// programs' long runs on a core. Asks the scheduler for a short slice for this thread only (a
// kernel that schedules by virtual deadlines picks a thread with a short slice sooner after it
// wakes; its share of the CPU stays the same). Threads and processes started later keep the
// ordinary slice. A kernel without slice requests ignores the request.
void ask_for_a_short_slice() {
  struct Attr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;  // the slice, for the ordinary policy
    std::uint64_t deadline;
    std::uint64_t period;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = 0;  // SCHED_OTHER
  attr.flags = SCHED_FLAG_RESET_ON_FORK;
  attr.nice = static_cast<std::int32_t>(getpriority(PRIO_PROCESS, 0));
  attr.runtime = 500'000;  // ns
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

std::vector<std::string> arguments_of(GApplicationCommandLine* cmd) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

gboolean on_stop_signal(gpointer data) {
  if (g_shell == nullptr || g_shell->quit_requested) return G_SOURCE_CONTINUE;
  const std::string_view name = GPOINTER_TO_INT(data) == SIGTERM ? "SIGTERM" : "SIGINT";
  if (g_shell->config.on_signal) {
    g_shell->config.on_signal(name);
  } else {
    quit(0);
  }
  return G_SOURCE_CONTINUE;
}

int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer) {
  Shell& s = *g_shell;
  auto args = arguments_of(cmd);
  if (!s.started) {
    s.started = true;
    g_application_hold(G_APPLICATION(s.app));
    build_window();
    if (s.config.setup) {
      if (auto r = s.config.setup(args); !r) {
        log_line("ERROR", fmt::format("setup failed: {}", r.error().message()));
        fmt::print(stderr, "error while running the Corvane companion: {}\n", r.error().message());
        quit(101);
      }
    }
    start_loop_probe(log_line);
    return 0;
  }
  const char* cwd = g_application_command_line_get_cwd(cmd);
  if (s.config.second_instance) s.config.second_instance(args, cwd != nullptr ? cwd : "");
  return 0;
}

}  // namespace

int run(Config config, int argc, char** argv) {
  static Shell shell;
  g_shell = &shell;
  ask_for_a_short_slice();
  shell.config = std::move(config);
  shell.token = random_token();

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    log_line("WARN", fmt::format("no session bus ({}); this start runs alone", error_text(error)));
    g_clear_error(&error);
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  } else {
    g_object_unref(bus);
  }
  shell.app = gtk_application_new(shell.config.app_id.c_str(), flags);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // A log-out sends SIGTERM, a terminal's Ctrl-C SIGINT: both end the run as the tray's Quit does.
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal, on_stop_signal, GINT_TO_POINTER(signal));
  }
  // Registered here rather than by g_application_run, which ends a start whose predecessor has
  // just left the bus.
  if (!register_application(G_APPLICATION(shell.app), shell.config.log)) {
    g_clear_object(&shell.app);
    return 1;
  }
  const int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
  return shell.quit_requested ? shell.exit_status.load() : status;
}

void quit(int status) {
  if (g_shell == nullptr) return;
  g_shell->exit_status = status;
  g_shell->quit_requested = true;
  dispatch_to_main([] { g_application_quit(G_APPLICATION(g_shell->app)); });
}

}  // namespace tdw::shell
