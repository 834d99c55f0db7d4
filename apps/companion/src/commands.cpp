#include "commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tdw/json.hpp"

namespace tdw::commands {
namespace {

// One page argument: the arguments must be an object holding `key`, converted to T.
template <class T>
std::expected<T, std::string> arg(const std::string& args_json, std::string_view command,
                                  std::string_view key) {
  const auto invalid = [&](std::string_view cause) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
  };
  auto args = json::parse(args_json);
  const json::Value* value = args && args->is_object() ? args->find(key) : nullptr;
  if (value == nullptr) return invalid(fmt::format("command {} missing required key {}", command, key));
  auto converted = json::from_value<T>(*value);
  if (!converted) return invalid(converted.error().text());
  return std::move(*converted);
}

Answer ok_null() { return {true, "null"}; }
Answer failed(std::string sentence) { return {false, std::move(sentence)}; }

Answer show_window(app::Handle& app, const std::string&) {
  app.show_main_window();
  return ok_null();
}

Answer logs_tail(app::Handle& app, const std::string& args) {
  auto lines = arg<std::uint64_t>(args, "logs_tail", "lines");
  if (!lines) return failed(lines.error());
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(*lines, 1, 2000));
  auto tail = logs::tail_lines(app.state().log->path(), n);
  if (!tail) return failed(tail.error().message());
  return {true, json::write_compact(*tail)};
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

constexpr Mode I = Mode::inline_;
constexpr Mode T = Mode::task;

// The bodies that are not part of the program yet are null: their names answer as unknown.
constexpr Entry kTable[] = {
    {"app_info", I, nullptr},        {"session_token", I, nullptr},
    {"settings_update", I, nullptr}, {"whoami", T, nullptr},
    {"login_start", T, nullptr},     {"login_complete", T, nullptr},
    {"logout", T, nullptr},          {"update_check", T, nullptr},
    {"update_download", T, nullptr}, {"update_install", T, nullptr},
    {"plugin_check", T, nullptr},    {"install_plugin", T, nullptr},
    {"compat_refresh", T, nullptr},  {"status", T, nullptr},
    {"checkout", T, nullptr},        {"fly_start", T, nullptr},
    {"watch_start", T, nullptr},     {"fly_stop", T, nullptr},
    {"release", T, nullptr},         {"versions", T, nullptr},
    {"maintain", T, nullptr},        {"publish", T, nullptr},
    {"share_livery", T, nullptr},    {"uploads", I, nullptr},
    {"outbox", I, nullptr},          {"logs_tail", I, logs_tail},
    {"export_diagnostics", I, nullptr}, {"open_url", I, open_url},
    {"open_path", I, nullptr},       {"show_window", I, show_window},
};

}  // namespace

std::span<const Entry> table() { return kTable; }

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch(app::Handle& app, std::string_view name, std::string args_json, Resolver resolve) {
  const auto* entry = std::find_if(std::begin(kTable), std::end(kTable),
                                   [&](const Entry& e) { return e.name == name; });
  if (entry == std::end(kTable) || entry->run == nullptr) return false;
  if (entry->mode == Mode::inline_) {
    resolve(entry->run(app, args_json));
    return true;
  }
  app.runtime().spawn([&app, entry, args = std::move(args_json), resolve = std::move(resolve)] {
    resolve(entry->run(app, args));
  });
  return true;
}

}  // namespace tdw::commands
