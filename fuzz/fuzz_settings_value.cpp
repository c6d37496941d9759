// The settings value reader over any parsed JSON value: never crashes, and a record it accepts
// reads back the same from its own compact form.
#include "config/config_json.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto record = plovex::app_config_from_value(value);
  if (!record) {
    if (record.error().empty()) std::abort();
    return 0;
  }
  auto again =
      plovex::app_config_from_value(nlohmann::json::parse(plovex::app_config_to_json(*record)));
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
