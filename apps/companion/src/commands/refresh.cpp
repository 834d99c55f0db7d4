// The periodic status refresh's booking: a slot of the member that opened while this PC holds no
// lease on its airframe is booked, installed and made ready to fly, at most once a minute per
// slot, with one notification per run of failures.
#include <fmt/format.h>

#include "commands/bodies.hpp"
#include "commands/status.hpp"
#include "logs.hpp"
#include "status_refresh.hpp"
#include "tdw/flow/session.hpp"

namespace tdw::commands {
namespace {

// The key under which a slot's failure notification is remembered beside its attempts.
std::string notified_key(std::string_view slot_id) { return fmt::format("notified:{}", slot_id); }

}  // namespace

void book_opened_slots(app::Handle& app, SeenSlots& seen) {
  app::AppState& state = app.state();
  auto rows = compute_status(app);
  if (!rows) return;
  const auto now = state.clock->steady_now();
  for (const auto& answer : *rows) {
    const auto& row = answer.row;
    if (!row.platform || !row.platform->slot) continue;
    const auto& slot = *row.platform->slot;
    if (!slot.yours || slot.state != "open") continue;
    if (row.local && row.local->lease) continue;
    if (!recently_seen(seen, slot.id, now)) continue;

    logs::info(*state.log,
               fmt::format("your slot on {} opened: booking the aircraft here (decision 128)",
                           row.reg));
    const auto seconds = flow::seconds_until(slot.ends_at, *state.clock).value_or(0);
    const std::int64_t minutes = std::max<std::int64_t>(seconds, 0) / 60;
    const std::string title = fmt::format("Corvane: {} is booked for you", row.reg);
    auto booked = run_checkout(app, row.uuid, true);
    if (!booked) {
      logs::warn(*state.log,
                 fmt::format("{}: the slot opened but the aircraft could not be booked here yet: {}",
                             row.reg, booked.error()));
      const std::string key = notified_key(slot.id);
      const bool notified = seen.contains(key);
      seen.insert_or_assign(key, now);  // kept as long as the attempts go on
      if (!notified) {
        app.notify(title, fmt::format("Your slot opened. The app could not install the aircraft "
                                      "yet ({}); it tries again every minute.",
                                      booked.error()));
      }
      continue;
    }
    if (auto started = start_fly(app, row.uuid); !started) {
      logs::warn(*state.log, fmt::format("the watch on {} did not start: {}", row.reg,
                                         started.error().message()));
    }
    app.notify(title, fmt::format("Your slot opened and the aircraft is installed. Start X-Plane "
                                  "and fly within {} minutes; ten more at a time from the app.",
                                  minutes));
  }
}

}  // namespace tdw::commands
