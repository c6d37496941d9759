/*
 * Encodes bytes as padded base64, turning each three input bytes into four characters and padding
 * a final group of one or two bytes with '='. The text overload runs the byte encoder over the
 * text's bytes.
 */
#pragma once
// Standard base64 with padding, for building print requests in tests, fuzz targets and benchmarks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plovex::test {

inline std::string encode_base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes, so 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Only whole groups of three are taken here, leaving 0, 1 or 2 bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs three bytes into 24 bits; each 6-bit slice, highest first, picks one character.
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One byte left: two characters carry its 8 bits, followed by "==".
  if (bytes.size() - i == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
  }
  return out;
}

inline std::string encode_base64(std::string_view text) {
  // Reading chars as uint8_t keeps bytes above 127 in 0 to 255 instead of negative values.
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace plovex::test
