/*
 * Checks the tdw JSON library from both ends: text read into free values and bound C++ types, and
 * both written back as text. The types in `sample` are bound through `json_record`, `json_enum` or
 * `json_read`/`json_write` functions that the library finds by argument type, and their fields are
 * chosen so that each reading rule has one that triggers it. Most tests are tables whose rows pair
 * an input with an exact result or message, so wording, line and column are all part of what is
 * fixed. `read_error` and `record_error` fold success and failure into one string for those
 * tables, and nlohmann::json serves as an independent judge of whether written text is valid JSON.
 */
#include "tdw/json.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sample {

// Has exactly two variants, which makes the unknown-variant message join them with "or". `Colour`
// has three and gets the "expected one of" list instead.
enum class Channel { stable, beta };
// Found by argument-dependent lookup: `tag_t<Channel>` makes `sample` an associated namespace. The
// function must therefore stay in the same namespace as the enum.
constexpr auto json_enum(tdw::json::tag_t<Channel>) {
  return tdw::json::enumeration<Channel>("Channel",
                                         {{Channel::stable, "stable"}, {Channel::beta, "beta"}});
}

enum class Colour { red, green, blue };
constexpr auto json_enum(tdw::json::tag_t<Colour>) {
  return tdw::json::enumeration<Colour>(
      "Colour", {{Colour::red, "red"}, {Colour::green, "green"}, {Colour::blue, "blue"}});
}

struct Pos {
  double lat = 0;
  double lon = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};
constexpr auto json_record(tdw::json::tag_t<Pos>) {
  using tdw::json::field;
  // Table order matters beyond lookup by name. It is the order of written members, the order in
  // which the array form `[1,2]` fills lat and then lon, and the order in which missing fields are
  // searched for.
  return tdw::json::record<Pos>("Pos", field("lat", &Pos::lat), field("lon", &Pos::lon));
}

// Mixes required, optional, omitted-when-empty and defaulted fields so that one type can exercise
// all the field rules. The array-form messages state its field count, so adding a field changes "8
// elements" in the expected texts.
struct Sample {
  std::uint32_t id = 0;
  Pos pos;
  // Optional without `omit_when_none`: a missing member reads as empty, and an empty one is still
  // written, as `"note": null`.
  std::optional<std::string> note;
  // Optional with `omit_when_none`: when empty, the member is left out of the written object
  // altogether. In the array form its place must still be filled, since leaving it out would shift
  // the values after it.
  std::optional<std::string> by;
  std::vector<std::string> tags;
  // The default is deliberately the second enumerator, not the zero one, so a missing channel that
  // gives beta can only have come from this initialiser.
  Channel channel = Channel::beta;
  std::map<std::string, std::uint64_t> sizes;
  // A free value can itself be null, so `"data":null` is accepted here although other defaulted
  // fields such as `tags` refuse null.
  tdw::json::Value data;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto json_record(tdw::json::tag_t<Sample>) {
  using tdw::json::field;
  return tdw::json::record<Sample>(
      "Sample", field("id", &Sample::id), field("pos", &Sample::pos), field("note", &Sample::note),
      field("by", &Sample::by).omit_when_none(), field("tags", &Sample::tags).defaulted(),
      field("channel", &Sample::channel).defaulted(), field("sizes", &Sample::sizes),
      field("data", &Sample::data).defaulted());
}

// A one-field record, for the singular "element".
struct One {
  double utc_time = 0;
  friend bool operator==(const One&, const One&) = default;
};
constexpr auto json_record(tdw::json::tag_t<One>) {
  return tdw::json::record<One>("One", tdw::json::field("utc_time", &One::utc_time));
}

// Every integer kind, the two float kinds and a list of records, as a hidden friend.
struct Kinds {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  // Single precision needs its own formatting: 0.1f widened to double would print as
  // 0.10000000149011612, while the tests expect 0.1.
  float f32 = 0;
  bool flag = false;
  std::vector<Pos> list;
  std::optional<double> maybe;
  friend bool operator==(const Kinds&, const Kinds&) = default;
  // As a friend defined inside the class, this is visible only to argument-dependent lookup, so
  // reading `Kinds` at all shows that the library finds bindings that way.
  friend constexpr auto json_record(tdw::json::tag_t<Kinds>) {
    using tdw::json::field;
    return tdw::json::record<Kinds>(
        "Kinds", field("u8", &Kinds::u8).defaulted(), field("u32", &Kinds::u32).defaulted(),
        field("u64", &Kinds::u64).defaulted(), field("i32", &Kinds::i32).defaulted(),
        field("i64", &Kinds::i64).defaulted(), field("f64", &Kinds::f64).defaulted(),
        field("f32", &Kinds::f32).defaulted(), field("flag", &Kinds::flag).defaulted(),
        field("list", &Kinds::list).defaulted(), field("maybe", &Kinds::maybe).defaulted());
  }
};

// The smallest record that holds floats. It gives the tests a way to read single-precision text
// through the binding layer, because a plain parse gives a free value and `as_f64` a double.
struct Column {
  std::vector<float> v;
  friend constexpr auto json_record(tdw::json::tag_t<Column>) {
    return tdw::json::record<Column>("Column", tdw::json::field("v", &Column::v));
  }
};

// A type with its own reader and writer: a tagged pair {"kind": ..., "n": ...} written as
// "kind:n".
struct Tagged {
  std::string kind;
  std::int64_t n = 0;
  friend bool operator==(const Tagged&, const Tagged&) = default;
};
// Must leave the reader just past one complete value on success, as the list reader calling it
// continues from there. "b:-2" has its colon at index 1, giving kind "b" and n -2.
tdw::json::Result<void> json_read(tdw::json::Reader& r, Tagged& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  // Checked before `read_string` so that a wrong kind is reported with this type's own wording, as
  // in "integer `5`, expected a tagged text".
  if (*kind != tdw::json::Kind::string) return std::unexpected(r.invalid_type("a tagged text"));
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  auto colon = s->find(':');
  // The string has already been consumed, so the position is that of its closing quote: column 27
  // in the `Track` test that reads `"x"`.
  if (colon == std::string::npos) return std::unexpected(r.error("no tag in `" + *s + "`"));
  out.kind = s->substr(0, colon);
  out.n = std::stoll(s->substr(colon + 1));
  return {};
}
// The mirror of `json_read`: the pair is joined into one string and handed to the writer as a
// single value, so `{"b", -2}` becomes "b:-2".
void json_write(tdw::json::Writer& w, const Tagged& t) {
  w.write_string(t.kind + ":" + std::to_string(t.n));
}

struct Track {
  // `std::vector<bool>` hands out proxy objects, not `bool&`, so code that reads each element in
  // place through a reference cannot serve it. This field makes sure such a list works in both
  // directions.
  std::vector<bool> on_ground;
  std::vector<Tagged> tags;
  std::optional<Pos> last;
  friend bool operator==(const Track&, const Track&) = default;
  friend constexpr auto json_record(tdw::json::tag_t<Track>) {
    using tdw::json::field;
    return tdw::json::record<Track>("Track", field("on_ground", &Track::on_ground),
                                    field("tags", &Track::tags).defaulted(),
                                    field("last", &Track::last).defaulted());
  }
};

}  // namespace sample

namespace {

using tdw::json::Value;

// Returns the fixed text "(read)" on success, so a table can list accepted and refused inputs in
// the same column and a surprise success shows up as a readable mismatch.
std::string read_error(std::string_view text) {
  auto v = tdw::json::parse(text);
  return v ? std::string("(read)") : v.error().message();
}

// The same folding for a bound type. Syntax errors and binding errors come out through the same
// `message()`, position included.
template <class T>
std::string record_error(std::string_view text) {
  auto v = tdw::json::read<T>(text);
  return v ? std::string("(read)") : v.error().message();
}

// `accept` only validates and does not throw on bad input, so a writer fault shows as a plain
// false, judged by a parser that shares no code with the one under test.
bool oracle_parses(const std::string& text) { return nlohmann::json::accept(text); }

// ------------------------------------------------------------------------------------------
// Reader: syntax, positions, limits.

TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},  // form feed is no white space
      {"\xc2\xa0"
       "1",
       "expected value at line 1 column 1"},  // nor is a no-break space
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xc3\"", "invalid unicode code point at line 1 column 3"},             // cut sequence
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},      // surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // > U+10FFFF
      {"[1]]", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // EXPECT, not ASSERT, so one wrong message does not hide the rest of the table.
    EXPECT_EQ(read_error(c.text), c.message) << "input: " << c.text;
  }
}

TEST(JsonReader, DepthLimitCountsTheOutermostContainer) {
  // Builds alternating containers: even levels are arrays, odd levels objects. `nested(3)` is
  // `[{"k":[]}]`.
  auto nested = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += i % 2 ? "{\"k\":" : "[";
    // Closes from the innermost level outwards. The test happens before the decrement, so the body
    // sees depth-1 down to 0 and the unsigned index never wraps inside it.
    for (std::size_t i = depth; i-- > 0;) s += i % 2 ? "}" : "]";
    return s;
  };
  // An odd depth ends in an empty array, which makes the text valid. Here the innermost index is
  // 126, so only the depth limit could refuse it.
  EXPECT_TRUE(tdw::json::parse(nested(127)).has_value());
  // Index 127 is an object whose "k" has no value, yet the expected error is the limit: the 128th
  // container is refused when it opens, before its content is looked at.
  auto too_deep = tdw::json::parse(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded");
  // Skipping an unknown member obeys the same limit.
  std::string deep_unknown = "{\"zz\":" + nested(127) + ",\"lat\":1,\"lon\":2}";
  // The record's own object is the first level, so 127 levels below it make 128. The unknown
  // member comes first so that it is met before anything else can fail.
  EXPECT_EQ(tdw::json::read<sample::Pos>(deep_unknown).error().text(), "recursion limit exceeded");
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_EQ(tdw::json::parse(std::string(100000, '[')).error().text(), "recursion limit exceeded");
}

TEST(JsonReader, ReadsValuesOfEveryKind) {
  using Obj = Value::Object;
  using Arr = Value::Array;
  struct Case {
    std::string text;
    Value want;
  };
  // Integers stay integers from -2^63 to 2^64-1, and one step beyond either end turns into a
  // double. Underflow is no error: 1e-400 reads as zero with its sign kept, whereas the syntax
  // table refuses 1e400 as out of range. 2.2250738585072011e-308 lies just below the smallest
  // normal double, where rounding is delicate.
  const std::vector<Case> cases = {
      {"null", Value()},
      {" true ", Value(true)},
      {"\t\r\nfalse", Value(false)},
      {"0", Value(0)},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"12.0", Value(12.0)},
      {"1E3", Value(1000.0)},
      {"-1.5e-7", Value(-1.5e-7)},
      {"1e-400", Value(0.0)},
      {"-1e-400", Value(-0.0)},
      {"5e-324", Value(5e-324)},
      {"2.2250738585072011e-308", Value(2.2250738585072011e-308)},
      {"1.7976931348623157e308", Value(1.7976931348623157e308)},
      {"\"\"", Value("")},
      {"\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"", Value("a\"\\/\b\f\n\r\t")},
      {"\"\\u00e9\\u00E9\xc3\xa9\"", Value("\xc3\xa9\xc3\xa9\xc3\xa9")},
      {"\"\\ud83d\\ude00\"", Value("\xf0\x9f\x98\x80")},
      {"\"\\u0000\"", Value(std::string(1, '\0'))},
      {"[]", Value(Arr{})},
      {"[1,-1,1.5,\"x\",null]", Value(Arr{Value(1), Value(-1), Value(1.5), Value("x"), Value()})},
      {"{}", Value(Obj{})},
      {"{\"b\":1,\"a\":{\"c\":[]}}",
       Value(Obj{{"a", Value(Obj{{"c", Value(Arr{})}})}, {"b", Value(1)}})},
      // Inside a free object a repeated key keeps its later value.
      {"{\"k\":1,\"k\":2}", Value(Obj{{"k", Value(2)}})},
  };
  for (const auto& c : cases) {
    auto v = tdw::json::parse(c.text);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.text;
  }
  // -0 is a double with its sign, not the integer 0.
  auto neg_zero = tdw::json::parse("-0");
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_FALSE(neg_zero->is_integer());
  // -0.0 and 0.0 compare equal as doubles, so the sign has to be tested on its own.
  EXPECT_TRUE(std::signbit(*neg_zero->as_f64()));
}

// Shows the call order the reader expects: begin a container, ask for the next key or element,
// read exactly that value, then ask again. There is no separate call to end a container; the
// answer "no more" closes it.
TEST(JsonReader, PullApiWalksADocument) {
  tdw::json::Reader r(" {\"a\": [1, \"x\"], \"b\": null} ");
  ASSERT_TRUE(r.begin_object().has_value());
  auto k = r.next_key();
  // Two layers: the outer result says whether reading worked, the inner optional whether there was
  // another key. Both must hold before `**k`.
  ASSERT_TRUE(k.has_value() && k->has_value());
  EXPECT_EQ(**k, "a");
  ASSERT_TRUE(r.begin_array().has_value());
  // The result holds a bool: true means that an element is waiting to be read, false that the
  // closing bracket was taken.
  ASSERT_TRUE(*r.next_element());
  EXPECT_EQ(r.read_number()->u, 1u);
  ASSERT_TRUE(*r.next_element());
  // Peeking reports the kind without consuming anything, so `read_string` on the next line still
  // gets the whole "x".
  EXPECT_EQ(*r.peek(), tdw::json::Kind::string);
  EXPECT_EQ(*r.read_string(), "x");
  // Taking the `]` here returns the reader to the outer object, which is why `next_key` can follow
  // directly and find "b".
  EXPECT_FALSE(*r.next_element());
  k = r.next_key();
  EXPECT_EQ(**k, "b");
  EXPECT_TRUE(r.read_null().has_value());
  k = r.next_key();
  ASSERT_TRUE(k.has_value());
  // A successful read with an empty optional is the normal end of an object, as opposed to an
  // error in the outer result.
  EXPECT_FALSE(k->has_value());
  EXPECT_EQ(r.depth(), 0u);
  // Succeeds despite the space after the closing brace: trailing white space is allowed, any other
  // trailing text is not.
  EXPECT_TRUE(r.finish().has_value());

  // Asking for the wrong kind of container's next item is an error, not a misreading.
  tdw::json::Reader arr("[1]");
  ASSERT_TRUE(arr.begin_array().has_value());
  // The reader remembers which kind of container is open. Without that check, `next_key` could
  // take the 1 for a malformed key and give a misleading message.
  EXPECT_EQ(arr.next_key().error().text(), "not inside an object");
  tdw::json::Reader obj("{}");
  ASSERT_TRUE(obj.begin_object().has_value());
  EXPECT_EQ(obj.next_element().error().text(), "not inside an array");
}

// ------------------------------------------------------------------------------------------
// Writer.

TEST(JsonWriter, NumbersUseTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string text;
  };
  // The switch to exponent form falls between 9999999999999998.0, the largest double below 1e16,
  // and 1e16 itself; at the small end it falls between 0.00001 and 0.000001. Whole numbers in
  // plain form keep ".0", so that they read back as doubles and not as integers. JSON has no NaN
  // or infinity, so those become null.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1500.0, "1500.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tdw::json::format_f64(c.value), c.text) << c.text;
  }
  struct F32Case {
    float value;
    std::string text;
  };
  // Digits are the fewest that identify the float, not the double it widens to. 16777216 is 2^24,
  // the point beyond which floats no longer hold every whole number.
  const std::vector<F32Case> f32_cases = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-2.5f, "-2.5"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-7"},
      {0.00001f, "0.00001"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : f32_cases) {
    EXPECT_EQ(tdw::json::format_f32(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, RandomDoublesReadBackExactly) {
  // A fixed seed makes the sequence the same on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    // Random bit patterns spread the values over all exponents, both signs and the subnormals,
    // which a uniform range of numbers would hardly reach.
    std::memcpy(&d, &bits, sizeof d);
    // Patterns with all exponent bits set are infinities or NaNs. They are written as null and so
    // have no number to read back.
    if (!std::isfinite(d)) continue;
    std::string text = tdw::json::format_f64(d);
    auto back = tdw::json::parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->as_f64(), d) << text;
    // Even a whole-valued double must come back as a double, which relies on the ".0" or the
    // exponent in the text.
    ASSERT_FALSE(back->is_integer()) << text;
    ASSERT_TRUE(oracle_parses(text)) << text;

    auto f = static_cast<float>(d);
    // Doubles beyond the float range turn infinite in the cast and would be written as null, which
    // a list of floats refuses. Tiny ones become zero and are still checked.
    if (!std::isfinite(f)) continue;
    std::string ftext = tdw::json::format_f32(f);
    float fback = 0;
    // Goes through `Column` so that the text is converted by the binding's own float reader, the
    // path a real float field takes.
    auto back32 = tdw::json::read<sample::Column>("{\"v\":[" + ftext + "]}");
    ASSERT_TRUE(back32.has_value()) << ftext;
    fback = back32->v.at(0);
    ASSERT_EQ(fback, f) << ftext;
  }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  using Obj = Value::Object;
  using Arr = Value::Array;
  // The keys are given as b, a, c to show that the written order comes from the object's sorting
  // and not from insertion.
  Value v(Obj{{"b", Value(Arr{Value(1), Value(Obj{})})},
              {"a", Value(Arr{})},
              {"c", Value(Obj{{"d", Value()}})}});
  EXPECT_EQ(tdw::json::write_compact(v), "{\"a\":[],\"b\":[1,{}],\"c\":{\"d\":null}}");
  // Two spaces per level, and empty containers stay on one line at any depth. There is no newline
  // after the last bracket, so callers who want one must add it.
  EXPECT_EQ(tdw::json::write_pretty(v),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(tdw::json::write_pretty(Value(Arr{})), "[]");
  EXPECT_EQ(tdw::json::write_pretty(Value(7)), "7");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string value;
    std::string text;
  };
  // A slash is written bare although the reader also accepts `\/`. Control characters without a
  // short escape use four lowercase hex digits, while 0x7f and well-formed UTF-8 pass through
  // unchanged. The explicit length 3 is needed because a string built from a plain literal would
  // stop at the leading zero byte.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      // Ill-formed bytes are written as U+FFFD so the document stays valid.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const auto& c : cases) {
    std::string text = tdw::json::write_compact(Value(c.value));
    EXPECT_EQ(text, c.text);
    // Comparing text alone would not prove validity if the expected string were itself mistaken,
    // so the outside parser has its say too.
    EXPECT_TRUE(oracle_parses(text)) << text;
  }
  // Keys are escaped the same way.
  EXPECT_EQ(tdw::json::write_compact(Value(Value::Object{{"a\"\n", Value(1)}})),
            "{\"a\\\"\\n\":1}");
}

TEST(JsonValue, ObjectsAreOrderedByBytes) {
  // Bytes compare as unsigned: "B" is 0x42, "a" 0x61, "z" 0x7a and the first byte of the accented
  // key 0xc3, so that key comes last. With signed bytes it would come first. A prefix sorts before
  // the longer key, so "a" precedes "ab".
  auto v =
      tdw::json::parse("{\"\xc3\xa9\":1,\"z\":2,\"ab\":3,\"a\":4,\"B\":5,\"lon\":6,\"lat\":7}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(tdw::json::write_compact(*v),
            "{\"B\":5,\"a\":4,\"ab\":3,\"lat\":7,\"lon\":6,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(JsonValue, AccessorsAndIntegerKinds) {
  Value neg(-5);
  Value pos(std::int64_t{5});
  EXPECT_EQ(pos, Value(std::uint64_t{5}));  // non-negative integers are one kind
  // Integer and double are different kinds even when numerically equal. Expected values in these
  // tests must therefore be spelled `Value(1)` or `Value(1.0)` to match how the number was
  // written.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(neg.as_i64(), -5);
  // A number outside the asked-for integer type gives nothing instead of wrapping round; the next
  // check covers the opposite direction.
  EXPECT_EQ(neg.as_u64(), std::nullopt);
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
  EXPECT_EQ(Value(3).as_f64(), 3.0);
  EXPECT_EQ(Value("x").as_f64(), std::nullopt);
  auto obj = tdw::json::parse("{\"a\":{\"b\":true}}");
  ASSERT_TRUE(obj.has_value());
  ASSERT_NE(obj->find("a"), nullptr);
  EXPECT_EQ(obj->find("a")->find("b")->as_bool(), true);
  EXPECT_EQ(obj->find("zz"), nullptr);
  // Looking up a key in something that is not an object gives null just as a missing key does, so
  // the caller need not test the kind first.
  EXPECT_EQ(Value(1).find("a"), nullptr);
  EXPECT_EQ(obj->kind(), tdw::json::Kind::object);
}

// Compares values and not text, because the text may legitimately change: 1e300 comes back out as
// 1e+300.
TEST(JsonValue, WrittenValuesReadBackEqual) {
  const std::vector<std::string> texts = {
      "[1,-1,18446744073709551615,-9223372036854775808,0.5,1e300,-0.0,\"\\u0001\"]",
      "{\"x\":{\"y\":[[],{},null,true,false]},\"\":\"\"}",
      "1e-7",
      "\"\xf0\x9f\x98\x80\"",
  };
  for (const auto& t : texts) {
    auto v = tdw::json::parse(t);
    ASSERT_TRUE(v.has_value()) << t;
    for (auto style : {tdw::json::Style::compact, tdw::json::Style::pretty}) {
      std::string out = tdw::json::write(*v, style);
      EXPECT_TRUE(oracle_parses(out)) << out;
      auto back = tdw::json::parse(out);
      ASSERT_TRUE(back.has_value()) << out;
      EXPECT_EQ(*back, *v) << out;
    }
  }
}

// ------------------------------------------------------------------------------------------
// Binding layer.

TEST(JsonRecord, ReadsAndWritesTheHeaderExample) {
  // The input is awkward on purpose: members out of table order, an unknown member with nested
  // content to skip, "b" given twice in a map, whole numbers for double fields, and `by` and
  // `tags` missing.
  auto s = tdw::json::read<sample::Sample>(
      "{\"sizes\":{\"b\":2,\"a\":1,\"b\":3},\"pos\":{\"lon\":2,\"lat\":1.5},\"id\":7,"
      "\"extra\":{\"deep\":[1,{\"x\":null}]},\"note\":null,\"channel\":\"stable\","
      "\"data\":{\"lon\":1,\"lat\":2}}");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->id, 7u);
  EXPECT_EQ(s->pos, (sample::Pos{1.5, 2.0}));
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(s->by, std::nullopt);
  EXPECT_TRUE(s->tags.empty());
  EXPECT_EQ(s->channel, sample::Channel::stable);
  EXPECT_EQ(s->sizes, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 3}}));
  // Members follow the table, not the input. `pos.lon` was read as 2 but is a double field, so it
  // is written 2.0, while the same member inside `data` kept its integer kind and stays 2. `note`
  // is null, and `by` is absent.
  EXPECT_EQ(tdw::json::write_pretty(*s),
            "{\n"
            "  \"id\": 7,\n"
            "  \"pos\": {\n"
            "    \"lat\": 1.5,\n"
            "    \"lon\": 2.0\n"
            "  },\n"
            "  \"note\": null,\n"
            "  \"tags\": [],\n"
            "  \"channel\": \"stable\",\n"
            "  \"sizes\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": 3\n"
            "  },\n"
            "  \"data\": {\n"
            "    \"lat\": 2,\n"
            "    \"lon\": 1\n"
            "  }\n"
            "}");
  // Once set, `by` appears at its table place between `note` and `tags`.
  s->by = "me";
  s->note = "n";
  EXPECT_EQ(tdw::json::write_compact(*s),
            "{\"id\":7,\"pos\":{\"lat\":1.5,\"lon\":2.0},\"note\":\"n\",\"by\":\"me\",\"tags\":[],"
            "\"channel\":\"stable\",\"sizes\":{\"a\":1,\"b\":3},\"data\":{\"lat\":2,\"lon\":1}}");
  for (auto style : {tdw::json::Style::compact, tdw::json::Style::pretty}) {
    std::string out = tdw::json::write(*s, style);
    EXPECT_TRUE(oracle_parses(out));
    auto back = tdw::json::read<sample::Sample>(out);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, *s);
  }
}

TEST(JsonRecord, FieldRulesAndMessages) {
  struct Case {
    std::string text;
    std::string message;  // "(read)" when the read succeeds
  };
  // Shared by many rows and 23 characters long. The columns expected in those rows count it, so
  // any change to this text shifts them.
  const std::string pos = "\"pos\":{\"lat\":1,\"lon\":2}";
  // A wrong kind is reported at the last character of the offending value, and a missing field at
  // the closing brace. A duplicate is reported at the colon after the second key: column 13 for
  // `{"id":1,"id"`, before the faulty `,}` further on is reached. `[1,2,3]` for `Pos` fails at the
  // comma after the second value, since a full record expects its bracket there.
  const std::vector<Case> cases = {
      {"{\"id\":1," + pos + ",\"sizes\":{}}", "(read)"},
      // The first missing required field in table order is named.
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\"id\":1}", "missing field `pos` at line 1 column 8"},
      {"{\"id\":1," + pos + "}", "missing field `sizes` at line 1 column 32"},
      {"{\"id\":1,\"pos\":{\"lat\":1}}", "missing field `lon` at line 1 column 23"},
      // A known key twice fails at once, before anything later is looked at.
      {"{\"id\":1,\"id\":1,}", "duplicate field `id` at line 1 column 13"},
      {"{\"pos\":{\"lat\":1,\"lat\":1,\"lon\":2}}", "duplicate field `lat` at line 1 column 22"},
      // Keys match exactly; an unknown one is skipped, a bad value inside it still fails.
      {"{\"ID\":1," + pos + ",\"sizes\":{}}", "missing field `id` at line 1 column 43"},
      {"{\"x\":[1,}", "expected value at line 1 column 9"},
      // Defaulted fields refuse null; optional ones take it.
      {"{\"id\":1," + pos + ",\"sizes\":{},\"tags\":null}",
       "invalid type: null, expected a sequence at line 1 column 54"},
      {"{\"id\":1," + pos + ",\"sizes\":{},\"note\":null,\"by\":null}", "(read)"},
      {"{\"id\":1," + pos + ",\"sizes\":{},\"note\":5}",
       "invalid type: integer `5`, expected a string at line 1 column 51"},
      // Wrong kinds for whole records, nested records and maps.
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"{\"id\":1,\"pos\":[1,2,3]}", "trailing characters at line 1 column 19"},
      {"{\"id\":1,\"pos\":true}",
       "invalid type: boolean `true`, expected struct Pos at line 1 "
       "column 18"},
      {"{\"id\":1," + pos + ",\"sizes\":[]}",
       "invalid type: sequence, expected a map at line 1 column 42"},
      {"{\"id\":1," + pos + ",\"sizes\":{\"a\":-1}}",
       "invalid value: integer `-1`, expected u64 at line 1 column 47"},
      // Values of a record nested in a map and in a list are checked too.
      {"{\"id\":\"7\"}", "invalid type: string \"7\", expected u32 at line 1 column 9"},
      {"{\"id\":1," + pos + ",\"sizes\":{},\"data\":null}", "(read)"},
      // Trailing characters after the document.
      {"{\"id\":1," + pos + ",\"sizes\":{}} {}", "trailing characters at line 1 column 45"},
      {"{\"id\":1," + pos + ",\"sizes\":{}}\n\n", "(read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_error<sample::Sample>(c.text), c.message) << c.text;
  }
}

TEST(JsonRecord, ArrayForm) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In the third row four values are given. The next two, `tags` and `channel`, have defaults, so
  // the count moves past them to `sizes` at index 6, hence "invalid length 6". With three values
  // the gap is `by` at index 3, which is optional but not defaulted. After a complete record, a
  // further value fails at its comma, but `,]` is named as a trailing comma.
  const std::vector<Case> cases = {
      // All values in table order; optional values must be present (null is fine), defaulted
      // ones may be left off the end, and the count names the first value that is neither.
      {"[1,[1,2],null,null,[],\"beta\",{},null]", "(read)"},
      {"[1,[1,2],null,null,[],\"beta\",{}]", "(read)"},
      {"[1,[1,2],null,null]",
       "invalid length 6, expected struct Sample with 8 elements at line 1 "
       "column 19"},
      {"[1,[1,2],null]",
       "invalid length 3, expected struct Sample with 8 elements at line 1 "
       "column 14"},
      {"[]", "invalid length 0, expected struct Sample with 8 elements at line 1 column 2"},
      {"[1,[1]]", "invalid length 1, expected struct Pos with 2 elements at line 1 column 6"},
      {"[1,[1,2],null,null,[],\"beta\",{},null,5]", "trailing characters at line 1 column 37"},
      {"[1,[1,2],null,null,[],\"beta\",{},null,]", "trailing comma at line 1 column 38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_error<sample::Sample>(c.text), c.message) << c.text;
  }
  // The count of one needs the singular "element".
  EXPECT_EQ(record_error<sample::One>("[]"),
            "invalid length 0, expected struct One with 1 element at line 1 column 2");
  auto one = tdw::json::read<sample::One>("[5]");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->utc_time, 5.0);
  // A reader for objects only refuses the form, at the top and nested, and still reads objects.
  const auto objects = tdw::json::RecordForm::object_only;
  // The refusal is placed at the closing bracket, column 3, so the whole array has been passed
  // over by then.
  auto refused = tdw::json::read<sample::One>("[5]", objects);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid type: sequence, expected struct One at line 1 column 3");
  // The outer array belongs to the vector and stays allowed; the setting is passed down and
  // refuses only the element that writes a record as an array.
  auto nested = tdw::json::read<std::vector<sample::One>>("[{\"utc_time\":1},[2]]", objects);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(),
            "invalid type: sequence, expected struct One at line 1 column 19");
  EXPECT_TRUE(tdw::json::read<sample::One>("{\"utc_time\":1}", objects).has_value());
  // Every field of Kinds is defaulted: an empty array is a valid record.
  EXPECT_EQ(tdw::json::read<sample::Kinds>("[]").value(), sample::Kinds{});
}

TEST(JsonRecord, IntegerAndFloatKinds) {
  struct Case {
    std::string member;
    std::string value;
    std::string message;  // "(read)" or the text without position
  };
  // Two failures are kept apart: a whole number out of range is an "invalid value", while anything
  // with a fraction, an exponent or a negative zero is an "invalid type", even 12.0. Integers too
  // large for 64 bits are still reported as integers with their own digits, although a free value
  // would hold them as doubles. Float fields take any number, including whole ones.
  const std::vector<Case> cases = {
      {"u8", "255", "(read)"},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u32", "4294967295", "(read)"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "-1", "invalid value: integer `-1`, expected u32"},
      {"u32", "12.0", "invalid type: floating point `12.0`, expected u32"},
      {"u32", "1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"u32", "-0", "invalid type: floating point `-0.0`, expected u32"},
      {"u32", "\"12\"", "invalid type: string \"12\", expected u32"},
      {"u32", "null", "invalid type: null, expected u32"},
      {"u64", "18446744073709551615", "(read)"},
      {"u64", "18446744073709551616",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"i32", "-2147483648", "(read)"},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i64", "-9223372036854775808", "(read)"},
      {"i64", "9223372036854775807", "(read)"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "-9223372036854775809",
       "invalid value: integer `-9223372036854775809`, expected i64"},
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
      {"i64", "[]", "invalid type: sequence, expected i64"},
      {"f64", "52", "(read)"},
      {"f64", "-9223372036854775809", "(read)"},
      {"f64", "null", "invalid type: null, expected f64"},
      {"f64", "{}", "invalid type: map, expected f64"},
      {"f32", "1e39", "(read)"},
      {"f32", "false", "invalid type: boolean `false`, expected f32"},
      {"flag", "true", "(read)"},
      {"flag", "1", "invalid type: integer `1`, expected a boolean"},
      {"flag", "null", "invalid type: null, expected a boolean"},
      {"list", "[null]", "invalid type: null, expected struct Pos"},
      {"list", "[{\"lat\":1,\"lon\":2},[3,4]]", "(read)"},
      {"maybe", "null", "(read)"},
      {"maybe", "\"x\"", "invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases) {
    // One member is enough, because the other fields of `Kinds` are defaulted.
    std::string text = "{\"" + c.member + "\":" + c.value + "}";
    auto k = tdw::json::read<sample::Kinds>(text);
    // Uses `text()`, which leaves out the position, so rows need not account for the length of the
    // member name.
    std::string got = k ? "(read)" : k.error().text();
    EXPECT_EQ(got, c.message) << text;
  }
  auto k = tdw::json::read<sample::Kinds>(
      "{\"u64\":18446744073709551615,\"i64\":-9223372036854775808,\"f64\":52,\"f32\":0.1,"
      "\"i32\":-3}");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(k->i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(k->f64, 52.0);
  EXPECT_EQ(k->f32, 0.1f);
  // `maybe` is defaulted but not omitted when empty, so it is written as null. The whole 52 read
  // into `f64` comes out as 52.0.
  EXPECT_EQ(tdw::json::write_compact(*k),
            "{\"u8\":0,\"u32\":0,\"u64\":18446744073709551615,\"i32\":-3,"
            "\"i64\":-9223372036854775808,\"f64\":52.0,\"f32\":0.1,\"flag\":false,\"list\":[],"
            "\"maybe\":null}");
  // A single-precision value beyond its range reads as an infinity and is written as null.
  auto big = tdw::json::read<sample::Column>("{\"v\":[1e39,-1e39,5]}");
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE(std::isinf(big->v[0]));
  EXPECT_EQ(tdw::json::write_compact(*big), "{\"v\":[null,null,5.0]}");
  // Null is written for an infinity but not accepted for a float, so such a list does not read
  // back.
  EXPECT_EQ(record_error<sample::Column>("{\"v\":[null]}"),
            "invalid type: null, expected f32 at line 1 column 10");
}

TEST(JsonRecord, EnumVariants) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A variant may be a plain string or an object with one member whose value is null. A bad name
  // in the object form is reported at the colon after the key, column 10, before the member's
  // value is read. A second member is refused at its colon too, column 22.
  const std::vector<Case> cases = {
      {"\"stable\"", "(read)"},
      {"{\"beta\":null}", "(read)"},
      {" { \"stable\" : null } ", "(read)"},
      {"\"Stable\"", "unknown variant `Stable`, expected `stable` or `beta` at line 1 column 8"},
      {"{\"Stable\":null}",
       "unknown variant `Stable`, expected `stable` or `beta` at line 1 column 10"},
      {"{\"stable\":1}", "invalid type: integer `1`, expected unit variant at line 1 column 11"},
      {"{\"stable\":null,\"beta\":null}",
       "invalid value: map with more than one member, expected enum Channel at line 1 column 22"},
      {"{}", "invalid type: map, expected enum Channel at line 1 column 2"},
      {"null", "invalid type: null, expected enum Channel at line 1 column 4"},
      {"1", "invalid type: integer `1`, expected enum Channel at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_error<sample::Channel>(c.text), c.message) << c.text;
  }
  EXPECT_EQ(tdw::json::read<sample::Channel>("{\"beta\":null}").value(), sample::Channel::beta);
  EXPECT_EQ(record_error<sample::Colour>("\"pink\""),
            "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 6");
  EXPECT_EQ(tdw::json::write_compact(sample::Colour::blue), "\"blue\"");
  // Channel defaulted in Sample: missing gives beta, null is refused.
  EXPECT_EQ(record_error<sample::Sample>("{\"id\":1,\"pos\":[1,2],\"sizes\":{},\"channel\":null}"),
            "invalid type: null, expected enum Channel at line 1 column 45");
}

TEST(JsonRecord, BooleanListsOptionalRecordsAndCustomTypes) {
  auto t = tdw::json::read<sample::Track>(
      "{\"on_ground\":[true,false],\"tags\":[\"a:1\",\"b:-2\"],\"last\": null }");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->on_ground, (std::vector<bool>{true, false}));
  // Shows that the type's own reader is also used for elements of a list, not just for a value at
  // the top.
  EXPECT_EQ(t->tags, (std::vector<sample::Tagged>{{"a", 1}, {"b", -2}}));
  EXPECT_EQ(t->last, std::nullopt);
  t->last = sample::Pos{1, 2};
  EXPECT_EQ(tdw::json::write_compact(*t),
            "{\"on_ground\":[true,false],\"tags\":[\"a:1\",\"b:-2\"],"
            "\"last\":{\"lat\":1.0,\"lon\":2.0}}");
  EXPECT_EQ(tdw::json::read<sample::Track>(tdw::json::write_pretty(*t)).value(), *t);
  // The remaining checks look at errors raised below the record: by the list of booleans, by the
  // custom reader and by the optional record. Each keeps its own wording and its position in the
  // whole document.
  EXPECT_EQ(record_error<sample::Track>("{\"on_ground\":[1]}"),
            "invalid type: integer `1`, expected a boolean at line 1 column 15");
  EXPECT_EQ(record_error<sample::Track>("{\"on_ground\":[],\"tags\":[5]}"),
            "invalid type: integer `5`, expected a tagged text at line 1 column 25");
  EXPECT_EQ(record_error<sample::Track>("{\"on_ground\":[],\"tags\":[\"x\"]}"),
            "no tag in `x` at line 1 column 27");
  EXPECT_EQ(record_error<sample::Track>("{\"on_ground\":[],\"last\":{\"lat\":1}}"),
            "missing field `lon` at line 1 column 32");
}

TEST(JsonRecord, MapsKeepTheLaterValueAndWriteInByteOrder) {
  auto m = tdw::json::read<std::map<std::string, std::int64_t>>(
      "{\"b\":1,\"\xc3\xa9\":2,\"a\":3,\"ab\":4,\"b\":5}");
  ASSERT_TRUE(m.has_value());
  // A map behaves like a free object here: the later 5 replaces 1. This differs from record
  // fields, where a repeated key is an error.
  EXPECT_EQ(m->at("b"), 5);
  EXPECT_EQ(tdw::json::write_compact(*m), "{\"a\":3,\"ab\":4,\"b\":5,\"\xc3\xa9\":2}");
  EXPECT_EQ(tdw::json::write_pretty(std::map<std::string, std::int64_t>{}), "{}");
}

TEST(JsonRecord, ValuesConvertToAndFromRecords) {
  auto v = tdw::json::parse("{\"lat\":1,\"lon\":2,\"zz\":[]}");
  ASSERT_TRUE(v.has_value());
  // Converting from a free value follows the same rules as reading text: the unknown "zz" is
  // skipped and the whole numbers are taken for doubles.
  auto p = tdw::json::from_value<sample::Pos>(*v);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (sample::Pos{1, 2}));
  // The expected text needs 1.0 and 2.0, because the double fields become doubles and a free value
  // tells these apart from the integers 1 and 2.
  EXPECT_EQ(tdw::json::to_value(*p), *tdw::json::parse("{\"lat\":1.0,\"lon\":2.0}"));
  auto bad = tdw::json::from_value<sample::Pos>(Value(3));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "invalid type: integer `3`, expected struct Pos");
}

TEST(JsonRecord, ErrorsConvertToTheProgramsErrorValue) {
  auto r = tdw::json::read<sample::Pos>("{\"lat\":1}");
  ASSERT_FALSE(r.has_value());
  // The plain assignment relies on an implicit conversion, so a JSON error can be returned where
  // the program's own error type is wanted. The position survives as part of the message.
  tdw::Error e = r.error();
  EXPECT_EQ(e.message(), "missing field `lon` at line 1 column 9");
  // `within` puts the context and a colon in front and leaves the original message intact behind
  // them.
  EXPECT_EQ(e.within("invalid package").message(),
            "invalid package: missing field `lon` at line 1 column 9");
  // The middle number is the line. The text has nine characters and the error sits at the closing
  // brace, so both other numbers are 9.
  EXPECT_EQ(r.error().position(), (tdw::json::Position{9, 1, 9}));
}

}  // namespace
