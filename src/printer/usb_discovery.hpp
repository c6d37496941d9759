#pragma once
// USB printers attached to the machine.

#include <cstdint>
#include <string>
#include <vector>

namespace plovex {

namespace platform {
class UsbApi;
}

struct UsbPrinter {
  std::string name;  // "USB:{:04X}:{:04X}"
  std::string description;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;

  bool operator==(const UsbPrinter&) const = default;
};

// Never fails: an empty list stands for any failure. Blocks while it reads string descriptors.
std::vector<UsbPrinter> list_usb_printers();

namespace detail {
// list_usb_printers with the USB access supplied.
std::vector<UsbPrinter> list_usb_printers(platform::UsbApi& usb);
}  // namespace detail

}  // namespace plovex
