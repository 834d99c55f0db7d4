// The command dispatcher: the one entry through which the pages call the program. A fixed table
// of command names; each command reads its camelCase arguments and runs inline on the main thread
// (the short local ones) or as a task on the runtime, and answers JSON or an error sentence.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "handle.hpp"

namespace tdw::commands {

struct Answer {
  bool ok = true;
  std::string text;  // ok: the result as compact JSON; else the error sentence
};
using Resolver = std::function<void(Answer)>;

enum class Mode { inline_, task };

struct Entry {
  std::string_view name;
  Mode mode;
  // Reads the arguments and runs the body; null while the command's body is not part of the
  // program yet (the name is then answered as unknown).
  Answer (*run)(app::Handle& app, const std::string& args_json);
};

// All 30 commands, by name.
[[nodiscard]] std::span<const Entry> table();

// Answers whether `name` is a command that runs here; when it is, `resolve` is called exactly
// once (before dispatch returns for an inline command, later for a task).
bool dispatch(app::Handle& app, std::string_view name, std::string args_json, Resolver resolve);

// "Command {} not found": the answer to a name that dispatch does not know.
[[nodiscard]] std::string not_found(std::string_view name);

}  // namespace tdw::commands
