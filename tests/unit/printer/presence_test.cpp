/*
 * Tests detail::Presence against FakeSources, which supplies a serial port lookup, a USB ID
 * listing run by detail::list_usb_ids over a FakeUsb, and a spooler printer list. Each case is
 * checked through both the blocking call and the coroutine, the latter run on an io_context of its
 * own. Afterwards the fake's counters and the USB call record show which sources were asked, that
 * no device was opened and that every USB resource was given back.
 */
#include "printer/presence.hpp"

#include "unit/printer/fake_usb.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace plovex {
namespace {

using platform::SpoolerPrinter;

// Sources that answer from tables and count how often they were asked.
struct FakeSources {
  Result<std::vector<std::string>> serial_ports = std::vector<std::string>{};
  std::vector<SpoolerPrinter> spooler_printers;
  test::FakeUsb usb;
  int serial_calls = 0;
  int spooler_calls = 0;

  // The three callbacks are the serial lookup, the USB ID listing and the spooler listing. The USB
  // one keeps no counter of its own, and its traffic shows in usb.calls.
  detail::PresenceSources sources() {
    return {[this](const std::string& port) -> Result<bool> {
              ++serial_calls;
              // A failing listing passes its error text on as the lookup's error.
              if (!serial_ports) return Error{serial_ports.error()};
              // This is an exact, case-sensitive match of the whole name.
              return std::find(serial_ports->begin(), serial_ports->end(), port) !=
                     serial_ports->end();
            },
            [this] { return detail::list_usb_ids(usb); },
            [this] {
              ++spooler_calls;
              return spooler_printers;
            }};
  }
};

// The coroutine form on a loop of its own, its listing run there too.
bool check_async(detail::Presence& presence, const AppConfig& config) {
  boost::asio::io_context loop;
  // use_future makes co_spawn return a std::future. run() drives the coroutine to its end, after
  // which get() yields the answer or rethrows its exception.
  auto answer = boost::asio::co_spawn(loop, presence.is_printer_connected_async(config),
                                      boost::asio::use_future);
  loop.run();
  return answer.get();
}

AppConfig config_of(PrinterKind kind, std::optional<std::string> port,
                    std::optional<std::uint16_t> vid = std::nullopt,
                    std::optional<std::uint16_t> pid = std::nullopt) {
  AppConfig config;
  config.printer_kind = kind;
  config.printer_port = std::move(port);
  config.usb_vid = vid;
  config.usb_pid = pid;
  return config;
}

TEST(Presence, ByKind) {
  struct Case {
    std::string name;
    AppConfig config;
    bool connected;
  } cases[] = {
      {"serial listed", config_of(PrinterKind::serial, "/dev/ttyUSB0"), true},
      {"serial differs in case", config_of(PrinterKind::serial, "/dev/TTYUSB0"), false},
      {"serial prefix only", config_of(PrinterKind::serial, "/dev/ttyUSB"), false},
      {"serial absent", config_of(PrinterKind::serial, std::nullopt), false},
      {"serial name with a NUL", config_of(PrinterKind::serial, std::string("/dev/ttyS0\0x", 12)),
       false},
      {"usb listed", config_of(PrinterKind::usb, std::nullopt, 0x0001, 0x00AB), true},
      {"usb second device", config_of(PrinterKind::usb, std::nullopt, 0x0002, 0x0003), true},
      {"usb other pid", config_of(PrinterKind::usb, std::nullopt, 0x0001, 0x00AC), false},
      {"usb pid absent", config_of(PrinterKind::usb, std::nullopt, 0x0001), false},
      {"usb port name only", config_of(PrinterKind::usb, "USB:0001:00AB"), false},
      {"usb unreadable descriptor", config_of(PrinterKind::usb, std::nullopt, 0x0009, 0x0009),
       false},
      {"spooler listed", config_of(PrinterKind::spooler, "Receipt"), true},
      {"spooler differs in case", config_of(PrinterKind::spooler, "receipt"), false},
      {"spooler absent", config_of(PrinterKind::spooler, std::nullopt), false},
      {"spooler name with a NUL", config_of(PrinterKind::spooler, std::string("Receipt\0x", 9)),
       false},
  };
  for (const auto& c : cases) {
    FakeSources fake;
    fake.serial_ports = std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"};
    fake.spooler_printers = {{"Office", "ipp://host/p"}, {"Receipt", "socket://10.0.0.9"}};
    fake.usb.devices = {test::simple_printer(0x0001, 0x00AB), test::simple_printer(0x0009, 0x0009),
                        test::simple_printer(0x0002, 0x0003)};
    // The middle device's descriptor cannot be read. The listing must pass over it and still find
    // the third device, 0x0002:0x0003.
    fake.usb.devices[1].descriptor_result = LIBUSB_ERROR_IO;
    detail::Presence presence(fake.sources());
    EXPECT_EQ(presence.is_printer_connected(c.config), c.connected) << c.name;
    EXPECT_EQ(check_async(presence, c.config), c.connected) << c.name << " (coroutine)";
    // Nothing is opened, and every reference taken is given back.
    EXPECT_TRUE(std::none_of(fake.usb.calls.begin(), fake.usb.calls.end(),
                             [](const std::string& s) { return s.starts_with("open"); }))
        << c.name;
    EXPECT_TRUE(fake.usb.all_released()) << c.name;
    // An absent port or identifier asks no source.
    if (!c.config.printer_port && c.config.printer_kind != PrinterKind::usb) {
      EXPECT_EQ(fake.serial_calls + fake.spooler_calls, 0) << c.name;
    }
    // Without a PID, no USB call is made at all, not even init, whatever the kind.
    if (!c.config.usb_pid) {
      EXPECT_TRUE(fake.usb.calls.empty()) << c.name;
    }
  }
}

// Each check lists anew: an answer never outlives its check.
TEST(Presence, EveryCheckListsAnew) {
  // The port list starts empty, so the first check is false.
  FakeSources fake;
  detail::Presence presence(fake.sources());
  const auto config = config_of(PrinterKind::serial, "/dev/ttyUSB0");
  EXPECT_FALSE(presence.is_printer_connected(config));
  fake.serial_ports = std::vector<std::string>{"/dev/ttyUSB0"};
  EXPECT_TRUE(presence.is_printer_connected(config));
  fake.serial_ports = Error{"gone"};
  EXPECT_FALSE(presence.is_printer_connected(config));
  // Three checks made three lookups, so no answer was cached between them.
  EXPECT_EQ(fake.serial_calls, 3);

  std::vector<bool> answers;
  answers.push_back(check_async(presence, config));
  fake.serial_ports = std::vector<std::string>{"/dev/ttyUSB0"};
  answers.push_back(check_async(presence, config));
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  // The two coroutine checks add one lookup each.
  EXPECT_EQ(fake.serial_calls, 5);
}

TEST(Presence, FailuresGiveFalse) {
  FakeSources serial_fails;
  serial_fails.serial_ports = Error{"Failed to list serial ports"};
  EXPECT_FALSE(detail::is_printer_connected(config_of(PrinterKind::serial, "/dev/ttyS0"),
                                            serial_fails.sources()));

  // Whether init fails or the device listing fails, the answer is false, and the context (and any
  // list) must still be handed back.
  for (bool fail_init : {true, false}) {
    FakeSources usb_fails;
    usb_fails.usb.devices = {test::simple_printer(0x0001, 0x00AB)};
    if (fail_init)
      usb_fails.usb.init_result = LIBUSB_ERROR_OTHER;
    else
      usb_fails.usb.list_result = LIBUSB_ERROR_NO_MEM;
    EXPECT_FALSE(detail::is_printer_connected(
        config_of(PrinterKind::usb, std::nullopt, 0x0001, 0x00AB), usb_fails.sources()));
    EXPECT_TRUE(usb_fails.usb.all_released());
  }
}

}  // namespace
}  // namespace plovex
