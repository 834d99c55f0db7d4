// The periodic status refresh's own services: the repeat guard that lets one opened booking slot
// be acted on at most once a minute, and the update endpoint of this program's releases.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "handle.hpp"
#include "tdw/app/settings.hpp"

namespace tdw::commands {

using SeenSlots = std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>;

// <base without trailing "/">/releases/{channel}/latest.json
[[nodiscard]] std::string update_endpoint(std::string_view base_url, app::Channel channel);

// True (and the key recorded at `now`) unless the key was let through less than 60 s ago.
[[nodiscard]] bool recently_seen(SeenSlots& seen, std::string_view key,
                                 std::chrono::steady_clock::time_point now);
// Drops the entries at least 7200 s old.
void forget_old_slots(SeenSlots& seen, std::chrono::steady_clock::time_point now);

// One pass of the status refresh: nothing while signed out or while a session runs; otherwise the
// tray is refreshed. The rows and the booking of an opened slot join here with the status
// command.
void refresh_status(app::Handle& app, SeenSlots& seen);

}  // namespace tdw::commands
