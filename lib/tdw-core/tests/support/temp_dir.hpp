#pragma once

// A fresh, empty folder for one test under the system's temporary folder ($TMPDIR, else /tmp),
// removed with everything in it when the object goes, even where a test took its permissions away.

#include <filesystem>
#include <string_view>

namespace tdw::testing {

class TempDir {
 public:
  // Creates "<temporary folder>/<prefix>-XXXXXX" with a unique ending, mode 0700. Throws
  // std::system_error when it cannot, which fails the test that asked for it.
  explicit TempDir(std::string_view prefix = "tdw-test");
  ~TempDir();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace tdw::testing
