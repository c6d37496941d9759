#pragma once
// Bytes kept in a string's storage, so that a buffer read as text can carry the bytes decoded
// from it without a second buffer.

#include <cstdint>
#include <span>
#include <string>

namespace plovex {

struct ByteBuffer {
  std::string storage;  // one char per byte

  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(storage.data()), storage.size()};
  }
  std::size_t size() const { return storage.size(); }
  bool empty() const { return storage.empty(); }
};

}  // namespace plovex
