// The lenient date reader: never crashes; an instant it accepts is written in the "Z" form and
// read back to the same instant.
#include "time/rfc3339.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = plovex::parse_rfc3339(text);
  if (!t) {
    if (t.error().empty()) std::abort();
    return 0;
  }
  for (const auto& written : {plovex::format_rfc3339_z(*t), plovex::format_rfc3339_offset(*t)}) {
    auto again = plovex::parse_rfc3339(written);
    if (!again || !(*again == *t)) std::abort();
  }
  return 0;
}
