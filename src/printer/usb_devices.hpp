#pragma once
// One pass over the USB bus: a libusb context with the device list it reported, held and released
// together, and a walk that shows each device with its device descriptor.

#include "platform/usb.hpp"

#include <type_traits>
#include <utility>

namespace plovex {

// A counted reference to one device, dropped on destruction unless moved out.
class UsbDevice {
 public:
  UsbDevice() = default;
  // Takes over a reference the caller already holds.
  UsbDevice(platform::UsbApi& usb, libusb_device* device) : usb_(&usb), device_(device) {}
  UsbDevice(UsbDevice&& other) noexcept
      : usb_(other.usb_), device_(std::exchange(other.device_, nullptr)) {}
  UsbDevice& operator=(UsbDevice&& other) noexcept {
    if (this != &other) {
      reset();
      usb_ = other.usb_;
      device_ = std::exchange(other.device_, nullptr);
    }
    return *this;
  }
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;
  ~UsbDevice() { reset(); }

  libusb_device* get() const { return device_; }
  explicit operator bool() const { return device_ != nullptr; }

 private:
  void reset() {
    if (device_) usb_->unref_device(std::exchange(device_, nullptr));
  }

  platform::UsbApi* usb_ = nullptr;
  libusb_device* device_ = nullptr;
};

// A libusb context and its device list. When init or get_device_list fails, error() holds the
// libusb code and the list is empty. Frees the list (dropping its references), then the context.
class UsbDeviceList {
 public:
  explicit UsbDeviceList(platform::UsbApi& usb);
  UsbDeviceList(const UsbDeviceList&) = delete;
  UsbDeviceList& operator=(const UsbDeviceList&) = delete;
  ~UsbDeviceList();

  // 0, or the negative libusb code of the call that failed.
  int error() const { return error_; }

  // Calls visit(UsbDevice&, const libusb_device_descriptor&) for each device, in list order, that
  // reports its device descriptor; the device is referenced for the visit and a visitor that
  // moves it out keeps it. A visitor returning bool stops the walk by returning false.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (long i = 0; i < count_; ++i) {
      UsbDevice device(usb_, usb_.ref_device(list_[i]));
      libusb_device_descriptor desc{};
      if (usb_.get_device_descriptor(device.get(), &desc) != 0) continue;
      if constexpr (std::is_void_v<decltype(visit(device, desc))>) {
        visit(device, desc);
      } else if (!visit(device, desc)) {
        return;
      }
    }
  }

 private:
  platform::UsbApi& usb_;
  libusb_context* context_ = nullptr;
  libusb_device** list_ = nullptr;
  long count_ = 0;
  int error_ = 0;
};

}  // namespace plovex
