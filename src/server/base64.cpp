#include "server/base64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace plovex::server {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr unsigned char kPad = '=';
constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

// A group of four symbols is 24 bits: the table of each place gives a symbol's six bits at that
// place, and a byte that is not a symbol sets kNotSymbol, above the 24 bits.
constexpr std::uint32_t kNotSymbol = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_place_table(int place) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = kTable[c] == kInvalid ? kNotSymbol
                                 : static_cast<std::uint32_t>(kTable[c]) << (18 - 6 * place);
  }
  return t;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlaces = {
    make_place_table(0), make_place_table(1), make_place_table(2), make_place_table(3)};

bool is_symbol(unsigned char c) {
  return kTable[c] != kInvalid;
}

Error invalid_symbol(unsigned char byte, std::size_t offset) {
  return Error{fmt::format("Invalid symbol {}, offset {}.", byte, offset)};
}

// The 24 bits of the group at p, with kNotSymbol set when one of its bytes is not a symbol.
std::uint32_t group_bits(const unsigned char* p) {
  return kPlaces[0][p[0]] | kPlaces[1][p[1]] | kPlaces[2][p[2]] | kPlaces[3][p[3]];
}

void put_group(std::uint8_t* out, std::uint32_t bits) {
  out[0] = static_cast<std::uint8_t>(bits >> 16);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits);
}

// Writes the six bytes of two groups, the first group's 24 bits above the second's, in one store
// of eight; the two after them are left for later bytes to overwrite.
void put_two_groups(std::uint8_t* out, std::uint64_t bits) {
  std::uint64_t w = bits << 16;  // the first byte highest
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(out, &w, sizeof w);
}

// The first byte of the group at `start` that is not a symbol.
Error first_invalid_symbol(const unsigned char* text, std::size_t start) {
  std::size_t i = start;
  while (is_symbol(text[i])) ++i;
  return invalid_symbol(text[i], i);
}

}  // namespace

Result<ByteBuffer> decode_base64(std::string text) {
  const std::size_t len = text.size();
  if (len == 0) return ByteBuffer{};
  // Each group's bytes go behind the group they come from, over text already read.
  auto* bytes = reinterpret_cast<unsigned char*>(text.data());
  auto at = [&](std::size_t i) { return bytes[i]; };

  if (len % 4 == 1 && !is_symbol(at(len - 1)) && at(len - 1) != kPad) {
    return invalid_symbol(at(len - 1), len - 1);
  }
  const std::size_t last_start = len % 4 == 0 ? len - 4 : len - len % 4;
  // The groups before the last decode as they are checked, two at a time; the last group's
  // checks come after theirs.
  std::uint8_t* o = bytes;
  std::size_t g = 0;
  // The eight bytes written end before the next group's first byte.
  for (; g + 8 <= last_start; g += 8, o += 6) {
    const std::uint64_t a = group_bits(bytes + g);
    const std::uint64_t b = group_bits(bytes + g + 4);
    if ((a | b) & kNotSymbol) return first_invalid_symbol(bytes, g);
    put_two_groups(o, a << 24 | b);
  }
  if (g < last_start) {
    const std::uint32_t a = group_bits(bytes + g);
    if (a & kNotSymbol) return first_invalid_symbol(bytes, g);
    put_group(o, a);
    o += 3;
  }

  // The last group: symbols, then padding only in its third and fourth places.
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  for (std::size_t i = last_start; i < len; ++i) {
    const unsigned char c = at(i);
    if (c == kPad) {
      if (i - last_start < 2) return invalid_symbol(kPad, i);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(kPad, first_pad);
    if (!is_symbol(c)) return invalid_symbol(c, i);
    ++symbols;
  }
  if (symbols == 1) return Error{fmt::format("Invalid input length: {}", len)};
  const bool canonical =
      (symbols == 4 && pads == 0) || (symbols == 3 && pads == 1) || (symbols == 2 && pads == 2);
  if (!canonical) return Error{"Invalid padding"};
  if (symbols < 4) {
    const std::size_t last = last_start + symbols - 1;
    const std::uint8_t unused_mask = symbols == 2 ? 0x0f : 0x03;
    if (kTable[at(last)] & unused_mask) {
      return Error{fmt::format("Invalid last symbol {}, offset {}.", at(last), last)};
    }
  }

  // The last group: its symbols in the high bits, the pads as zero bits; only its symbols - 1
  // bytes are written, which a text of two or three symbols has room for.
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < symbols; ++k) {
    bits |= kPlaces[k][at(last_start + k)];
  }
  std::array<std::uint8_t, 3> last{};
  put_group(last.data(), bits);
  std::copy_n(last.begin(), symbols - 1, o);
  text.resize(static_cast<std::size_t>(o - bytes) + symbols - 1);
  return ByteBuffer{std::move(text)};
}

}  // namespace plovex::server
