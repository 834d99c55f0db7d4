// Build-time generator of the embedded asset table.
//
//   tdw-embed-assets <pages folder> <table.cpp> <blob.bin>
//
// Every file under the pages folder is compressed with Brotli into one blob; the table source
// lists the files sorted by key ("/app.html", "/assets/index-1a2b3c4d.js", ...) with their place
// in the blob, their size once decompressed and their content type. It also carries the
// Content-Security-Policy hashes: one per script file of the bundle, and per HTML file the hashes
// of its inline script elements in document order.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "'sha256-";
  for (unsigned int i = 0; i < len; i += 3) {
    unsigned v = static_cast<unsigned>(digest[i]) << 16;
    if (i + 1 < len) v |= static_cast<unsigned>(digest[i + 1]) << 8;
    if (i + 2 < len) v |= digest[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < len ? kAlphabet[v & 63] : '=';
  }
  return out + "'";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether the attribute text of an opening tag names a src attribute.
bool has_src(const std::string& attrs) {
  for (std::size_t p = attrs.find("src"); p != std::string::npos; p = attrs.find("src", p + 1)) {
    if (p != 0 && !space(attrs[p - 1])) continue;
    std::size_t q = p + 3;
    while (q < attrs.size() && space(attrs[q])) ++q;
    if (q >= attrs.size() || attrs[q] == '=' || attrs[q] == '/' || space(attrs[q - 1])) return true;
  }
  return false;
}

// The bodies of the inline script elements: <script ...> with no src attribute and a body.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    const std::size_t after = at + 7;
    if (after < low.size() && low[after] != '>' && !space(low[after])) {
      at = after;
      continue;
    }
    const std::size_t open_end = low.find('>', after);
    if (open_end == std::string::npos) break;
    const std::size_t close = low.find("</script", open_end + 1);
    if (close == std::string::npos) break;
    const std::string body = html.substr(open_end + 1, close - open_end - 1);
    if (!has_src(low.substr(after, open_end - after)) && !body.empty()) out.push_back(body);
    at = close + 8;
  }
  return out;
}

// Explicit types: module scripts are refused without a JavaScript type.
std::string content_type(const std::string& key) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  const std::string ext = lower(fs::path(key).extension().string());
  const auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      out += fmt::format("\\{:03o}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct File {
  std::string key;
  std::size_t offset = 0;
  std::size_t compressed = 0;
  std::size_t size = 0;
  std::string type;
  std::vector<std::string> page_hashes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tdw-embed-assets <pages folder> <table.cpp> <blob.bin>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    std::vector<File> files;
    std::vector<std::string> global_hashes;
    std::string blob;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      File f;
      f.key = "/" + fs::relative(entry.path(), root).generic_string();
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    for (auto& f : files) {
      const std::string bytes = read_file(root / f.key.substr(1));
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
      std::size_t out_size = out.size();
      if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                 reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                                 out.data())) {
        throw std::runtime_error("cannot compress " + f.key);
      }
      f.offset = blob.size();
      f.compressed = out_size;
      f.size = bytes.size();
      f.type = content_type(f.key);
      blob.append(reinterpret_cast<const char*>(out.data()), out_size);
      const std::string ext = lower(fs::path(f.key).extension().string());
      if (ext == ".js" || ext == ".mjs") global_hashes.push_back(csp_hash(bytes));
      if (ext == ".html") {
        for (const auto& body : inline_scripts(bytes)) f.page_hashes.push_back(csp_hash(body));
      }
    }
    std::sort(global_hashes.begin(), global_hashes.end());

    std::string src;
    src += "// Generated by tdw-embed-assets from the built pages; do not edit.\n";
    src += "#include \"assets.hpp\"\n\n";
    src += fmt::format(
        "asm(\".section .rodata\\n.balign 16\\n.globl tdw_asset_blob\\ntdw_asset_blob:\\n"
        ".incbin \\\"{}\\\"\\n.byte 0\\n.previous\\n\");\n",
        fs::absolute(argv[3]).string());
    src += "extern \"C\" const unsigned char tdw_asset_blob[];\n\n";
    src += "namespace tdw::assets {\nnamespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].page_hashes.empty()) continue;
      src += fmt::format("const std::string_view page_hashes_{}[] = {{", i);
      for (const auto& h : files[i].page_hashes) src += literal(h) + ", ";
      src += "};\n";
    }
    src += "const std::string_view global_hashes[] = {";
    for (const auto& h : global_hashes) src += "\n    " + literal(h) + ",";
    if (global_hashes.empty()) src += "\"\"";
    src += "};\n";
    src += "const Asset assets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& f = files[i];
      src += fmt::format("    {{{}, {}, {}, {}, {}, ", literal(f.key), f.offset, f.compressed,
                         f.size, literal(f.type));
      if (f.page_hashes.empty()) {
        src += "{}},\n";
      } else {
        src += fmt::format("{{page_hashes_{}, {}}}}},\n", i, f.page_hashes.size());
      }
    }
    src += "};\n}  // namespace\n\n";
    src += fmt::format(
        "Table table() {{\n  return Table{{tdw_asset_blob, assets, "
        "std::span<const std::string_view>(global_hashes, {}), {}}};\n}}\n\n}}  // namespace "
        "tdw::assets\n",
        global_hashes.size(), literal(root.string()));

    std::ofstream(argv[3], std::ios::binary)
        .write(blob.data(), static_cast<std::streamsize>(blob.size()));
    std::ofstream out(argv[2], std::ios::binary);
    out << src;
    if (!out) throw std::runtime_error("cannot write the table");
  } catch (const std::exception& e) {
    std::cerr << "tdw-embed-assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
