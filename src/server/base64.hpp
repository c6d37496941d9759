#pragma once
// Strict base64 (standard alphabet, canonical padding); its error texts are part of the print
// endpoint's replies.

#include "common/byte_buffer.hpp"
#include "common/result.hpp"

#include <string>

namespace plovex::server {

// Decodes the text in its own buffer, which the bytes then own; fails with "Invalid symbol {},
// offset {}.", "Invalid input length: {}", "Invalid padding" or "Invalid last symbol {}, offset
// {}.", checked in that order of kinds.
Result<ByteBuffer> decode_base64(std::string text);

}  // namespace plovex::server
