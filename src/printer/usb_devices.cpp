/*
 * Opens a libusb context, then its device list; on either failure it stores the negative code and
 * leaves count_ zero, so for_each walks nothing.
 */
#include "printer/usb_devices.hpp"

namespace plovex {

UsbDeviceList::UsbDeviceList(platform::UsbApi& usb) : usb_(usb) {
  if (int rc = usb_.init(&context_); rc < 0) {
    context_ = nullptr;
    error_ = rc;
    return;
  }
  long count = usb_.get_device_list(context_, &list_);
  if (count < 0) {
    list_ = nullptr;
    error_ = static_cast<int>(count);
    return;
  }
  count_ = count;
}

UsbDeviceList::~UsbDeviceList() {
  if (list_) usb_.free_device_list(list_, 1);
  if (context_) usb_.exit(context_);
}

}  // namespace plovex
