/*
 * Pins the exact wording of error messages, since other tests compare whole strings built from the
 * same joined causes and numbered system errors.
 */
#include "tdw/error.hpp"

#include <cerrno>
#include <clocale>

#include <gtest/gtest.h>

namespace {

TEST(Error, BecauseJoinsSentenceAndCause) {
  auto e = tdw::Error::because("cannot create /x", "Permission denied (os error 13)");
  EXPECT_EQ(e.message(), "cannot create /x: Permission denied (os error 13)");
  EXPECT_EQ(e.within("install").message(),
            "install: cannot create /x: Permission denied (os error 13)");
}

TEST(Error, OsErrorTextIsEnglishWithNumber) {
  std::setlocale(LC_ALL, "");  // whatever the environment says must not change the text
  EXPECT_EQ(tdw::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(tdw::os_error(EACCES, "/tmp/a").message(), "/tmp/a: Permission denied (os error 13)");
  // The locale belongs to the whole process, so it is set to "C" for tests that run later.
  std::setlocale(LC_ALL, "C");
}

TEST(Error, FailMakesUnexpected) {
  tdw::Result<int> r = tdw::fail("bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bad");
}

}  // namespace
