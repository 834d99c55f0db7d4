// The add-on's key-and-value configuration files (airframe database, saved states, avionics memory
// files, user settings): UTF-8 text, one key and value per line, optionally gzip-compressed.
// Parsed into an ordered map of normalised keys (trimmed, ASCII lower case) to text or byte values,
// and written back in the add-on's own line forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::conf {

using Bytes = std::vector<std::uint8_t>;

// One value: text (plain or percent form on disk) or bytes (base64 form on disk).
struct Value {
  enum class Kind { Text, Data };
  Kind kind = Kind::Text;
  std::string text;  // for Text
  Bytes data;        // for Data

  [[nodiscard]] static Value of_text(std::string t) { return Value{Kind::Text, std::move(t), {}}; }
  [[nodiscard]] static Value of_data(Bytes d) { return Value{Kind::Data, {}, std::move(d)}; }
  [[nodiscard]] bool is_text() const noexcept { return kind == Kind::Text; }
  [[nodiscard]] bool is_data() const noexcept { return kind == Kind::Data; }
  // The text, or nullptr for a Data value.
  [[nodiscard]] const std::string* as_text() const noexcept { return is_text() ? &text : nullptr; }
  friend bool operator==(const Value&, const Value&) = default;
};

// Keys in ascending byte order.
using ConfMap = std::map<std::string, Value, std::less<>>;

enum class SyntaxKind { NoSeparator, InvalidBase64, InvalidUtf8 };
[[nodiscard]] std::string_view syntax_kind_text(SyntaxKind kind) noexcept;

// Io: "{text}"; Syntax: "line {line}: {kind}"; AtPath: "{path}: {inner}".
class ConfError {
 public:
  enum class Kind { Io, Syntax, AtPath };

  [[nodiscard]] static ConfError io(std::string text);
  [[nodiscard]] static ConfError syntax(std::size_t line, SyntaxKind kind);
  [[nodiscard]] static ConfError at_path(std::filesystem::path path, ConfError inner);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::size_t line() const noexcept { return line_; }
  [[nodiscard]] SyntaxKind syntax_kind() const noexcept { return syntax_; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // The wrapped error of an AtPath error (nullptr otherwise).
  [[nodiscard]] const ConfError* inner() const noexcept { return inner_.get(); }
  [[nodiscard]] std::string message() const;
  [[nodiscard]] Error to_error() const { return Error(message()); }

 private:
  Kind kind_ = Kind::Io;
  std::string text_;
  std::size_t line_ = 0;
  SyntaxKind syntax_ = SyntaxKind::NoSeparator;
  std::filesystem::path path_;
  std::shared_ptr<const ConfError> inner_;
};

// A key refused by validate_key; `key` is as the caller gave it.
struct InvalidKey {
  std::string key;
  std::string reason;
  // "invalid key \"{key}\": {reason}"
  [[nodiscard]] std::string message() const;
  friend bool operator==(const InvalidKey&, const InvalidKey&) = default;
};

template <class T>
using ConfResult = std::expected<T, ConfError>;

// Decoded gzip output above this many bytes is refused (a compressed file from another PC could
// otherwise inflate a thousandfold).
inline constexpr std::size_t max_inflated_bytes = std::size_t{256} << 20;

[[nodiscard]] ConfResult<ConfMap> parse(std::string_view text);
// Gzip (detected by its magic bytes) is undone first, then UTF-8 is checked.
[[nodiscard]] ConfResult<ConfMap> parse_bytes(std::string_view bytes);
// Errors come wrapped as AtPath with `path`.
[[nodiscard]] ConfResult<ConfMap> read_file(const std::filesystem::path& path);

// The map as text; with `header`, the add-on's header comment comes first.
[[nodiscard]] std::string write(const ConfMap& map, bool header);

inline constexpr std::string_view header_line = "# libacfutils configuration file - DO NOT EDIT!";

[[nodiscard]] std::string escape_value(std::string_view text);
// Fails (nullopt) when the unescaped bytes are not UTF-8.
[[nodiscard]] std::optional<std::string> unescape_value(std::string_view text);

// The normalised key, or why it cannot be stored.
[[nodiscard]] std::expected<std::string, InvalidKey> validate_key(std::string_view key);
// Trimmed of the six ASCII white-space characters, A-Z turned to a-z.
[[nodiscard]] std::string normalize_key(std::string_view key);

[[nodiscard]] const Value* get(const ConfMap& map, std::string_view key);
[[nodiscard]] std::optional<bool> get_bool(const ConfMap& map, std::string_view key);
[[nodiscard]] std::optional<double> get_f64(const ConfMap& map, std::string_view key);
// The longest leading number of a text, as get_f64 reads it.
[[nodiscard]] std::optional<double> leading_f64(std::string_view text);
// A whole text that is a decimal number: an optional sign, digits with an optional point (digits
// on at least one side of it), an optional exponent. Too large a magnitude gives an infinity.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);
[[nodiscard]] std::vector<std::string> keys_with_prefix(const ConfMap& map, std::string_view prefix);
[[nodiscard]] std::optional<Value> remove(ConfMap& map, std::string_view key);

[[nodiscard]] std::expected<void, InvalidKey> set_string(ConfMap& map, std::string_view key,
                                                         std::string text);
[[nodiscard]] std::expected<void, InvalidKey> set_int(ConfMap& map, std::string_view key,
                                                      std::int64_t value);
[[nodiscard]] std::expected<void, InvalidKey> set_bool(ConfMap& map, std::string_view key, bool value);
[[nodiscard]] std::expected<void, InvalidKey> set_f64(ConfMap& map, std::string_view key, double value);

// Fixed-point text with `digits` digits after the point, correctly rounded (ties to even); "nan",
// "inf" and "-inf" for the non-finite values; negative zero keeps its sign.
[[nodiscard]] std::string fixed_text(double value, int digits);

// The CL650 airframes folder of an X-Plane installation: <install>/Output/CL650/airframes.
[[nodiscard]] std::filesystem::path airframes_folder_in(const std::filesystem::path& install);

// Gzip decoding (RFC 1952; concatenated members are decoded one after the other), refusing output
// above `limit` bytes. Errors are texts of the decoder.
[[nodiscard]] std::expected<std::string, std::string> gunzip(std::string_view bytes,
                                                              std::size_t limit = max_inflated_bytes);

}  // namespace tdw::conf
