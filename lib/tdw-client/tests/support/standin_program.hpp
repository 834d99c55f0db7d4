#pragma once

// The stand-in platform run as its own program (a child process on an ephemeral port, with the
// control endpoints), ended when the object goes; and the calls of its control endpoints.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tdw::test {

class StandInProgram {
 public:
  // Starts the program with `--seed seed_file --control`; url() is empty when it did not start.
  explicit StandInProgram(const std::filesystem::path& seed_file);
  ~StandInProgram();
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

  // A control call (path under /__control/): the answer's body, none unless it answered 2xx.
  [[nodiscard]] std::optional<std::string> control(std::string_view method, std::string_view path,
                                                   std::string_view body = {}) const;

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace tdw::test
