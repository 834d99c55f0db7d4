/*
 * Checks how the tray picks its status and draws its icons. The status tests go from a pure
 * decision on four flags, to the whole computation with a token stored and deleted, to the scan of
 * a home folder that fills in two of those flags. The icon test takes the PNG apart by hand: it
 * walks the chunks, inflates the image data with zlib and looks at every pixel of the 64 by 64
 * square.
 */
#include "tray.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "tdw/auth/token_store.hpp"
#include "tdw/local/outbox.hpp"

namespace tdw::tray {
namespace {

// Reads a big-endian number, as PNG stores its lengths and checksums. The cast through uint8_t
// comes first because char may be signed: 0x9B would otherwise widen to 0xFFFFFF9B and spoil the
// higher bytes. The caller must leave four bytes at `at`.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The RGBA rows of our own PNG (one IDAT, filter 0 on every row).
std::string pixels(const std::string& png) {
  // EXPECT rather than ASSERT throughout, since gtest's ASSERT macros need a function that returns
  // void.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t len = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, len);
    // A chunk's checksum covers its four type bytes and its data, but not the length before them,
    // hence at + 4 and len + 4.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    EXPECT_EQ(crc, be32(png, at + 8 + len)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(be32(data, 0), 64u);
      EXPECT_EQ(be32(data, 4), 64u);
      // Bit depth 8 and colour type 6: four bytes a pixel, red, green, blue and alpha.
      EXPECT_EQ(data.substr(8, 2), std::string("\x08\x06", 2));
    }
    if (type == "IDAT") idat += data;
    // Length, type and checksum take 4 bytes each, so an empty chunk still moves on by 12.
    at += 12 + len;
  }
  // Each row is one filter byte and 64 pixels of 4 bytes, 257 in all; 64 rows make 16448 bytes.
  std::string raw(64 * (64 * 4 + 1), '\0');
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  return raw;
}

TEST(TrayStatus, SessionWinsThenAttentionThenCredential) {
  struct Case {
    StatusInputs in;
    TrayStatus want;
  } cases[] = {
      {{false, false, true, false}, TrayStatus::idle},
      {{true, false, true, true}, TrayStatus::flying},
      {{false, true, false, false}, TrayStatus::attention},
      {{true, false, false, false}, TrayStatus::attention},
      {{false, false, false, false}, TrayStatus::signed_out},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.in), c.want) << status_name(c.want);
  EXPECT_EQ(tooltip(TrayStatus::idle), "Corvane: ready");
  EXPECT_EQ(tooltip(TrayStatus::attention), "Corvane: something needs your attention");
}

// A stored platform token makes this PC "ready"; without one (or once it is deleted) it reads
// signed out.
TEST(TrayStatus, ReadyWhileATokenIsStored) {
  test::FakeApp app;
  test::Env env;
  env.set("TDW_TOKEN_STORE", "file");
  env.set("TDW_API_URL", "http://127.0.0.1:9");
  // Both variables are set before this, so that the store picked here is the one compute_status
  // finds from the state.
  const auto store = auth::choose_token_store(app.home(), app::api_url(app.state()));
  EXPECT_EQ(compute_status(app.state()), TrayStatus::signed_out);
  ASSERT_TRUE(auth::set_token(store, "a-platform-token"));
  EXPECT_EQ(compute_status(app.state()), TrayStatus::idle);
  ASSERT_TRUE(auth::delete_token(store));
  EXPECT_EQ(compute_status(app.state()), TrayStatus::signed_out);
}

// What the tray counts is what the local store lists: only pending returns and held conflicts, not
// every folder that happens to hold an entry.json.
TEST(TrayStatus, CountsWhatTheLocalStoreLists) {
  namespace sfs = std::filesystem;
  // Without a committed number the entry counts as pending; with one, such as 4, the tray no
  // longer counts it.
  auto entry = [](std::string id, std::optional<std::int64_t> committed = {}) {
    local::Entry e;
    e.id = std::move(id);
    e.hs_uuid = "1a2b3c4d";
    e.committed_seq = committed;
    return local::serialize_entry(e);
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path in the home, content
    bool outbox;
    bool conflicts;
  } cases[] = {
      {"empty home", {}, false, false},
      {"a pending return", {{"outbox/r1/entry.json", entry("r1")}}, true, false},
      {"a committed return", {{"outbox/r1/entry.json", entry("r1", 4)}}, false, false},
      {"a damaged entry", {{"outbox/r1/entry.json", "{"}}, false, false},
      {"a stray file in conflicts", {{"conflicts/notes.txt", "x"}}, false, false},
      {"a folder without its entry", {{"conflicts/r2/package.tdwpkg", "pk"}}, false, false},
      {"a held return", {{"conflicts/r2/entry.json", entry("r2")}}, false, true},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, so no entry carries over to the next.
    tdw::testing::TempDir home;
    for (const auto& [path, text] : c.files) {
      sfs::create_directories((home.path() / path).parent_path());
      std::ofstream(home.path() / path) << text;
    }
    StatusInputs in;
    read_store(home.path(), in);
    EXPECT_EQ(in.outbox_pending, c.outbox) << c.what;
    EXPECT_EQ(in.conflicts, c.conflicts) << c.what;
  }
}

TEST(TrayIcons, AreOpaqueDiscsOnTransparentSquares) {
  // Indexed by the numeric value of TrayStatus, so the rows must keep the order of its
  // enumerators.
  const std::uint8_t colours[4][3] = {{0x8E, 0x9B, 0xAB}, {0xF2, 0xA9, 0x3B}, {0x4C, 0xC3, 0x8A},
                                      {0xEF, 0x6B, 0x6B}};
  for (int s = 0; s < 4; ++s) {
    const std::string raw = pixels(icon_png(static_cast<TrayStatus>(s)));
    int widest = 0;
    for (int y = 0; y < 64; ++y) {
      ASSERT_EQ(raw[y * 257], '\0');
      int row = 0;
      for (int x = 0; x < 64; ++x) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data() + y * 257 + 1 + x * 4);
        // The edge is hard: no half-transparent pixels.
        ASSERT_TRUE(p[3] == 0 || p[3] == 255) << x << "," << y;
        if (p[3] == 255) {
          ++row;
          ASSERT_EQ(p[0], colours[s][0]);
          ASSERT_EQ(p[1], colours[s][1]);
          ASSERT_EQ(p[2], colours[s][2]);
        }
        if (x < 4 || y < 4 || x >= 60 || y >= 60) {
          ASSERT_EQ(p[3], 0) << "margin " << x << "," << y;
        }
      }
      widest = std::max(widest, row);
    }
    // The disc reaches both margins: 64 less 4 on each side is 56.
    EXPECT_EQ(widest, 56);
  }
}

}  // namespace
}  // namespace tdw::tray
