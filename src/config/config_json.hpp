#pragma once
// The JSON forms of the settings record: the compact and pretty writers and the text and value
// readers.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace plovex {

// The compact form: no whitespace, nine keys in field order.
std::string app_config_to_json(const AppConfig& config);
// The pretty form, the whole content of config.json: two-space indent, no final line feed.
std::string app_config_to_pretty_json(const AppConfig& config);
// Reads a record from JSON text (object or nine-element array); fails with a message.
Result<AppConfig> app_config_from_json(std::string_view text);
// Reads a record from a parsed value; fails with the message the page is shown.
Result<AppConfig> app_config_from_value(const nlohmann::json& value);

}  // namespace plovex
