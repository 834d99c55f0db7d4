/*
 * Pins the JSON form of the package manifest in both directions, with tables of cases run in a
 * loop. The first test compares the written text character by character and reads it back. The
 * second shows how much the reader lets through: other key orders, unknown keys, array forms, and
 * format numbers or digests that are left for verification to judge. The third fixes the full
 * error messages, including line and column, for texts the reader refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "tdw/json.hpp"
#include "tdw/package/manifest.hpp"

namespace {

using tdw::package::deserialize_manifest;
using tdw::package::Manifest;
using tdw::package::ManifestFile;
using tdw::package::serialize_manifest;

// The parentheses matter: they make 64 copies of 'a', while braces would make a string of two
// characters.
const std::string sha_a(64, 'a');
const std::string sha_b = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(PackageManifest, WritesThePrettyForm) {
  struct Case {
    const char* name;
    Manifest manifest;
    std::string text;
  };
  // 5000000000 does not fit in 32 bits, so the size must stay 64-bit all the way. The quotes in
  // the second path must come out escaped. An empty list is written as [] on one line, and no
  // newline follows the last brace.
  const Case cases[] = {
      {"two files, one above 4 GiB",
       Manifest{
           1,
           {ManifestFile{"airframe/0123456789abcdef01234567/airframe.cfg", 5000000000ULL, sha_a},
            ManifestFile{"airframe/0123456789abcdef01234567/states/Ready \"A\"/state.bin", 0,
                         sha_b}},
           "tdw-client 0.1.0"},
       "{\n"
       "  \"format\": 1,\n"
       "  \"files\": [\n"
       "    {\n"
       "      \"path\": \"airframe/0123456789abcdef01234567/airframe.cfg\",\n"
       "      \"bytes\": 5000000000,\n"
       "      \"sha256\": \"" +
           sha_a +
           "\"\n"
           "    },\n"
           "    {\n"
           "      \"path\": \"airframe/0123456789abcdef01234567/states/Ready "
           "\\\"A\\\"/state.bin\",\n"
           "      \"bytes\": 0,\n"
           "      \"sha256\": \"" +
           sha_b +
           "\"\n"
           "    }\n"
           "  ],\n"
           "  \"created_by_companion\": \"tdw-client 0.1.0\"\n"
           "}"},
      {"no files", Manifest{1, {}, "tdw-client 0.1.0"},
       "{\n  \"format\": 1,\n  \"files\": [],\n  \"created_by_companion\": \"tdw-client "
       "0.1.0\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_manifest(c.manifest), c.text);
    // Reads the expected text, not the writer's output, so a fault in the writer does not hide or
    // cause one in the reader.
    auto back = deserialize_manifest(c.text);
    // An ASSERT leaves the whole test, so the cases after a failed one do not run.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.manifest);
  }
}

TEST(PackageManifest, ReadsWhatVerificationDecidesOn) {
  struct Case {
    const char* name;
    std::string text;
    Manifest manifest;
  };
  // 4294967296 is 2^32, the first size that 32 bits cannot hold. The digest is too short and in
  // upper case, yet the reader passes it on unchanged.
  const ManifestFile file{"airframe/u/a", 4294967296ULL, "ABCDEF"};
  // In the array forms the place gives the meaning: format, files, creator for the manifest, and
  // path, bytes, sha256 for a file.
  const Case cases[] = {
      // Verification, not the reader, refuses a later format and an upper-case digest.
      {"format 2, upper-case digest, keys in another order",
       R"({"created_by_companion":"x","files":[{"sha256":"ABCDEF","bytes":4294967296,)"
       R"("path":"airframe/u/a"}],"format":2})",
       Manifest{2, {file}, "x"}},
      {"unknown keys skipped at both levels",
       R"({"format":1,"signature":{"alg":[1,2]},"files":[{"path":"airframe/u/a",)"
       R"("bytes":4294967296,"sha256":"ABCDEF","mode":420}],"created_by_companion":"x"})",
       Manifest{1, {file}, "x"}},
      {"array forms", R"([1,[["airframe/u/a",4294967296,"ABCDEF"]],"x"])",
       Manifest{1, {file}, "x"}},
      {"white space around", " \r\n\t{\"format\":1,\"files\":[],\"created_by_companion\":\"\"}\n",
       Manifest{1, {}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_manifest(c.text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.manifest);
  }
}

TEST(PackageManifest, RefusesWithTheReadersMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Lines and columns count from 1, and the empty text gives column 0. A bad number is reported at
  // its last character: in {"format":-1} the 1 is column 12. A lacking field is reported at the
  // closing brace, and the first in field order is named, so files comes before the creator. A
  // repeated key is refused as soon as it is met, before any check for lacking fields. The range
  // cases use 2^32 and 2^64, each one past the largest value that fits.
  const Case cases[] = {
      {"duplicate format", R"({"format":1,"format":1})",
       "duplicate field `format` at line 1 column 21"},
      {"files and creator missing", R"({"format":1})", "missing field `files` at line 1 column 12"},
      {"file without sha256", "{\"format\":1,\"files\":[\n{\"path\":\"p\",\"bytes\":1}]}",
       "missing field `sha256` at line 2 column 22"},
      {"negative format", R"({"format":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"format above 32 bits", R"({"format":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {"fractional format", R"({"format":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {"format as text", R"({"format":"1"})",
       "invalid type: string \"1\", expected u32 at line 1 column 13"},
      {"bytes above 64 bits",
       R"({"format":1,"files":[{"path":"p","bytes":18446744073709551616,"sha256":""}]})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 61"},
      {"null bytes", R"({"format":1,"files":[{"path":"p","bytes":null,"sha256":""}]})",
       "invalid type: null, expected u64 at line 1 column 45"},
      {"short array", R"([1,[]])",
       "invalid length 2, expected struct Manifest with 3 elements at line 1 column 6"},
      {"short file array", R"([1,[["p"]],"x"])",
       "invalid length 1, expected struct ManifestFile with 3 elements at line 1 column 9"},
      {"long array", R"([1,[],"x",4])", "trailing characters at line 1 column 10"},
      {"not a record", "[1,[],\"x\"] true", "trailing characters at line 1 column 12"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_manifest(c.text);
    ASSERT_FALSE(read);
    // Compares the whole message, so any change in wording or position shows up here.
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
