/*
 * Checks the SHA-256 helpers against fixed digests: whole strings in one call, the same text fed
 * piecemeal to a Hasher, raw bytes and files on disk. The tests share one table of inputs and
 * digests, and two of them also pick rows from it by index.
 */
#include "tdw/sha256.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

struct Vector {
  std::string input;
  std::string digest;
};

// Tests use row 1 (abc) and row 3 (a million letters) by index, so new rows belong at the end.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> v = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return v;
}

TEST(Sha256, KnownDigestsInOneCallAndStreamed) {
  for (const auto& v : vectors()) {
    EXPECT_EQ(tdw::sha256::hex(v.input), v.digest);
    // Fed in uneven chunks, the digest is the same.
    tdw::sha256::Hasher h;
    std::size_t step = 1;
    // Steps run 1, 4, 13, 40, 121, 364, 93 and so on; the + 1 keeps a step from being 0, which
    // would loop for ever.
    for (std::size_t at = 0; at < v.input.size(); at += step, step = step * 3 % 1000 + 1) {
      h.update(std::string_view(v.input).substr(at, step));
    }
    EXPECT_EQ(h.finish_hex(), v.digest);
    // After finishing, the hasher starts over.
    h.update(std::string_view("abc"));
    EXPECT_EQ(h.finish_hex(), vectors()[1].digest);
  }
}

TEST(Sha256, BinaryInputAndHex) {
  // The explicit length keeps the leading NUL, which would otherwise end the literal.
  std::string bytes("\0\xff", 2);
  tdw::sha256::Hasher h;
  const std::uint8_t raw[] = {0x00, 0xff};
  h.update(std::span<const std::uint8_t>(raw));
  EXPECT_EQ(h.finish_hex(), tdw::sha256::hex(bytes));
  EXPECT_EQ(tdw::sha256::hex(bytes).size(), 64u);
  const std::uint8_t some[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(tdw::sha256::to_hex(some), "000fa0ff");
}

TEST(Sha256, HashesFiles) {
  const tdw::testing::TempDir tmp("sha256-test");
  const std::filesystem::path& dir = tmp.path();
  auto file = dir / "big.bin";
  {
    // The inner scope closes the stream, so the bytes are flushed before the file is hashed.
    std::ofstream out(file, std::ios::binary);
    out << std::string(1000000, 'a');
  }
  EXPECT_EQ(tdw::sha256::hex_of_file(file).value(), vectors()[3].digest);
  auto missing = tdw::sha256::hex_of_file(dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "cannot read " + (dir / "nope").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(tdw::sha256::hex_of_file(dir).has_value());  // a folder
}

}  // namespace
