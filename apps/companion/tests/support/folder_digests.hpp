#pragma once

// What a folder holds, for comparing folders and packages: the path of every regular file below
// it, relative to it, with the SHA-256 of its bytes.

#include <filesystem>
#include <map>
#include <string>

#include "support/process.hpp"
#include "tdw/sha256.hpp"

namespace tdw::test {

inline std::map<std::string, std::string> folder_digests(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      out[std::filesystem::relative(e.path(), folder).string()] = sha256::hex(read_text(e.path()));
    }
  }
  return out;
}

}  // namespace tdw::test
