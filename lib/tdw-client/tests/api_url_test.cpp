#include <gtest/gtest.h>

#include "tdw/api/url.hpp"

namespace tdw::api {
namespace {

struct UrlCase {
  const char* input;
  const char* href;  // nullptr: does not parse
};

TEST(ParseUrl, NormalisesOrRefuses) {
  const UrlCase cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTP://EXAMPLE.com:80/a/./b/../c", "http://example.com/a/c"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:8443/x?q=1#frag", "https://example.com:8443/x?q=1#frag"},
      {"  http://example.com/ \n", "http://example.com/"},
      {"http://exa\tmple.com/", "http://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com", "http://example.com/"},
      {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
      {"http://example.com/a b/%2e%2E/c", "http://example.com/c"},
      {"http://example.com/?a b'c", "http://example.com/?a%20b%27c"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"http://b\xC3\xBC"
       "cher.de/",
       "http://xn--bcher-kva.de/"},
      {"http://%65xample.com/", "http://example.com/"},
      {"tandemwing://auth?code=abc", "tandemwing://auth?code=abc"},
      {"TANDEMWING://Auth/x?code=a'b", "tandemwing://Auth/x?code=a'b"},
      {"tandemwing:auth?code=x", "tandemwing:auth?code=x"},
      {"example.com:8080", "example.com:8080"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // Refused.
      {"", nullptr},
      {"   ", nullptr},
      {"//example.com/", nullptr},
      {"127.0.0.1:8080", nullptr},
      {"1http://example.com", nullptr},
      {"http://", nullptr},
      {"http:///", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://example.com:99999/", nullptr},
      {"http://example.com:8o/", nullptr},
      {"http://user@/", nullptr},
      {"http://1.2.3.256/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://exa%mple.com/", nullptr},
      {"http://exa<mple.com/", nullptr},
      {"tandemwing://a b/?code=x", nullptr},
      {"tandemwing://:80/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input << " gave " << url->href();
    } else {
      ASSERT_TRUE(url.has_value()) << c.input;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(ParseUrl, GivesParts) {
  auto url = parse_url("HTTPS://User@Example.COM:8443/p/q?x=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/p/q");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_EQ(url->href_without_fragment(), "https://User@example.com:8443/p/q?x=1");

  auto scheme_only = parse_url("localhost:8080");
  ASSERT_TRUE(scheme_only);
  EXPECT_EQ(scheme_only->scheme, "localhost");
  EXPECT_FALSE(scheme_only->host.has_value());
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t\r\n\v\f x \t", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x y\xC2\x85", "x y"},  // line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xFFx ", "\xFFx"},                 // ill-formed bytes stay
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
  EXPECT_TRUE(is_white_space(" \xE2\x80\x83 "));
  EXPECT_FALSE(is_white_space(" . "));
}

TEST(EncodePathSegment, LeavesOnlyUnreservedCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {"a/b", "a%2Fb"},       {"a?b#c", "a%3Fb%23c"},
      {"a b%", "a%20b%25"},         {"\xC3\xA9", "%C3%A9"}, {"..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(FormEncode, FollowsTheFormEncoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b&c", "a+b%26c"}, {"*-._", "*-._"},       {"~!'()", "%7E%21%27%28%29"},
      {"=+/", "%3D%2B%2F"}, {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_encode(in), out) << in;
  EXPECT_EQ(form_encode_pairs({{"q", "a b"}, {"k&", "=v"}}), "q=a+b&k%26=%3Dv");
}

TEST(FormDecode, ReadsPairsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_decode("a=1&&b&c=x+y%21&a=2"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", "x y!"}, {"a", "2"}}));
  EXPECT_EQ(form_decode("k=a=b"), (Pairs{{"k", "a=b"}}));
  EXPECT_EQ(form_decode("k=%zz%4"), (Pairs{{"k", "%zz%4"}}));
  EXPECT_EQ(form_decode("k=%FF%C3%A9"), (Pairs{{"k", "\xEF\xBF\xBD\xC3\xA9"}}));
  EXPECT_EQ(form_decode(""), Pairs{});
}

}  // namespace
}  // namespace tdw::api
