#include "printer/presence.hpp"

#include "platform/usb.hpp"

#include <algorithm>

namespace plovex {
namespace {

bool usb_device_present(platform::UsbApi& usb, std::uint16_t vid, std::uint16_t pid) {
  libusb_context* context = nullptr;
  if (usb.init(&context) < 0) return false;
  libusb_device** list = nullptr;
  long count = usb.get_device_list(context, &list);
  if (count < 0) {
    usb.exit(context);
    return false;
  }
  bool found = false;
  for (long i = 0; i < count && !found; ++i) {
    libusb_device* dev = usb.ref_device(list[i]);
    libusb_device_descriptor desc{};
    found =
        usb.get_device_descriptor(dev, &desc) == 0 && desc.idVendor == vid && desc.idProduct == pid;
    usb.unref_device(dev);
  }
  usb.free_device_list(list, 1);
  usb.exit(context);
  return found;
}

}  // namespace

namespace detail {

PresenceSources system_presence_sources() {
  return PresenceSources{platform::list_serial_ports, &platform::system_usb(),
                         platform::list_spooler_printers};
}

bool is_printer_connected(const AppConfig& config, const PresenceSources& sources) {
  switch (config.printer_kind) {
    case PrinterKind::serial: {
      if (!config.printer_port) return false;
      auto ports = sources.serial_ports();
      if (!ports) return false;
      return std::any_of(ports->begin(), ports->end(),
                         [&](const auto& port) { return port.name == *config.printer_port; });
    }
    case PrinterKind::usb:
      if (!config.usb_vid || !config.usb_pid) return false;
      return usb_device_present(*sources.usb, *config.usb_vid, *config.usb_pid);
    case PrinterKind::spooler: {
      if (!config.printer_port) return false;
      auto printers = sources.spooler_printers();
      return std::any_of(printers.begin(), printers.end(),
                         [&](const auto& printer) { return printer.name == *config.printer_port; });
    }
  }
  return false;
}

}  // namespace detail

bool is_printer_connected(const AppConfig& config) {
  return detail::is_printer_connected(config, detail::system_presence_sources());
}

}  // namespace plovex
