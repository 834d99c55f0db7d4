// The command dispatcher: the one entry through which the pages call the program. A fixed table
// of command names; each command reads its camelCase arguments and answers JSON or an error
// sentence. The short local commands are inline: those that touch no file or keyring answer on the
// calling (main) thread, the others answer from threads of their own, which no task takes. The
// rest are tasks, which run on the blocking pool, since their bodies wait on the network and on
// the airframe lock; a task that only waits for a timer or a signal holds no thread meanwhile.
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
  // An inline command that reads files or the keyring: answered from the local commands' own
  // threads so that the main thread never waits on the disk.
  bool off_main = false;
  // A task that waits for something other than a thread (a timer, a session's end): started in
  // place of `run`, it calls the resolver itself, later, from wherever the wait ends.
  void (*start)(app::Handle& app, const std::string& args_json, Resolver resolve) = nullptr;
};

// All 30 commands, by name.
[[nodiscard]] std::span<const Entry> table();

// Answers whether `name` is a command that runs here; when it is, `resolve` is called exactly
// once (before dispatch returns for an inline command, later for a task).
bool dispatch(app::Handle& app, std::string_view name, std::string args_json, Resolver resolve);

// "Command {} not found": the answer to a name that dispatch does not know.
[[nodiscard]] std::string not_found(std::string_view name);

}  // namespace tdw::commands
