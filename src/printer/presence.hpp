#pragma once

#include "config/app_config.hpp"

namespace plovex {

// Whether the configured printer is listed by the system right now; opens nothing, never fails.
bool is_printer_connected(const AppConfig& config);

}  // namespace plovex
