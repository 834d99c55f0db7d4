/*
 * Reads the list of X-Plane installations kept under the home folder and searches those folders
 * for airframe data and for the aircraft itself. The list path feeds the list reader, whose
 * folders are then tried in the order of the list, and the first installation with a match ends
 * the search. No home folder, no list or no match gives an empty result, while a list that exists
 * but cannot be read is an error. The aircraft search takes its installations from the caller
 * instead of reading the list.
 */
#include "tdw/conf/install.hpp"

#include "ascii_space.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "tdw/ascii.hpp"
#include "tdw/fs.hpp"
#include "tdw/utf8.hpp"

namespace tdw::conf {

namespace {

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using detail::is_space;
using detail::trim;

// Trailing slashes and backslashes go, unless that leaves nothing or a drive name ("C:").
std::string_view strip_separators(std::string_view line) {
  std::string_view s = line;
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  // "/opt/xp//" becomes "/opt/xp", but "/" and "C:\" come back whole, since "" and "C:" would no
  // longer name the root.
  if (s.empty() || s.back() == ':') return line;
  return s;
}

}  // namespace

std::optional<std::filesystem::path> install_list_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / ".x-plane" / "x-plane_install_12.txt";
}

Result<std::vector<std::filesystem::path>> read_install_list(const std::filesystem::path& path) {
  auto content = fs::read_contents(path);
  if (!content) {
    // A missing list means no installations, not a failure; other read errors are reported.
    if (content.error() == ENOENT) return std::vector<std::filesystem::path>{};
    return fail(os_error(content.error(), fmt::format("cannot read {}", path.string())));
  }
  const std::string& text = *content;
  if (!utf8::is_valid(text)) {
    return fail(Error::because(fmt::format("cannot read {}", path.string()),
                               "stream did not contain valid UTF-8"));
  }
  std::vector<std::filesystem::path> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline has to empty `rest` here: npos + 1 wraps to 0, so substr would
    // give the same text again and the loop would not end.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = strip_separators(trim(line));
    if (line.empty()) continue;
    std::filesystem::path folder{std::string(line)};
    // X-Plane writes absolute folders; a relative line would name a folder of whatever the
    // working folder happens to be.
    if (folder.is_absolute() && is_folder(folder)) out.push_back(std::move(folder));
  }
  return out;
}

// airframes_folder_in is defined once, with the configuration format (conf.cpp).

Result<std::optional<std::filesystem::path>> find_airframes_folders() {
  auto list_path = install_list_path();
  if (!list_path) return std::optional<std::filesystem::path>();
  auto installs = read_install_list(*list_path);
  if (!installs) return std::unexpected(std::move(installs.error()));
  for (const auto& install : *installs) {
    auto folder = airframes_folder_in(install);
    struct stat st {};
    // stat follows links, so a link to a regular airframe.db also counts.
    if (::stat((folder / "airframe.db").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return std::optional<std::filesystem::path>(folder);
    }
  }
  return std::optional<std::filesystem::path>();
}

namespace {

bool is_aircraft_file(const std::string& name) {
  if (name.size() != 9 || !utf8::is_valid(name)) return false;
  return ascii::iequals(name, "cl650.acf");
}

// Depth-first walk in byte order of names; the shallowest hit wins, the first in walk order
// among equally deep ones.
void walk(const std::filesystem::path& folder, int depth,
          std::optional<std::pair<int, std::filesystem::path>>& best) {
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.emplace_back(it->path().filename().string(), it->path());
  }
  // Directory order is unspecified; sorting makes the choice among equally deep hits repeatable.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, path] : entries) {
    struct stat st {};
    // lstat reports a link as a link, so linked folders are not entered and the walk cannot run in
    // circles.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && is_aircraft_file(name)) {
      // For Aircraft/X/cl650.acf the file is met at depth 1 and recorded as 2 with folder X. The
      // strict comparison keeps the earlier of two equal hits.
      if (!best || depth + 1 < best->first) best = {{depth + 1, folder}};
    } else if (S_ISDIR(st.st_mode) && depth + 1 < 4) {
      walk(path, depth + 1, best);
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> find_aircraft_folder(
    const std::vector<std::filesystem::path>& installations) {
  for (const auto& install : installations) {
    auto aircraft = install / "Aircraft";
    if (!is_folder(aircraft)) continue;
    std::optional<std::pair<int, std::filesystem::path>> best;
    walk(aircraft, 0, best);
    // Depths are compared within one installation only; a shallower hit in a later one does not
    // count.
    if (best) return best->second;
  }
  return std::nullopt;
}

}  // namespace tdw::conf
