// The status steps shared by the `status` command and the periodic status refresh.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "forms.hpp"
#include "handle.hpp"
#include "status_refresh.hpp"

namespace tdw::commands {

// The rows with their returns waiting and held; the local state file is kept up to date on the
// way (the signed-in member remembered, leases no longer the member's forgotten) and the tray is
// refreshed at the end. The error sentence when the rows cannot be built.
[[nodiscard]] std::expected<std::vector<forms::StatusAnswerRow>, std::string> compute_status(
    app::Handle& app);

// The status steps, then the booking of every opened slot of the member (see refresh.cpp).
void book_opened_slots(app::Handle& app, SeenSlots& seen);

}  // namespace tdw::commands
