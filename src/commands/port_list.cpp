/*
 * Builds the printer list for the settings page and writes it as compact JSON. list_ports gathers
 * serial ports, USB printers and spooler queues, and build_port_list merges them in that order,
 * dropping duplicates and virtual spooler printers. port_entry_to_json and port_list_to_json then
 * write the result. The helpers in the anonymous namespace pick a serial port's description and
 * match spooler names against the excluded list.
 */
#include "commands/port_list.hpp"

#include "common/ascii.hpp"
#include "json/writer.hpp"
#include "runtime/blocking_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace plovex {

namespace {

// The id is written as a decimal number or as null; for example 0x04B8 is written as 1208.
void append_id(std::string& out, const std::optional<std::uint16_t>& id) {
  if (id) {
    out += fmt::format("{}", *id);
  } else {
    out += "null";
  }
}

// A USB port shows its friendly name when it has one and its device name otherwise; a port of
// another type gets a fixed label.
std::string serial_description(const platform::SerialPortInfo& port) {
  switch (port.type) {
    case platform::SerialPortType::usb:
      return port.friendly_name ? *port.friendly_name : port.name;
    case platform::SerialPortType::pci:
      return "PCI Port";
    case platform::SerialPortType::bluetooth:
      return "Bluetooth Port";
    case platform::SerialPortType::other:
      break;
  }
  return "Serial Port";
}

// Lower-cases for the match against the excluded names. ASCII letters are lowered; of the
// characters outside ASCII only KELVIN SIGN and LATIN CAPITAL I WITH DOT ABOVE have a lower case
// that contains ASCII letters, so leaving the rest as they are matches exactly as full Unicode
// lower-casing would.
std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // For example, "Microsoft Print to PDF" becomes "microsoft print to pdf", which then matches the
  // first excluded name.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      out.push_back('k');
      // This skips the two remaining bytes of the three-byte sequence.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130
      // Unicode lowers this letter to "i" followed by a combining mark, and the "i" takes part in
      // the match.
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The match looks for a substring, so "Fax - Office" is also excluded because it contains "fax".
bool is_excluded_spooler_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kExcluded = {
      "microsoft print to pdf", "xps document writer", "onenote", "fax", "send to onenote"};
  const std::string lowered = lower_for_match(name);
  return std::any_of(kExcluded.begin(), kExcluded.end(), [&](std::string_view excluded) {
    return lowered.find(excluded) != std::string::npos;
  });
}

}  // namespace

std::string port_entry_to_json(const PortEntry& entry) {
  std::string out;
  out += "{\"name\":";
  json::append_string(out, entry.name);
  out += ",\"description\":";
  json::append_string(out, entry.description);
  out += ",\"kind\":";
  json::append_string(out, entry.kind);
  out += ",\"vid\":";
  append_id(out, entry.vid);
  out += ",\"pid\":";
  append_id(out, entry.pid);
  out += '}';
  return out;
}

std::string port_list_to_json(const std::vector<PortEntry>& entries) {
  std::string out = "[";
  // A comma goes before every entry except the first, so an empty list gives "[]".
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += port_entry_to_json(entries[i]);
  }
  out.push_back(']');
  return out;
}

// For example, "SERIAL:/dev/ttyS0?baud=9600" gives "/dev/ttyS0", and "serial:" alone gives an
// empty view. A port shorter than the scheme gives nullopt. The result points into port.
std::optional<std::string_view> spooler_serial_device(std::string_view port) {
  constexpr std::string_view kScheme = "serial:";
  if (port.size() < kScheme.size() || !ascii_iequals(port.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::string_view rest = port.substr(kScheme.size());
  return rest.substr(0, rest.find('?'));
}

std::vector<PortEntry> build_port_list(
    const Result<std::vector<platform::SerialPortInfo>>& serial,
    const Result<std::vector<UsbPrinter>>& usb,
    const Result<std::vector<platform::SpoolerPrinter>>& spooler) {
  std::vector<PortEntry> list;
  if (serial) {
    for (const auto& port : *serial) {
      // Ids are kept only for USB serial ports, so only those can hide a USB printer with the same
      // vendor and product ids below.
      const bool is_usb = port.type == platform::SerialPortType::usb;
      list.push_back(PortEntry{port.name, serial_description(port), "serial",
                               is_usb ? port.vid : std::nullopt, is_usb ? port.pid : std::nullopt});
    }
  }
  if (usb) {
    for (const auto& printer : *usb) {
      // The check covers every entry added so far, including earlier USB printers, so of two
      // printers with equal ids only the first is listed.
      const bool listed = std::any_of(list.begin(), list.end(), [&](const PortEntry& e) {
        return e.vid == printer.vid && e.pid == printer.pid;
      });
      if (!listed)
        list.push_back(
            PortEntry{printer.name, printer.description, "usb", printer.vid, printer.pid});
    }
  }
  if (spooler) {
    for (const auto& printer : *spooler) {
      if (is_excluded_spooler_name(printer.name)) continue;
      // A queue that writes to a serial device is dropped when an entry of that exact name is
      // already listed.
      if (const auto device = spooler_serial_device(printer.port)) {
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const PortEntry& e) { return e.name == *device; });
        if (listed) continue;
      }
      // A spooler entry uses the queue name as its description and has no ids.
      list.push_back(PortEntry{printer.name, printer.name, "spooler", std::nullopt, std::nullopt});
    }
  }
  return list;
}

boost::asio::awaitable<std::vector<PortEntry>> list_ports() {
  // A failed source stays an error in its Result, and build_port_list leaves it out, so the list
  // never fails as a whole.
  const auto serial = platform::list_serial_ports();
  const auto usb = co_await runtime::spawn_blocking(&list_usb_printers);
  // The spooler is asked only once the USB discovery has finished.
  const auto spooler = co_await runtime::spawn_blocking(&platform::list_spooler_printers);
  co_return build_port_list(serial, usb, spooler);
}

}  // namespace plovex
