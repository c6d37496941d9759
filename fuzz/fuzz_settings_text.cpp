// The settings text reader: never crashes, and a record it accepts survives a write and a read.
#include "config/config_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = plovex::app_config_from_json(text);
  if (!record) return 0;
  for (const auto& written :
       {plovex::app_config_to_pretty_json(*record), plovex::app_config_to_json(*record)}) {
    auto again = plovex::app_config_from_json(written);
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
