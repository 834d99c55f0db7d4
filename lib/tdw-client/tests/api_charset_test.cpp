/*
 * Tests the steps from a Content-Type header to decoded text. The first table takes a charset
 * label from the header, the second maps labels to encoding names, and the third decodes whole
 * bodies to UTF-8, where a byte order mark can overrule the header.
 */
#include <gtest/gtest.h>

#include "tdw/api/charset.hpp"

namespace tdw::api {
namespace {

TEST(CharsetLabel, ComesFromAValidContentType) {
  // The label keeps its spelling, and the first of two charsets wins. A header that is malformed
  // anywhere falls back to utf-8, even when a readable charset follows.
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {std::nullopt, "utf-8"},
      {"application/json", "utf-8"},
      {"application/json; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/plain;CHARSET=\"koi8-r\"", "koi8-r"},
      {"text/plain; format=flowed; charset=latin1", "latin1"},
      {"text/plain; charset=latin1; charset=koi8-r", "latin1"},
      {"text/plain;charset=\"windows\\-1251\"", "windows-1251"},
      {"nonsense; charset=latin1", "utf-8"},
      {"text/ plain; charset=latin1", "utf-8"},
      {"text/plain; charset=latin1\x01", "utf-8"},
      {"text/plain; charset=l\xC3\xA9", "utf-8"},
      {"text/plain; charset=", "utf-8"},
  };
  for (const auto& [ct, label] : cases) {
    EXPECT_EQ(charset_label(ct), label) << (ct ? *ct : "(none)");
  }
}

TEST(EncodingForLabel, KnowsTheBrowsersLabels) {
  // Labels match without regard to case or outer spaces, and several map to a wider encoding, as
  // ISO-8859-1 does to windows-1252.
  const std::pair<const char*, const char*> cases[] = {
      {"ISO-8859-1", "windows-1252"},
      {" Latin1 ", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"utf8", "UTF-8"},
      {"UTF-16", "UTF-16LE"},
      {"sjis", "Shift_JIS"},
      {"iso-2022-kr", "replacement"},
      {"koi8-u", "KOI8-U"},
      {"gb2312", "GBK"},
  };
  for (const auto& [label, enc] : cases) EXPECT_EQ(encoding_for_label(label), enc) << label;
  EXPECT_EQ(encoding_for_label("klingon"), std::nullopt);
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
}

TEST(DecodeBody, DecodesByCharsetAndByteOrderMark) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string text;
  };
  // Bodies with zero bytes are given a length, or the string would end at the first zero. In the
  // utf-16le case the bytes 3D D8 are the unit D83D, half of a surrogate pair, and become U+FFFD.
  // The byte order marks win over latin1 and utf-8 in the header. An unknown charset is decoded as
  // UTF-8, and iso-2022-kr turns a body that is not empty into one U+FFFD.
  const Case cases[] = {
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"caf\xE9", std::nullopt, "caf\xEF\xBF\xBD"},
      {"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\x81\x9F", "text/plain; charset=windows-1252", "\xC2\x81\xC5\xB8"},
      {"caf\xE9", "text/plain; charset=klingon", "caf\xEF\xBF\xBD"},
      {"\xEF\xBB\xBF{}", "application/json; charset=latin1", "{}"},
      {std::string("\xFF\xFE{\0}\0", 6), std::nullopt, "{}"},
      {std::string("\xFE\xFF\0{\0}", 6), "application/json; charset=utf-8", "{}"},
      {std::string("{\0\x3D\xD8", 4), "text/plain; charset=utf-16le", "{\xEF\xBF\xBD"},
      {"\xC1\xE2", "text/plain; charset=koi8-r", "\xD0\xB0\xD0\x91"},
      {"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
      {"abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"", "text/plain; charset=iso-2022-kr", ""},
      {"a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text)
        << (c.content_type ? *c.content_type : "(none)");
  }
}

}  // namespace
}  // namespace tdw::api
