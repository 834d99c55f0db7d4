// The free JSON value and the helpers that the binding layer's templates share.
#include <limits>

#include "tdw/json.hpp"

namespace tdw::json {

// Answers typed questions about a parsed JSON value and reads integers, doubles and enum variants
// from a Reader for the binding templates. A Value holds one variant alternative; the accessors
// return it, or convert between number types, and give an empty result when it does not fit. The
// read helpers peek at the kind before consuming anything, so a wrong type is reported through the
// reader's invalid_type. Range and variant errors are raised after the token has been read. The
// first failure is passed straight back, leaving the reader wherever it stopped.
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

Kind Value::kind() const noexcept {
  // The cases follow the order of the variant's alternatives. Reordering them in the header would
  // still compile but give wrong kinds here, while the accessors, which look up by type, would go
  // on working. The three number alternatives share one kind.
  switch (v_.index()) {
    case 0:
      return Kind::null;
    case 1:
      return Kind::boolean;
    case 2:
    case 3:
    case 4:
      return Kind::number;
    case 5:
      return Kind::string;
    case 6:
      return Kind::array;
    default:
      return Kind::object;
  }
}

std::optional<bool> Value::as_bool() const noexcept {
  // Only a real boolean matches: the number 1 or the string "true" gives an empty result.
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    // Compared as unsigned, before the cast: 9223372036854775807 is returned, 9223372036854775808
    // gives an empty result.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  // A stored double ends here even when it is whole, so 3.0 is not returned as 3.
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) {
    // Without the sign check, -1 would come back as 18446744073709551615.
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = as_object();
  // Null means either that this is not an object or that the key is absent; callers that must tell
  // them apart need kind(). A non-null result points into this value and is not a copy.
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

std::string invalid_length_text(std::size_t given, std::string_view record, std::size_t fields) {
  // With 2, "Point" and 3 the text is "invalid length 2, expected struct Point with 3 elements"; a
  // field count of 1 gives "1 element".
  std::string t = "invalid length " + std::to_string(given) + ", expected struct ";
  t += record;
  t += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return t;
}

std::string unknown_variant_text(std::string_view found, const std::string_view* names,
                                 std::size_t count) {
  std::string t = "unknown variant `" + std::string(found) + "`, ";
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  // The count is tested before names is touched, so names may be null when count is 0. Two names
  // are joined by "or"; three or more become a comma-separated list after "one of".
  if (count == 0) {
    t += "there are no variants";
  } else if (count == 1) {
    t += "expected " + quoted(names[0]);
  } else if (count == 2) {
    t += "expected " + quoted(names[0]) + " or " + quoted(names[1]);
  } else {
    t += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) t += ", ";
      t += quoted(names[i]);
    }
  }
  return t;
}

namespace detail {
namespace {

// An integer literal of any size for an integer field: the error when it does not fit, or the
// value through `fits`.
std::string out_of_range(const Number& n, std::string_view name) {
  // Quotes the literal as it was written, so a number too large for any integer type is still
  // shown digit for digit.
  return "invalid value: integer `" + std::string(n.text) + "`, expected " + std::string(name);
}

// Shared first half of read_signed and read_unsigned: it settles that the token is an integer
// literal and leaves the range to them.
Result<Number> integer_number(Reader& r, std::string_view name) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::number) return std::unexpected(r.invalid_type(name));
  auto n = r.read_number();
  if (!n) return n;
  // Fractions and exponents are refused as the wrong type even when the value is whole; so is
  // "-0", which reads as a double.
  if (!n->integer_text || (n->type == Number::Type::f64 && n->text == "-0")) {
    return std::unexpected(r.error("invalid type: floating point `" + format_f64(n->f) +
                                   "`, expected " + std::string(name)));
  }
  return n;
}

}  // namespace

Result<std::int64_t> read_signed(Reader& r, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
  auto n = integer_number(r, name);
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::u64:
      // Compared as unsigned, so max must not be negative. With max 127, 127 is returned and 128
      // leaves the switch for the range error. min is not consulted here.
      if (n->u > static_cast<std::uint64_t>(max)) break;
      return static_cast<std::int64_t>(n->u);
    case Number::Type::i64:
      // Only the lower bound is tested, so this branch is right only for values that cannot exceed
      // max, such as negative ones.
      if (n->i < min) break;
      return n->i;
    case Number::Type::f64:
      // What arrives here is an integer literal held as a double; integer_number has already
      // refused fractions, exponents and "-0".
      break;
  }
  return std::unexpected(r.error(out_of_range(*n, name)));
}

Result<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view name) {
  auto n = integer_number(r, name);
  if (!n) return std::unexpected(n.error());
  // Negative integers and those held as doubles fall through, so -1 is reported as out of range,
  // not as a wrong type.
  if (n->type == Number::Type::u64 && n->u <= max) return n->u;
  return std::unexpected(r.error(out_of_range(*n, name)));
}

Result<double> read_double(Reader& r, std::string_view name) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::number) return std::unexpected(r.invalid_type(name));
  auto n = r.read_number();
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::u64:
      return static_cast<double>(n->u);
    case Number::Type::i64:
      return static_cast<double>(n->i);
    case Number::Type::f64:
      return n->f;
  }
  // Reached only if type holds none of the three listed values.
  return n->f;
}

// Returns the position of the variant in names, accepting either "A" or {"A": null}. The order of
// names therefore decides what the index means to the caller.
Result<std::size_t> read_variant(Reader& r, std::string_view enum_name,
                                 const std::string_view* names, std::size_t count) {
  const std::string expected = "enum " + std::string(enum_name);
  auto match = [&](const std::string& name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(r.error(unknown_variant_text(name, names, count)));
  };
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::string) {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    return match(*s);
  }
  if (*kind != Kind::object) return std::unexpected(r.invalid_type(expected));
  // {"variant": null}, the object form of a variant without content.
  if (auto e = r.begin_object(); !e) return std::unexpected(e.error());
  auto key = r.next_key();
  if (!key) return std::unexpected(key.error());
  // An empty object names no variant.
  if (!*key) return std::unexpected(r.error("invalid type: map, expected " + expected));
  auto index = match(**key);
  if (!index) return index;
  auto inner = r.peek();
  if (!inner) return std::unexpected(inner.error());
  if (*inner != Kind::null) return std::unexpected(r.invalid_type("unit variant"));
  if (auto e = r.read_null(); !e) return std::unexpected(e.error());
  // Asks for one more key although the variant is known: the object has to end here, and {"A":
  // null, "B": null} is refused.
  auto more = r.next_key();
  if (!more) return std::unexpected(more.error());
  if (*more) {
    return std::unexpected(
        r.error("invalid value: map with more than one member, expected " + expected));
  }
  return index;
}

}  // namespace detail
}  // namespace tdw::json
