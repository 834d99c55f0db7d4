/*
 * Turns the raw bytes of an HTTP answer into UTF-8 text. decode_body takes the label from the
 * Content-Type header through charset_label, maps it to an encoding name through
 * encoding_for_label, lets a byte-order mark overrule both, and then picks a decoder. UTF-8,
 * UTF-16, windows-1252 and x-user-defined need no converter; other real encodings go to ICU. An
 * unknown label, or a converter that does not open, leads to a lossy UTF-8 reading instead of an
 * error.
 */
#include "tdw/api/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "tdw/ascii.hpp"
#include "tdw/utf8.hpp"

namespace tdw::api {
namespace {

// One row of the lookup table. Labels must be in lower case, because encoding_for_label lowers its
// key and then compares exactly. Both members point to string literals, so a view of an encoding
// name stays valid for the whole run.
struct Label {
  const char* label;
  const char* encoding;
};

// The browsers' encoding labels (lower case), each with its encoding's name.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// windows-1252's bytes 0x80-0x9F; the rest are Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The ICU converter that decodes each encoding the way browsers do.
const char* icu_name(std::string_view encoding) {
  // These comparisons are exact and use the spellings of the table's second column. A name changed
  // there but not here would fall through to nullptr without a warning.
  if (encoding == "IBM866") return "ibm-866";
  // The two ISO-8859-8 encodings map bytes to the same characters and differ only in the order the
  // text is stored, so one converter serves both.
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "ISO-8859-16") return "iso-8859_16-2001";
  if (encoding == "macintosh") return "macos-0_2-10.2";
  if (encoding == "x-mac-cyrillic") return "macos-7_3-10.2";
  // gb18030 extends GBK, so its converter can read both.
  if (encoding == "GBK" || encoding == "gb18030") return "gb18030";
  if (encoding == "Big5") return "Big5-HKSCS";
  if (encoding == "Shift_JIS") return "windows-31j";
  // The table also files the label windows-949 under EUC-KR, so the wider of the two character
  // sets is needed.
  if (encoding == "EUC-KR") return "windows-949";
  // With no entry here, as for ISO-8859-2 or KOI8-R, decode_body passes the encoding's own name to
  // ICU.
  return nullptr;
}

// A fixed ASCII set, unlike std::isspace, whose answer depends on the locale and which is
// undefined for negative char values.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into s and must not outlive the text behind it. Input that is all blank
// gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

bool token_char(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61). The
  // neighbours stay out, since '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above
  // 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the closing zero of its string, so a zero byte has to be ruled out first.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// all_of is true for an empty range, so emptiness is tested apart. That is how charset_label comes
// to refuse "/html" and "text/".
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), token_char);
}

// Last step of both the UTF-16 and the ICU decoder. A high surrogate is joined with the next unit
// only if that unit exists and is a low surrogate; otherwise it goes on alone and the next unit is
// read afresh.
void append_utf16(std::string& out, const char16_t* units, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each surrogate carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    utf8::append(out, cp);  // a lone surrogate becomes U+FFFD
  }
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2);
  // Stops before a last unpaired byte, which is dealt with after the loop.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned cast, a byte of 0x80 or more could be negative and its sign bits would
    // spoil the other half of the unit.
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    // Bytes 0x20 0xAC give 0x20AC in big-endian order and 0xAC20 in little-endian order.
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  std::string out;
  append_utf16(out, units.data(), units.size());
  // Half a unit is left over, so the cut is marked with one U+FFFD instead of being dropped in
  // silence.
  if (bytes.size() % 2) out += "\xEF\xBF\xBD";
  return out;
}

// Decodes through UTF-16: ICU fills a buffer of units and append_utf16 rewrites them as UTF-8. If
// the converter cannot be opened or the conversion fails, the bytes are read as lossy UTF-8.
std::string decode_icu(std::string_view bytes, const char* converter) {
  UErrorCode err = U_ZERO_ERROR;
  // The deleter closes the converter on every way out of the function.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(converter, &err), &ucnv_close);
  if (U_FAILURE(err) || !cnv) return utf8::to_lossy(bytes);
  // U+FFFD for malformed or unmapped input.
  const UChar sub[] = {0xFFFD};
  err = U_ZERO_ERROR;
  ucnv_setSubstString(cnv.get(), sub, 1, &err);
  // ICU functions do nothing when err already holds a failure, so the result of the call above
  // must not carry over into the conversion.
  err = U_ZERO_ERROR;
  // A first guess at the room needed: 10 bytes get 36 units. An answer that needs more is caught
  // by the overflow branch.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  int32_t n = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ucnv_toUChars returns the full length, so the second try gets exactly that plus
    // one unit for the closing zero. The function resets the converter itself and can start again
    // from the first byte.
    units.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return utf8::to_lossy(bytes);
  std::string out;
  // n counts only the decoded units, leaving out the closing zero and the unused tail of the
  // buffer.
  append_utf16(out, reinterpret_cast<const char16_t*>(units.data()), static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// Returns the charset parameter of a Content-Type value as written, or "utf-8" when the header is
// absent or malformed or names no charset. Whether the label is a known one is left to
// encoding_for_label.
std::string charset_label(std::optional<std::string_view> content_type) {
  const std::string fallback = "utf-8";
  if (!content_type) return fallback;
  for (char ch : *content_type) {
    auto c = static_cast<unsigned char>(ch);
    // One control or non-ASCII byte, tab excepted, discards the whole header and not just the
    // parameter it stands in.
    if ((c < 0x20 || c > 0x7E) && c != '\t') return fallback;
  }
  std::string_view s = trim_ascii(*content_type);
  auto semi = s.find(';');
  // When there is no semicolon, semi is npos and substr takes the whole text.
  std::string_view essence = trim_ascii(s.substr(0, semi));
  auto slash = essence.find('/');
  // The type and the subtype must both be tokens. A second slash, as in "a/b/c", fails too,
  // because '/' is not a token character.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
      !is_token(essence.substr(slash + 1))) {
    return fallback;
  }
  if (semi == std::string_view::npos) return fallback;
  std::string_view params = s.substr(semi + 1);
  while (!params.empty()) {
    params = trim_ascii(params);
    std::size_t i = 0;
    while (i < params.size() && params[i] != '=' && params[i] != ';') ++i;
    std::string name = ascii::lower(trim_ascii(params.substr(0, i)));
    // A parameter without '=' is skipped, so "text/html; x; charset=koi8-r" still gives koi8-r.
    if (i >= params.size() || params[i] == ';') {
      params = i >= params.size() ? std::string_view() : params.substr(i + 1);
      continue;
    }
    params.remove_prefix(i + 1);
    std::string value;
    if (!params.empty() && params.front() == '"') {
      std::size_t k = 1;
      for (; k < params.size() && params[k] != '"'; ++k) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A backslash at the very end has nothing to escape and is kept.
        if (params[k] == '\\' && k + 1 < params.size()) ++k;
        value += params[k];
      }
      // The search starts at the closing quote, so semicolons inside the quotes do not split the
      // value; text between the quote and the next semicolon is ignored. With no closing quote, k
      // equals the size and nothing is left to read.
      auto next = params.find(';', k);
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    } else {
      auto next = params.find(';');
      value = std::string(trim_ascii(params.substr(0, next)));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    }
    // The first charset with a value wins. An empty one, as in "charset=;", lets the search go on.
    if (name == "charset" && !value.empty()) return value;
  }
  return fallback;
}

// Looks a label up without regard to case or surrounding blanks: " Latin1 " gives windows-1252. An
// unknown label gives nullopt, and the caller chooses the fallback.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string key = ascii::lower(trim_ascii(label));
  for (const auto& l : kLabels) {
    if (key == l.label) return std::string_view(l.encoding);
  }
  return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  std::string_view encoding = encoding_for_label(charset_label(content_type)).value_or("UTF-8");
  // A byte-order mark chooses the encoding and is removed.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  if (encoding == "UTF-8") return utf8::to_lossy(bytes);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  // The whole body collapses into a single U+FFFD, whatever its length; only an empty body stays
  // empty.
  if (encoding == "replacement") return bytes.empty() ? std::string() : "\xEF\xBF\xBD";
  std::string out;
  if (encoding == "windows-1252" || encoding == "x-user-defined") {
    bool user_defined = encoding == "x-user-defined";
    for (char ch : bytes) {
      auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) {
        out += ch;
      } else if (user_defined) {
        // High bytes move into the private use area, 0x80 to U+F780 and 0xFF to U+F7FF, so each
        // keeps a distinct character.
        utf8::append(out, 0xF780 + b - 0x80);
      } else if (b < 0xA0) {
        // The table starts at byte 0x80, so 0x80 takes entry 0, U+20AC, and 0x9F takes entry 31,
        // U+0178.
        utf8::append(out, kWindows1252High[b - 0x80]);
      } else {
        // From 0xA0 on the byte is the code point itself: 0xE9 is U+00E9.
        utf8::append(out, b);
      }
    }
    return out;
  }
  const char* converter = icu_name(encoding);
  // ICU needs a zero-terminated name, which a view does not promise. The copy is a local so that
  // its pointer lasts through the call.
  std::string name(encoding);
  return decode_icu(bytes, converter ? converter : name.c_str());
}

}  // namespace tdw::api
