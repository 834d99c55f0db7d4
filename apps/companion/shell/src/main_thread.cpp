// The hand-overs between the main thread and the others: dispatch_to_main brings work to the main
// loop (the only way other threads touch the window system), off_main takes what waits on a file,
// the network or D-Bus to GIO's thread pool, and with_session_bus reaches the bus without waiting.
#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "loop_probe.hpp"
#include "shell_state.hpp"

namespace tdw::shell {

namespace fs = std::filesystem;

void dispatch_to_main(std::function<void()> fn, std::source_location where) {
#ifdef TDW_TEST_BUILD
  if (tracing()) fn = [fn = std::move(fn), where] {
    TDW_NOTE_WORK(work, fmt::format("{}:{}", fs::path(where.file_name()).filename().string(),
                                    where.line()));
    fn();
  };
#else
  (void)where;
#endif
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void off_main(std::function<void()> job) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new std::function<void()>(std::move(job)),
                       +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_task_run_in_thread(task, +[](GTask*, gpointer, gpointer data, GCancellable*) {
    (*static_cast<std::function<void()>*>(data))();
  });
  g_object_unref(task);
}

void with_session_bus(std::function<void(GDBusConnection*, GError*)> then) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* res, gpointer p) {
              std::unique_ptr<std::function<void(GDBusConnection*, GError*)>> then(
                  static_cast<std::function<void(GDBusConnection*, GError*)>*>(p));
              GError* error = nullptr;
              GDBusConnection* bus = g_bus_get_finish(res, &error);
              (*then)(bus, error);
              if (bus != nullptr) g_object_unref(bus);
              g_clear_error(&error);
            },
            new std::function<void(GDBusConnection*, GError*)>(std::move(then)));
}


}  // namespace tdw::shell
