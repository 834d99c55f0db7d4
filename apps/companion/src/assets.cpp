/*
 * Answers requests for the pages embedded in the program. serve() reduces a URI to a key, finds it
 * in the sorted table through a chain of fallbacks, decompresses its Brotli data from the blob and
 * adds the headers. HTML pages also get a content security policy, made from the base policy and
 * the hashes of the table and the page. An unknown path yields the index page rather than an
 * error; status 500 is left for a table without an index or data that does not decompress. Nothing
 * is cached, so each request decompresses again.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tdw::assets {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self' https://maps.googleapis.com; "
    "worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' https://fonts.gstatic.com; "
    "img-src 'self' data: blob: https:; "
    "connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* http://localhost:*";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The negative value lets percent_decode tell a non-digit from the digit 0.
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" and
    // "%zz" are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Skipping the digits keeps decoding to a single pass, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The request's path: query and fragment dropped, scheme and host skipped.
std::string_view request_path(std::string_view uri) {
  // Cutting the query first keeps a "://" inside it from being taken for the end of the scheme.
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const auto slash = uri.find('/');
    // A host without a slash leaves an empty path, which serve() maps to the index page.
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  return uri;
}

std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> out;
  while (!policy.empty()) {
    const auto semi = policy.find(';');
    std::string_view d = policy.substr(0, semi);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    // Empty parts are dropped, so "a; b;" gives just "a" and "b".
    if (!d.empty()) out.emplace_back(d);
    if (semi == std::string_view::npos) break;
    policy.remove_prefix(semi + 1);
  }
  return out;
}

bool has_source(std::string_view directive, std::string_view source) {
  std::size_t at = 0;
  while (at < directive.size()) {
    const auto end = directive.find(' ', at);
    // Compares whole space-separated words, so a source that is only part of a longer one does not
    // count. For the last word `end` is npos and substr stops at the end of the text.
    if (directive.substr(at, end - at) == source) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

Response failure(std::string text) {
  Response r;
  r.status = 500;
  r.content_type = "text/plain";
  r.body = std::move(text);
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kOrigin));
  return r;
}

}  // namespace

const Asset* find(const Table& table, std::string_view key) {
  // The binary search relies on the table being sorted by key in ascending byte order; in an
  // unsorted table, existing files could be missed.
  const auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != table.assets.end() && it->key == key ? &*it : nullptr;
}

std::string_view base_policy() { return kPolicy; }

std::string page_policy(std::string_view base, const Table& table, const Asset& page) {
  auto directives = split_directives(base);
  auto script = std::find_if(directives.begin(), directives.end(), [](const std::string& d) {
    // The space in the prefix keeps longer names such as "script-src-elem" from matching.
    return d == "script-src" || d.starts_with("script-src ");
  });
  // A script-src directive overrides default-src for scripts, so a newly added one needs the
  // 'self' appended below to keep the program's own scripts running.
  if (script == directives.end()) {
    directives.emplace_back("script-src");
    script = directives.end() - 1;
  }
  if (!has_source(*script, "'self'")) *script += " 'self'";
  for (const auto h : table.global_hashes) {
    if (!h.empty()) (*script += ' ') += h;
  }
  // These hashes enter this page's policy alone, while the global ones above enter the policy of
  // every page.
  for (const auto h : page.page_hashes) (*script += ' ') += h;
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Response serve(const Table& table, std::string_view uri) {
  std::string_view raw = request_path(uri);
  // Makes "/docs/" and "/docs" the same key, and turns "/" into the empty path that stands for the
  // index.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // A key that is not valid UTF-8 matches no file and falls back like any other unknown path.
  const std::string path = percent_decode(raw);
  const std::string key = path.empty() ? std::string("/index.html")
                                       : (path.starts_with('/') ? path : "/" + path);
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html", so an
  // exact match wins.
  const Asset* asset = find(table, key);
  if (asset == nullptr) asset = find(table, key + ".html");
  if (asset == nullptr) asset = find(table, key + "/index.html");
  if (asset == nullptr) asset = find(table, "/index.html");
  if (asset == nullptr) return failure("the embedded pages have no index.html");

  Response r;
  r.body.resize(asset->size);
  // Holds the buffer's capacity on the way in and the number of bytes written on the way out; a
  // result shorter than the table's size is refused too.
  std::size_t decoded = asset->size;
  if (BrotliDecoderDecompress(asset->compressed, table.blob + asset->offset, &decoded,
                              reinterpret_cast<std::uint8_t*>(r.body.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset->size) {
    return failure("cannot decompress the embedded file " + std::string(asset->key));
  }
  r.served_key = asset->key;
  r.content_type = asset->content_type;
  // Tests the key that was found, not the requested path, so a page reached through a fallback
  // also gets its policy.
  if (asset->key.ends_with(".html")) {
    r.headers.emplace_back("Content-Security-Policy", page_policy(kPolicy, table, *asset));
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kOrigin));
  return r;
}

}  // namespace tdw::assets
