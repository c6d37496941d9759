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

// The names of list_serial_ports in its order, from one walk of the system's terminal devices
// and without the details of each port: cheap enough for every presence check.
Result<std::vector<std::string>> list_serial_port_names();

// Whether `port` is one of the names list_serial_port_names gives, from that port's own entry
// alone (no walk); an error when the terminal devices cannot be read.
Result<bool> serial_port_listed(const std::string& port);

namespace detail {

// list_serial_port_names over the given terminal class folder (/sys/class/tty) and device
// folder (/dev).
Result<std::vector<std::string>> list_serial_port_names(const std::string& tty_class,
                                                        const std::string& devices);

// serial_port_listed over the given folders.
Result<bool> serial_port_listed(const std::string& tty_class, const std::string& devices,
                                const std::string& port);

}  // namespace detail

}  // namespace plovex::platform
