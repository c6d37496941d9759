/*
 * Tests detail::send_to_printer against a FakeUsb that serves configured devices, replays scripted
 * transfer results and records each libusb-style call as a string in usb.calls. Each test builds a
 * fresh FakeUsb, plants a failure code on the context, a device or a transfer, and sends a job
 * through the send helper. It then checks the error text, the bytes received, the length each
 * transfer asked for and the exact order of calls. It also checks, through all_released, that
 * every handle, device reference and context is given back whatever step failed.
 */
#include "printer/printer_output.hpp"

#include "unit/printer/fake_usb.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace plovex {
namespace {

using test::bulk_in;
using test::bulk_out;
using test::FakeAltSetting;
using test::FakeTransfer;
using test::FakeUsb;
using test::interrupt_out;
using test::simple_printer;
using Calls = std::vector<std::string>;

// Builds a USB-kind config in which either identifier may be left empty, so the missing-identifier
// checks can be reached.
AppConfig usb_config(std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid) {
  AppConfig config;
  config.printer_kind = PrinterKind::usb;
  config.printer_port = "USB:0001:00AB";  // never consulted on this road
  config.usb_vid = vid;
  config.usb_pid = pid;
  return config;
}

// Bytes run 0, 1, 2, … and wrap after 255, so a lost, repeated or reordered byte within a transfer
// shows in the comparison with usb.received.
std::vector<std::uint8_t> job_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// The default config asks for 0001:00AB, the identifiers given to the matching simple_printer in
// most tests.
Result<void> send(FakeUsb& usb, const std::vector<std::uint8_t>& data,
                  AppConfig config = usb_config(0x0001, 0x00AB)) {
  return detail::send_to_printer(config, data, usb);
}

// The VID is checked before the PID, so with both missing the VID message is returned, and neither
// check reaches FakeUsb, not even init.
TEST(UsbOutput, MissingIdentifiersTouchNothing) {
  struct Case {
    std::optional<std::uint16_t> vid, pid;
    std::string message;
  } cases[] = {
      {std::nullopt, std::nullopt, "No USB VID configured"},
      {std::nullopt, 0x00AB, "No USB VID configured"},
      {0x0001, std::nullopt, "No USB PID configured"},
  };
  for (const auto& c : cases) {
    FakeUsb usb;
    usb.devices = {simple_printer(0x0001, 0x00AB)};
    auto r = send(usb, job_bytes(4), usb_config(c.vid, c.pid));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_TRUE(usb.calls.empty()) << c.message;
  }
}

// Device 0 does not match and is only unreffed; device 1 is opened, claimed on interface 0 and
// written once to endpoint 1. Teardown runs in reverse order, with the config descriptor freed
// before the interface is released.
TEST(UsbOutput, SuccessWritesEverythingAndReleasesInOrder) {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0002, 0x0002), simple_printer(0x0001, 0x00AB)};
  auto data = job_bytes(300);
  ASSERT_TRUE(send(usb, data).ok());
  EXPECT_EQ(usb.received, data);
  EXPECT_EQ(usb.transfer_lengths, std::vector<int>{300});  // one call, no chunking
  EXPECT_EQ(usb.calls, (Calls{"init", "get_device_list", "unref 0", "open 1",
                              "get_config_descriptor 1 0", "set_auto_detach_kernel_driver 1",
                              "claim 0", "bulk 1 5000", "free_config_descriptor", "release 0",
                              "close 1", "unref 1", "free_device_list 1", "exit"}));
  EXPECT_TRUE(usb.all_released());
}

// Identifiers are printed as four upper-case hex digits, VID:PID. A device matching only one of
// the two is no match, and an empty device list gives the same message.
TEST(UsbOutput, NotFoundNamesBothIdentifiers) {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0001, 0x00AC), simple_printer(0x0002, 0x00AB)};
  auto r = send(usb, job_bytes(4));
  EXPECT_EQ(r.error(), "USB device 0001:00AB not found");
  EXPECT_EQ(usb.calls,
            (Calls{"init", "get_device_list", "unref 0", "unref 1", "free_device_list 1", "exit"}));
  EXPECT_TRUE(usb.all_released());

  FakeUsb empty;
  EXPECT_EQ(send(empty, job_bytes(4), usb_config(0xBEEF, 0x0A0B)).error(),
            "USB device BEEF:0A0B not found");
}

// A device whose descriptor cannot be read is passed over, so the second, identical device is the
// one opened ("open 1").
TEST(UsbOutput, UnreadableDescriptorIsSkipped) {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0001, 0x00AB), simple_printer(0x0001, 0x00AB)};
  usb.devices[0].descriptor_result = LIBUSB_ERROR_IO;
  ASSERT_TRUE(send(usb, job_bytes(4)).ok());
  EXPECT_NE(std::find(usb.calls.begin(), usb.calls.end(), "open 1"), usb.calls.end());
  EXPECT_TRUE(usb.all_released());
}

// Unlike an unreadable descriptor, an open or claim failure on the first match ends the job with
// that code's text; the second matching device is never opened.
TEST(UsbOutput, OnlyTheFirstMatchingDeviceIsTried) {
  for (bool fail_claim : {false, true}) {
    FakeUsb usb;
    usb.devices = {simple_printer(0x0001, 0x00AB), simple_printer(0x0001, 0x00AB)};
    if (fail_claim)
      usb.devices[0].claim_result = LIBUSB_ERROR_BUSY;
    else
      usb.devices[0].open_result = LIBUSB_ERROR_ACCESS;
    auto r = send(usb, job_bytes(4));
    EXPECT_EQ(r.error(), fail_claim ? "Resource busy" : "Access denied (insufficient permissions)");
    EXPECT_EQ(std::find(usb.calls.begin(), usb.calls.end(), "open 1"), usb.calls.end());
    EXPECT_TRUE(usb.all_released());
  }
}

// The first field of FakeAltSetting is the interface number that gets claimed. Interfaces and
// their alternate settings are searched in order, and the first bulk-out endpoint wins; bulk-in
// and interrupt-out endpoints are passed over.
TEST(UsbOutput, EndpointChoiceAcrossInterfacesAndAlternateSettings) {
  struct Case {
    std::string name;
    std::vector<test::FakeInterface> interfaces;
    std::string claim, bulk;  // expected calls
  } cases[] = {
      {"later interface",
       {{FakeAltSetting{0, 3, {bulk_in(1), interrupt_out(2)}}},
        {FakeAltSetting{1, 7, {bulk_in(3), bulk_out(4)}}}},
       "claim 1",
       "bulk 4 5000"},
      {"later alternate setting",
       {{FakeAltSetting{0, 7, {bulk_in(1)}}},
        {FakeAltSetting{2, 7, {}}, FakeAltSetting{2, 7, {bulk_out(5), bulk_out(6)}}}},
       "claim 2",
       "bulk 5 5000"},
      {"first of several",
       {{FakeAltSetting{0, 7, {bulk_out(7)}}}, {FakeAltSetting{1, 7, {bulk_out(8)}}}},
       "claim 0",
       "bulk 7 5000"},
  };
  for (const auto& c : cases) {
    FakeUsb usb;
    usb.devices = {simple_printer(0x0001, 0x00AB)};
    usb.devices[0].interfaces = c.interfaces;
    ASSERT_TRUE(send(usb, job_bytes(8)).ok()) << c.name;
    EXPECT_NE(std::find(usb.calls.begin(), usb.calls.end(), c.claim), usb.calls.end()) << c.name;
    EXPECT_NE(std::find(usb.calls.begin(), usb.calls.end(), c.bulk), usb.calls.end()) << c.name;
    // The release is fifth from the end, ahead of close, unref, free_device_list and exit;
    // substr(6) strips "claim " to leave the interface number.
    EXPECT_EQ(usb.calls[usb.calls.size() - 5], "release " + c.claim.substr(6)) << c.name;
  }
}

// The endpoint search runs after open and the config read but before auto-detach and claim, so
// this failure closes the handle without any claim or release call.
TEST(UsbOutput, NoBulkOutEndpointFailsAfterOpenBeforeClaim) {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0001, 0x00AB)};
  usb.devices[0].interfaces = {{FakeAltSetting{0, 7, {bulk_in(1), interrupt_out(2)}}}};
  auto r = send(usb, job_bytes(8));
  EXPECT_EQ(r.error(), "No bulk-out endpoint found");
  EXPECT_EQ(usb.calls,
            (Calls{"init", "get_device_list", "open 0", "get_config_descriptor 0 0",
                   "free_config_descriptor", "close 0", "unref 0", "free_device_list 1", "exit"}));
  EXPECT_TRUE(usb.all_released());
}

// A failed claim leaves nothing to release, so the call list goes straight from claim to freeing
// the descriptor and closing the handle.
TEST(UsbOutput, ClaimFailureReleasesWithoutRelease) {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0001, 0x00AB)};
  usb.devices[0].claim_result = LIBUSB_ERROR_BUSY;
  EXPECT_EQ(send(usb, job_bytes(8)).error(), "Resource busy");
  EXPECT_EQ(usb.calls,
            (Calls{"init", "get_device_list", "open 0", "get_config_descriptor 0 0",
                   "set_auto_detach_kernel_driver 1", "claim 0", "free_config_descriptor",
                   "close 0", "unref 0", "free_device_list 1", "exit"}));
  EXPECT_TRUE(usb.all_released());
}

TEST(UsbOutput, WriteLoop) {
  constexpr int n = 100;
  // Each FakeTransfer pairs a result code with the bytes it moved (-1 in the final successful
  // transfers, which complete the job). Each transfer asks for what is still unsent: a time-out
  // after 30 of 100 bytes is kept as progress, and the next call asks for 70. An interruption
  // after 10, then success after 50, gives 100, 90 and 40.
  struct Case {
    std::string name;
    std::vector<FakeTransfer> transfers;
    std::string error;  // empty: success
    std::vector<int> lengths;
  } cases[] = {
      {"partial time-out, then the rest", {{LIBUSB_ERROR_TIMEOUT, 30}, {0, -1}}, "", {n, n - 30}},
      {"partial interruption, then partial success",
       {{LIBUSB_ERROR_INTERRUPTED, 10}, {0, 50}, {0, -1}},
       "",
       {n, n - 10, n - 60}},
      {"time-out with nothing sent", {{LIBUSB_ERROR_TIMEOUT, 0}}, "Operation timed out", {n}},
      {"interruption with nothing sent",
       {{0, 40}, {LIBUSB_ERROR_INTERRUPTED, 0}},
       "System call interrupted (perhaps due to signal)",
       {n, n - 40}},
      {"success that moves nothing", {{0, 0}}, "Operation timed out", {n}},
      {"pipe error after a partial time-out",
       {{LIBUSB_ERROR_TIMEOUT, 5}, {LIBUSB_ERROR_PIPE, 3}},
       "Pipe error",
       {n, n - 5}},
      {"a positive result", {{3, 0}}, "Other error", {n}},
  };
  // Cases with no progress fail: a time-out or interruption that moved nothing reports its own
  // code's text, a success that moved nothing is reported as a time-out, and a positive result
  // becomes "Other error".
  for (const auto& c : cases) {
    FakeUsb usb;
    usb.devices = {simple_printer(0x0001, 0x00AB)};
    usb.transfers.assign(c.transfers.begin(), c.transfers.end());
    auto data = job_bytes(n);
    auto r = send(usb, data);
    EXPECT_EQ(r.ok(), c.error.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(usb.received, data) << c.name;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(usb.transfer_lengths, c.lengths) << c.name;
    EXPECT_TRUE(usb.all_released()) << c.name;
    EXPECT_EQ(usb.calls.back(), "exit") << c.name;
  }
}

// An empty job still opens and claims the device, but no bulk call is made.
TEST(UsbOutput, EmptyJobClaimsAndMakesNoTransfer) {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0001, 0x00AB)};
  ASSERT_TRUE(send(usb, {}).ok());
  EXPECT_TRUE(usb.transfer_lengths.empty());
  EXPECT_NE(std::find(usb.calls.begin(), usb.calls.end(), "claim 0"), usb.calls.end());
  EXPECT_TRUE(usb.all_released());
}

// Every libusb code reaches the job's message, from whichever call failed.
TEST(UsbOutput, LibusbCodesAndTheirTexts) {
  struct Code {
    int code;
    const char* text;
  } codes[] = {
      {LIBUSB_ERROR_IO, "Input/Output Error"},
      {LIBUSB_ERROR_INVALID_PARAM, "Invalid parameter"},
      {LIBUSB_ERROR_ACCESS, "Access denied (insufficient permissions)"},
      {LIBUSB_ERROR_NO_DEVICE, "No such device (it may have been disconnected)"},
      {LIBUSB_ERROR_NOT_FOUND, "Entity not found"},
      {LIBUSB_ERROR_BUSY, "Resource busy"},
      {LIBUSB_ERROR_TIMEOUT, "Operation timed out"},
      {LIBUSB_ERROR_OVERFLOW, "Overflow"},
      {LIBUSB_ERROR_PIPE, "Pipe error"},
      {LIBUSB_ERROR_INTERRUPTED, "System call interrupted (perhaps due to signal)"},
      {LIBUSB_ERROR_NO_MEM, "Insufficient memory"},
      {LIBUSB_ERROR_NOT_SUPPORTED, "Operation not supported or unimplemented on this platform"},
      {LIBUSB_ERROR_OTHER, "Other error"},
      {-13, "Other error"},
  };
  // Each code is planted at one step in turn, and the job must report the same text whichever call
  // failed. -13 is not among the named codes and maps to "Other error".
  enum Step { init, list, open, config, claim, bulk };
  for (const auto& c : codes) {
    for (Step step : {init, list, open, config, claim, bulk}) {
      FakeUsb usb;
      usb.devices = {simple_printer(0x0001, 0x00AB)};
      auto& d = usb.devices[0];
      switch (step) {
        case init:
          usb.init_result = c.code;
          break;
        case list:
          usb.list_result = c.code;
          break;
        case open:
          d.open_result = c.code;
          break;
        case config:
          d.config_result = c.code;
          break;
        case claim:
          d.claim_result = c.code;
          break;
        case bulk:
          // The transfer fails having moved no bytes, so no partial progress can hide the code.
          usb.transfers = {{c.code, 0}};
          break;
      }
      auto r = send(usb, job_bytes(4));
      ASSERT_FALSE(r.ok()) << c.code << " at step " << step;
      EXPECT_EQ(r.error(), c.text) << c.code << " at step " << step;
      EXPECT_TRUE(usb.all_released()) << c.code << " at step " << step;
      // A context that was never made is never ended.
      EXPECT_EQ(usb.calls.back(), step == init ? "init" : "exit") << c.code << " at step " << step;
    }
  }
}

}  // namespace
}  // namespace plovex
