// Sets (or, with nullptr, unsets) environment variables for one test and restores them after.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tdw::test {

// Remembers what a variable held before its first change, and the destructor puts that back when
// the object leaves scope.
class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  void set(const char* name, const char* value) {
    // A second set of the same name must not save the test's own value over the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  // An empty optional means the variable did not exist, so it is unset again, not set to "".
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tdw::test
