// The answers' compression. A browser is answered as a production server answers it: brotli at a
// fast quality (or gzip for a client without brotli), and a large body compressed once and kept
// while it stays the same, so that a page refreshed every few seconds does not pay for it again.
// The library's own compression (brotli at its densest) takes seconds for a body of a few MB.
#include "impl.hpp"
#include "support.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>

namespace tdw::standin {

namespace {

// The types a server compresses: text, and the structured texts the platform answers with.
bool compressible(std::string_view type) {
  type = type.substr(0, type.find(';'));
  return type.starts_with("text/") || type == "application/json" ||
         type == "application/javascript" || type == "application/xml" ||
         type == "application/xhtml+xml" || type == "image/svg+xml";
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string accepted_encoding(std::string_view accept_encoding) {
  bool br = false;
  bool gzip = false;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{}
                                                      : accept_encoding.substr(comma + 1);
    auto semicolon = item.find(';');
    auto name = support::to_lower(trim(item.substr(0, semicolon)));
    // "q=0" refuses the coding; any other weight accepts it.
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      auto params = trim(item.substr(semicolon + 1));
      if (params.size() > 2 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=')
        refused = std::strtod(params.c_str() + 2, nullptr) <= 0.0;
    }
    if (refused) continue;
    if (name == "br") br = true;
    if (name == "gzip" || name == "x-gzip") gzip = true;
  }
  return br ? "br" : gzip ? "gzip" : "";
}

std::optional<std::string> compress_body(std::string_view body, std::string_view encoding) {
  if (encoding == "br") {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
      return std::nullopt;
    out.resize(size);
    return out;
  }
  if (encoding == "gzip") {
    z_stream z{};
    // 15 window bits, +16 for the gzip wrapper.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::nullopt;
    std::string out(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

void Platform::Impl::compress_answer(const httplib::Request& req, httplib::Response& res) {
  // A shaped answer (a content provider, its body already moved away) goes out as it is; the
  // library then leaves it alone too.
  if (res.body.empty() || res.content_provider_ || req.method == "HEAD") return;
  if (res.has_header("Content-Encoding") || !compressible(res.get_header_value("Content-Type")))
    return;
  const auto encoding = accepted_encoding(req.get_header_value("Accept-Encoding"));
  // The answer depends on what the client accepts, whichever coding this one gets.
  auto vary = res.get_header_value("Vary");
  if (vary.empty()) {
    res.set_header("Vary", "Accept-Encoding");
  } else if (vary.find("Accept-Encoding") == std::string::npos) {
    res.headers.erase("Vary");
    res.set_header("Vary", vary + ", Accept-Encoding");
  }
  std::shared_ptr<const std::string> packed;
  if (encoding.empty()) {
    // Sent as it is, through the provider too: the library would compress it all the same when
    // the header names a coding it refuses ("gzip;q=0").
    packed = std::make_shared<const std::string>(std::move(res.body));
  } else {
    const bool kept = res.body.size() >= keep_compressed_from;
    if (kept) {
      std::lock_guard lock(compressed_mutex);
      auto& last = compressed[encoding];
      if (last.body && *last.body == res.body) packed = last.packed;
    }
    if (!packed) {
      auto out = compress_body(res.body, encoding);
      if (!out) return;  // the library compresses it then
      packed = std::make_shared<const std::string>(std::move(*out));
      if (kept) {
        std::lock_guard lock(compressed_mutex);
        compressed[encoding] = {std::make_shared<const std::string>(res.body), packed};
      }
    }
  }
  // A body of known length from a provider is written as it is: the library does not compress
  // it a second time.
  const auto type = res.get_header_value("Content-Type");
  res.body.clear();
  res.headers.erase("Content-Type");  // the provider sets it again
  if (!encoding.empty()) res.set_header("Content-Encoding", encoding);
  res.set_content_provider(packed->size(), type,
                           [packed](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(packed->data() + offset, length);
                           });
}

}  // namespace tdw::standin
