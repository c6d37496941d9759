/*
 * Checks when a configuration counts as having a printer: a port name that is present, even an
 * empty one, or a USB vendor id with or without a product id; a product id alone, or nothing at
 * all, gives no printer.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

namespace plovex {
namespace {

TEST(AppConfig, HasPrinterWhenAPortOrAUsbVendorIsChosen) {
  struct Case {
    const char* name;
    std::optional<std::string> port;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    bool expected;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, false},
      {"pid alone", std::nullopt, std::nullopt, 0x00AB, false},
      {"port", "/dev/ttyUSB0", std::nullopt, std::nullopt, true},
      {"empty port name", "", std::nullopt, std::nullopt, true},
      {"vid without pid", std::nullopt, 0x0001, std::nullopt, true},
      {"vid and pid", std::nullopt, 0x0001, 0x00AB, true},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.printer_port = c.port;
    config.usb_vid = c.vid;
    config.usb_pid = c.pid;
    // Each row's name goes into the failure message, so a failing row can be told apart from the
    // others.
    EXPECT_EQ(has_printer(config), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace plovex
