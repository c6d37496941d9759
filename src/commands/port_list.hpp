#pragma once
// The printer list of the settings page: serial ports, USB printers and spooler printers.

#include "common/result.hpp"
#include "platform/serial_ports.hpp"
#include "platform/spooler.hpp"
#include "printer/usb_discovery.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

struct PortEntry {
  std::string name;  // what the page stores as printer_port
  std::string description;
  std::string kind;  // "serial", "usb" or "spooler"
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;

  bool operator==(const PortEntry&) const = default;
};

// One entry as a compact JSON object, five keys in field order.
std::string port_entry_to_json(const PortEntry& entry);
// The list as a compact JSON array.
std::string port_list_to_json(const std::vector<PortEntry>& entries);

// The serial device that a spooler queue writes to, when its port (on Linux the device URI) names
// one: the path of a "serial:" URI (scheme in any case) before any "?".
std::optional<std::string_view> spooler_serial_device(std::string_view port);

// The merge of the three sources; a source that failed (an error) adds nothing. Serial entries
// first, then USB printers not yet listed by vendor and product id, then spooler printers other
// than the excluded virtual ones and those that write to a serial port already listed.
std::vector<PortEntry> build_port_list(
    const Result<std::vector<platform::SerialPortInfo>>& serial,
    const Result<std::vector<UsbPrinter>>& usb,
    const Result<std::vector<platform::SpoolerPrinter>>& spooler);

// Asks the serial enumeration inline, then the USB discovery and then the spooler on the pool for
// blocking work, one after the other; never fails.
boost::asio::awaitable<std::vector<PortEntry>> list_ports();

}  // namespace plovex
