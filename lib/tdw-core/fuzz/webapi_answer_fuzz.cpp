// The web API answer framing over arbitrary bytes: the first byte says whether the peer has
// finished, the rest is what it sent. Whatever the bytes, the framing must not crash, must give
// valid UTF-8, and an answer complete before the peer finished must stay the same once it has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tdw/json.hpp"
#include "tdw/simwatch/http.hpp"
#include "tdw/utf8.hpp"

namespace webapi = tdw::simwatch::webapi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool finished = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto answer = webapi::complete_answer(bytes, finished);
  if (answer) {
    if (!tdw::utf8::is_valid(answer->body)) std::abort();
    if (!finished) {
      auto later = webapi::complete_answer(bytes, true);
      if (!later || !(*later == *answer)) std::abort();
    }
    (void)tdw::json::parse(answer->body);
  }

  // Fed in pieces (their sizes taken from the bytes themselves), the reader gives at every step
  // what the whole-text framing gives for what was fed so far, and looks at each byte about once.
  webapi::AnswerReader reader;
  std::size_t fed = 0;
  while (fed < bytes.size()) {
    const std::size_t piece =
        std::min<std::size_t>(bytes.size() - fed, 1 + static_cast<unsigned char>(bytes[fed]) % 7);
    reader.feed(bytes.substr(fed, piece));
    fed += piece;
    const auto whole = webapi::complete_answer(bytes.substr(0, fed), finished);
    const auto step = reader.answer(finished);
    if (whole.has_value() != step.has_value() || (whole && !(*whole == *step))) std::abort();
  }
  if (reader.bytes_scanned() > bytes.size() + 8) std::abort();

  auto strict = webapi::decode_chunked(bytes);
  auto partial = webapi::decode_chunked_partial(bytes);
  // The partial walk gathers at least the strict walk's data, which it starts with.
  if (strict && (partial.size() < strict->size() ||
                 std::string_view(partial).substr(0, strict->size()) != *strict)) {
    std::abort();
  }
  if (partial.size() > bytes.size()) std::abort();
  return 0;
}
