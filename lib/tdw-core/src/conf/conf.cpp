/*
 * Reads, edits and writes configuration text made of one key and value per line, with a plain, a
 * percent-escaped and a base64 form. Input runs from `read_file` through `parse_bytes`, which
 * unpacks gzip and checks UTF-8, into `parse`, which fills the map; `write` picks for each value a
 * form that `parse` understands. Keys are stored trimmed and in lower case, and lookups normalise
 * their argument the same way, so both sides must keep using `normalize_key`. Errors travel as
 * return values, and `read_file` adds the path to them.
 */
#include "tdw/conf.hpp"

#include "ascii_space.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "tdw/ascii.hpp"
#include "tdw/base64.hpp"
#include "tdw/util.hpp"
#include "tdw/utf8.hpp"

namespace tdw::conf {
namespace {

using detail::is_space;
using detail::trim;

constexpr bool is_unreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Plain form: printable ASCII without the comment, percent and backtick characters, no white space
// at either end.
bool is_safe(std::string_view v) noexcept {
  // Outer white space would be trimmed by `parse`, so such a value has to take the percent form.
  if (v.empty() || is_space(v.front()) || is_space(v.back())) return false;
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    // Control characters must be refused here: `parse` turns a bare TAB into a space, and a line
    // feed would end the line.
    if (c < 0x20 || c > 0x7F || c == '#' || c == '%' || c == '`') return false;
  }
  return true;
}

}  // namespace

std::string_view syntax_kind_text(SyntaxKind kind) noexcept {
  switch (kind) {
    case SyntaxKind::NoSeparator:
      return "no `=`, `%=` or backtick separator";
    case SyntaxKind::InvalidBase64:
      return "invalid base64 data";
    case SyntaxKind::InvalidUtf8:
      return "invalid UTF-8";
  }
  return "invalid line";
}

ConfError ConfError::io(std::string text) {
  ConfError e;
  e.kind_ = Kind::Io;
  e.text_ = std::move(text);
  return e;
}

ConfError ConfError::syntax(std::size_t line, SyntaxKind kind) {
  ConfError e;
  e.kind_ = Kind::Syntax;
  e.line_ = line;
  e.syntax_ = kind;
  return e;
}

ConfError ConfError::at_path(std::filesystem::path path, ConfError inner) {
  ConfError e;
  e.kind_ = Kind::AtPath;
  e.path_ = std::move(path);
  e.inner_ = std::make_shared<const ConfError>(std::move(inner));
  return e;
}

std::string ConfError::message() const {
  switch (kind_) {
    case Kind::Io:
      return text_;
    case Kind::Syntax:
      return fmt::format("line {}: {}", line_, syntax_kind_text(syntax_));
    case Kind::AtPath:
      return fmt::format("{}: {}", path_.string(), inner_ ? inner_->message() : std::string());
  }
  return text_;
}

std::string InvalidKey::message() const {
  return fmt::format("invalid key {}: {}", util::quoted(key), reason);
}

std::string normalize_key(std::string_view key) { return ascii::lower(trim(key)); }

// Works on bytes, not characters: a space becomes %20, and "é" in UTF-8 becomes %C3%A9.
std::string escape_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> unescape_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands, so "100%" comes back
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Checked after decoding, because several escapes can together form one character and a single
  // one can break the text.
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

// The first bad line fails the whole text. When a key occurs twice, the later line replaces the
// earlier one.
ConfResult<ConfMap> parse(std::string_view text) {
  ConfMap map;
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (true) {
    ++line_no;
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // The comment is cut before any separator is sought, so a "#" in a value survives only in
    // escaped or encoded form.
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (!line.empty()) {
      std::string l(line);
      for (char& c : l)
        if (c == '\t') c = ' ';
      std::string_view v = l;
      // The order of the three tests matters. Base64 padding contains "=", and so does "%=", so
      // testing for the plain separator first would split "k`QQ==" or "a %= b" in the wrong place.
      if (auto tick = v.find('`'); tick != std::string_view::npos) {
        auto decoded = base64::decode(trim(v.substr(tick + 1)));
        // Data that decodes to nothing is refused just like malformed base64.
        if (!decoded || decoded->empty()) return std::unexpected(ConfError::syntax(line_no, SyntaxKind::InvalidBase64));
        map.insert_or_assign(normalize_key(v.substr(0, tick)), Value::of_data(Bytes(decoded->begin(), decoded->end())));
      } else if (auto pct = v.find("%="); pct != std::string_view::npos) {
        auto value = unescape_value(trim(v.substr(pct + 2)));
        if (!value) return std::unexpected(ConfError::syntax(line_no, SyntaxKind::InvalidUtf8));
        map.insert_or_assign(normalize_key(v.substr(0, pct)), Value::of_text(std::move(*value)));
      } else if (auto eq = v.find('='); eq != std::string_view::npos) {
        // Splits at the first "=" only: "a = b=c" gives the value "b=c".
        map.insert_or_assign(normalize_key(v.substr(0, eq)), Value::of_text(std::string(trim(v.substr(eq + 1)))));
      } else {
        return std::unexpected(ConfError::syntax(line_no, SyntaxKind::NoSeparator));
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return map;
}

// Inflates one or more gzip members laid end to end into one string. `limit` applies to their
// joint size, and any error discards what was already unpacked.
std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t limit) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("gzip: cannot start the decoder"));
  std::string out;
  std::array<char, 64 * 1024> buf{};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  // zlib counts input in a `uInt`, which can be narrower than `size_t`, so larger input goes in
  // pieces and `fed` tracks how much was handed over.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
  std::size_t fed = z.avail_in;
  std::string error;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = buf.size() - z.avail_out;
    // Tested before appending, so `out` stays within the limit; a result of exactly `limit` bytes
    // is accepted.
    if (out.size() + produced > limit) {
      error = fmt::format("gzip data inflates to more than the limit of {} bytes", limit);
      break;
    }
    out.append(buf.data(), produced);
    // Refilling comes before `rc` is examined, so that below an empty `avail_in` means the whole
    // input is used up and not merely one piece.
    if (z.avail_in == 0 && fed < bytes.size()) {
      const std::size_t more = std::min<std::size_t>(bytes.size() - fed, std::numeric_limits<uInt>::max());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      z.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0 && fed == bytes.size()) break;
      // Another member follows: decode it as well.
      if (inflateReset(&z) != Z_OK) {
        error = "gzip: cannot restart the decoder";
        break;
      }
      continue;
    }
    if (rc == Z_OK) continue;
    // No progress was possible: with no input left the data is cut short, otherwise the next round
    // has a fresh buffer or a new piece.
    if (rc == Z_BUF_ERROR) {
      if (z.avail_in == 0) {
        error = "gzip: unexpected end of compressed data";
        break;
      }
      continue;
    }
    error = fmt::format("gzip: {}", z.msg ? z.msg : "invalid compressed data");
    break;
  }
  // Every way out of the loop is a `break`, so the decoder state is released here on success and
  // failure alike.
  inflateEnd(&z);
  if (!error.empty()) return std::unexpected(std::move(error));
  return out;
}

ConfResult<ConfMap> parse_bytes(std::string_view bytes) {
  std::string inflated;
  std::string_view text = bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    auto out = gunzip(bytes);
    if (!out) return std::unexpected(ConfError::io(std::move(out.error())));
    // `text` is a view into `inflated`, which therefore has to live until `parse` returns.
    inflated = std::move(*out);
    text = inflated;
  }
  if (const std::size_t good = utf8::valid_prefix(text); good != text.size()) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < good; ++i)
      if (text[i] == '\n') ++line;
    return std::unexpected(ConfError::syntax(line, SyntaxKind::InvalidUtf8));
  }
  return parse(text);
}

ConfResult<ConfMap> read_file(const std::filesystem::path& path) {
  auto io = [&](int err) { return std::unexpected(ConfError::at_path(path, ConfError::io(os_error_text(err)))); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io(errno);
  std::string bytes;
  std::array<char, 64 * 1024> buf{};
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // `close` may overwrite `errno`, so the read error is saved first.
      const int err = errno;
      ::close(fd);
      return io(err);
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto map = parse_bytes(bytes);
  if (!map) return std::unexpected(ConfError::at_path(path, std::move(map.error())));
  return map;
}

// Emits entries in map order. Comments and layout of a file read earlier are not in the map and so
// do not come back.
std::string write(const ConfMap& map, bool header) {
  std::string out;
  if (header) {
    out += header_line;
    out += '\n';
  }
  for (const auto& [key, value] : map) {
    out += key;
    if (value.is_data()) {
      out += '`';
      out += base64::encode(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    } else if (key.find('=') != std::string::npos) {
      // A key holding "=" (it can only come from a percent line) would end at that "=" when read
      // back from a plain line: the percent form keeps it whole.
      out += " %= ";
      out += escape_value(value.text);
    } else if (value.text.empty()) {
      out += " = ";
    } else if (is_safe(value.text)) {
      out += " = ";
      out += value.text;
    } else {
      // The value "50%" is written as "50%25", which `unescape_value` turns back.
      out += " %= ";
      out += escape_value(value.text);
    }
    out += '\n';
  }
  return out;
}

// Returns the normalised key, ready for storing, while a refusal quotes the key as the caller gave
// it. Bytes above 0x7F are accepted.
std::expected<std::string, InvalidKey> validate_key(std::string_view key) {
  std::string k = normalize_key(key);
  auto refuse = [&](const char* reason) { return std::unexpected(InvalidKey{std::string(key), reason}); };
  if (k.empty()) return refuse("empty");
  if (k.find('#') != std::string::npos) return refuse("a `#` starts a comment");
  if (k.find_first_of("%=`") != std::string::npos) return refuse("backtick, `%` and `=` are separators");
  for (char ch : k) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return refuse("control characters are not allowed");
  }
  return k;
}

// Null when the key is absent; otherwise the pointer leads into the map and is good only while
// that entry exists.
const Value* get(const ConfMap& map, std::string_view key) {
  auto it = map.find(normalize_key(key));
  return it == map.end() ? nullptr : &it->second;
}

std::optional<bool> get_bool(const ConfMap& map, std::string_view key) {
  const Value* v = get(map, key);
  if (!v || !v->is_text()) return std::nullopt;
  // The comparison respects case, so "True" and any other text read as false, while a missing key
  // or a data value gives none.
  return v->text == "1" || v->text == "yes" || v->text == "true";
}

// Reads the longest number at the start and ignores what follows: "12.5kg" gives 12.5. The word
// tests look at prefixes too, so "info" reads as infinity.
std::optional<double> leading_f64(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  auto starts_ci = [&](std::string_view word) { return ascii::istarts_with(t, word); };
  if (starts_ci("nan") || starts_ci("-nan")) return std::numeric_limits<double>::quiet_NaN();
  if (starts_ci("inf") || starts_ci("+inf")) return std::numeric_limits<double>::infinity();
  if (starts_ci("-inf")) return -std::numeric_limits<double>::infinity();

  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantissa_start = i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  std::size_t end = i;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, ++exp_digits;
    // An exponent counts only with digits behind it; "1e+" therefore reads as 1.
    if (exp_digits > 0) end = j;
  }
  // The sign is left out because `from_chars` does not accept a leading plus; it is applied again
  // on return.
  std::string_view number = t.substr(mantissa_start, end - mantissa_start);
  double value = 0;
  auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double rounds to infinity, too small to zero: the decimal exponent of the
    // leading digit tells which.
    std::size_t k = number.find_first_of("eE");
    if (k == std::string_view::npos) k = number.size();
    std::string_view mant = number.substr(0, k);
    std::int64_t lead = 0;  // position of the first non-zero digit relative to the point
    bool nonzero = false;
    const std::size_t point = std::min(mant.find('.'), mant.size());
    for (std::size_t j = 0; j < mant.size(); ++j) {
      if (mant[j] == '.' || mant[j] == '0') continue;
      nonzero = true;
      // "123.4" gives 3 and "0.001" gives -2. With the written exponent added, "1e400" reaches 401
      // and becomes infinity, while "0.001e-400" reaches -402 and becomes zero.
      lead = j < point ? static_cast<std::int64_t>(point - j) : -static_cast<std::int64_t>(j - point) + 1;
      break;
    }
    std::int64_t written_exp = 0;
    if (k < number.size()) {
      std::string_view e = number.substr(k + 1);
      bool eneg = false;
      if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
        eneg = e.front() == '-';
        e.remove_prefix(1);
      }
      std::int64_t v = 0;
      // The cap keeps a very long exponent from overflowing the 64-bit sum.
      for (char c : e) v = std::min<std::int64_t>(v * 10 + (c - '0'), std::int64_t{1} << 40);
      written_exp = eneg ? -v : v;
    }
    const bool huge = nonzero && lead + written_exp > 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != number.data() + number.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// The strict counterpart of `leading_f64`: the syntax of the full text is checked first, so
// "12.5kg", " 1", "1e" and "inf" give none, and the conversion is then delegated.
std::optional<double> parse_decimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  return leading_f64(t);
}

std::optional<double> get_f64(const ConfMap& map, std::string_view key) {
  const Value* v = get(map, key);
  if (!v || !v->is_text()) return std::nullopt;
  return leading_f64(v->text);
}

std::vector<std::string> keys_with_prefix(const ConfMap& map, std::string_view prefix) {
  const std::string p = normalize_key(prefix);
  std::vector<std::string> keys;
  // Keys sharing a prefix lie side by side in the ordered map, so the walk ends at the first
  // mismatch. An empty prefix returns all keys.
  for (auto it = map.lower_bound(p); it != map.end() && it->first.starts_with(p); ++it) keys.push_back(it->first);
  return keys;
}

std::optional<Value> remove(ConfMap& map, std::string_view key) {
  auto it = map.find(normalize_key(key));
  if (it == map.end()) return std::nullopt;
  Value v = std::move(it->second);
  map.erase(it);
  return v;
}

// The key is validated before the map is touched, so a refused key leaves the map as it was.
std::expected<void, InvalidKey> set_string(ConfMap& map, std::string_view key, std::string text) {
  auto k = validate_key(key);
  if (!k) return std::unexpected(std::move(k.error()));
  map.insert_or_assign(std::move(*k), Value::of_text(std::move(text)));
  return {};
}

std::expected<void, InvalidKey> set_int(ConfMap& map, std::string_view key, std::int64_t value) {
  std::array<char, 24> buf{};
  // A 64-bit integer needs at most 20 characters with its sign, so the conversion fits and `ec`
  // can be ignored.
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  return set_string(map, key, std::string(buf.data(), p));
}

std::expected<void, InvalidKey> set_bool(ConfMap& map, std::string_view key, bool value) {
  return set_string(map, key, value ? "true" : "false");
}

std::string fixed_text(double value, int digits) {
  // These spellings are ones `leading_f64` recognises, so non-finite values survive a write and a
  // read.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double has 309 integer digits.
  std::array<char, 400> buf{};
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return "nan";
  return std::string(buf.data(), p);
}

std::expected<void, InvalidKey> set_f64(ConfMap& map, std::string_view key, double value) {
  // Fifteen digits after the point, not fifteen significant ones: 1e-16 is stored as zero.
  return set_string(map, key, fixed_text(value, 15));
}

// Only joins names; whether the folder exists is not checked.
std::filesystem::path airframes_folder_in(const std::filesystem::path& install) {
  return install / "Output" / "CL650" / "airframes";
}

}  // namespace tdw::conf
