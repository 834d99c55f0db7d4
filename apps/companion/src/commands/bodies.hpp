// The command bodies of the table, by concern: each reads its arguments and answers JSON or the
// error sentence (see commands.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "handle.hpp"
#include "tdw/flow/outcomes.hpp"
#include "tdw/registry.hpp"
#include "tdw/state/local_state.hpp"

namespace tdw::commands {

[[nodiscard]] inline Answer ok_null() { return {true, "null"}; }
[[nodiscard]] inline Answer ok_json(std::string json) { return {true, std::move(json)}; }
[[nodiscard]] inline Answer failed(std::string sentence) { return {false, std::move(sentence)}; }

// The first block whose uuid equals `hs_uuid` with the letters A to Z lowered.
[[nodiscard]] const registry::RegistryBlock* find_block(const registry::Registry& registry,
                                                        std::string_view hs_uuid);

// The session guard of the commands that work on one airframe: refuses while a session or watch
// runs on it (compared as the lookup compares, letter case aside) or while any watch is still
// installing its files.
[[nodiscard]] std::optional<std::string> session_guard(const app::AppState& state,
                                                       std::string_view hs_uuid);

// The start that the commands working on one airframe share: the session guard, then, holding
// the airframe lock, the signed-in client, the local state, the airframes folder and the
// airframe's block of airframe.db (none when it is not on this PC). The first failure's sentence
// ends it; nothing has been written then.
struct AirframeWork {
  app::LockGuard guard;  // the airframe lock, held as long as the work lives
  api::ApiClient client;
  state::LocalState local;
  std::filesystem::path airframes;
  std::optional<registry::RegistryBlock> found;
  [[nodiscard]] const registry::RegistryBlock* block() const { return found ? &*found : nullptr; }
};
[[nodiscard]] std::expected<AirframeWork, std::string> start_airframe_work(
    app::AppState& state, std::string_view hs_uuid);

// The uuid the local state keeps an airframe's record by: the block's own uuid, else that of a
// record whose uuid differs from the page's text in letter case only, else the text as sent.
// Writing under the page's text would lose the record's lease, platform id or a cleared lease.
[[nodiscard]] std::string record_uuid(const state::LocalState& local,
                                      const registry::RegistryBlock* block,
                                      std::string_view hs_uuid);
// Writes that record of `local` into state.json; the state file's sentence on failure.
[[nodiscard]] std::optional<std::string> write_back(const app::AppState& state,
                                                    const state::LocalState& local,
                                                    const registry::RegistryBlock* block,
                                                    std::string_view hs_uuid);

// ---- this PC (local.cpp, app_info.cpp) ----
Answer app_info(app::Handle& app, const std::string& args);
Answer session_token(app::Handle& app, const std::string& args);
Answer settings_update(app::Handle& app, const std::string& args);
Answer outbox(app::Handle& app, const std::string& args);
Answer uploads(app::Handle& app, const std::string& args);
Answer logs_tail(app::Handle& app, const std::string& args);
Answer export_diagnostics(app::Handle& app, const std::string& args);
Answer open_url(app::Handle& app, const std::string& args);
Answer open_path(app::Handle& app, const std::string& args);
Answer show_window(app::Handle& app, const std::string& args);

// ---- sign-in (signin.cpp) ----
Answer login_start(app::Handle& app, const std::string& args);
Answer login_complete(app::Handle& app, const std::string& args);
Answer logout(app::Handle& app, const std::string& args);
Answer whoami(app::Handle& app, const std::string& args);
// The member signed in with a pasted code or a handed-over link, or the sentence.
[[nodiscard]] Result<std::string> complete_login(app::Handle& app, std::string_view input);

// ---- self-update (update.cpp) ----
Answer update_check(app::Handle& app, const std::string& args);
Answer update_download(app::Handle& app, const std::string& args);
Answer update_install(app::Handle& app, const std::string& args);

// ---- status (status.cpp) ----
Answer status(app::Handle& app, const std::string& args);

// ---- check-out and sessions (checkout.cpp, session.cpp) ----
Answer checkout(app::Handle& app, const std::string& args);
Answer fly_start(app::Handle& app, const std::string& args);
Answer watch_start(app::Handle& app, const std::string& args);
// Answers through `resolve` once the session has ended or 30 s have passed.
void fly_stop(app::Handle& app, const std::string& args, Resolver resolve);
Answer compat_refresh(app::Handle& app, const std::string& args);

// What the check-out's body did, for the airframe of that registration.
struct Booking {
  std::string reg;
  flow::CheckoutOutcome outcome;
};
// The check-out's body, also run by the status refresh for an opened slot.
[[nodiscard]] std::expected<Booking, std::string> book_and_install(
    app::Handle& app, const std::string& hs_uuid, bool set_last_used, bool read_only,
    bool skip_liveries, std::optional<std::filesystem::path> aircraft_dir);
// The check-out command's steps around the body: gate, closing transfer message, log, tray.
[[nodiscard]] std::expected<flow::CheckoutOutcome, std::string> run_checkout(
    app::Handle& app, const std::string& hs_uuid, bool set_last_used);
// Starts the fly session on an airframe of this PC.
[[nodiscard]] Result<void> start_fly(app::Handle& app, const std::string& hs_uuid);

// ---- the plug-in (plugin.cpp) ----
Answer plugin_check(app::Handle& app, const std::string& args);
Answer install_plugin(app::Handle& app, const std::string& args);

// ---- one airframe on the platform (maintain.cpp, publish.cpp, livery.cpp, leases.cpp) ----
Answer maintain(app::Handle& app, const std::string& args);
Answer publish(app::Handle& app, const std::string& args);
Answer share_livery(app::Handle& app, const std::string& args);
Answer release(app::Handle& app, const std::string& args);
Answer versions(app::Handle& app, const std::string& args);

}  // namespace tdw::commands
