/*
 * Builds the address of a channel's release file, and keeps a caller-owned map of keys and times
 * that the repeat guard fills and each status pass prunes, even when that pass then does nothing
 * else.
 */
#include "status_refresh.hpp"

#include <fmt/format.h>

#include "app_state.hpp"

namespace tdw::commands {

std::string update_endpoint(std::string_view base_url, app::Channel channel) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}/releases/{}/latest.json", base_url, app::channel_text(channel));
}

bool recently_seen(SeenSlots& seen, std::string_view key,
                   std::chrono::steady_clock::time_point now) {
  auto it = seen.find(key);
  // A refused key keeps its old time, so repeats do not prolong the wait: let through at 0 s, it
  // is refused at 59 s and passes at 60 s.
  if (it != seen.end() && (now < it->second || now - it->second < std::chrono::seconds(60))) {
    return false;
  }
  seen.insert_or_assign(std::string(key), now);
  return true;
}

void forget_old_slots(SeenSlots& seen, std::chrono::steady_clock::time_point now) {
  std::erase_if(seen, [&](const auto& entry) {
    return now >= entry.second && now - entry.second >= std::chrono::seconds(7200);
  });
}

void refresh_status(app::Handle& app, SeenSlots& seen) {
  app::AppState& state = app.state();
  forget_old_slots(seen, state.clock->steady_now());
  if (app::running_session(state) || !app::has_credential(state)) return;
  app.refresh_tray();
}

}  // namespace tdw::commands
