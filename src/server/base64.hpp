#pragma once
// Strict base64 (standard alphabet, canonical padding); its error texts are part of the print
// endpoint's replies.

#include "common/result.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace plovex::server {

// Decodes the text; fails with "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid padding" or "Invalid last symbol {}, offset {}.", checked in that order of kinds.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace plovex::server
