/*
 * Checks the errno text helpers on three codes. system_text gives the bare system message, while
 * os_error_text and os_error(...).message both append the number as "(os error N)".
 */
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace plovex::platform {
namespace {

TEST(OsError, TextAloneAndWithTheCode) {
  struct Case {
    int code;
    const char* text;
    const char* with_code;
  };
  for (const Case& c :
       {Case{EACCES, "Permission denied", "Permission denied (os error 13)"},
        Case{ENOENT, "No such file or directory", "No such file or directory (os error 2)"},
        Case{ETIMEDOUT, "Connection timed out", "Connection timed out (os error 110)"}}) {
    EXPECT_EQ(system_text(c.code), c.text);
    EXPECT_EQ(os_error_text(c.code), c.with_code);
    EXPECT_EQ(os_error(c.code).message, c.with_code);
  }
}

}  // namespace
}  // namespace plovex::platform
