#pragma once
// USB access: the libusb-1.0 calls the printer code makes, behind one thin interface so that tests
// can supply devices, descriptors and transfer results. The system back-end calls libusb itself.
// Handles are libusb's own opaque types; a supplied back-end may point them at its own objects, as
// they are never dereferenced outside the back-end that made them.

#include <libusb.h>

#include <cstdint>

namespace plovex::platform {

class UsbApi {
 public:
  virtual ~UsbApi() = default;

  // Each call has the meaning and the result codes of the libusb function of the same name.
  virtual int init(libusb_context** ctx) = 0;
  virtual void exit(libusb_context* ctx) = 0;
  virtual long get_device_list(libusb_context* ctx, libusb_device*** list) = 0;
  virtual void free_device_list(libusb_device** list, int unref_devices) = 0;
  virtual libusb_device* ref_device(libusb_device* dev) = 0;
  virtual void unref_device(libusb_device* dev) = 0;
  virtual int get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) = 0;
  virtual int get_config_descriptor(libusb_device* dev, std::uint8_t index,
                                    libusb_config_descriptor** config) = 0;
  virtual void free_config_descriptor(libusb_config_descriptor* config) = 0;
  virtual int open(libusb_device* dev, libusb_device_handle** handle) = 0;
  virtual void close(libusb_device_handle* handle) = 0;
  virtual int set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) = 0;
  virtual int claim_interface(libusb_device_handle* handle, int interface_number) = 0;
  virtual int release_interface(libusb_device_handle* handle, int interface_number) = 0;
  // The data of an OUT transfer is only read.
  virtual int bulk_transfer(libusb_device_handle* handle, std::uint8_t endpoint,
                            const std::uint8_t* data, int length, int* transferred,
                            unsigned timeout_ms) = 0;
  virtual int control_transfer(libusb_device_handle* handle, std::uint8_t request_type,
                               std::uint8_t request, std::uint16_t value, std::uint16_t index,
                               std::uint8_t* data, std::uint16_t length, unsigned timeout_ms) = 0;
};

// The back-end that calls libusb; lives for the whole process.
UsbApi& system_usb();

}  // namespace plovex::platform
