#pragma once
// USB printers attached to the machine.

#include <cstdint>
#include <string>
#include <vector>

namespace plovex {

struct UsbPrinter {
  std::string name;  // "USB:{:04X}:{:04X}"
  std::string description;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;

  bool operator==(const UsbPrinter&) const = default;
};

// Never fails: an empty list stands for any failure. Blocks while it reads string descriptors.
std::vector<UsbPrinter> list_usb_printers();

}  // namespace plovex
