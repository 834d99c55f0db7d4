// The bridge between the pages and the program: a page's calls (the program's commands and the
// few shell operations open to the pages), their one-shot replies, and the events sent to the
// pages' listeners in emission order.
#include <fmt/format.h>

#include "loop_probe.hpp"
#include "shell_state.hpp"
#include "window_parts.hpp"

namespace tdw::shell {
namespace {

// Carries a page's calls in and the replies and events out. on_script_message checks the sender,
// then runs a shell operation itself or hands the command with a Reply to config.invoke. Each
// reply is the JSON text of an array, `[true,value]` or `[false,"sentence"]`, which the page
// script turns into a resolved or rejected promise. Events wait in g_shell->events: emit adds
// them, drain_events sends one, and event_done clears the way for the next. WebKit objects and the
// queue are handled on the main thread; dispatch_to_main brings other threads' work there.
void deliver_reply(const std::shared_ptr<Reply::State>& state, std::string text) {
  {
    std::lock_guard lock(state->mutex);
    if (state->answered) return;
    // Set under the lock before the hand-over, so when two threads answer at once one wins and the
    // other's text is dropped.
    state->answered = true;
  }
  dispatch_to_main([state, text = std::move(text)] {
    TDW_NOTE_WORK(work, fmt::format("reply of {} bytes", text.size()));
    if (state->reply == nullptr) return;
    JSCValue* value = jsc_value_new_string(state->context, text.c_str());
    webkit_script_message_reply_return_value(state->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(state->reply);
    g_object_unref(state->context);
    // Copies of the Reply may keep the state alive after the references taken in on_script_message
    // are given back, so the pointers are cleared.
    state->reply = nullptr;
    state->context = nullptr;
  });
}

}  // namespace

// The text is pasted in as it stands, so it must be one complete JSON value: `null` gives
// `[true,null]`, while an empty string would give `[true,]`, which the page cannot parse. reject
// quotes its sentence and takes plain text.
void Reply::resolve(std::string json) const { deliver_reply(state_, "[true," + json + "]"); }
void Reply::reject(std::string sentence) const {
  deliver_reply(state_, "[false," + json_string(sentence) + "]");
}

void emit(std::string channel, std::string payload_json) {
  dispatch_to_main([channel = std::move(channel), payload = std::move(payload_json)]() mutable {
    TDW_NOTE_WORK(work, fmt::format("emit {}", channel));
    if (g_shell == nullptr) return;
    if (auto it = g_shell->listeners.find(channel); it != g_shell->listeners.end()) {
      // The program's own listeners run first, whatever page is shown, and before the payload is
      // moved into the queue.
      for (const auto& fn : it->second) fn(payload);
    }
    g_shell->events.push_back({std::move(channel), std::move(payload)});
    drain_events();
  });
}

void listen(std::string channel, std::function<void(const std::string&)> fn) {
  if (g_shell != nullptr) g_shell->listeners[std::move(channel)].push_back(std::move(fn));
}

namespace {

void event_done(GObject* source, GAsyncResult* result, gpointer) {
  TDW_NOTE_WORK(work, "event delivered");
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // no page listening: the event is dropped
  if (g_shell == nullptr) return;
  // Cleared after a failed delivery too; otherwise one page without a listener would hold back the
  // events behind it.
  g_shell->event_in_flight = false;
  drain_events();
}

}  // namespace

// Keeps emission order by having one delivery under way at a time. With events A, B and C queued,
// the loop sends A and stops on event_in_flight; event_done then calls back in for B.
void drain_events() {
  Shell& s = *g_shell;
  while (!s.event_in_flight && !s.events.empty()) {
    Event e = std::move(s.events.front());
    s.events.pop_front();
    // An event that finds no view or a foreign page is dropped, not kept for later, and the loop
    // tries the next.
    if (s.view == nullptr || !own_page(webkit_web_view_get_uri(s.view))) continue;
    // Named arguments keep channel and payload out of the script's text, so quotes in them cannot
    // end a string.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "channel", "s", e.channel.c_str());
    g_variant_dict_insert(&dict, "payload", "s", e.payload.c_str());
    s.event_in_flight = true;
    TDW_NOTE_WORK(work, fmt::format("event {} of {} bytes", e.channel, e.payload.size()));
    webkit_web_view_call_async_javascript_function(
        s.view, "window.__corvane_deliver__(channel, payload);", -1, g_variant_dict_end(&dict),
        nullptr, nullptr, nullptr, event_done, nullptr);
  }
}

namespace {

// The whole text of a string property, NUL characters and what follows them included; empty when
// the property is no string.
std::string js_string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(v)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data != nullptr) out.assign(data, size);
      g_bytes_unref(bytes);
    }
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// Takes no reference on `reply`, so it must run before on_script_message returns; later answers go
// through a Reply::State.
void answer_now(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* value = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Answers JSON text when `ok` stays true and a plain sentence when it is false, which the caller
// has to quote. `args` is null for the autostart operations, which run off the main thread; the
// menu works on GTK and needs the main thread.
std::string shell_operation(const std::string& op, JSCValue* args, bool& ok) {
  ok = true;
  if (op == "autostart.is_enabled") {
    auto r = autostart_is_enabled();
    if (!r) return ok = false, r.error().message();
    return *r ? "true" : "false";
  }
  if (op == "autostart.enable" || op == "autostart.disable") {
    auto r = op == "autostart.enable" ? autostart_enable() : autostart_disable();
    if (!r) return ok = false, r.error().message();
    return "null";
  }
  if (op == "menu.popup") {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Refresh");
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    // Only draws Ctrl+R beside the label; it binds no key.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_r, GDK_CONTROL_MASK);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                       if (g_shell != nullptr && g_shell->view != nullptr) {
                         webkit_web_view_reload(g_shell->view);
                       }
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), g_shell->window, nullptr);
    g_shell->context_menu = menu;
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       if (g_shell->context_menu == GTK_WIDGET(m)) g_shell->context_menu = nullptr;
                       // GTK emits deactivate before the chosen item's activate, so destroying the
                       // menu at once could lose the Refresh; the idle callback waits until both
                       // are through.
                       g_idle_add_full(G_PRIORITY_DEFAULT_IDLE,
                                       +[](gpointer w) -> gboolean {
                                         gtk_widget_destroy(GTK_WIDGET(w));
                                         return G_SOURCE_REMOVE;
                                       },
                                       m, nullptr);
                     }),
                     nullptr);
    // Called from a page script there is no triggering event: open at the pointer's place.
    GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(g_shell->view));
    if (win == nullptr) {
      gtk_widget_destroy(menu);
      return ok = false, std::string("the window is not shown");
    }
    GdkRectangle at{0, 0, 1, 1};
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(win));
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
      gdk_window_get_device_position(win, pointer, &at.x, &at.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), win, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return "null";
  }
  if (op == "window.set_theme") {
    // A null theme from the page reads as the empty string, which follows the desktop.
    std::string theme = js_string_property(args, "theme");
    if (!theme.empty() && theme != "light" && theme != "dark") {
      return ok = false, fmt::format("unknown theme {}", theme);
    }
    set_theme(theme);
    return "null";
  }
  // Every other shell operation is closed to the pages.
  return ok = false, fmt::format("{} not allowed", op);
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
  Shell& s = *g_shell;
  JSCContext* ctx = jsc_value_get_context(message);
  const auto refuse = [&](std::string_view why) {
    answer_now(reply, ctx, "[false," + json_string(why) + "]");
    return TRUE;
  };
  // The object test comes first because the token is read as a property. The address and the token
  // must both match, so a foreign page is refused even if it could name the token.
  if (!jsc_value_is_object(message) || s.view == nullptr ||
      !own_page(webkit_web_view_get_uri(s.view)) || js_string_property(message, "t") != s.token) {
    log_line("WARN", "refused a bridge message from a page that is not the program's own");
    return refuse("not allowed");
  }
  const std::string kind = js_string_property(message, "k");
  const std::string name = js_string_property(message, "c");
  TDW_NOTE_WORK(work, fmt::format("bridge {}", name));
  // An owned reference, which each path below drops once.
  JSCValue* args = jsc_value_object_get_property(message, "a");
  if (kind == "shell" && name.starts_with("autostart.")) {
    // Start at login is a file in the autostart folder: read and written off the main thread.
    g_object_unref(args);
    auto state = std::make_shared<Reply::State>();
    state->reply = webkit_script_message_reply_ref(reply);
    state->context = JSC_CONTEXT(g_object_ref(ctx));
    // The worker gets only the name and the Reply; deliver_reply brings the outcome back to the
    // main thread, where the kept reply and context are used and released.
    off_main([answer = Reply(state), name] {
      bool ok = true;
      std::string out = shell_operation(name, nullptr, ok);
      if (ok) {
        answer.resolve(std::move(out));
      } else {
        answer.reject(std::move(out));
      }
    });
    return TRUE;
  }
  if (kind == "shell") {
    bool ok = true;
    std::string out = shell_operation(name, args, ok);
    g_object_unref(args);
    answer_now(reply, ctx, ok ? "[true," + out + "]" : "[false," + json_string(out) + "]");
    return TRUE;
  }
  if (kind != "invoke") {
    g_object_unref(args);
    return refuse("not allowed");
  }
  char* args_json = jsc_value_to_json(args, 0);
  std::string args_text = args_json != nullptr ? args_json : "null";
  g_free(args_json);
  g_object_unref(args);

  auto state = std::make_shared<Reply::State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(ctx));
  Reply answer(state);
  // The command may answer before invoke returns or later, from another thread; the references
  // taken above keep the reply usable until then.
  const bool known = s.config.invoke && s.config.invoke(name, args_text, answer);
  if (!known) answer.reject(fmt::format("Command {} not found", name));
  return TRUE;
}

#ifdef TDW_TEST_BUILD
std::string bridge_token() { return g_shell != nullptr ? g_shell->token : std::string(); }
#endif

}  // namespace tdw::shell
