#pragma once
// Enumeration of the system's serial ports.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plovex::platform {

enum class SerialPortType { usb, pci, bluetooth, other };

struct SerialPortInfo {
  std::string name;  // the device path, such as /dev/ttyUSB0
  SerialPortType type = SerialPortType::other;
  std::optional<std::uint16_t> vid;  // USB type only
  std::optional<std::uint16_t> pid;
  std::optional<std::string> friendly_name;  // USB type only, when the system has one
};

// The ports in the system's order, or an error.
Result<std::vector<SerialPortInfo>> list_serial_ports();

}  // namespace plovex::platform
