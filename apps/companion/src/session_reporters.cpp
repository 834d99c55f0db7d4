// The reporters: a session's and a watch's progress turned into log lines and "session"
// messages, and a transfer's progress into "transfer" messages when its percentage changes.
#include <fmt/format.h>

#include <mutex>

#include "compat.hpp"
#include "crash_points.hpp"
#include "session_parts.hpp"

namespace tdw::session {

api::TransferProgress transfer_reporter(app::Handle& app, std::string hs_uuid,
                                        flow::TransferWhat what,
                                        flow::TransferDirection direction) {
  struct Last {
    std::mutex m;
    std::optional<std::uint64_t> percent;
  };
  auto last = std::make_shared<Last>();
  return std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
      [&app, hs_uuid = std::move(hs_uuid), what, direction, last](std::uint64_t done,
                                                                  std::uint64_t total) {
        const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
        // Decided and handed on under one lock: two threads reporting the same transfer cannot
        // hand their messages on in the other order than they were decided in, which could leave
        // an earlier percentage after the last one.
        std::lock_guard l(last->m);
        if (last->percent == percent && done < total) return;
        last->percent = percent;
        app.emit("transfer",
                 transfer_message(hs_uuid, flow::transfer_what_text(what),
                                  flow::transfer_direction_text(direction), done, total));
      });
}

void SessionReporter::session_event(const flow::SessionEvent& event) {
  if (const auto* checkin = event.get<flow::SessionEvent::Checkin>()) {
    crash_points::reached(checkin->event.record_name());
  }
  if (event.get<flow::SessionEvent::CheckingIn>()) returning_->store(true);
  if (const auto* b = event.get<flow::SessionEvent::PluginBehind>()) {
    app::set_plugin_behind(app_.state(), app::PluginBehind{b->found, b->latest});
  }
  logs::info(*app_.state().log, fmt::format("{}: {}", reg_, event.text()));
  app_.emit("session", message("event", hs_uuid_, [&](json::Writer& w) {
              w.key("event");
              flow::json_write(w, event);
            }));
}

api::TransferProgress SessionReporter::transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                                flow::TransferDirection direction) {
  return transfer_reporter(app_, std::string(hs_uuid), what, direction);
}

void WatchReporter::watch_event(const flow::WatchEvent& event) {
  if (event.get<flow::WatchEvent::Install>()) {
    installing_->store(false);
    guard_.release();  // airframe work waiting for the lock may go on now
  }
  if (const auto* b = event.get<flow::WatchEvent::PluginBehind>()) {
    app::set_plugin_behind(app_.state(), app::PluginBehind{b->found, b->latest});
  }
  logs::info(*app_.state().log, fmt::format("{} (watch): {}", reg_, event.text()));
  app_.emit("session", message("watch", hs_uuid_, [&](json::Writer& w) {
              w.key("event");
              flow::json_write(w, event);
            }));
}

void WatchReporter::report_plugin_link(std::uint8_t& last, std::uint8_t value) {
  if (value == 2 || value == last) return;
  last = value;
  watch_event(flow::WatchEvent{flow::WatchEvent::Plugin{value == 1}});
}

api::TransferProgress WatchReporter::transfer(std::string_view hs_uuid, flow::TransferWhat what,
                                              flow::TransferDirection direction) {
  return transfer_reporter(app_, std::string(hs_uuid), what, direction);
}

}  // namespace tdw::session
