/*
 * Tests build_port_list, which merges serial ports, USB printers and spooler queues into one list
 * of PortEntry, and port_list_to_json, which renders that list. Each source is a Result, so a test
 * can fail one source alone. The cases cover descriptions chosen by port type, USB printers hidden
 * by a serial port with the same ids, spooler queues left out by name or by a serial: URI on a
 * listed port, and JSON escaping.
 */
#include "commands/port_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plovex {
namespace {

using platform::SerialPortInfo;
using platform::SerialPortType;
using platform::SpoolerPrinter;

using SerialSource = Result<std::vector<SerialPortInfo>>;
using UsbSource = Result<std::vector<UsbPrinter>>;
using SpoolerSource = Result<std::vector<SpoolerPrinter>>;

// Empty but successful sources, so a test fills in only the one it checks.
const SerialSource kNoSerial = std::vector<SerialPortInfo>{};
const UsbSource kNoUsb = std::vector<UsbPrinter>{};
const SpoolerSource kNoSpooler = std::vector<SpoolerPrinter>{};

// Names alone, for tests that check only which entries remain and in what order.
std::vector<std::string> names(const std::vector<PortEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

TEST(PortList, EmptySourcesGiveTheEmptyArray) {
  EXPECT_EQ(port_list_to_json(build_port_list(kNoSerial, kNoUsb, kNoSpooler)), "[]");
}

TEST(PortList, JsonFormHasFiveKeysInOrderWithNullIdsAndEscapes) {
  const std::vector<PortEntry> list = {
      {"/dev/ttyUSB0", "CP2102 \"USB\" \\ UART\t\x01", "serial", 1659, 8963},
      {"Receipt Printer", "Receipt Printer", "spooler", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(port_list_to_json(list),
            R"([{"name":"/dev/ttyUSB0","description":"CP2102 \"USB\" \\ UART\t\u0001",)"
            R"("kind":"serial","vid":1659,"pid":8963},)"
            R"({"name":"Receipt Printer","description":"Receipt Printer","kind":"spooler",)"
            R"("vid":null,"pid":null}])");
}

// The description is the port's own product text when present. Otherwise a USB port falls back to
// its path, and PCI, Bluetooth and other ports get a fixed label.
TEST(PortList, SerialEntriesDescribedByPortType) {
  const SerialSource serial = std::vector<SerialPortInfo>{
      {"/dev/ttyUSB0", SerialPortType::usb, 1659, 8963, "Prolific USB-Serial"},
      {"/dev/ttyUSB1", SerialPortType::usb, 0x0403, 0x6001, std::nullopt},
      {"/dev/ttyS4", SerialPortType::pci, std::nullopt, std::nullopt, std::nullopt},
      {"/dev/rfcomm0", SerialPortType::bluetooth, std::nullopt, std::nullopt, std::nullopt},
      {"/dev/ttyS0", SerialPortType::other, std::nullopt, std::nullopt, std::nullopt},
  };
  const std::vector<PortEntry> expected = {
      {"/dev/ttyUSB0", "Prolific USB-Serial", "serial", 1659, 8963},
      {"/dev/ttyUSB1", "/dev/ttyUSB1", "serial", 0x0403, 0x6001},
      {"/dev/ttyS4", "PCI Port", "serial", std::nullopt, std::nullopt},
      {"/dev/rfcomm0", "Bluetooth Port", "serial", std::nullopt, std::nullopt},
      {"/dev/ttyS0", "Serial Port", "serial", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(build_port_list(serial, kNoUsb, kNoSpooler), expected);
}

// Serial entries come first, then USB ones. A USB printer is dropped when a listed USB serial port
// has the same vid and pid (1659/8963 here), and a later USB entry repeating the same ids is
// dropped too. Ids on the non-USB port are absent in the result.
TEST(PortList, UsbPrintersAlreadyListedByVendorAndProductAreSkipped) {
  const SerialSource serial = std::vector<SerialPortInfo>{
      {"/dev/ttyUSB0", SerialPortType::usb, 1659, 8963, "USB-Serial Controller"},
      // Ids on a non-USB port are not listed, so they never hide a printer.
      {"/dev/ttyS1", SerialPortType::other, 0x04B8, 0x0202, std::nullopt},
  };
  const UsbSource usb = std::vector<UsbPrinter>{
      {"USB:067B:2303", "USB adapter seen as printer", 1659, 8963},
      {"USB:04B8:0202", "EPSON TM-T88V", 0x04B8, 0x0202},
      {"USB:04B8:0202", "EPSON TM-T88V (second)", 0x04B8, 0x0202},
      {"USB:04B8:0203", "Other model", 0x04B8, 0x0203},
  };
  const std::vector<PortEntry> expected = {
      {"/dev/ttyUSB0", "USB-Serial Controller", "serial", 1659, 8963},
      {"/dev/ttyS1", "Serial Port", "serial", std::nullopt, std::nullopt},
      {"USB:04B8:0202", "EPSON TM-T88V", "usb", 0x04B8, 0x0202},
      {"USB:04B8:0203", "Other model", "usb", 0x04B8, 0x0203},
  };
  EXPECT_EQ(build_port_list(serial, usb, kNoSpooler), expected);
}

// A queue is dropped for any of the first four names, or when its name holds "fax" with ASCII
// letters in any case. A kept queue uses its name as its description.
TEST(PortList, VirtualSpoolerPrintersAreLeftOut) {
  struct Case {
    std::string name;
    bool listed;
  };
  const Case cases[] = {
      {"Microsoft Print to PDF", false},
      {"Microsoft XPS Document Writer", false},
      {"OneNote for Windows 10", false},
      {"Send To OneNote 2016", false},
      {"Fax", false},
      {"Fairfax Office", false},  // contains "fax" once lower-cased
      {"FAX-2", false},
      {"Receipt Printer", true},
      {"F\xC3\x81X", true},  // an accented letter is not "a"
      {"", true},
  };
  for (const auto& c : cases) {
    // The URI names no serial port, so only the name decides.
    const SpoolerSource spooler = std::vector<SpoolerPrinter>{{c.name, "socket://10.0.0.5"}};
    const auto list = build_port_list(kNoSerial, kNoUsb, spooler);
    if (c.listed) {
      ASSERT_EQ(list.size(), 1u) << "name: " << c.name;
      EXPECT_EQ(list[0], (PortEntry{c.name, c.name, "spooler", std::nullopt, std::nullopt}));
    } else {
      EXPECT_TRUE(list.empty()) << "name: " << c.name;
    }
  }
}

// A queue is dropped only when its URI starts with "serial:" in any case, followed by exactly a
// listed serial path that ends there or at "?". A trailing ":", a path in other case, "serial:"
// alone, other schemes and a bare path all keep the queue.
TEST(PortList, SpoolerQueuesOnAListedSerialPortAreLeftOut) {
  struct Case {
    std::string uri;
    bool with_entry;  // whether /dev/ttyUSB0 is in the serial list
    bool listed;
  };
  const Case cases[] = {
      {"serial:/dev/ttyUSB0", true, false},
      {"serial:/dev/ttyUSB0?baud=9600+bits=8", true, false},
      {"SERIAL:/dev/ttyUSB0?baud=9600", true, false},  // the scheme in any case
      {"serial:/dev/ttyusb0", true, true},             // the path exactly, case included
      {"serial:/dev/ttyUSB0:", true, true},
      {"serial:/dev/ttyUSB0?baud=9600", false, true},  // no such entry
      {"serial:", true, true},
      {"seria", true, true},
      {"socket://127.0.0.1:9100", true, true},
      {"usb://EPSON/TM-T88V?serial=/dev/ttyUSB0", true, true},
      {"/dev/ttyUSB0", true, true},
  };
  for (const auto& c : cases) {
    SerialSource serial = std::vector<SerialPortInfo>{};
    if (c.with_entry) serial->push_back({"/dev/ttyUSB0", SerialPortType::usb, 1, 2, "Adapter"});
    const SpoolerSource spooler = std::vector<SpoolerPrinter>{{"Receipt", c.uri}};
    const auto list = build_port_list(serial, kNoUsb, spooler);
    // The serial entry comes first, so the queue counts as listed only when the last entry is of
    // kind spooler.
    const bool listed = !list.empty() && list.back().kind == "spooler";
    EXPECT_EQ(listed, c.listed) << "uri: " << c.uri << " entry: " << c.with_entry;
  }
}

// A failed source adds nothing, but the others are still merged. With usb failed, "Receipt" is
// dropped because its URI names the listed /dev/ttyUSB0, leaving "Kitchen". With spooler failed,
// the adapter stays hidden behind the serial port.
TEST(PortList, AFailedSourceOnlyDropsItsOwnEntries) {
  const SerialSource serial =
      std::vector<SerialPortInfo>{{"/dev/ttyUSB0", SerialPortType::usb, 1659, 8963, std::nullopt}};
  const UsbSource usb = std::vector<UsbPrinter>{{"USB:067B:2303", "Adapter", 1659, 8963}};
  const SpoolerSource spooler = std::vector<SpoolerPrinter>{
      {"Receipt", "serial:/dev/ttyUSB0?baud=9600"}, {"Kitchen", "socket://10.0.0.9"}};
  const SerialSource serial_failed = Error{"Failed to enumerate"};
  const UsbSource usb_failed = Error{"task 3 panicked"};
  const SpoolerSource spooler_failed = Error{"task 4 was cancelled"};

  // Without serial entries the adapter is listed as a USB printer and the queue on it stays.
  EXPECT_EQ(names(build_port_list(serial_failed, usb, spooler)),
            (std::vector<std::string>{"USB:067B:2303", "Receipt", "Kitchen"}));
  EXPECT_EQ(names(build_port_list(serial, usb_failed, spooler)),
            (std::vector<std::string>{"/dev/ttyUSB0", "Kitchen"}));
  EXPECT_EQ(names(build_port_list(serial, usb, spooler_failed)),
            (std::vector<std::string>{"/dev/ttyUSB0"}));
  EXPECT_TRUE(build_port_list(serial_failed, usb_failed, spooler_failed).empty());
}

}  // namespace
}  // namespace plovex
