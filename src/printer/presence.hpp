#pragma once

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "platform/serial_ports.hpp"
#include "platform/spooler.hpp"

#include <functional>
#include <vector>

namespace plovex {

namespace platform {
class UsbApi;
}

// Whether the configured printer is listed by the system right now; opens nothing, never fails.
bool is_printer_connected(const AppConfig& config);

namespace detail {

// Where the check looks, one source per printer kind.
struct PresenceSources {
  std::function<Result<std::vector<platform::SerialPortInfo>>()> serial_ports;
  platform::UsbApi* usb = nullptr;
  std::function<std::vector<platform::SpoolerPrinter>()> spooler_printers;
};

// The system's sources.
PresenceSources system_presence_sources();

bool is_printer_connected(const AppConfig& config, const PresenceSources& sources);

}  // namespace detail
}  // namespace plovex
