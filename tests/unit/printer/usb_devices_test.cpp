/*
 * Tests UsbDeviceList against FakeUsb, which records each call. Construction runs init and then
 * get_device_list, and error() returns the failing step's code. for_each visits only devices whose
 * descriptor reads; the visitor may return false to stop, or move a device out to keep it. At the
 * end, the kept device, the list and the context are released in that order.
 */
#include "printer/usb_devices.hpp"

#include "unit/printer/fake_usb.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace plovex {
namespace {

using test::FakeDevice;
using test::FakeUsb;
using test::simple_printer;
using Calls = std::vector<std::string>;

FakeUsb three_devices() {
  FakeUsb usb;
  usb.devices = {simple_printer(0x0001, 0x0001), simple_printer(0x0002, 0x0002),
                 simple_printer(0x0003, 0x0003)};
  return usb;
}

TEST(UsbDeviceList, WalkSkipsDevicesWithoutADescriptorAndReleasesAll) {
  FakeUsb usb = three_devices();
  // The middle device's descriptor fails, so it is skipped but still unreferenced.
  usb.devices[1].descriptor_result = LIBUSB_ERROR_IO;
  std::vector<std::uint16_t> seen;
  {
    UsbDeviceList devices(usb);
    EXPECT_EQ(devices.error(), 0);
    devices.for_each([&](UsbDevice& device, const libusb_device_descriptor& desc) {
      EXPECT_TRUE(device);
      seen.push_back(desc.idVendor);
    });
  }
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x0001, 0x0003}));
  EXPECT_EQ(usb.calls, (Calls{"init", "get_device_list", "unref 0", "unref 1", "unref 2",
                              "free_device_list 1", "exit"}));
  EXPECT_TRUE(usb.all_released());
}

TEST(UsbDeviceList, VisitorStopsTheWalkAndKeepsTheDeviceItMovesOut) {
  FakeUsb usb = three_devices();
  {
    UsbDeviceList devices(usb);
    UsbDevice kept;
    devices.for_each([&](UsbDevice& device, const libusb_device_descriptor& desc) {
      if (desc.idVendor != 0x0002) return true;
      kept = std::move(device);
      return false;
    });
    ASSERT_TRUE(kept);
    // Device 1 is held by kept, and device 2 is never reached, so no unref for it ever appears.
    EXPECT_EQ(usb.calls, (Calls{"init", "get_device_list", "unref 0"}));
  }
  // The kept device goes before the list and the context.
  EXPECT_EQ(usb.calls,
            (Calls{"init", "get_device_list", "unref 0", "unref 1", "free_device_list 1", "exit"}));
  EXPECT_TRUE(usb.all_released());
}

TEST(UsbDeviceList, FailedInitOrListIsReportedAndWalksNothing) {
  struct Case {
    int init_result;
    long list_result;
    int error;
    Calls calls;
  };
  const Case cases[] = {
      {LIBUSB_ERROR_ACCESS, 0, LIBUSB_ERROR_ACCESS, {"init"}},
      {0, LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_NO_MEM, {"init", "get_device_list", "exit"}},
  };
  for (const Case& c : cases) {
    FakeUsb usb = three_devices();
    usb.init_result = c.init_result;
    usb.list_result = c.list_result;
    {
      UsbDeviceList devices(usb);
      EXPECT_EQ(devices.error(), c.error) << c.error;
      int visits = 0;
      devices.for_each([&](UsbDevice&, const libusb_device_descriptor&) { ++visits; });
      EXPECT_EQ(visits, 0) << c.error;
    }
    EXPECT_EQ(usb.calls, c.calls) << c.error;
    EXPECT_TRUE(usb.all_released()) << c.error;
  }
}

}  // namespace
}  // namespace plovex
