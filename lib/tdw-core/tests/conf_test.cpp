#include "tdw/conf.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "support/temp_dir.hpp"

namespace tdw::conf {
namespace {

std::string gzip(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string text_of(const ConfMap& m, std::string_view key) {
  const Value* v = get(m, key);
  return v && v->is_text() ? v->text : std::string("<none>");
}

TEST(ConfParse, LineForms) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // text value expected
  };
  const Case cases[] = {
      {"a = b", "a", "b"},
      {"  Key/Name  =  some value  ", "key/name", "some value"},
      {"a = value # a note", "a", "value"},
      {"a %= x%23y", "a", "x#y"},
      {"a %= %zz", "a", "%zz"},
      {"a %= ab%4", "a", "ab%4"},
      {"a %= %", "a", "%"},
      {"a = 50%", "a", "50%"},
      {"a = x\ty", "a", "x y"},
      {"a %= x%09y", "a", "x\ty"},
      {"a = \t ", "a", ""},
      {"= v", "", "v"},
      {"a=b=c", "a", "b=c"},
      {"a=b %= c", "a=b", "c"},
      {"k\xc3\xa9y = v", "k\xc3\xa9y", "v"},
      {"a = b\r", "a", "b"},
      {"A = 1\na = 2", "a", "2"},
  };
  for (const auto& c : cases) {
    auto m = parse(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error().message();
    EXPECT_EQ(m->size(), 1u) << c.text;
    EXPECT_EQ(text_of(*m, c.key), c.value) << c.text;
  }
}

TEST(ConfParse, Base64Lines) {
  auto m = parse("a`QUI=\nb ` QUJD \nc=x`QQ==");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(get(*m, "a") && get(*m, "a")->is_data());
  EXPECT_EQ(get(*m, "a")->data, (Bytes{'A', 'B'}));
  EXPECT_EQ(get(*m, "b")->data, (Bytes{'A', 'B', 'C'}));
  // A backtick wins over an equals sign before it: the key runs up to the backtick.
  ASSERT_NE(get(*m, "c=x"), nullptr);
  EXPECT_TRUE(get(*m, "c=x")->is_data());
}

TEST(ConfParse, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"# header\n\nkey alone", "line 3: no `=`, `%=` or backtick separator"},
      {"a = 1\nkey: value", "line 2: no `=`, `%=` or backtick separator"},
      {"a`", "line 1: invalid base64 data"},
      {"a`QUI==", "line 1: invalid base64 data"},
      {"a`QUI", "line 1: invalid base64 data"},
      {"a`QUJ=", "line 1: invalid base64 data"},  // unused low bits not zero
      {"a`QU I=", "line 1: invalid base64 data"},
      {"a`====", "line 1: invalid base64 data"},
      {"x = 1\na %= %FF", "line 2: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto m = parse(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().kind(), ConfError::Kind::Syntax);
    EXPECT_EQ(m.error().message(), c.message) << c.text;
  }
}

TEST(ConfParse, EmptyAndCommentOnlyTexts) {
  for (const char* t : {"", "\n\n", "# only a comment\n   \n#another", "\t\r\n"}) {
    auto m = parse(t);
    ASSERT_TRUE(m) << t;
    EXPECT_TRUE(m->empty()) << t;
  }
  auto m = parse("a = 1\nb = 2");  // no final LF
  ASSERT_TRUE(m);
  EXPECT_EQ(text_of(*m, "b"), "2");
}

TEST(ConfBytes, GzipAndUtf8) {
  const std::string text = "# libacfutils configuration file - DO NOT EDIT!\nb = 2\na %= x%20y\nd`AAEC\n";
  auto plain = parse_bytes(text);
  auto zipped = parse_bytes(gzip(text));
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(zipped) << zipped.error().message();
  EXPECT_EQ(*plain, *zipped);
  // Two members decode one after the other.
  auto two = parse_bytes(gzip("a = 1\n") + gzip("b = 2\n"));
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(text_of(*two, "b"), "2");

  auto bad_gzip = parse_bytes("\x1f\x8bnot gzip at all");
  ASSERT_FALSE(bad_gzip);
  EXPECT_EQ(bad_gzip.error().kind(), ConfError::Kind::Io);
  EXPECT_TRUE(bad_gzip.error().message().starts_with("gzip: ")) << bad_gzip.error().message();
  std::string truncated = gzip(text);
  truncated.resize(truncated.size() / 2);
  ASSERT_FALSE(parse_bytes(truncated));

  auto bad_utf8 = parse_bytes("a = 1\n\nb = \xff\n");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().message(), "line 3: invalid UTF-8");
  // A byte-order mark is not recognised: it becomes part of the first key.
  auto bom = parse_bytes("\xef\xbb\xbf" "a = 1");
  ASSERT_TRUE(bom);
  EXPECT_EQ(get(*bom, "a"), nullptr);
  EXPECT_NE(get(*bom, "\xef\xbb\xbf" "a"), nullptr);
}

TEST(ConfBytes, InflatedSizeIsCapped) {
  const std::string big(std::size_t{3} << 20, 'a');
  const std::string z = gzip(big);
  auto small_limit = gunzip(z, std::size_t{1} << 20);
  ASSERT_FALSE(small_limit);
  EXPECT_EQ(small_limit.error(), "gzip data inflates to more than the limit of 1048576 bytes");
  auto ok = gunzip(z, big.size());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), big.size());
  EXPECT_EQ(max_inflated_bytes, std::size_t{256} * 1024 * 1024);
}

TEST(ConfFile, ReadErrorsCarryThePath) {
  tdw::testing::TempDir dir("tdw-conf");
  const auto missing = dir.path() / "missing.cfg";
  auto m = read_file(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), ConfError::Kind::AtPath);
  EXPECT_EQ(m.error().message(), missing.string() + ": No such file or directory (os error 2)");

  const auto bad = dir.path() / "bad.cfg";
  std::ofstream(bad) << "ok = 1\nbroken\n";
  auto b = read_file(bad);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), bad.string() + ": line 2: no `=`, `%=` or backtick separator");
  ASSERT_NE(b.error().inner(), nullptr);
  EXPECT_EQ(b.error().inner()->line(), 2u);

  const auto gz = dir.path() / "state.bin";
  std::ofstream(gz, std::ios::binary) << gzip("phys/payload = 300\n");
  auto g = read_file(gz);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(get_f64(*g, "phys/payload"), 300.0);
}

TEST(ConfWrite, LineForms) {
  ConfMap m;
  ASSERT_TRUE(set_string(m, "empty", ""));
  ASSERT_TRUE(set_string(m, "plain", "a=b~c"));
  ASSERT_TRUE(set_string(m, "lead", " x"));
  ASSERT_TRUE(set_string(m, "pct", "50%"));
  ASSERT_TRUE(set_string(m, "tick", "a`b"));
  ASSERT_TRUE(set_string(m, "hash", "#1"));
  ASSERT_TRUE(set_string(m, "utf", "\xc3\xa9t\xc3\xa9"));
  ASSERT_TRUE(set_string(m, "del", "a\x7f"));
  ASSERT_TRUE(set_string(m, "nl", "a\nb"));
  m["data"] = Value::of_data(Bytes{'A', 'B', 'C'});
  const std::string expected =
      "data`QUJD\n"
      "del = a\x7f\n"
      "empty = \n"
      "hash %= %231\n"
      "lead %= %20x\n"
      "nl %= a%0Ab\n"
      "pct %= 50%25\n"
      "plain = a=b~c\n"
      "tick %= a%60b\n"
      "utf %= %C3%A9t%C3%A9\n";
  EXPECT_EQ(write(m, false), expected);
  EXPECT_EQ(write(m, true), std::string(header_line) + "\n" + expected);
  EXPECT_EQ(write(ConfMap{}, false), "");
  EXPECT_EQ(write(ConfMap{}, true), std::string(header_line) + "\n");

  auto back = parse(write(m, true));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(ConfWrite, RoundTripIsByteIdentical) {
  const std::string text = std::string(header_line) +
                           "\n"
                           "airframe/0/reg = N650TW\n"
                           "airframe/0/state/0/name = <latest state>\n"
                           "blob`AAECAwQ=\n"
                           "empty = \n"
                           "last_afm = 0\n"
                           "note %= 50%25%20off\n";
  auto m = parse(text);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(write(*m, true), text);
}

// Keys that parsing can give but validate_key refuses: one holding "=" (from a percent line) is
// written in the percent form, whatever its value, so that it reads back as the same key.
TEST(ConfWrite, KeyHoldingAnEqualsSignSurvivesARoundTrip) {
  auto m = parse("a=b %= 1\nc=d %= \ne=f %= x y\ng = h\n");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->size(), 4u);
  const std::string text = write(*m, false);
  EXPECT_EQ(text, "a=b %= 1\nc=d %= \ne=f %= x%20y\ng = h\n");
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *m);
}

TEST(ConfKeys, ValidateKey) {
  struct Case {
    std::string key;
    std::string result;  // the normalised key, or the refusal's message
    bool ok;
  };
  const Case cases[] = {
      {"  Airframe/0/REG ", "airframe/0/reg", true},
      {"inner space", "inner space", true},
      {"cl\xc3\xa9", "cl\xc3\xa9", true},
      {"", "invalid key \"\": empty", false},
      {"   ", "invalid key \"   \": empty", false},
      {"a#b", "invalid key \"a#b\": a `#` starts a comment", false},
      {"a=b", "invalid key \"a=b\": backtick, `%` and `=` are separators", false},
      {"a%b", "invalid key \"a%b\": backtick, `%` and `=` are separators", false},
      {"a`b", "invalid key \"a`b\": backtick, `%` and `=` are separators", false},
      {"a\tb", "invalid key \"a\\tb\": control characters are not allowed", false},
      {"a\x7f", "invalid key \"a\\u{7f}\": control characters are not allowed", false},
      {"A\"\\", "a\"\\", true},
      {"\"\x01", "invalid key \"\\\"\\u{1}\": control characters are not allowed", false},
  };
  for (const auto& c : cases) {
    auto k = validate_key(c.key);
    ASSERT_EQ(k.has_value(), c.ok) << c.key;
    EXPECT_EQ(c.ok ? *k : k.error().message(), c.result);
  }
  ConfMap m;
  EXPECT_FALSE(set_int(m, "a\tb", 1));
  EXPECT_TRUE(m.empty());
}

TEST(ConfKeys, LookupsNormaliseAndPrefixes) {
  auto m = parse("airframe/1/uuid = x\nairframe/10/uuid = y\nairframe/1/reg = r\nairframe/2/reg = s");
  ASSERT_TRUE(m);
  EXPECT_EQ(text_of(*m, "AIRFRAME/1/REG "), "r");
  EXPECT_EQ(keys_with_prefix(*m, "Airframe/1/"), (std::vector<std::string>{"airframe/1/reg", "airframe/1/uuid"}));
  auto removed = remove(*m, " airframe/2/REG");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->text, "s");
  EXPECT_FALSE(remove(*m, "airframe/2/reg"));
}

TEST(ConfTyped, GetBool) {
  ConfMap m;
  for (auto [k, v] : {std::pair{"a", "1"}, {"b", "yes"}, {"c", "true"}, {"d", "YES"}, {"e", "0"}, {"f", "True"}})
    ASSERT_TRUE(set_string(m, k, v));
  m["g"] = Value::of_data(Bytes{1});
  EXPECT_EQ(get_bool(m, "a"), true);
  EXPECT_EQ(get_bool(m, "b"), true);
  EXPECT_EQ(get_bool(m, "c"), true);
  EXPECT_EQ(get_bool(m, "d"), false);
  EXPECT_EQ(get_bool(m, "e"), false);
  EXPECT_EQ(get_bool(m, "f"), false);
  EXPECT_EQ(get_bool(m, "g"), std::nullopt);
  EXPECT_EQ(get_bool(m, "missing"), std::nullopt);
}

TEST(ConfTyped, LeadingNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1.5", 1.5},        {"  -2.25kg", -2.25}, {"+3", 3.0},         {".5", 0.5},
      {"5.", 5.0},         {"1e3", 1000.0},      {"1e", 1.0},         {"1e+", 1.0},
      {"2E-2x", 0.02},     {"Infinity", inf},    {"+inf", inf},       {"-INF", -inf},
      {".", std::nullopt}, {"-", std::nullopt},  {"abc", std::nullopt}, {"+nan", std::nullopt},
      {"", std::nullopt},  {"1e999", inf},       {"-1e999", -inf},    {"1e-999", 0.0},
      {"0.1", 0.1},        {"12 34", 12.0},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_f64(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(*leading_f64("nan")));
  EXPECT_TRUE(std::isnan(*leading_f64("-NAN")));
  EXPECT_TRUE(std::signbit(*leading_f64("-1e-999")));
}

TEST(ConfTyped, Setters) {
  ConfMap m;
  ASSERT_TRUE(set_int(m, "i", std::numeric_limits<std::int64_t>::min()));
  ASSERT_TRUE(set_bool(m, "b", false));
  ASSERT_TRUE(set_f64(m, "tenth", 0.1));
  ASSERT_TRUE(set_f64(m, "half", 1.5));
  ASSERT_TRUE(set_f64(m, "big", 1e20));
  ASSERT_TRUE(set_f64(m, "negzero", -0.0));
  ASSERT_TRUE(set_f64(m, "nan", std::nan("")));
  ASSERT_TRUE(set_f64(m, "ninf", -std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(set_f64(m, "tie", 1.0 / 65536));  // 0.0000152587890625: the 16th digit is a tie
  EXPECT_EQ(text_of(m, "i"), "-9223372036854775808");
  EXPECT_EQ(text_of(m, "b"), "false");
  EXPECT_EQ(text_of(m, "tenth"), "0.100000000000000");
  EXPECT_EQ(get_f64(m, "tenth"), 0.1);
  EXPECT_EQ(text_of(m, "half"), "1.500000000000000");
  EXPECT_EQ(text_of(m, "big"), "100000000000000000000.000000000000000");
  EXPECT_EQ(text_of(m, "negzero"), "-0.000000000000000");
  EXPECT_EQ(text_of(m, "nan"), "nan");
  EXPECT_EQ(text_of(m, "ninf"), "-inf");
  EXPECT_EQ(text_of(m, "tie"), "0.000015258789062");
  EXPECT_EQ(fixed_text(1.0 / 8192, 12), "0.000122070312");  // 0.0001220703125, tie to even
  EXPECT_EQ(fixed_text(3.0 / 8192, 12), "0.000366210938");  // 0.0003662109375, tie to even
  // A setter replaces a Data value under the same key.
  m["d"] = Value::of_data(Bytes{1});
  ASSERT_TRUE(set_string(m, "D", "t"));
  EXPECT_EQ(text_of(m, "d"), "t");
}

TEST(ConfEscape, EscapeAndUnescape) {
  EXPECT_EQ(escape_value("\xc3\xa9 a-._~"), "%C3%A9%20a-._~");
  EXPECT_EQ(unescape_value("%c3%A9"), "\xc3\xa9");
  EXPECT_EQ(unescape_value("%FF"), std::nullopt);
  EXPECT_EQ(unescape_value("%%41"), "%A");
}

TEST(ConfPaths, AirframesFolder) {
  EXPECT_EQ(airframes_folder_in("/x/X-Plane 12"), std::filesystem::path("/x/X-Plane 12/Output/CL650/airframes"));
}

}  // namespace
}  // namespace tdw::conf
