/*
 * Implements UsbApi by handing each call, with its arguments and return value, to the matching
 * libusb function, so callers written against UsbApi reach libusb through system_usb. The class
 * holds no state of its own; every context, list, descriptor and handle comes from libusb and must
 * go back through the paired call here: exit for init, free_device_list for get_device_list,
 * free_config_descriptor for get_config_descriptor, close for open, release_interface for
 * claim_interface.
 */
#include "platform/usb.hpp"

namespace plovex::platform {
namespace {

class LibusbApi final : public UsbApi {
 public:
  int init(libusb_context** ctx) override { return libusb_init(ctx); }
  void exit(libusb_context* ctx) override { libusb_exit(ctx); }
  // libusb returns the device count as ssize_t, or a negative libusb error code, and it is passed
  // on as long.
  long get_device_list(libusb_context* ctx, libusb_device*** list) override {
    return static_cast<long>(libusb_get_device_list(ctx, list));
  }
  // A nonzero unref_devices drops one reference per listed device, so a device kept after this
  // needs ref_device first.
  void free_device_list(libusb_device** list, int unref_devices) override {
    libusb_free_device_list(list, unref_devices);
  }
  libusb_device* ref_device(libusb_device* dev) override { return libusb_ref_device(dev); }
  void unref_device(libusb_device* dev) override { libusb_unref_device(dev); }
  int get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) override {
    return libusb_get_device_descriptor(dev, desc);
  }
  int get_config_descriptor(libusb_device* dev, std::uint8_t index,
                            libusb_config_descriptor** config) override {
    return libusb_get_config_descriptor(dev, index, config);
  }
  void free_config_descriptor(libusb_config_descriptor* config) override {
    libusb_free_config_descriptor(config);
  }
  int open(libusb_device* dev, libusb_device_handle** handle) override {
    return libusb_open(dev, handle);
  }
  void close(libusb_device_handle* handle) override { libusb_close(handle); }
  int set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) override {
    return libusb_set_auto_detach_kernel_driver(handle, enable);
  }
  int claim_interface(libusb_device_handle* handle, int interface_number) override {
    return libusb_claim_interface(handle, interface_number);
  }
  int release_interface(libusb_device_handle* handle, int interface_number) override {
    return libusb_release_interface(handle, interface_number);
  }
  int bulk_transfer(libusb_device_handle* handle, std::uint8_t endpoint, const std::uint8_t* data,
                    int length, int* transferred, unsigned timeout_ms) override {
    // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
    return libusb_bulk_transfer(handle, endpoint, const_cast<std::uint8_t*>(data), length,
                                transferred, timeout_ms);
  }
  // data is filled for device-to-host requests and read for host-to-device ones, up to length
  // bytes.
  int control_transfer(libusb_device_handle* handle, std::uint8_t request_type,
                       std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::uint8_t* data, std::uint16_t length, unsigned timeout_ms) override {
    return libusb_control_transfer(handle, request_type, request, value, index, data, length,
                                   timeout_ms);
  }
};

}  // namespace

UsbApi& system_usb() {
  // One shared instance, built on the first call; a function-local static is initialised once even
  // under concurrent calls.
  static LibusbApi api;
  return api;
}

}  // namespace plovex::platform
