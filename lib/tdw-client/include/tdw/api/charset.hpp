// Answer bodies as text: the charset of the Content-Type names the encoding (by the labels the
// browsers know), UTF-8 when there is none or it is unknown; a byte-order mark at the start wins
// and is removed; malformed input becomes U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tdw::api {

// The label given by the `charset` parameter of a Content-Type value, or "utf-8" when the value
// is absent, holds a byte outside 0x20-0x7E other than the tab, is not a media type, or has none.
[[nodiscard]] std::string charset_label(std::optional<std::string_view> content_type);

// The canonical name of the encoding a label stands for ("windows-1252" for "ISO-8859-1"), or
// none for a label no browser knows.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes bytes as text (UTF-8 out) following the rules above.
[[nodiscard]] std::string decode_body(std::string_view bytes,
                                      std::optional<std::string_view> content_type);

}  // namespace tdw::api
