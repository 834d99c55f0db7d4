// The CL650's shared cockpit ("netlink"): its key and switch in the CL650's user settings file
// `user.cfg`, and the seat this copy of X-Plane holds, read from the CL650's datarefs. The fly
// session shares the key with the platform; the session and the watch tell it the crew seat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tdw/simwatch/webapi.hpp"

namespace tdw::flow {

// What user.cfg says about the shared cockpit. `secret` is a credential: it goes to the platform
// as the cockpit share's key and nowhere else (never into a log, an event or an error text).
struct NetlinkSettings {
  std::string secret;  // not empty
  std::optional<std::string> user_name;
  bool enabled = false;
  friend bool operator==(const NetlinkSettings&, const NetlinkSettings&) = default;
};

// This copy's place in an active shared cockpit; the values are the CL650's, passed on unchanged.
struct SharedCockpit {
  std::int32_t role = 0;
  std::int32_t pilot_seat = 0;
  std::int32_t zone = 0;
  bool guest = false;
  friend bool operator==(const SharedCockpit&, const SharedCockpit&) = default;
};

// <two folders above `folder`>/CL650/user.cfg: for the spool folder <X-Plane>/Output/Tandemwing/
// events that is <X-Plane>/Output/CL650/user.cfg. None without two folders above it.
[[nodiscard]] std::optional<std::filesystem::path> user_cfg_path(
    const std::filesystem::path& folder);

// The netlink settings of user.cfg's text; none when it does not parse or holds no usable key.
[[nodiscard]] std::optional<NetlinkSettings> read_netlink_settings(std::string_view text);

// The seat this copy holds, or none when no shared cockpit is active or it cannot be read. Once
// X-Plane leaves a read unanswered the remaining fields are not asked for (they read 0).
[[nodiscard]] std::optional<SharedCockpit> read_shared_cockpit(const simwatch::XPlaneWebApi& api);

}  // namespace tdw::flow
