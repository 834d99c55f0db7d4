// The tray: the status of this PC (signed out, ready, flying, attention), its four icons and the
// Open / Quit menu.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "handle.hpp"

namespace tdw::tray {

enum class TrayStatus { signed_out, idle, flying, attention };

[[nodiscard]] std::string_view status_name(TrayStatus status);  // "signed_out", ...
[[nodiscard]] std::string_view tooltip(TrayStatus status);      // "Corvane: ready", ...
[[nodiscard]] std::string icon_name(TrayStatus status);         // "corvane-idle", ...

// The status from what this PC knows: a running session wins, then anything waiting in the
// outbox or the conflicts, then a stored credential.
struct StatusInputs {
  bool outbox_pending = false;
  bool conflicts = false;
  bool credential = false;
  bool session = false;
};
[[nodiscard]] TrayStatus decide(const StatusInputs& in);
// `outbox_pending` and `conflicts` from the local store's listings of the home: a return counts
// once the store lists it (pending in the outbox, held in the conflicts); a listing that fails
// counts as empty.
void read_store(const std::filesystem::path& home, StatusInputs& in);
// Reads the local store and the token store (files, or the desktop's credential store over
// D-Bus): never on the main thread.
[[nodiscard]] TrayStatus compute_status(const app::AppState& state);

// The status's icon: a 64 × 64 RGBA PNG, a fully opaque disc 56 pixels across in the status's
// colour on a fully transparent background.
[[nodiscard]] std::string icon_png(TrayStatus status);

// Builds the tray icon `main` with its menu; called once by setup.
[[nodiscard]] Result<void> build(app::Handle& app);
// Recomputes the status and sets the icon and its text; answers the status.
TrayStatus refresh(app::Handle& app);
void on_menu_event(app::Handle& app, std::string_view item);

}  // namespace tdw::tray
