/*
 * Checks the fixed bytes of the test receipt and that build_test_print_job delivers them. Over
 * serial they go to a pseudo-terminal; over USB they go through FakeUsb in a single bulk transfer.
 * Errors from the output layer must come back word for word.
 */
#include "printer/test_receipt.hpp"

#include "printer/printer_output.hpp"
#include "support/pty_pair.hpp"
#include "unit/printer/fake_usb.hpp"

#include <gtest/gtest.h>

#include <future>

namespace plovex {
namespace {

// The receipt is 44 bytes: a 2-byte reset, 33 bytes of text and line feeds, 6 feeds and a 3-byte
// cut.
const std::vector<std::uint8_t> kReceipt = {
    0x1B, 0x40,                                                              // ESC @
    'P',  'l',  'o',  'v',  'e',  'x',  ' ',  'P', 'r', 'i', 'n', 't', ' ',  // title
    'T',  'o',  'l',  'v',  'i',  'c',  0x0A,                                //
    'T',  'e',  's',  't',  ' ',  'p',  'r',  'i', 'n', 't', ' ', 'O', 'K',
    0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A,  // feed past the cutter
    0x1D, 0x56, 0x00,                    // GS V 0
};

TEST(TestReceipt, Bytes) {
  EXPECT_EQ(test_receipt_bytes(), kReceipt);
}

TEST(TestReceipt, ReachesASerialPort) {
  test::PtyPair pty;
  AppConfig config;
  // printer_kind is left at its default here, yet the job is expected to reach the pty.
  config.printer_port = pty.path();
  config.baud_rate = 19200;
  auto reader = std::async(std::launch::async, [&] {
    return pty.read_bytes(kReceipt.size(), std::chrono::seconds(10));
  });
  ASSERT_TRUE(build_test_print_job(config).ok());
  EXPECT_EQ(reader.get(), kReceipt);
  EXPECT_TRUE(pty.read_rest().empty());
}

TEST(TestReceipt, GoesOutInOneBulkTransfer) {
  test::FakeUsb usb;
  usb.devices = {test::simple_printer(0x0001, 0x00AB)};
  AppConfig config;
  config.printer_kind = PrinterKind::usb;
  config.usb_vid = 0x0001;
  config.usb_pid = 0x00AB;
  ASSERT_TRUE(detail::send_to_printer(config, test_receipt_bytes(), usb).ok());
  EXPECT_EQ(usb.received, kReceipt);
  // Exactly one transfer length, equal to 44, means the receipt is not split.
  EXPECT_EQ(usb.transfer_lengths, std::vector<int>{static_cast<int>(kReceipt.size())});
}

TEST(TestReceipt, ReturnsPrinterOutputMessagesUnchanged) {
  struct Case {
    AppConfig config;
    std::string message;
  } cases[3];
  cases[0].config.printer_kind = PrinterKind::serial;
  cases[0].config.usb_vid = 0x0001;
  cases[0].message = "No printer port configured";
  cases[1].config.printer_kind = PrinterKind::usb;
  // This config has a vendor ID but no product ID.
  cases[1].config.usb_vid = 0x0001;
  cases[1].message = "No USB PID configured";
  cases[2].config.printer_kind = PrinterKind::serial;
  cases[2].config.printer_port = "/dev/plovex-no-such-port";
  cases[2].message = "Cannot open /dev/plovex-no-such-port: No such file or directory";
  for (const auto& c : cases) EXPECT_EQ(build_test_print_job(c.config).error(), c.message);
}

}  // namespace
}  // namespace plovex
