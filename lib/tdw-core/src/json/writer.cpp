// The writer: layout, string escapes and the number forms.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "tdw/json.hpp"
#include "tdw/utf8.hpp"

namespace tdw::json {
namespace {

// Writes the shortest round-trip digits of a finite, non-zero value in the layout of the files:
// plain for decimal exponents -5..15, otherwise d[.ddd]e±X.
template <class F>
std::string format_number(F value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) return "null";
  // -0.0 compares equal to 0, so only signbit can keep its sign.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  if (ec != std::errc()) return "null";  // cannot happen with this buffer
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // Splits the scientific form into bare digits and an exponent: 1.25e-03 becomes "125" and -3,
  // from which either layout below is built.
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars does not accept a leading plus sign, and would leave the exponent at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      // No digits are left for a fraction, so zeros fill up the integer part: 1500 has digits "15"
      // and exponent 3, giving "1500.0". The ".0" keeps it recognizable as a floating point
      // number.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        // The point falls inside the digits: 12.5 has "125" and exponent 1, so two digits go
        // before it.
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      // 0.00012 has digits "12" and exponent -4: three zeros follow the point.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Written without padding, unlike the output of to_chars: 2.5e-07 becomes 2.5e-7, and 1e16
  // becomes 1e+16.
  out += std::to_string(std::abs(exponent));
  return out;
}

// Bytes from 0x20 up, apart from the quote and the backslash, are copied as they are, so the
// caller must pass valid UTF-8.
void escape_into(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative, pass the test for control
    // characters and index hex out of range.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string format_f64(double value) { return format_number(value); }
// Formats as float on purpose: 0.1f gives "0.1", but widened to double first it would give
// 0.10000000149011612.
std::string format_f32(float value) { return format_number(value); }

// empty_ has one entry per open container, so its size is the depth, at two spaces a level.
void Writer::newline() {
  if (style_ != Style::pretty) return;
  out_ += '\n';
  out_.append(2 * empty_.size(), ' ');
}

// Runs before every value and key to place the separator. A value after a key needs none, and
// neither does one at the top level; otherwise a comma goes before all but the container's first
// item.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  newline();
}

void Writer::open(char bracket) {
  // Must come before the push: the new container is itself an item of its parent, and the comma
  // depends on the parent's entry.
  before_value();
  out_ += bracket;
  empty_.push_back(true);
}

void Writer::close(char bracket) {
  bool was_empty = empty_.empty() || empty_.back();
  // Popped before the line break, so the closing bracket is indented like the line that opened it.
  // An empty container gets no break and stays [] or {}.
  if (!empty_.empty()) empty_.pop_back();
  if (!was_empty) newline();
  out_ += bracket;
}

void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }
void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }

void Writer::key(std::string_view name) {
  before_value();
  if (utf8::is_valid(name)) {
    escape_into(out_, name);
  } else {
    escape_into(out_, utf8::to_lossy(name));
  }
  out_ += style_ == Style::pretty ? ": " : ":";
  // Set last, since before_value() above would consume it; the next value then follows the colon
  // without a comma.
  after_key_ = true;
}

void Writer::write_null() {
  before_value();
  out_ += "null";
}

void Writer::write_bool(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::write_i64(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::write_u64(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::write_f64(double value) {
  before_value();
  out_ += format_f64(value);
}

void Writer::write_f32(float value) {
  before_value();
  out_ += format_f32(value);
}

void Writer::write_string(std::string_view value) {
  before_value();
  // Malformed text is replaced by its lossy form, so the output stays valid UTF-8 but may not read
  // back identical.
  if (utf8::is_valid(value)) {
    escape_into(out_, value);
  } else {
    escape_into(out_, utf8::to_lossy(value));
  }
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void Writer::write_value(const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          write_null();
        } else if constexpr (std::is_same_v<T, bool>) {
          write_bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          write_i64(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          write_u64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          write_f64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(v);
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          begin_array();
          for (const auto& item : v) write_value(item);
          end_array();
        } else {
          begin_object();
          // Members appear in the object's own iteration order.
          for (const auto& [k, item] : v) {
            key(k);
            write_value(item);
          }
          end_object();
        }
      },
      value.storage());
}

}  // namespace tdw::json
