/*
 * Tests detail::list_usb_printers on FakeUsb. A device counts as a printer if its class is
 * printer, or if its class is per-interface and an alternate setting has the printer class. Names
 * are USB:VVVV:PPPP in upper-case hex. Descriptions come from the manufacturer and product
 * strings, read in the first listed language. They fall back to "USB Device VVVV:PPPP" when no
 * usable string is left. Every case also checks that all devices, lists and contexts are released.
 */
#include "printer/usb_discovery.hpp"

#include "unit/printer/fake_usb.hpp"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using test::FakeAltSetting;
using test::FakeAnswer;
using test::FakeDevice;
using test::FakeUsb;
using test::languages_answer;
using test::raw_answer;
using test::string_answer;

constexpr std::uint16_t kEnglish = 0x0409;

// A class-7 printer whose manufacturer string is index 1 and product string index 2.
FakeDevice printer(std::uint16_t vid, std::uint16_t pid) {
  FakeDevice d;
  d.vid = vid;
  d.pid = pid;
  d.device_class = LIBUSB_CLASS_PRINTER;
  d.manufacturer_index = 1;
  d.product_index = 2;
  // Answers are keyed by {wValue, wIndex}: string type 3 in the high byte and the index in the low
  // byte. Index 0 is the language list, with 0x0409 first.
  d.strings[{0x0300, 0}] = languages_answer({kEnglish, 0x0407});
  return d;
}

// nullopt leaves no answer, so that string's request fails.
void set_strings(FakeDevice& d, std::optional<FakeAnswer> manufacturer,
                 std::optional<FakeAnswer> product) {
  if (manufacturer) d.strings[{0x0301, kEnglish}] = *manufacturer;
  if (product) d.strings[{0x0302, kEnglish}] = *product;
}

// A string is kept only if bLength equals the received length, the length is even and at least 2,
// and it fits the 255-byte buffer. The type byte is not checked. Units are read as UTF-16LE, and
// an unpaired surrogate drops the whole string. The kept strings are joined by one space, so "
// Acme " and "X" give " Acme  X".
TEST(UsbDiscovery, Descriptions) {
  const FakeAnswer empty = raw_answer({2, 3});
  struct Case {
    std::string name;
    std::optional<FakeAnswer> manufacturer, product;
    std::string description;
  } cases[] = {
      {"both strings", string_answer("Acme"), string_answer("TM-20 Receipt"), "Acme TM-20 Receipt"},
      {"manufacturer only, product unreadable", string_answer("Acme"), std::nullopt, "Acme"},
      {"manufacturer only, product empty", string_answer("Acme"), empty, "Acme"},
      {"product only", empty, string_answer("TM-20"), "TM-20"},
      {"kept as sent, blanks included", string_answer(" Acme "), string_answer("X"), " Acme  X"},
      {"no strings", std::nullopt, std::nullopt, "USB Device 0001:00AB"},
      {"odd length", raw_answer({3, 3, 'A'}), string_answer("P"), "P"},
      {"bLength differs from the length", raw_answer({6, 3, 'A', 0}), string_answer("P"), "P"},
      {"too short", raw_answer({0}), string_answer("P"), "P"},
      {"longer than the buffer", FakeAnswer{256, {0, 3}}, string_answer("P"), "P"},
      {"type byte not looked at", raw_answer({4, 0x55, 'A', 0}), string_answer("P"), "A P"},
      {"unpaired high surrogate", raw_answer({6, 3, 'A', 0, 0x00, 0xD8}), string_answer("P"), "P"},
      {"unpaired low surrogate", raw_answer({4, 3, 0x00, 0xDC}), string_answer("P"), "P"},
      {"non-ASCII text", raw_answer({10, 3, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}),
       string_answer("P"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 P"},
      {"failed request", FakeAnswer{LIBUSB_ERROR_TIMEOUT, {}}, FakeAnswer{LIBUSB_ERROR_PIPE, {}},
       "USB Device 0001:00AB"},
  };
  for (const auto& c : cases) {
    FakeUsb usb;
    usb.devices = {printer(0x0001, 0x00AB)};
    set_strings(usb.devices[0], c.manufacturer, c.product);
    auto list = detail::list_usb_printers(usb);
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0], (UsbPrinter{"USB:0001:00AB", c.description, 0x0001, 0x00AB})) << c.name;
    EXPECT_TRUE(usb.all_released()) << c.name;
  }
}

TEST(UsbDiscovery, StringRequestsUseTheFirstLanguage) {
  FakeUsb usb;
  usb.devices = {printer(0xBEEF, 0x0A0B)};
  set_strings(usb.devices[0], string_answer("Acme"), string_answer("P"));
  auto list = detail::list_usb_printers(usb);
  EXPECT_EQ(list.at(0).name, "USB:BEEF:0A0B");
  // Only the first language, 0x0409, is used, never 0x0407. 0x80 with request 6 is the standard
  // device-to-host GET_DESCRIPTOR, asking for up to 255 bytes.
  EXPECT_EQ(usb.calls, (std::vector<std::string>{
                           "init", "get_device_list", "open 0", "control 80 6 0300 0000 255 200",
                           "control 80 6 0301 0409 255 200", "control 80 6 0302 0409 255 200",
                           "close 0", "unref 0", "free_device_list 1", "exit"}));
}

TEST(UsbDiscovery, LanguageListProblemsLeaveBothTextsEmpty) {
  struct Case {
    std::string name;
    std::optional<FakeAnswer> languages;
  } cases[] = {
      {"request fails", std::nullopt},
      {"empty list", raw_answer({2, 3})},
      {"invalid answer", raw_answer({4, 3, 9})},
  };
  for (const auto& c : cases) {
    FakeUsb usb;
    usb.devices = {printer(0x0001, 0x00AB)};
    auto& d = usb.devices[0];
    d.strings.erase({0x0300, 0});
    if (c.languages) d.strings[{0x0300, 0}] = *c.languages;
    set_strings(d, string_answer("Acme"), string_answer("P"));
    auto list = detail::list_usb_printers(usb);
    EXPECT_EQ(list.at(0).description, "USB Device 0001:00AB") << c.name;
    // The eight calls are init, get_device_list, open, the language request, close, unref,
    // free_device_list and exit.
    EXPECT_EQ(usb.calls.size(), 8u) << c.name;  // the language request only
    EXPECT_TRUE(usb.all_released()) << c.name;
  }
}

TEST(UsbDiscovery, StringIndexZeroMakesNoRequest) {
  FakeUsb usb;
  usb.devices = {printer(0x0001, 0x00AB)};
  usb.devices[0].manufacturer_index = 0;
  set_strings(usb.devices[0], string_answer("Acme"), string_answer("P"));
  EXPECT_EQ(detail::list_usb_printers(usb).at(0).description, "P");
  // Only the language and product requests are made.
  EXPECT_EQ(std::count_if(usb.calls.begin(), usb.calls.end(),
                          [](const std::string& s) { return s.starts_with("control"); }),
            2);
}

TEST(UsbDiscovery, WhichDevicesArePrinters) {
  FakeDevice per_interface_printer = printer(0x0002, 0x0002);
  per_interface_printer.device_class = LIBUSB_CLASS_PER_INTERFACE;
  per_interface_printer.interfaces = {{FakeAltSetting{0, LIBUSB_CLASS_HID, {}}},
                                      {FakeAltSetting{1, LIBUSB_CLASS_VENDOR_SPEC, {}},
                                       FakeAltSetting{1, LIBUSB_CLASS_PRINTER, {}}}};
  FakeDevice per_interface_other = per_interface_printer;
  per_interface_other.pid = 0x0003;
  per_interface_other.interfaces = {{FakeAltSetting{0, LIBUSB_CLASS_HID, {}}}};
  FakeDevice unreadable_config = per_interface_printer;
  unreadable_config.pid = 0x0004;
  unreadable_config.config_result = LIBUSB_ERROR_IO;
  FakeDevice composite = printer(0x0005, 0x0005);
  composite.device_class = 0xEF;
  FakeDevice unreadable_descriptor = printer(0x0006, 0x0006);
  unreadable_descriptor.descriptor_result = LIBUSB_ERROR_IO;
  FakeDevice open_fails = printer(0x0001, 0x00AB);
  open_fails.open_result = LIBUSB_ERROR_ACCESS;

  FakeUsb usb;
  // Only the two per-interface devices whose configuration was read reach free_config_descriptor.
  // Devices of other classes never read one. A device that cannot be opened is still listed, with
  // the fallback text.
  usb.devices = {per_interface_printer, per_interface_other, unreadable_config, composite,
                 unreadable_descriptor, open_fails,          open_fails};
  auto list = detail::list_usb_printers(usb);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "USB:0002:0002");
  // Identical printers stay two entries.
  EXPECT_EQ(list[1], (UsbPrinter{"USB:0001:00AB", "USB Device 0001:00AB", 0x0001, 0x00AB}));
  EXPECT_EQ(list[2], list[1]);
  for (const char* never : {"open 1", "open 2", "open 3", "open 4"}) {
    EXPECT_EQ(std::find(usb.calls.begin(), usb.calls.end(), never), usb.calls.end()) << never;
  }
  EXPECT_EQ(std::count(usb.calls.begin(), usb.calls.end(), "free_config_descriptor"), 2);
  EXPECT_TRUE(usb.all_released());
}

TEST(UsbDiscovery, FailedContextOrListGivesTheEmptyList) {
  FakeUsb no_context;
  no_context.init_result = LIBUSB_ERROR_OTHER;
  no_context.devices = {printer(0x0001, 0x00AB)};
  EXPECT_TRUE(detail::list_usb_printers(no_context).empty());
  // A failed init means no exit call.
  EXPECT_EQ(no_context.calls, std::vector<std::string>{"init"});

  FakeUsb no_list;
  no_list.list_result = LIBUSB_ERROR_NO_MEM;
  no_list.devices = {printer(0x0001, 0x00AB)};
  EXPECT_TRUE(detail::list_usb_printers(no_list).empty());
  EXPECT_EQ(no_list.calls, (std::vector<std::string>{"init", "get_device_list", "exit"}));
  EXPECT_TRUE(no_list.all_released());
}

}  // namespace
}  // namespace plovex
