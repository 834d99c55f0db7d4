// The desktop entries the shell writes (start at login, the tandemwing:// handler): what they
// launch and how an argument of their Exec= line is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdw::shell {

// What a desktop entry launches: the AppImage file when the program runs from one ($APPIMAGE,
// when set and not empty), else this executable.
[[nodiscard]] std::string launch_path(const std::optional<std::string>& appimage);
[[nodiscard]] std::string launch_path();

// One argument of an Exec= line, in double quotes: `"`, `` ` ``, `$` and `\` take a backslash
// inside the quotes, the value's own escaping then doubles every backslash (and writes line
// breaks and tabs as \n, \r, \t), and a `%` is written `%%` so that it is no field code.
[[nodiscard]] std::string exec_arg(std::string_view arg);

// The Exec= value that starts `program` with `args`, each written by exec_arg. A program whose
// path holds a `%` is started through /bin/sh: GLib (and so the desktop) looks for the first
// argument of Exec= as it stands, with its `%%` not yet turned into `%`, finds no such file and
// refuses the whole entry.
[[nodiscard]] std::string exec_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace tdw::shell
