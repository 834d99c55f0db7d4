// The commands that serve the pages' view of this PC without the platform.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "diagnostics.hpp"
#include "forms.hpp"
#include "logs.hpp"
#include "shell/shell.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/local/outbox.hpp"
#include "tdw/local/uploads.hpp"
#include "tdw/util.hpp"
#include "tray.hpp"

namespace tdw::commands {
namespace {

// These commands answer from the companion's own folders, settings, token store and logs, and each
// returns a failed answer as soon as one of its reads or checks fails. Opening a folder goes
// through canonical_of and then within, so the comparison is made on resolved paths. A settings
// change is built on a copy, checked, saved to disk and only then put in force under the settings
// lock. The log is flushed before it is read or archived, so that recent lines are included.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// Whether `path` is `root` or lies below it, whole components compared.
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Comparing components instead of text keeps siblings with a common prefix apart: for the root
  // /data/air, the path /data/airframes fails at its second name, while /data/air/one runs through
  // the whole root and passes.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Resolves symbolic links and dot components, which within depends on: /data/air/../other would
// otherwise match the root /data/air by its first components. The path must exist; a missing or
// unreadable one gives nullopt.
std::optional<std::filesystem::path> canonical_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto c = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace

Answer session_token(app::Handle& app, const std::string&) {
  const auto store = auth::choose_token_store(app.state().home, app::api_url(app.state()));
  auto token = auth::get_token(store);
  if (!token) return failed(token.error().message());
  // No stored token is not an error: the page gets null, and a failed answer is kept for a store
  // that could not be read.
  if (!*token) return ok_null();
  return ok_json(json::write_compact(**token));
}

Answer open_url(app::Handle& app, const std::string& args) {
  auto url = arg<std::string>(args, "open_url", "url");
  if (!url) return failed(url.error());
  if (!url->starts_with("https://") && !url->starts_with("http://")) {
    return failed(fmt::format("not a web address: {}", *url));
  }
  if (auto r = app.open_url(*url); !r) return failed(r.error().message());
  return ok_null();
}

Answer open_path(app::Handle& app, const std::string& args) {
  auto path = arg<std::string>(args, "open_path", "path");
  if (!path) return failed(path.error());
  static constexpr std::string_view refused =
      "only the companion home and the airframes folder can be opened";
  // Everything below works on this resolved path, including the address handed to the opener, so
  // the folder opened is the one that was compared.
  const auto target = canonical_of(*path);
  std::error_code ec;
  // Only folders: a file would be run by whatever the desktop opens it with.
  if (!target || !std::filesystem::is_directory(*target, ec)) return failed(std::string(refused));
  bool allowed = false;
  // The home is tried first, and the airframes folder is looked up only when the target is not in
  // it. A root that does not resolve allows nothing.
  if (auto home = canonical_of(app.state().home)) allowed = within(*target, *home);
  if (!allowed) {
    if (auto airframes = app::airframes_dir(app.state())) {
      if (auto dir = canonical_of(*airframes)) allowed = within(*target, *dir);
    }
  }
  // The same text as for a missing path or a file, so the answer does not tell these cases apart.
  if (!allowed) return failed(std::string(refused));
  // The opener takes addresses: the folder as its file:// address.
  if (auto r = app.open_url(shell::file_uri(*target)); !r) return failed(r.error().message());
  return ok_null();
}

Answer outbox(app::Handle& app, const std::string&) {
  const auto& home = app.state().home;
  auto pending = local::pending_returns(home);
  if (!pending) return failed(pending.error().message());
  // Both lists must be readable; if either fails, the page gets the error and not half a view.
  auto held = local::held_conflicts(home);
  if (!held) return failed(held.error().message());
  auto view = forms::outbox_view(*pending, *held);
  if (!view) return failed(view.error().message());
  app.refresh_tray();
  return ok_json(std::move(*view));
}

Answer uploads(app::Handle& app, const std::string& args) {
  auto hs_uuid = arg<std::string>(args, "uploads", "hsUuid");
  if (!hs_uuid) return failed(hs_uuid.error());
  auto records = local::list_uploads(app.state().home, *hs_uuid);
  if (!records) return failed(records.error().message());
  return ok_json(json::write_compact(*records));
}

Answer logs_tail(app::Handle& app, const std::string& args) {
  auto lines = arg<std::uint64_t>(args, "logs_tail", "lines");
  if (!lines) return failed(lines.error());
  // Clamped in 64 bits before the cast, so a huge number cannot be cut down to a small one: 0
  // becomes 1, 300 stays, 5000 becomes 2000.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(*lines, 1, 2000));
  logs::flush(*app.state().log);  // the main thread's own lines first
  auto tail = logs::tail_lines(app.state().log->path(), n);
  if (!tail) return failed(tail.error().message());
  return ok_json(json::write_compact(*tail));
}

Answer settings_update(app::Handle& app, const std::string& args) {
  auto patch = arg<SettingsPatch>(args, "settings_update", "patch");
  if (!patch) return failed(patch.error());
  app::AppState& state = app.state();
  // The lock is held across the folder check and the write: two updates never interleave.
  return state.settings.with([&](app::Settings& settings) -> Answer {
    // Changes go to a copy, so a return from a later check leaves the settings in force untouched,
    // including fields of the same patch that were fine.
    app::Settings next = settings;
    if (patch->airframes_dir) {
      // Three cases: a field left out of the patch keeps the folder, a blank one such as two
      // spaces trims to nothing and clears the setting, and other text must pass the folder check
      // before it is taken, without its outer spaces.
      const std::string dir = trim(*patch->airframes_dir);
      if (dir.empty()) {
        next.airframes_dir.reset();
      } else {
        if (auto checked = app::check_airframes_dir(dir); !checked) {
          return failed(checked.error().message());
        }
        next.airframes_dir = dir;
      }
    }
    if (patch->channel) next.channel = *patch->channel;
    if (patch->setup_hidden) next.setup_hidden = *patch->setup_hidden;
    if (patch->skip_liveries) next.skip_liveries = *patch->skip_liveries;
    // `api_url` is read and never applied: the pages do not move the program to another platform.
    // Written first and taken only once on disk: a refused write leaves the settings in force
    // as they were, in memory as in the file.
    if (auto saved = app::save_settings(next, state.home); !saved) {
      return failed(saved.error().message());
    }
    settings = std::move(next);
    logs::info(*state.log, fmt::format("settings saved: {}", app::debug_text(settings)));
    return ok_null();
  });
}

Answer export_diagnostics(app::Handle& app, const std::string&) {
  app::AppState& state = app.state();
  const auto settings = app::settings_snapshot(state);
  std::optional<std::filesystem::path> airframes;
  // A folder that does not resolve is no reason to stop: the export goes on with an empty value.
  if (auto dir = app::resolve_airframes_dir(settings)) airframes = *dir;
  diagnostics::About about{state.version, app::api_url(state), airframes, state.home,
                           util::format_utc(state.clock->wall_seconds())};
  logs::flush(*state.log);  // the archive copies the log files
  auto archive = diagnostics::export_archive(state.home, airframes, about, *state.clock);
  if (!archive) {
    const auto& e = archive.error();
    // Zip and registry errors get a prefix saying what failed; an Io error leaves the switch and
    // is answered with its own message.
    switch (e.kind()) {
      case diagnostics::DiagnosticsError::Kind::Zip:
        return failed(fmt::format("zip: {}", e.message()));
      case diagnostics::DiagnosticsError::Kind::Registry:
        return failed(fmt::format("the registry cannot be read: {}", e.message()));
      case diagnostics::DiagnosticsError::Kind::Io:
        break;
    }
    return failed(e.message());
  }
  logs::info(*state.log, fmt::format("diagnostics exported to {}", archive->native()));
  // The archive is already written at this point, so a failure here concerns only the text of its
  // path.
  auto text = forms::path_text(*archive);
  if (!text) return failed(text.error().message());
  return ok_json(json::write_compact(*text));
}

Answer show_window(app::Handle& app, const std::string&) {
  app.show_main_window();
  return ok_null();
}

}  // namespace tdw::commands
