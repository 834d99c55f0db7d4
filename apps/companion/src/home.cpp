/*
 * Picks the companion's data folder from the environment, with the user database and then the
 * current folder as fallbacks. Nothing is created or checked for existence here.
 */
#include "home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tdw::state {

std::filesystem::path home_dir() {
  // Taken as it is, with no "Tandemwing" added; an empty value counts as unset.
  if (const char* v = std::getenv("TDW_HOME"); v != nullptr && *v != '\0') return v;
  std::filesystem::path data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') {
    data = x;
  } else {
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
      home = h;
    } else {
      std::vector<char> buf(16384);
      passwd pw{};
      passwd* found = nullptr;
      // getpwuid_r also answers 0 when the user has no entry, so `found` is tested too; pw_dir
      // points into `buf` and is copied out before that goes away.
      if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr && *found->pw_dir != '\0') {
        home = found->pw_dir;
      }
    }
    data = home.empty() ? std::filesystem::path(".")
                        : std::filesystem::path(home) / ".local" / "share";
  }
  return data / "Tandemwing";
}

}  // namespace tdw::state
