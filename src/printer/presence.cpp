#include "printer/presence.hpp"

#include "platform/serial_ports.hpp"
#include "platform/usb.hpp"
#include "printer/usb_devices.hpp"

#include <algorithm>

namespace plovex {
namespace detail {

std::optional<std::vector<UsbId>> list_usb_ids(platform::UsbApi& usb) {
  UsbDeviceList devices(usb);
  if (devices.error()) return std::nullopt;
  std::vector<UsbId> ids;
  devices.for_each([&](UsbDevice&, const libusb_device_descriptor& desc) {
    ids.push_back({desc.idVendor, desc.idProduct});
  });
  return ids;
}

PresenceSources system_presence_sources() {
  return PresenceSources{platform::list_serial_port_names,
                         [] { return list_usb_ids(platform::system_usb()); },
                         platform::list_spooler_printers};
}

bool is_printer_connected(const AppConfig& config, const PresenceSources& sources) {
  switch (config.printer_kind) {
    case PrinterKind::serial: {
      if (!config.printer_port) return false;
      auto ports = sources.serial_ports();
      if (!ports) return false;
      return std::find(ports->begin(), ports->end(), *config.printer_port) != ports->end();
    }
    case PrinterKind::usb: {
      if (!config.usb_vid || !config.usb_pid) return false;
      auto devices = sources.usb_devices();
      if (!devices) return false;
      return std::any_of(devices->begin(), devices->end(), [&](const UsbId& id) {
        return id.vid == *config.usb_vid && id.pid == *config.usb_pid;
      });
    }
    case PrinterKind::spooler: {
      if (!config.printer_port) return false;
      auto printers = sources.spooler_printers();
      return std::any_of(printers.begin(), printers.end(),
                         [&](const auto& printer) { return printer.name == *config.printer_port; });
    }
  }
  return false;
}

SharedPresence::SharedPresence(PresenceSources sources)
    : own_(std::move(sources)),
      shared_{[this] { return serial_.run(own_.serial_ports); },
              [this] { return usb_.run(own_.usb_devices); },
              [this] { return spooler_.run(own_.spooler_printers); }} {}

bool SharedPresence::is_printer_connected(const AppConfig& config) {
  return detail::is_printer_connected(config, shared_);
}

}  // namespace detail

bool is_printer_connected(const AppConfig& config) {
  // Never destroyed: a check may still run on another thread while the process ends.
  static auto* presence = new detail::SharedPresence(detail::system_presence_sources());
  return presence->is_printer_connected(config);
}

}  // namespace plovex
