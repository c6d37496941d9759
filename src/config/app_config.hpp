#pragma once
// The settings record and the printer kind.

#include "time/utc_time.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace plovex {

enum class PrinterKind { serial, usb, spooler };

struct AppConfig {
  std::optional<std::string> printer_port;
  PrinterKind printer_kind = PrinterKind::serial;
  std::optional<std::uint16_t> usb_vid;
  std::optional<std::uint16_t> usb_pid;
  std::uint32_t baud_rate = 9600;
  std::uint16_t server_port = 7070;
  bool auto_start_server = true;
  bool autostart_enabled = true;
  std::optional<UtcTime> last_print_at;

  bool operator==(const AppConfig&) const = default;
};

// Whether any printer is chosen: a port or spooler name, or a USB vendor id.
inline bool has_printer(const AppConfig& config) {
  return config.printer_port.has_value() || config.usb_vid.has_value();
}

}  // namespace plovex
