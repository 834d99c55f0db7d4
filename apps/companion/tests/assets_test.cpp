/*
 * Checks how page addresses are turned into embedded files and which headers go out with them.
 * Most tests build a small Brotli-compressed table with Fixture, pass it to serve or page_policy
 * and compare the key, status, body or policy text. The last test runs on the table compiled into
 * the program instead, so its result depends on the pages that were built in.
 */
#include "assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

namespace tdw::assets {
namespace {

// A small table built the way the generator builds one.
class Fixture {
 public:
  // The map hands out its keys in ascending order, which gives the table the same sorted order
  // that the compiled one is tested for.
  explicit Fixture(const std::map<std::string, std::string>& files) {
    for (const auto& [key, bytes] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
      // The size goes in as the room available and comes back as the number of bytes written; the
      // rest of the buffer is cut off before it joins the blob.
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data())));
      keys_.push_back(key);
      // Must run before the blob grows, since its current length is where this file starts. The
      // three numbers are start, compressed size and original size.
      offsets_.push_back({blob_.size(), size, bytes.size()});
      blob_ += out.substr(0, size);
    }
    // A second pass, because keys_ can move its strings while it grows; by now it is complete, so
    // a view of a key stays good. The spans point into page_ of this very object and hold only as
    // long as it lives.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const bool html = keys_[i].ends_with(".html");
      assets_.push_back({keys_[i], offsets_[i][0], offsets_[i][1], offsets_[i][2],
                         html ? "text/html; charset=utf-8" : "text/plain; charset=utf-8",
                         keys_[i] == "/app.html" ? std::span<const std::string_view>(page_, 1)
                                                 : std::span<const std::string_view>()});
    }
  }
  // The table points into the fixture's blob, so the fixture must outlive it; that is why each
  // test keeps fx in a local variable.
  [[nodiscard]] Table table() const {
    return {reinterpret_cast<const unsigned char*>(blob_.data()), assets_, globals_, "fixture"};
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::array<std::size_t, 3>> offsets_;
  std::string blob_;
  std::vector<Asset> assets_;
  const std::string_view page_[1] = {"'sha256-page'"};
  const std::string_view globals_[2] = {"'sha256-a'", "'sha256-b'"};
};

const std::map<std::string, std::string> kFiles = {
    {"/app.html", "<html>app</html>"},
    {"/guide/index.html", "<html>guide</html>"},
    {"/index.html", "<html>landing</html>"},
    {"/robots.txt", "User-agent: *\n"},
    {"/a b.txt", "spaced"},
};

std::string header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

// The rows cover an exact key, a folder that leads to its index.html, a name completed with
// ".html", and the landing page with status 200 for whatever matches nothing. "%20" must be
// decoded to find "/a b.txt", and "%ff%fe", which decodes to invalid UTF-8, must still be
// answered.
TEST(Assets, ServesPathsWithTheirFallbacks) {
  const Fixture fx(kFiles);
  struct Case {
    std::string_view uri, key;
  } cases[] = {
      {"corvane-app://localhost/app.html", "/app.html"},
      {"corvane-app://localhost/", "/index.html"},
      {"corvane-app://localhost", "/index.html"},
      {"corvane-app://localhost/guide", "/guide/index.html"},
      {"corvane-app://localhost/guide/", "/guide/index.html"},
      {"corvane-app://localhost/app", "/app.html"},
      {"corvane-app://localhost/pc/returns?tab=2#top", "/index.html"},
      {"corvane-app://localhost/a%20b.txt", "/a b.txt"},
      {"corvane-app://localhost/%ff%fe", "/index.html"},
  };
  for (const auto& c : cases) {
    const Response r = serve(fx.table(), c.uri);
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(r.served_key, c.key) << c.uri;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin) << c.uri;
  }
  // The blob holds compressed bytes, so a readable body shows that serve unpacks them.
  EXPECT_EQ(serve(fx.table(), "corvane-app://localhost/guide").body, "<html>guide</html>");
}

TEST(Assets, OnlyHtmlCarriesThePolicyWithAllHashes) {
  const Fixture fx(kFiles);
  const Response app = serve(fx.table(), "corvane-app://localhost/app.html");
  const std::string csp = header(app, "Content-Security-Policy");
  // The order is part of the check: the policy's own sources, then the table's two shared hashes,
  // then the hash of this page.
  EXPECT_NE(csp.find("script-src 'self' https://maps.googleapis.com 'sha256-a' 'sha256-b' "
                     "'sha256-page'"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* "
                     "http://localhost:*"),
            std::string::npos);
  // The landing page has no hash of its own in the fixture, so the one for /app.html must not leak
  // into its policy.
  const Response landing = serve(fx.table(), "corvane-app://localhost/");
  EXPECT_EQ(header(landing, "Content-Security-Policy").find("'sha256-page'"), std::string::npos);
  EXPECT_EQ(header(serve(fx.table(), "corvane-app://localhost/robots.txt"),
                   "Content-Security-Policy"),
            "<none>");
}

TEST(Assets, PolicyGainsSelfWhenScriptSrcLacksIt) {
  const Fixture fx(kFiles);
  const Asset* page = find(fx.table(), "/index.html");
  ASSERT_NE(page, nullptr);
  // An existing script-src keeps its source and gains 'self' and the hashes at its end; a policy
  // without one gets a whole new directive.
  EXPECT_EQ(page_policy("default-src 'none'; script-src https://x.test", fx.table(), *page),
            "default-src 'none'; script-src https://x.test 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(page_policy("default-src 'none'", fx.table(), *page),
            "default-src 'none'; script-src 'self' 'sha256-a' 'sha256-b'");
}

// Without /index.html the last fallback has nothing to serve. The answer is a plain-text error
// that still carries the origin header.
TEST(Assets, MissingIndexIsAServerError) {
  const Fixture fx(std::map<std::string, std::string>{{"/robots.txt", "x"}});
  const Response r = serve(fx.table(), "corvane-app://localhost/nothing");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
}

TEST(Assets, CompiledTableIsSortedAndHoldsTheWindowPage) {
  const Table t = table();
  ASSERT_FALSE(t.assets.empty());
  // The strict comparison rules out duplicate keys as well as a wrong order.
  for (std::size_t i = 1; i < t.assets.size(); ++i) EXPECT_LT(t.assets[i - 1].key, t.assets[i].key);
  const Asset* app = find(t, "/app.html");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->content_type, "text/html; charset=utf-8");
  const Response r = serve(t, "corvane-app://localhost/app.html");
  // The size recorded in the table is the unpacked length, so it must equal the length of the body
  // served.
  EXPECT_EQ(r.body.size(), app->size);
  for (const auto& a : t.assets) {
    if (a.key.ends_with(".js")) {
      EXPECT_TRUE(a.content_type.starts_with("text/javascript")) << a.key;
    }
  }
}

}  // namespace
}  // namespace tdw::assets
