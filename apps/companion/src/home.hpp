// The companion home folder, where settings, state, logs and the outbox live.
#pragma once

#include <filesystem>

namespace tdw::state {

// TDW_HOME when set and not empty (as given); else "Tandemwing" in the XDG data folder
// (XDG_DATA_HOME when absolute, else .local/share of the home folder, else "."). Creates nothing.
[[nodiscard]] std::filesystem::path home_dir();

}  // namespace tdw::state
