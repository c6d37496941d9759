#include "config/config_json.hpp"

#include <nlohmann/json.hpp>

// Placeholder until the JSON forms are written.
namespace plovex {

std::string app_config_to_json(const AppConfig&) { return "{}"; }
std::string app_config_to_pretty_json(const AppConfig&) { return "{}"; }
Result<AppConfig> app_config_from_json(std::string_view) { return Error{"not implemented"}; }
Result<AppConfig> app_config_from_value(const nlohmann::json&) { return Error{"not implemented"}; }

}  // namespace plovex
