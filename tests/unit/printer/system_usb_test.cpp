// The libusb back-end itself, on a machine without a USB bus.

#include "platform/usb.hpp"
#include "printer/presence.hpp"
#include "printer/printer_output.hpp"
#include "printer/usb_discovery.hpp"
#include "support/pty_pair.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace plovex {
namespace {

// The fixture skips on machines that have /dev/bus/usb, so the real libusb always sees no devices.
class SystemUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/dev/bus/usb")) GTEST_SKIP() << "this machine has a USB bus";
  }
};

AppConfig usb_config() {
  AppConfig config;
  config.printer_kind = PrinterKind::usb;
  config.usb_vid = 0x0001;
  config.usb_pid = 0x00AB;
  return config;
}

TEST_F(SystemUsb, EmptyBusGivesThePartsAnswers) {
  libusb_context* context = nullptr;
  // Creating and closing a context must work even without a bus.
  ASSERT_EQ(platform::system_usb().init(&context), 0);
  platform::system_usb().exit(context);

  EXPECT_TRUE(list_usb_printers().empty());
  EXPECT_FALSE(is_printer_connected(usb_config()));
  std::vector<std::uint8_t> data{0x1B, 0x40};
  EXPECT_EQ(send_to_printer(usb_config(), data).error(), "USB device 0001:00AB not found");
}

TEST_F(SystemUsb, ThousandJobsLeaveNoDescriptorOpen) {
  std::vector<std::uint8_t> data{0x41};
  // Descriptor counting starts only after one job, so that descriptors opened once by libusb are
  // not counted as leaks.
  ASSERT_FALSE(send_to_printer(usb_config(), data).ok());  // libusb's process-wide set-up
  int before = test::open_fd_count();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(send_to_printer(usb_config(), data).error(), "USB device 0001:00AB not found");
  }
  EXPECT_EQ(test::open_fd_count(), before);
}

}  // namespace
}  // namespace plovex
