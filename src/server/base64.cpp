#include "server/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace plovex::server {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr unsigned char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

bool is_symbol(unsigned char c) {
  return kTable[c] != kInvalid;
}

Error invalid_symbol(unsigned char byte, std::size_t offset) {
  return Error{fmt::format("Invalid symbol {}, offset {}.", byte, offset)};
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const std::size_t len = text.size();
  if (len == 0) return std::vector<std::uint8_t>{};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  if (len % 4 == 1 && !is_symbol(at(len - 1)) && at(len - 1) != kPad) {
    return invalid_symbol(at(len - 1), len - 1);
  }
  const std::size_t last_start = len % 4 == 0 ? len - 4 : len - len % 4;
  for (std::size_t i = 0; i < last_start; ++i) {
    if (!is_symbol(at(i))) return invalid_symbol(at(i), i);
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

  std::vector<std::uint8_t> out;
  out.reserve(len / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < last_start + symbols; ++i) {
    acc = (acc << 6) | kTable[at(i)];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace plovex::server
