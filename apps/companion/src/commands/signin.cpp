// Signing in and out: the browser sign-in with its verifier, the code exchange, the credential in
// the token store and the member recorded in the local state file. The code, the verifier and
// the token never reach the log.
#include <fmt/format.h>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "logs.hpp"
#include "session.hpp"
#include "shell/shell.hpp"
#include "tdw/api/account.hpp"
#include "tdw/auth/login.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/state/store.hpp"

namespace tdw::commands {
namespace {

std::string base_address(const app::AppState& state) {
  std::string base = app::api_url(state);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

Answer login_start(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  auth::PendingLogin pending;
  auth::LoginHooks hooks;
  hooks.open_url = [&](const std::string& url) -> Result<void> {
    auto opened = app.open_url(url);
    if (opened) return opened;
    // The opener's sentence names the address cut short, as the log carries addresses. The
    // sign-in address holds only the public challenge: the answer names it whole, so that the
    // pilot can open it in a browser by hand and paste the link it ends on.
    std::string text = opened.error().message();
    const std::string cut = shell::address_for_log(url);
    if (const auto at = text.find(cut); at != std::string::npos) text.replace(at, cut.size(), url);
    return fail(std::move(text));
  };
  hooks.log_info = [&](std::string_view line) { logs::info(*state.log, line); };
  auto address = auth::start_login(pending, base_address(state), hooks);
  // The verifier is kept also when the browser could not be opened: a pasted code still completes.
  if (auto verifier = pending.copy()) state.pending_login.set(app::PendingLogin{*verifier});
  if (!address) return failed(address.error().message());
  return ok_json(json::write_compact(*address));
}

Result<std::string> complete_login(app::Handle& app, std::string_view input) {
  app::AppState& state = app.state();
  auth::PendingLogin pending;
  const auto kept = state.pending_login.get();
  if (kept) pending.replace(kept->verifier);
  const std::string base = base_address(state);
  // The whole-file rewrite runs under the state file's lock, so a lease written meanwhile by a
  // check-out is not lost.
  auto record = [&](const condition::UserRef& user) -> Result<void> {
    auto written = state::update(state.home, [&](state::LocalState& local) {
      // What this PC knows of its airframes (the versions in place, the returns made from here)
      // belongs to the platform they came from, whoever signs in to it; the bookings belong to
      // the member who made them, and another member signing in over him does not take them over.
      if (local.api_url != base) {
        local.airframes.clear();
      } else if (local.user && local.user->id != user.id) {
        state::forget_user(local);
      }
      local.api_url = base;
      local.user = user;
    });
    if (!written) return fail(state::fmt_error(written.error()));
    return {};
  };
  auto user = auth::complete_login(pending, state.home, base, input, record, {});
  if (!user) return std::unexpected(user.error());
  if (kept) {
    state.pending_login.with([&](std::optional<app::PendingLogin>& slot) {
      if (slot && slot->verifier == kept->verifier) slot.reset();
    });
  }
  logs::info(*state.log, fmt::format("signed in as {} at {}", user->handle, app::api_url(state)));
  app.refresh_tray();
  return json::write_compact(*user);
}

Answer login_complete(app::Handle& app, const std::string& args) {
  auto input = arg<std::string>(args, "login_complete", "input");
  if (!input) return failed(input.error());
  auto user = complete_login(app, *input);
  if (!user) return failed(user.error().message());
  return ok_json(std::move(*user));
}

Answer logout(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  auto stopped = session::request_stop(app);
  if (!stopped) return failed(stopped.error().message());
  if (*stopped) {
    logs::info(*state.log,
               fmt::format("the session on {} is being stopped for the sign-out", **stopped));
  }
  if (app::has_credential(state)) {
    if (auto client = app::build_client(state)) {
      if (auto r = api::logout(*client); !r) {
        logs::warn(*state.log, fmt::format("the platform did not end the session: {}",
                                           api::format_error(r.error())));
      }
    }
  }
  const auto store = auth::choose_token_store(state.home, app::api_url(state));
  auto deleted = auth::delete_token(store);
  if (!deleted) logs::warn(*state.log, deleted.error().message());
  auto written = state::update(state.home, [](state::LocalState& local) {
    state::forget_user(local);
  });
  if (!written) return failed(state::fmt_error(written.error()));
  app.refresh_tray();
  // A credential left in the store would sign this PC in again at the next start.
  if (!deleted) return failed(deleted.error().message());
  logs::info(*state.log, "signed out");
  return ok_null();
}

Answer whoami(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  auto client = app::build_client(state);
  if (!client) return failed(client.error().message());
  if (!app::has_credential(state)) {
    app.refresh_tray();
    return ok_null();
  }
  auto me = api::get_me(*client);
  if (!me) {
    if (me.error().get<api::ApiClientError::NotSignedIn>() != nullptr) {
      (void)auth::delete_token(auth::choose_token_store(state.home, app::api_url(state)));
      app.refresh_tray();
      return ok_null();
    }
    app.refresh_tray();
    return failed(api::format_error(me.error()));
  }
  app.refresh_tray();
  return ok_json(json::write_compact(me->user));
}

}  // namespace tdw::commands
