// The strict base64 decoder: never crashes, and every text it accepts is the canonical encoding
// of the bytes it gave.
#include "server/base64.hpp"
#include "support/base64.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = plovex::server::decode_base64(std::string(text));
  if (!bytes) {
    if (bytes.error().empty()) std::abort();
    return 0;
  }
  if (plovex::test::encode_base64(bytes->bytes()) != text) std::abort();
  return 0;
}
