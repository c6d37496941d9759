#include "server/base64.hpp"

#include <gtest/gtest.h>

namespace plovex::server {
namespace {

TEST(DecodeBase64, DecodesCanonicalTexts) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"QQ==", {0x41}},
      {"QUI=", {0x41, 0x42}},
      {"QUJD", {0x41, 0x42, 0x43}},
      {"G0BAHWEB", {0x1b, 0x40, 0x40, 0x1d, 0x61, 0x01}},
      {"+/+/", {0xfb, 0xff, 0xbf}},
      {"AAECAwQFBgcICQ==", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    ASSERT_TRUE(r.ok()) << "input: " << c.text << " error: " << r.error();
    EXPECT_EQ(*r, c.bytes) << "input: " << c.text;
  }
}

TEST(DecodeBase64, RejectsWithTheFirstFailureInCheckOrder) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"QQ", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"Q", "Invalid input length: 1"},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
      {"QU\nJD", "Invalid symbol 10, offset 2."},
      // the last byte of a length 4n+1 text is checked before anything else
      {"Q=QQ!", "Invalid symbol 33, offset 4."},
      // "=" in the first or second place of the last group
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      // a symbol after padding names the first "="
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QUJDQ=QQ", "Invalid symbol 61, offset 5."},
      // other bytes of the last group, left to right
      {"QU-D", "Invalid symbol 45, offset 2."},
      {"QUJ_", "Invalid symbol 95, offset 3."},
      {"QUJD QQ==", "Invalid symbol 32, offset 4."},
      // padding rules
      {"QQ=", "Invalid padding"},
      {"QUJ", "Invalid padding"},
      {"QUJDQUJ", "Invalid padding"},
      {"QUJDQ", "Invalid input length: 5"},
      // bits beyond the decoded bytes
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QUK=", "Invalid last symbol 75, offset 2."},
      {"QUJDQR==", "Invalid last symbol 82, offset 5."},
      // non-ASCII bytes are written as their byte value
      {"QU\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    ASSERT_FALSE(r.ok()) << "input: " << c.text;
    EXPECT_EQ(r.error(), c.message) << "input: " << c.text;
  }
}

}  // namespace
}  // namespace plovex::server
