/*
 * Tests the ASCII case helpers and the UTF-8 encoder. Case folding touches only A–Z and a–z and
 * leaves every other byte, multibyte text included, as it is. append_utf8 picks one to four bytes
 * by code point range.
 */
#include "common/ascii.hpp"
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace plovex {
namespace {

TEST(Ascii, CaseInsensitiveCompareChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : {
           Case{"", "", true}, Case{"Application", "aPPLICATION", true},
           Case{"100-Continue", "100-continue", true}, Case{"serial:", "SERIAL:", true},
           Case{"json", "jsonx", false},
           Case{"@[`{", "`{@[", false},          // neighbours of A-Z and a-z are no letters
           Case{"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
           Case{"\xC9", "\xE9", false},          // the Latin-1 bytes of É and é
       }) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  // Only the ASCII letters fold, and the two trailing bytes stay as they are.
  EXPECT_EQ(ascii_lower(std::string_view(".PNG.Jpeg\xC3\x89")), ".png.jpeg\xC3\x89");
}

// The code points sit at the edges of each length: 0x7F still takes 1 byte and 0x80 takes 2, 0x7FF
// takes 2 and 0x800 takes 3, 0xFFFF takes 3 and 0x10000 takes 4, up to 0x10FFFF.
TEST(Utf8, EncodesEachLengthAtItsBounds) {
  struct Case {
    std::uint32_t cp;
    std::string_view bytes;
  };
  for (const Case& c : {
           // Given an explicit length of 1, the view keeps the NUL byte instead of treating it as
           // the end of the text.
           Case{0x00, std::string_view("\0", 1)},
           Case{0x7F, "\x7F"},
           Case{0x80, "\xC2\x80"},
           Case{0x7FF, "\xDF\xBF"},
           Case{0x800, "\xE0\xA0\x80"},
           Case{0xFFFF, "\xEF\xBF\xBF"},
           Case{0x10000, "\xF0\x90\x80\x80"},
           Case{0x10FFFF, "\xF4\x8F\xBF\xBF"},
       }) {
    // Starting from "x" shows that the bytes are appended after existing text rather than
    // replacing it.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << c.cp;
  }
}

}  // namespace
}  // namespace plovex
