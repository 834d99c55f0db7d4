/*
 * Builds the command text of a desktop entry: launch_path picks the program to start, exec_arg
 * quotes one word, and exec_line joins the quoted words with spaces. Quoting escapes twice,
 * because the entry's string value is unescaped first and the quoted argument after it: a$b
 * becomes "a\\$b".
 */
#include "shell/desktop_entry.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tdw::shell {

std::string launch_path(const std::optional<std::string>& appimage) {
  if (appimage && !appimage->empty()) return *appimage;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link can't be read, the bare program name is used in place of a full path.
  return ec ? std::string("corvane-companion") : p.string();
}

std::string launch_path() {
  const char* v = std::getenv("APPIMAGE");
  return launch_path(v ? std::optional<std::string>(v) : std::nullopt);
}

std::string exec_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;  // \" inside the quotes, its \ escaped once more
      case '\\':
        out += "\\\\\\\\";
        break;  // \\ inside the quotes, each \ escaped once more
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string exec_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  if (program.find('%') != std::string_view::npos) {
    // The shell replaces itself with $0, the program, and hands on the rest as "$@", so a path
    // holding % stands as an argument, written %%.
    out = exec_arg("/bin/sh") + " " + exec_arg("-c") + " " + exec_arg(R"(exec "$0" "$@")") + " ";
  }
  out += exec_arg(program);
  for (const auto& a : args) out += " " + exec_arg(a);
  return out;
}

}  // namespace tdw::shell
