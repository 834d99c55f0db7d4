// The pull reader: syntax, positions, depth limit, strings and numbers.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "tdw/json.hpp"
#include "tdw/utf8.hpp"

namespace tdw::json {
namespace {

// Pull parser over one JSON text: callers ask for the next value, element or key, and each call
// moves the shared cursor pos_ forward. Typed reads first go through peek, which skips whitespace
// and classifies the value by its first byte, then check its full syntax. Arrays and objects push
// a frame on open_, which next_element and next_key use to place commas and pop at the closing
// bracket. After either reports another item, its value must be consumed before the next call.
// Failures come back as Error with a line and column, and pos_ is not rewound.
bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so callers test for a
// negative result.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal exponent of the first significant digit of a JSON number text whose digits are not all
// zero (1.0e3 gives 3, 0.05 gives -2); used to tell overflow from underflow. Saturates.
std::int64_t leading_exponent(std::string_view t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  std::int64_t mag = 0;
  bool found = false;
  std::size_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) {
    // Leading zeros are not counted, so 123 yields int_digits 3 and exponent 2, while the integer
    // part of 0.5 leaves found false and is handled by the fraction branch.
    if (found || t[i] != '0') {
      found = true;
      ++int_digits;
    }
    ++i;
  }
  if (found) {
    mag = static_cast<std::int64_t>(int_digits) - 1;
  } else if (i < t.size() && t[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    while (i < t.size() && t[i] == '0') {
      ++zeros;
      ++i;
    }
    // The first nonzero digit sits one place after the counted zeros: 0.0012 has two zeros, giving
    // -3, as in 1.2e-3.
    mag = -zeros - 1;
  }
  while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    // Reading t[i] without a bounds check relies on read_number having already required a digit
    // after the exponent mark and its optional sign.
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    std::int64_t e = 0;
    // Capping at each step keeps e * 10 + digit near ten billion at most, so an exponent of any
    // length fits in 64 bits. Only the sign of the sum matters to the caller.
    for (; i < t.size(); ++i) e = std::min<std::int64_t>(e * 10 + (t[i] - '0'), 1'000'000'000);
    mag += neg ? -e : e;
  }
  return mag;
}

}  // namespace

std::string Error::message() const {
  std::string m = text_;
  m += " at line ";
  m += std::to_string(at_.line);
  m += " column ";
  m += std::to_string(at_.column);
  return m;
}

// Turns a byte offset into a line and column by rescanning the text from its start. The cost is
// linear in the offset, but nothing has to track lines during normal parsing.
Position Reader::position_of(std::size_t offset) const noexcept {
  // error_at_next asks for one past pos_, so the offset is clamped to keep the scan inside the
  // text.
  offset = std::min(offset, text_.size());
  Position p;
  p.offset = offset;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  // The column is the number of bytes between the line start and the offset, so a multi-byte
  // character counts more than once.
  p.column = offset - line_start;
  return p;
}

Error Reader::error(std::string text) const { return Error(std::move(text), position_of(pos_)); }

// Reports the byte at pos_ with a column counted from one. For the text [1,x with pos_ at 3,
// offset 4 gives column 4, which is where x stands. If the byte at pos_ is itself a newline, the
// position becomes column 0 of the following line.
Error Reader::error_at_next(std::string text) const {
  return Error(std::move(text), position_of(pos_ + 1));
}

void Reader::skip_space() noexcept {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

// Consumes leading whitespace but not the value, so calling it repeatedly is harmless. The kind
// rests on one byte: a text starting with t is reported as boolean even if it later proves not to
// be true.
Result<Kind> Reader::peek() {
  skip_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::number;
      return std::unexpected(error_at_next("expected value"));
  }
}

// Matches byte by byte, so an error points at the first byte that differs. What follows the word
// is not examined: in nullx the x stays at pos_ for the next call to reject.
Result<void> Reader::literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != c) return std::unexpected(error_at_next("expected ident"));
    ++pos_;
  }
  return {};
}

Result<void> Reader::read_null() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::null) return std::unexpected(error_at_next("expected `null`"));
  return literal("null");
}

Result<bool> Reader::read_bool() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::boolean) return std::unexpected(error_at_next("expected `true` or `false`"));
  bool value = text_[pos_] == 't';
  if (auto e = literal(value ? "true" : "false"); !e) return std::unexpected(e.error());
  return value;
}

// Walks the JSON number grammar first, noting whether a fraction or exponent appears, and then
// converts the accepted text. Integers become u64 when non-negative and i64 when negative;
// everything else, including integers too large for those types, becomes f64. The source spelling
// is kept in text for callers that need it.
Result<Number> Reader::read_number() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::number) return std::unexpected(error_at_next("invalid number"));
  const std::size_t start = pos_;
  auto at_end = [&] { return pos_ >= text_.size(); };
  // Requires a digit at pos_ without consuming it. It guards the three places where the grammar
  // demands one: after the sign, after the point and after the exponent mark.
  auto digit_or_fail = [&]() -> Result<void> {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    return {};
  };
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (auto e = digit_or_fail(); !e) return std::unexpected(e.error());
  // A leading zero must stand alone in the integer part, so 0 and 0.5 pass while 01 is rejected at
  // the 1.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
  } else {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool integer = true;
  if (!at_end() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (auto e = digit_or_fail(); !e) return std::unexpected(e.error());
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (auto e = digit_or_fail(); !e) return std::unexpected(e.error());
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  Number n;
  n.text = text_.substr(start, pos_ - start);
  n.integer_text = integer;
  if (integer) {
    // The sign is left out because from_chars does not accept a minus for an unsigned type.
    // Parsing the magnitude as unsigned also makes room for 2^63, the magnitude of the smallest
    // i64.
    const char* first = text_.data() + start + (negative ? 1 : 0);
    const char* last = text_.data() + int_end;
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(first, last, magnitude);
    // A magnitude above the u64 range fails this test and falls through to the double conversion,
    // so 18446744073709551616 is read as f64 rather than refused.
    if (ec == std::errc() && p == last) {
      if (!negative) {
        n.type = Number::Type::u64;
        n.u = magnitude;
        return n;
      }
      constexpr std::uint64_t limit = std::uint64_t{1} << 63;
      if (magnitude != 0 && magnitude <= limit) {
        n.type = Number::Type::i64;
        // 2^63 does not fit in a positive int64_t, so it cannot be cast and negated like the rest;
        // -9223372036854775808 is mapped to the minimum directly.
        n.i = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
        return n;
      }
      // "-0" and integers below the i64 range are doubles.
    }
  }
  n.type = Number::Type::f64;
  double d = 0;
  auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars gives the same error code for values too large and too small, so the decimal
    // exponent decides: 1e400 gives 400 and is an error, 1e-400 gives -400 and becomes a signed
    // zero.
    if (leading_exponent(n.text) >= 0) return std::unexpected(error("number out of range"));
    d = negative ? -0.0 : 0.0;  // too small for a double: underflows to zero
  } else if (ec != std::errc() || p != n.text.data() + n.text.size()) {
    return std::unexpected(error("invalid number"));
  }
  n.f = d;
  return n;
}

// Decodes up to and including the closing quote, returning UTF-8 with escapes resolved. Values and
// object keys both come through here.
Result<std::string> Reader::string_body() {
  // pos_ is just after the opening quote.
  std::string out;
  while (true) {
    // Plain ASCII is gathered into a run and appended at once; the loop stops at bytes that need a
    // decision: a quote, a backslash, a control character or a non-ASCII byte.
    std::size_t run = pos_;
    while (run < text_.size()) {
      auto c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      return std::unexpected(
          error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      // The sequence's length by its lead byte; it is well-formed when the valid prefix of the
      // next bytes covers it.
      std::size_t good = utf8::valid_prefix(text_.substr(pos_, 4));
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // The prefix may be shorter than the four-byte window without harm, since the window can cut
      // into the next character. With C3 A9 E2 82 the valid prefix is 2, which covers the two-byte
      // sequence led by C3. A stray continuation byte gets length 1 and fails because its valid
      // prefix is 0.
      if (good < len) return std::unexpected(error_at_next("invalid unicode code point"));
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = text_[pos_];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Starts with pos_ on the u and advances before each read, so it ends on the fourth hex
        // digit, not past it. The shared increment after the switch then steps over that digit, as
        // it does over the letter of a short escape.
        auto hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            ++pos_;
            if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
            int h = hex_value(text_[pos_]);
            if (h < 0) return std::unexpected(error_at_next("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        // A low surrogate has meaning only as the second half of a pair, so one met first is an
        // error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_at_next("lone trailing surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (text_[pos_ + 1] != '\\') {
            return std::unexpected(error_at_next("lone leading surrogate in hex escape"));
          }
          if (pos_ + 2 >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (text_[pos_ + 2] != 'u') {
            return std::unexpected(error_at_next("lone leading surrogate in hex escape"));
          }
          // Moves from the last digit of the first escape to the u of the second, which is where
          // hex4 expects to start.
          pos_ += 2;
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error_at_next("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        utf8::append(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        return std::unexpected(error_at_next("invalid escape"));
    }
    ++pos_;
  }
}

Result<std::string> Reader::read_string() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::string) return std::unexpected(error_at_next("expected `\"`"));
  ++pos_;
  return string_body();
}

// Checks the bracket and the depth before consuming anything, so on failure pos_ stays on the
// offending byte and open_ is unchanged.
Result<void> Reader::open(char bracket) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (text_[pos_] != bracket) {
    return std::unexpected(error_at_next(bracket == '[' ? "expected `[`" : "expected `{`"));
  }
  // At most max_depth - 1 containers can be open together: with a limit of 4, a third opens and a
  // fourth is refused. This also bounds the recursion of skip_value and read_value, which descend
  // only after a successful open.
  if (open_.size() + 1 >= max_depth) {
    return std::unexpected(error_at_next("recursion limit exceeded"));
  }
  ++pos_;
  // The second field marks that no element or key has been requested yet, so the next call does
  // not expect a comma.
  open_.push_back(Open{bracket == '{', true});
  return {};
}

Result<void> Reader::begin_array() { return open('['); }
Result<void> Reader::begin_object() { return open('{'); }

// Returns true with pos_ at the start of an element, or false once the closing bracket has been
// consumed and the frame popped. The element itself is not checked here: for [,1] the first call
// returns true and reading the value then fails on the comma.
Result<bool> Reader::next_element() {
  skip_space();
  if (open_.empty() || open_.back().object) {
    return std::unexpected(error("not inside an array"));
  }
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a list"));
  char c = text_[pos_];
  if (open_.back().first) {
    open_.back().first = false;
    if (c == ']') {
      ++pos_;
      open_.pop_back();
      return false;
    }
    return true;
  }
  if (c == ']') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (c != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
  ++pos_;
  skip_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  // Caught here because the caller would otherwise be told that an element follows and get a less
  // specific error from peek.
  if (text_[pos_] == ']') return std::unexpected(error_at_next("trailing comma"));
  return true;
}

// Yields the decoded key with the colon already consumed, so the next read is the member's value.
// An empty optional means the object has ended and its frame is popped; a key of "" is an engaged
// optional holding an empty string, so test the optional and not the text.
Result<std::optional<std::string>> Reader::next_key() {
  skip_space();
  if (open_.empty() || !open_.back().object) {
    return std::unexpected(error("not inside an object"));
  }
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  char c = text_[pos_];
  if (open_.back().first) {
    open_.back().first = false;
    if (c == '}') {
      ++pos_;
      open_.pop_back();
      return std::optional<std::string>();
    }
  } else {
    if (c == '}') {
      ++pos_;
      open_.pop_back();
      return std::optional<std::string>();
    }
    if (c != ',') return std::unexpected(error_at_next("expected `,` or `}`"));
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] == '}') return std::unexpected(error_at_next("trailing comma"));
  }
  if (text_[pos_] != '"') return std::unexpected(error_at_next("key must be a string"));
  ++pos_;
  auto key = string_body();
  if (!key) return std::unexpected(key.error());
  skip_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_at_next("expected `:`"));
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

// Discards one value but still parses it in full, so bad escapes, out-of-range numbers and excess
// nesting inside it are reported just as they would be in a value that is kept.
Result<void> Reader::skip_value() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::null:
      return read_null();
    case Kind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return {};
    }
    case Kind::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case Kind::string: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    case Kind::array: {
      if (auto e = begin_array(); !e) return e;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto e = skip_value(); !e) return e;
      }
    }
    case Kind::object: {
      if (auto e = begin_object(); !e) return e;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        // Tests the optional inside the result, which is empty at the closing brace; the result's
        // own failure was handled just before.
        if (!*key) return {};
        if (auto e = skip_value(); !e) return e;
      }
    }
  }
  return {};
}

// Builds a Value tree by recursion, one level per open container. An error at any depth is
// returned straight up, and the partly built arrays and objects are dropped.
Result<Value> Reader::read_value() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::null: {
      if (auto e = read_null(); !e) return std::unexpected(e.error());
      return Value();
    }
    case Kind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return Value(*b);
    }
    case Kind::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      switch (n->type) {
        case Number::Type::u64:
          return Value(n->u);
        case Number::Type::i64:
          return Value(n->i);
        case Number::Type::f64:
          return Value(n->f);
      }
      return Value();
    }
    case Kind::string: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case Kind::array: {
      if (auto e = begin_array(); !e) return std::unexpected(e.error());
      Value::Array items;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return Value(std::move(items));
        auto item = read_value();
        if (!item) return item;
        items.push_back(std::move(*item));
      }
    }
    case Kind::object: {
      if (auto e = begin_object(); !e) return std::unexpected(e.error());
      Value::Object members;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return Value(std::move(members));
        auto item = read_value();
        if (!item) return item;
        // A repeated key replaces the earlier value, so {"a":1,"a":2} ends with a equal to 2.
        members.insert_or_assign(std::move(**key), std::move(*item));
      }
    }
  }
  return Value();
}

// Consumes the next value and returns a short description of it for an error message. Scalars show
// their content, while arrays and objects are skipped and named only by kind.
Result<std::string> Reader::read_unexpected() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::null:
      if (auto e = read_null(); !e) return std::unexpected(e.error());
      return std::string("null");
    case Kind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case Kind::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      // An integer too large for u64 or i64 is stored as f64 but is still described as an integer,
      // using its source digits. The spelling -0 is the exception and is reported as floating
      // point.
      if (n->type != Number::Type::f64 || (n->integer_text && n->text != "-0")) {
        return "integer `" + std::string(n->text) + "`";
      }
      return "floating point `" + format_f64(n->f) + "`";
    }
    case Kind::string: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      Writer w;
      w.write_string(*s);
      return "string " + w.take();
    }
    case Kind::array:
      if (auto e = skip_value(); !e) return std::unexpected(e.error());
      return std::string("sequence");
    case Kind::object:
      if (auto e = skip_value(); !e) return std::unexpected(e.error());
      return std::string("map");
  }
  return std::string("value");
}

// Call it while the mismatched value is still unread, since the description comes from consuming
// it. A syntax error inside that value takes precedence over the type mismatch. Otherwise the
// reported position is just after the value.
Error Reader::invalid_type(std::string_view expected) {
  auto found = read_unexpected();
  if (!found) return found.error();
  return error("invalid type: " + *found + ", expected " + std::string(expected));
}

// Accepts nothing but whitespace after the last value read. Without this call, extra text such as
// the 2 in 1 2 would go unnoticed.
Result<void> Reader::finish() {
  skip_space();
  if (pos_ < text_.size()) return std::unexpected(error_at_next("trailing characters"));
  return {};
}

// Accepts exactly one value surrounded by optional whitespace; empty input fails in peek with the
// EOF error.
Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v) return v;
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return v;
}

}  // namespace tdw::json
