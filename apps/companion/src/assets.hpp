// The pages carried inside the program: a static table, sorted by key, built from the web
// application's build output when the program is built (tools/embed_assets.cpp), and the answer to
// one request of the window for the program's own page origin.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdw::assets {

// The scheme and origin under which the window loads the pages.
inline constexpr std::string_view kScheme = "corvane-app";
inline constexpr std::string_view kOrigin = "corvane-app://localhost";

struct Asset {
  std::string_view key;  // "/app.html"
  std::size_t offset;    // into the blob
  std::size_t compressed;
  std::size_t size;  // decompressed
  std::string_view content_type;
  std::span<const std::string_view> page_hashes;  // inline scripts of an HTML file
};

struct Table {
  const unsigned char* blob;
  std::span<const Asset> assets;                    // sorted by key
  std::span<const std::string_view> global_hashes;  // one per script file, ascending
  std::string_view source;                          // the folder it was built from
};

// The table compiled into this program.
[[nodiscard]] Table table();

// The entry of `key`, or nullptr.
[[nodiscard]] const Asset* find(const Table& table, std::string_view key);

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string served_key;  // the key answered, empty on failure
};

// The policy sent with every HTML page before the hashes are added.
[[nodiscard]] std::string_view base_policy();

// The policy of one HTML page: the base policy with 'self', the global hashes and the page's
// hashes in script-src.
[[nodiscard]] std::string page_policy(std::string_view base, const Table& table, const Asset& page);

// Answers a request for `uri` ("corvane-app://localhost/guide/?x#y") from the table.
[[nodiscard]] Response serve(const Table& table, std::string_view uri);

}  // namespace tdw::assets
