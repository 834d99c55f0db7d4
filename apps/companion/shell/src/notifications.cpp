// Desktop notifications through the session bus's notification service.
#include <memory>

#include "shell_state.hpp"

namespace tdw::shell {

// May be called from any thread: the work moves to the main loop, and `done`, which may be empty,
// is called there once with the outcome.
void notify(std::string title, std::string body, std::function<void(Result<void>)> done) {
  dispatch_to_main([title = std::move(title), body = std::move(body), done = std::move(done)]() {
    with_session_bus([title, body, done](GDBusConnection* bus, GError* error) {
      if (bus == nullptr) {
        std::string text = "cannot show the notification: " + error_text(error);
        log_line("WARN", text);
        if (done) done(fail(text));
        return;
      }
      // The C callback takes one pointer, so `done` is copied to the heap; the callback's
      // unique_ptr frees it, on an error or the 10 second timeout too.
      auto* cb = new std::function<void(Result<void>)>(done);
      // The null arguments stand for an empty action list and an empty hint table, and -1 leaves
      // the display time to the notification service.
      g_dbus_connection_call(
          bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          "org.freedesktop.Notifications", "Notify",
          g_variant_new("(susssasa{sv}i)", "Corvane Companion", 0u, "", title.c_str(),
                        body.c_str(), nullptr, nullptr, -1),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
          +[](GObject* source, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::function<void(Result<void>)>> cb(
                static_cast<std::function<void(Result<void>)>*>(p));
            GError* err = nullptr;
            GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
            Result<void> outcome;
            if (v != nullptr) {
              // The reply's id is not used; `outcome` already stands for success.
              g_variant_unref(v);
            } else {
              outcome = fail("cannot show the notification: " + error_text(err));
              log_line("WARN", outcome.error().message());
              g_clear_error(&err);
            }
            if (*cb) (*cb)(outcome);
          },
          cb);
    });
  });
}

}  // namespace tdw::shell
