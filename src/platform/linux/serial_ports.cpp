#include "platform/serial_ports.hpp"

#include <libserialport.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace plovex::platform {
namespace {

// Native ports on a PCI card are told apart by the bus their device sits on.
bool on_pci_bus(const std::string& path) {
  auto tty = std::filesystem::path(path).filename();
  std::error_code ec;
  auto subsystem = std::filesystem::read_symlink("/sys/class/tty" / tty / "device/subsystem", ec);
  return !ec && subsystem.filename() == "pci";
}

}  // namespace

Result<std::vector<SerialPortInfo>> list_serial_ports() {
  sp_port** ports = nullptr;
  sp_return rc = sp_list_ports(&ports);
  if (rc != SP_OK) {
    std::string text = "Failed to list serial ports";
    if (rc == SP_ERR_FAIL) {
      char* message = sp_last_error_message();
      if (message) text = message;
      sp_free_error_message(message);
    }
    return Error{text};
  }
  std::unique_ptr<sp_port*, decltype(&sp_free_port_list)> owner(ports, &sp_free_port_list);

  std::vector<SerialPortInfo> result;
  for (sp_port** p = ports; *p; ++p) {
    SerialPortInfo info;
    if (const char* name = sp_get_port_name(*p)) info.name = name;
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        info.type = SerialPortType::usb;
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          info.vid = static_cast<std::uint16_t>(vid);
          info.pid = static_cast<std::uint16_t>(pid);
        }
        const char* description = sp_get_port_description(*p);
        if (description && *description) info.friendly_name = description;
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.type = SerialPortType::bluetooth;
        break;
      default:
        info.type = on_pci_bus(info.name) ? SerialPortType::pci : SerialPortType::other;
        break;
    }
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace plovex::platform
