// The JSON core: a pull reader with positions, a binding layer that reads and writes records
// through one field table per record, a free `Value`, and a writer (pretty and compact).
//
// Declaring records (one line per field; fields are written in table order):
//
//   enum class Channel { stable, beta };
//   constexpr auto json_enum(tdw::json::tag_t<Channel>) {
//     return tdw::json::enumeration<Channel>("Channel",
//                                           {{Channel::stable, "stable"}, {Channel::beta,
//                                           "beta"}});
//   }
//
//   struct Pos { double lat = 0; double lon = 0; };
//   constexpr auto json_record(tdw::json::tag_t<Pos>) {
//     using tdw::json::field;
//     return tdw::json::record<Pos>("Pos", field("lat", &Pos::lat), field("lon", &Pos::lon));
//   }
//
//   struct Sample {
//     std::uint32_t id = 0;                        // required, always written
//     Pos pos;                                     // nested record, required
//     std::optional<std::string> note;             // optional: missing or null gives none
//     std::optional<std::string> by;               // optional, left out when none
//     std::vector<std::string> tags;               // defaulted: missing gives the default
//     Channel channel = Channel::beta;             // enum, defaulted to beta
//     std::map<std::string, std::uint64_t> sizes;  // map: written in byte order of keys
//     tdw::json::Value data;                       // any JSON value
//   };
//   constexpr auto json_record(tdw::json::tag_t<Sample>) {
//     using tdw::json::field;
//     return tdw::json::record<Sample>("Sample",
//         field("id", &Sample::id),
//         field("pos", &Sample::pos),
//         field("note", &Sample::note),                    // written as null when none
//         field("by", &Sample::by).omit_when_none(),
//         field("tags", &Sample::tags).defaulted(),
//         field("channel", &Sample::channel).defaulted(),
//         field("sizes", &Sample::sizes),
//         field("data", &Sample::data).defaulted());
//   }
//
//   tdw::json::Result<Sample> s = tdw::json::read<Sample>(text);   // whole document
//   if (!s) return tdw::fail(s.error().message());  // "missing field `id` at line 1 column 2"
//   std::string pretty = tdw::json::write_pretty(*s);              // two-space indent
//   std::string compact = tdw::json::write_compact(*s);            // no white space
//
// The two functions json_record / json_enum are found by argument-dependent lookup: put them in
// the record's namespace (or make them hidden friends inside the struct). Their member pointers
// must name members of the record itself.
//
// Field rules:
//  - a field whose member is not std::optional is required unless .defaulted() (missing gives the
//    member's default value; null is refused unless the member type takes null, as Value does);
//  - a std::optional member is optional: missing or null gives none; written as null when none,
//    or left out with .omit_when_none(). In the array form of a record an optional field must be
//    present (it may be null) unless it is also .defaulted();
//  - unknown keys are skipped with their values; a known key twice fails at once with
//    "duplicate field `k`"; the first missing required field in table order fails with
//    "missing field `k`";
//  - a record may also be given as an array of its values in table order; too few values fail
//    with "invalid length N, expected struct X with M elements", too many with
//    "trailing characters". A reader set to RecordForm::object_only refuses that form
//    ("invalid type: sequence, expected struct X"), for peers whose records are objects only.
// Member types: bool, std::string, double ("f64", any number), float ("f32", any number rounded
// to single precision, written with the shortest single-precision digits), the integers
// u8/u16/u32/u64/i8/i16/i32/i64 (integers only: 12.0 and 1e3 are refused as the wrong type, out of
// range as "invalid value: integer `-1`, expected u32"), std::vector<T>, std::map<std::string, T>
// (a repeated key keeps its later value), std::optional<T>, records, enums, Value, and any type
// with ADL functions
//   tdw::json::Result<void> json_read(tdw::json::Reader&, T&);
//   void json_write(tdw::json::Writer&, const T&);
// Every message ends with " at line L column C" (json::Error::message()).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tdw/error.hpp"

namespace tdw::json {

// Arrays and objects nested this deep (the outermost counting as one) fail with
// "recursion limit exceeded".
inline constexpr std::size_t max_depth = 128;

// Where the reader stopped: byte offset, line (from 1) and column (bytes into the line, from 1;
// 0 before the first byte of a line).
struct Position {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error: the reader's text and the position where it stopped.
class Error {
 public:
  Error() = default;
  Error(std::string text, Position at) : text_(std::move(text)), at_(at) {}

  // The text without the position ("missing field `id`").
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] Position position() const noexcept { return at_; }
  // "{text} at line {line} column {column}"
  [[nodiscard]] std::string message() const;
  [[nodiscard]] tdw::Error to_error() const { return tdw::Error(message()); }
  operator tdw::Error() const { return to_error(); }  // NOLINT: converts at module boundaries

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  Position at_;
};

template <class T = void>
using Result = std::expected<T, Error>;

class Value;

// The kind of the next value in the text.
enum class Kind { null, boolean, number, string, array, object };

// A number as read. Integers written without fraction or exponent are `u64` (non-negative) or
// `i64` (negative) when they fit; every other number is `f64` ("-0" is the double -0.0).
struct Number {
  enum class Type { u64, i64, f64 };
  Type type = Type::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // Written without fraction and exponent (true also for integers too large for 64 bits).
  bool integer_text = false;
  std::string_view text;  // as written, a view into the reader's input
};

// Pull reader over one JSON text (the text must outlive the reader). White space is space, TAB,
// LF and CR; strings must be valid UTF-8 without raw control characters or lone surrogates.
//
//   Reader r(text);
//   if (auto e = r.begin_object(); !e) return std::unexpected(e.error());
//   while (true) {
//     auto key = r.next_key();               // consumes the key and its ':'
//     if (!key) return std::unexpected(key.error());
//     if (!*key) break;                      // '}' consumed
//     ... read the member's value ...
//   }
//   if (auto e = r.finish(); !e) ...         // "trailing characters"
// Whether records may also come in the array form (our own stored files) or only as objects
// (what a peer's answers must be).
enum class RecordForm { object_or_array, object_only };

class Reader {
 public:
  explicit Reader(std::string_view text, RecordForm form = RecordForm::object_or_array) noexcept
      : text_(text), form_(form) {}

  [[nodiscard]] RecordForm record_form() const noexcept { return form_; }

  // Skips white space and tells the kind of the next value, consuming nothing of it.
  // "EOF while parsing a value" at the end, "expected value" at any other byte.
  [[nodiscard]] Result<Kind> peek();

  [[nodiscard]] Result<void> read_null();
  [[nodiscard]] Result<bool> read_bool();
  [[nodiscard]] Result<Number> read_number();
  [[nodiscard]] Result<std::string> read_string();

  // '[' then next_element() before each element: true when an element follows (read it next),
  // false when the closing ']' was consumed.
  [[nodiscard]] Result<void> begin_array();
  [[nodiscard]] Result<bool> next_element();

  // '{' then next_key() before each member: the key (its ':' consumed; read the value next) or
  // none when the closing '}' was consumed.
  [[nodiscard]] Result<void> begin_object();
  [[nodiscard]] Result<std::optional<std::string>> next_key();

  // Reads over the next value, whatever it is, checking its syntax.
  [[nodiscard]] Result<void> skip_value();
  [[nodiscard]] Result<Value> read_value();

  // Consumes the next value and describes it for an "invalid type" message: "null",
  // "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
  [[nodiscard]] Result<std::string> read_unexpected();

  // Consumes the next value and gives "invalid type: {what it was}, expected {expected}" (or the
  // syntax error met while reading over it).
  [[nodiscard]] Error invalid_type(std::string_view expected);

  // After the document's value: only white space may follow ("trailing characters").
  [[nodiscard]] Result<void> finish();

  // An error with `text` at the current position.
  [[nodiscard]] Error error(std::string text) const;
  [[nodiscard]] Position position() const noexcept { return position_of(pos_); }
  [[nodiscard]] std::size_t offset() const noexcept { return pos_; }
  [[nodiscard]] std::size_t depth() const noexcept { return open_.size(); }

 private:
  [[nodiscard]] Position position_of(std::size_t offset) const noexcept;
  [[nodiscard]] Error error_at_next(std::string text) const;  // the offending byte included
  void skip_space() noexcept;
  [[nodiscard]] Result<void> literal(std::string_view word);
  [[nodiscard]] Result<void> open(char bracket);
  [[nodiscard]] Result<std::string> string_body();

  std::string_view text_;
  RecordForm form_;
  std::size_t pos_ = 0;
  // One entry per open container, innermost last.
  struct Open {
    bool object = false;  // an object ('{'), else an array
    bool first = true;    // no element or member announced yet
  };
  std::vector<Open> open_;
};

enum class Style { compact, pretty };

// Shortest round-trip text of a number by the writer's rules: plain for 1e-5 <= |x| < 1e16 with
// a whole value keeping ".0" (12.0, 0.00001), otherwise d[.ddd]e±X (1e+16, 1.5e-7); "null" for
// NaN and infinities. format_f32 uses the shortest digits of the single-precision value.
[[nodiscard]] std::string format_f64(double value);
[[nodiscard]] std::string format_f32(float value);

// Writer. Pretty: each member and element on its own line, two spaces per level, ": " after keys,
// [] and {} for empties; compact: no white space. Strings escape '"', '\' and control characters
// (\b \f \n \r \t, others \u00xx); '/' and non-ASCII are written raw (ill-formed UTF-8 is written
// as U+FFFD so the output is always valid JSON).
//
//   Writer w(Style::pretty);
//   w.begin_object(); w.key("a"); w.write_u64(1); w.end_object();
//   std::string text = w.take();   // "{\n  \"a\": 1\n}"
class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void write_null();
  void write_bool(bool value);
  void write_i64(std::int64_t value);
  void write_u64(std::uint64_t value);
  void write_f64(double value);
  void write_f32(float value);
  void write_string(std::string_view value);
  void write_value(const Value& value);

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  // The key of the next member; the member's value follows.
  void key(std::string_view name);

  [[nodiscard]] Style style() const noexcept { return style_; }
  [[nodiscard]] const std::string& text() const& noexcept { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();
  void open(char bracket);
  void close(char bracket);

  Style style_;
  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// A free JSON value. Objects keep their keys in ascending byte order, one value per key.
// Integers stay integers: non-negative ones are held as u64, negative ones as i64.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  Value() noexcept = default;
  // Out of line on purpose: inlined variant copies and destructions make g++ 12 report false
  // "may be used uninitialized" warnings in callers under the sanitizers.
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  Value(std::nullptr_t) noexcept {}  // NOLINT
  Value(bool b) noexcept : v_(b) {}  // NOLINT
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
  noexcept  // NOLINT
      : v_(negative(i) ? Storage(std::in_place_index<2>, static_cast<std::int64_t>(i))
                       : Storage(std::in_place_index<3>, static_cast<std::uint64_t>(i))) {}
  Value(double d) noexcept : v_(d) {}                  // NOLINT
  Value(std::string s) noexcept : v_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}    // NOLINT
  Value(const char* s) : v_(std::string(s)) {}         // NOLINT
  Value(Array a) noexcept : v_(std::move(a)) {}        // NOLINT
  Value(Object o) noexcept : v_(std::move(o)) {}       // NOLINT

  [[nodiscard]] Kind kind() const noexcept;
  [[nodiscard]] bool is_null() const noexcept { return v_.index() == 0; }
  [[nodiscard]] bool is_bool() const noexcept { return v_.index() == 1; }
  [[nodiscard]] bool is_integer() const noexcept { return v_.index() == 2 || v_.index() == 3; }
  [[nodiscard]] bool is_number() const noexcept { return is_integer() || v_.index() == 4; }
  [[nodiscard]] bool is_string() const noexcept { return v_.index() == 5; }
  [[nodiscard]] bool is_array() const noexcept { return v_.index() == 6; }
  [[nodiscard]] bool is_object() const noexcept { return v_.index() == 7; }

  [[nodiscard]] std::optional<bool> as_bool() const noexcept;
  // The integer when it is one and fits the type.
  [[nodiscard]] std::optional<std::int64_t> as_i64() const noexcept;
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const noexcept;
  // Any number, integers converted.
  [[nodiscard]] std::optional<double> as_f64() const noexcept;
  [[nodiscard]] const std::string* as_string() const noexcept { return std::get_if<5>(&v_); }
  [[nodiscard]] const Array* as_array() const noexcept { return std::get_if<6>(&v_); }
  [[nodiscard]] Array* as_array() noexcept { return std::get_if<6>(&v_); }
  [[nodiscard]] const Object* as_object() const noexcept { return std::get_if<7>(&v_); }
  [[nodiscard]] Object* as_object() noexcept { return std::get_if<7>(&v_); }

  // The member `key` of an object, or nullptr (also when this is no object).
  [[nodiscard]] const Value* find(std::string_view key) const noexcept;

  [[nodiscard]] const Storage& storage() const noexcept { return v_; }
  [[nodiscard]] Storage& storage() noexcept { return v_; }

  friend bool operator==(const Value& a, const Value& b) noexcept { return a.v_ == b.v_; }

 private:
  template <std::integral I>
  static constexpr bool negative(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      return i < 0;
    } else {
      return false;
    }
  }

  Storage v_;
};

// ---------------------------------------------------------------------------------------------
// Record and enum descriptions.

template <class T>
struct tag_t {
  explicit tag_t() = default;
};
template <class T>
inline constexpr tag_t<T> tag{};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
concept OptionalType = detail::is_optional<std::remove_cvref_t<T>>::value;

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  bool has_default = false;  // missing gives the default value
  bool omit_none = false;    // an optional without value is left out when writing

  // Missing gives the member's default value (in the object and the array form).
  [[nodiscard]] constexpr Field defaulted() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  // An optional field without a value is left out when writing instead of written as null.
  [[nodiscard]] constexpr Field omit_when_none() const requires OptionalType<M> {
    Field f = *this;
    f.omit_none = true;
    return f;
  }
};

template <class R, class M>
[[nodiscard]] constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return Field<R, M>{name, member};
}

template <class R, class... F>
struct RecordDesc {
  std::string_view name;  // "Manifest": messages say "struct Manifest"
  std::tuple<F...> fields;
};

template <class R, class... M>
[[nodiscard]] constexpr RecordDesc<R, Field<R, M>...> record(std::string_view name,
                                                             Field<R, M>... fields) {
  return RecordDesc<R, Field<R, M>...>{name, std::tuple<Field<R, M>...>(fields...)};
}

template <class E, std::size_t N>
struct EnumDesc {
  std::string_view name;  // "Channel": messages say "enum Channel"
  std::array<std::pair<E, std::string_view>, N> variants;
};

template <class E, std::size_t N>
[[nodiscard]] constexpr EnumDesc<E, N> enumeration(
    std::string_view name, const std::pair<E, std::string_view> (&variants)[N]) {
  EnumDesc<E, N> d{name, {}};
  for (std::size_t i = 0; i < N; ++i) d.variants[i] = variants[i];
  return d;
}

template <class T>
concept RecordType = requires {
  json_record(tag<T>);
};
template <class T>
concept EnumType = std::is_enum_v<T> && requires {
  json_enum(tag<T>);
};
template <class T>
concept CustomType = requires(Reader& r, Writer& w, T& v, const T& c) {
  { json_read(r, v) } -> std::same_as<Result<void>>;
  json_write(w, c);
};

// ---------------------------------------------------------------------------------------------
// Helpers of the binding layer (usable by custom json_read functions too).

// "invalid length 2, expected struct Manifest with 3 elements" (singular "element" for 1).
[[nodiscard]] std::string invalid_length_text(std::size_t given, std::string_view record,
                                              std::size_t fields);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`" / "expected `a`".
[[nodiscard]] std::string unknown_variant_text(std::string_view found,
                                               const std::string_view* names, std::size_t count);

namespace detail {

[[nodiscard]] Result<std::int64_t> read_signed(Reader& r, std::int64_t min, std::int64_t max,
                                               std::string_view name);
[[nodiscard]] Result<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max,
                                                  std::string_view name);
[[nodiscard]] Result<double> read_double(Reader& r, std::string_view name);
// The variant name of an enum value (a string, or an object of one key whose value is null).
[[nodiscard]] Result<std::size_t> read_variant(Reader& r, std::string_view enum_name,
                                               const std::string_view* names, std::size_t count);

template <class T>
struct is_map : std::false_type {};
template <class V, class C, class A>
struct is_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct vector_element {
  using type = void;
};
template <class T, class A>
struct vector_element<std::vector<T, A>> {
  using type = T;
};

template <class T>
inline constexpr bool is_vector_v = !std::is_void_v<typename vector_element<T>::type>;

template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class T>
concept IntegerMember = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                        !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                        !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

}  // namespace detail

// What a type is called after "expected" in an invalid-type message.
template <class T>
[[nodiscard]] std::string expected_name() {
  if constexpr (OptionalType<T>) {
    return expected_name<typename T::value_type>();
  } else if constexpr (std::same_as<T, bool>) {
    return "a boolean";
  } else if constexpr (detail::IntegerMember<T>) {
    return std::string(detail::int_name<T>());
  } else if constexpr (std::same_as<T, double>) {
    return "f64";
  } else if constexpr (std::same_as<T, float>) {
    return "f32";
  } else if constexpr (std::same_as<T, std::string>) {
    return "a string";
  } else if constexpr (detail::is_vector_v<T>) {
    return "a sequence";
  } else if constexpr (detail::is_map<T>::value) {
    return "a map";
  } else if constexpr (RecordType<T>) {
    return "struct " + std::string(json_record(tag<T>).name);
  } else if constexpr (EnumType<T>) {
    return "enum " + std::string(json_enum(tag<T>).name);
  } else {
    return "a value";
  }
}

template <class T>
[[nodiscard]] Result<void> read_into(Reader& r, T& out);
template <class T>
void write_to(Writer& w, const T& value);

namespace detail {

template <class Tuple, class Fn>
constexpr void for_each_indexed(const Tuple& t, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class R, class... F>
Result<void> read_record(Reader& r, R& out, const RecordDesc<R, F...>& desc) {
  constexpr std::size_t n = sizeof...(F);
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::object) {
    if (auto e = r.begin_object(); !e) return e;
    std::array<bool, n> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      const std::string& k = **key;
      bool known = false;
      Result<void> res;
      for_each_indexed(desc.fields, [&](auto i, const auto& f) {
        if (known || f.name != k) return;
        known = true;
        if (seen[i]) {
          res = std::unexpected(r.error("duplicate field `" + k + "`"));
          return;
        }
        seen[i] = true;
        res = read_into(r, out.*(f.member));
      });
      if (!known) res = r.skip_value();
      if (!res) return res;
    }
    Result<void> res;
    for_each_indexed(desc.fields, [&](auto i, const auto& f) {
      if (!res || seen[i] || f.has_default) return;
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if constexpr (OptionalType<M>) {
        (out.*(f.member)).reset();
      } else {
        res = std::unexpected(r.error("missing field `" + std::string(f.name) + "`"));
      }
    });
    return res;
  }
  if (*kind == Kind::array && r.record_form() == RecordForm::object_or_array) {
    if (auto e = r.begin_array(); !e) return e;
    bool ended = false;
    Result<void> res;
    for_each_indexed(desc.fields, [&](auto i, const auto& f) {
      if (!res) return;
      if (!ended) {
        auto more = r.next_element();
        if (!more) {
          res = std::unexpected(more.error());
          return;
        }
        ended = !*more;
      }
      if (ended) {
        if (!f.has_default) {
          res = std::unexpected(r.error(invalid_length_text(i, desc.name, n)));
        }
        return;
      }
      res = read_into(r, out.*(f.member));
    });
    if (!res) return res;
    if (!ended) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (*more) return std::unexpected(r.error("trailing characters"));
    }
    return {};
  }
  return std::unexpected(r.invalid_type("struct " + std::string(desc.name)));
}

template <class R, class... F>
void write_record(Writer& w, const R& value, const RecordDesc<R, F...>& desc) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = value.*(f.member);
              using M = std::remove_cvref_t<decltype(m)>;
              if constexpr (OptionalType<M>) {
                if (!m.has_value() && f.omit_none) return;
              }
              w.key(f.name);
              write_to(w, m);
            }(),
            ...);
      },
      desc.fields);
  w.end_object();
}

}  // namespace detail

// Reads one value of type T at the reader's position (not checking what follows).
template <class T>
Result<void> read_into(Reader& r, T& out) {
  if constexpr (CustomType<T>) {
    return json_read(r, out);
  } else if constexpr (OptionalType<T>) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::null) {
      out.reset();
      return r.read_null();
    }
    typename T::value_type inner{};
    if (auto e = read_into(r, inner); !e) return e;
    out = std::move(inner);
    return {};
  } else if constexpr (std::same_as<T, Value>) {
    auto v = r.read_value();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  } else if constexpr (std::same_as<T, bool>) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::boolean) return std::unexpected(r.invalid_type("a boolean"));
    auto b = r.read_bool();
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
  } else if constexpr (detail::IntegerMember<T>) {
    if constexpr (std::is_signed_v<T>) {
      auto v = detail::read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   detail::int_name<T>());
      if (!v) return std::unexpected(v.error());
      out = static_cast<T>(*v);
    } else {
      auto v = detail::read_unsigned(r, std::numeric_limits<T>::max(), detail::int_name<T>());
      if (!v) return std::unexpected(v.error());
      out = static_cast<T>(*v);
    }
    return {};
  } else if constexpr (std::same_as<T, double> || std::same_as<T, float>) {
    auto v = detail::read_double(r, std::same_as<T, double> ? "f64" : "f32");
    if (!v) return std::unexpected(v.error());
    out = static_cast<T>(*v);
    return {};
  } else if constexpr (std::same_as<T, std::string>) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::string) return std::unexpected(r.invalid_type("a string"));
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
  } else if constexpr (detail::is_vector_v<T>) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::array) return std::unexpected(r.invalid_type("a sequence"));
    if (auto e = r.begin_array(); !e) return e;
    T items;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      typename T::value_type item{};
      if (auto e = read_into(r, item); !e) return e;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (detail::is_map<T>::value) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::object) return std::unexpected(r.invalid_type("a map"));
    if (auto e = r.begin_object(); !e) return e;
    T items;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      typename T::mapped_type item{};
      if (auto e = read_into(r, item); !e) return e;
      items.insert_or_assign(std::move(**key), std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (RecordType<T>) {
    T fresh{};
    if (auto e = detail::read_record(r, fresh, json_record(tag<T>)); !e) return e;
    out = std::move(fresh);
    return {};
  } else if constexpr (EnumType<T>) {
    const auto desc = json_enum(tag<T>);
    std::array<std::string_view, std::tuple_size_v<decltype(desc.variants)>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = desc.variants[i].second;
    auto i = detail::read_variant(r, desc.name, names.data(), names.size());
    if (!i) return std::unexpected(i.error());
    out = desc.variants[*i].first;
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare json_record or json_enum");
  }
}

// Writes one value of type T.
template <class T>
void write_to(Writer& w, const T& value) {
  if constexpr (CustomType<T>) {
    json_write(w, value);
  } else if constexpr (OptionalType<T>) {
    if (value.has_value()) {
      write_to(w, *value);
    } else {
      w.write_null();
    }
  } else if constexpr (std::same_as<T, Value>) {
    w.write_value(value);
  } else if constexpr (std::same_as<T, bool>) {
    w.write_bool(value);
  } else if constexpr (detail::IntegerMember<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.write_i64(value);
    } else {
      w.write_u64(value);
    }
  } else if constexpr (std::same_as<T, double>) {
    w.write_f64(value);
  } else if constexpr (std::same_as<T, float>) {
    w.write_f32(value);
  } else if constexpr (std::same_as<T, std::string>) {
    w.write_string(value);
  } else if constexpr (detail::is_vector_v<T>) {
    using E = typename T::value_type;
    w.begin_array();
    for (const E& item : value) write_to<E>(w, item);  // E, not std::vector<bool>'s proxy
    w.end_array();
  } else if constexpr (detail::is_map<T>::value) {
    w.begin_object();
    for (const auto& [k, v] : value) {
      w.key(k);
      write_to(w, v);
    }
    w.end_object();
  } else if constexpr (RecordType<T>) {
    detail::write_record(w, value, json_record(tag<T>));
  } else if constexpr (EnumType<T>) {
    const auto desc = json_enum(tag<T>);
    for (const auto& [e, name] : desc.variants) {
      if (e == value) {
        w.write_string(name);
        return;
      }
    }
    w.write_null();  // a value outside the declared variants
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare json_record or json_enum");
  }
}

// Reads a whole document: one value of type T, then only white space.
template <class T>
[[nodiscard]] Result<T> read(std::string_view text, RecordForm form = RecordForm::object_or_array) {
  Reader r(text, form);
  T value{};
  if (auto e = read_into(r, value); !e) return std::unexpected(e.error());
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return value;
}

// A whole document as a free value.
[[nodiscard]] Result<Value> parse(std::string_view text);

template <class T>
[[nodiscard]] std::string write(const T& value, Style style) {
  Writer w(style);
  write_to(w, value);
  return w.take();
}
template <class T>
[[nodiscard]] std::string write_pretty(const T& value) {
  return write(value, Style::pretty);
}
template <class T>
[[nodiscard]] std::string write_compact(const T& value) {
  return write(value, Style::compact);
}

// A free value read as T (positions in messages refer to the value's compact text).
template <class T>
[[nodiscard]] Result<T> from_value(const Value& value) {
  return read<T>(write_compact(value));
}
// T as a free value.
template <class T>
[[nodiscard]] Value to_value(const T& value) {
  auto v = parse(write_compact(value));
  return v ? std::move(*v) : Value();
}

}  // namespace tdw::json
