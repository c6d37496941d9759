#include "server/base64.hpp"
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plovex::server {
namespace {

std::vector<std::uint8_t> as_vector(const ByteBuffer& b) {
  return {b.bytes().begin(), b.bytes().end()};
}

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
    EXPECT_EQ(as_vector(*r), c.bytes) << "input: " << c.text;
  }
}

// The bytes are written over the text as it is read: every length of every byte value comes out.
TEST(DecodeBase64, DecodesInPlaceOverLongTexts) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 3 * 256 + 2; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
  for (std::size_t n : {bytes.size() - 2, bytes.size() - 1, bytes.size()}) {
    const std::vector<std::uint8_t> want(bytes.begin(), bytes.begin() + static_cast<long>(n));
    auto r = decode_base64(test::encode_base64(want));
    ASSERT_TRUE(r.ok()) << "length " << n << " error: " << r.error();
    EXPECT_EQ(as_vector(*r), want) << "length " << n;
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
      // any byte after padding but "=", a symbol or not, names the first "="
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QUJDQ=QQ", "Invalid symbol 61, offset 5."},
      {"oA=-", "Invalid symbol 61, offset 2."},
      {"i22sBw=_", "Invalid symbol 61, offset 6."},
      {"QQ=\n", "Invalid symbol 61, offset 2."},
      {"QUJDQQ=\xff", "Invalid symbol 61, offset 6."},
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
