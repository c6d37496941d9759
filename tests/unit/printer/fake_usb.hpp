/*
 * Tests build FakeDevice values with the helpers below, put them in FakeUsb::devices and hand the
 * FakeUsb to code taking a platform::UsbApi. Afterwards they inspect calls, received and
 * transfer_lengths and ask all_released. Opaque libusb pointers are addresses inside the fake:
 * devices and handles both point into devices and are mapped back by index, and the context is the
 * FakeUsb itself. For that reason devices must not be resized while such pointers are in use.
 * Configuration descriptors are built on each request and kept alive until freed.
 */
#pragma once
// A USB bus made of supplied devices: answers every call from its tables, records what it was
// asked in order and keeps count of references, handles and descriptors still held.

#include "platform/usb.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plovex::test {

struct FakeEndpoint {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
};
inline FakeEndpoint bulk_out(std::uint8_t address) {
  return {address, LIBUSB_TRANSFER_TYPE_BULK};
}
// Bit 7 marks the IN direction, so bulk_in(0x02) yields address 0x82.
inline FakeEndpoint bulk_in(std::uint8_t address) {
  return {static_cast<std::uint8_t>(address | 0x80), LIBUSB_TRANSFER_TYPE_BULK};
}
// Uses the same address form as bulk_out, but with the interrupt type.
inline FakeEndpoint interrupt_out(std::uint8_t address) {
  return {address, LIBUSB_TRANSFER_TYPE_INTERRUPT};
}

// The class defaults to printer. A FakeInterface is the list of alternate settings of one
// interface.
struct FakeAltSetting {
  std::uint8_t interface_number = 0;
  std::uint8_t interface_class = LIBUSB_CLASS_PRINTER;
  std::vector<FakeEndpoint> endpoints;
};
using FakeInterface = std::vector<FakeAltSetting>;

// A string-descriptor answer: the call's result and the bytes placed in the buffer.
struct FakeAnswer {
  int result = 0;
  std::vector<std::uint8_t> bytes;
};

// The descriptor a well-behaved device sends for text (UTF-16LE, ASCII only).
inline FakeAnswer string_answer(const std::string& text) {
  // The first byte is bLength, the two header bytes plus two per character. For example, "AB"
  // gives 06 03 'A' 00 'B' 00, and the result is 6.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), LIBUSB_DT_STRING};
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return {static_cast<int>(bytes.size()), bytes};
}
// Sends exactly the given bytes, for descriptors the other helpers do not build; the result is
// their count.
inline FakeAnswer raw_answer(std::vector<std::uint8_t> bytes) {
  return {static_cast<int>(bytes.size()), std::move(bytes)};
}
// This is the language-ID table sent for string index 0, with each id little-endian. The default
// 0x0409 gives 04 03 09 04.
inline FakeAnswer languages_answer(std::vector<std::uint16_t> ids = {0x0409}) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * ids.size()), LIBUSB_DT_STRING};
  for (auto id : ids) {
    bytes.push_back(static_cast<std::uint8_t>(id & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(id >> 8));
  }
  return raw_answer(bytes);
}

// Each *_result field that is negative is returned in place of success; claim_result is returned
// as it stands even when positive. The index fields become the device descriptor's iManufacturer
// and iProduct.
struct FakeDevice {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint8_t device_class = LIBUSB_CLASS_PER_INTERFACE;
  std::uint8_t manufacturer_index = 0;
  std::uint8_t product_index = 0;
  std::vector<FakeInterface> interfaces;
  int descriptor_result = 0;
  int config_result = 0;
  int open_result = 0;
  int claim_result = 0;
  // Keyed by (wValue, wIndex); a request without an answer fails with a pipe error.
  std::map<std::pair<std::uint16_t, std::uint16_t>, FakeAnswer> strings;
};

// A printer with one interface holding one bulk OUT endpoint, 0x01 on interface 0.
inline FakeDevice simple_printer(std::uint16_t vid, std::uint16_t pid) {
  FakeDevice d;
  d.vid = vid;
  d.pid = pid;
  // bulk_in(0x02) becomes IN endpoint 0x82 and is listed before the OUT endpoint 0x01.
  d.interfaces = {{FakeAltSetting{0, LIBUSB_CLASS_PRINTER, {bulk_in(0x02), bulk_out(0x01)}}}};
  return d;
}

// One bulk-transfer result: the code and how many bytes it moved (-1: all offered).
struct FakeTransfer {
  int result = 0;
  int moved = -1;
};

class FakeUsb : public platform::UsbApi {
 public:
  int init_result = 0;
  long list_result = 0;  // negative: get_device_list fails with it
  std::vector<FakeDevice> devices;
  std::deque<FakeTransfer> transfers;  // consumed in order; afterwards every transfer moves all

  // Holds one entry per recorded call, in order, such as "open 0", "bulk 1 5000" (endpoint in
  // decimal) or "control 80 6 0302 0409 255 1000". ref_device and get_device_descriptor record
  // nothing.
  std::vector<std::string> calls;
  std::vector<std::uint8_t> received;  // bytes that bulk transfers moved
  std::vector<int> transfer_lengths;   // the length offered to each bulk transfer

  // Whether every reference, handle, descriptor, claim, list and context was given back.
  bool all_released() const {
    for (int refs : refs_) {
      if (refs != 0) return false;
    }
    return open_handles_ == 0 && configs_.empty() && claims_ == 0 && !list_held_ && contexts_ == 0;
  }

  int init(libusb_context** ctx) override {
    calls.push_back("init");
    // A failed init leaves contexts_ as it was. exit always decrements it, so an exit without a
    // successful init also makes all_released false.
    if (init_result < 0) return init_result;
    ++contexts_;
    *ctx = reinterpret_cast<libusb_context*>(this);
    return 0;
  }
  void exit(libusb_context*) override {
    calls.push_back("exit");
    --contexts_;
  }
  long get_device_list(libusb_context*, libusb_device*** list) override {
    calls.push_back("get_device_list");
    if (list_result < 0) return list_result;
    // Each listing restarts every count at one, the reference the list holds, and drops counts
    // left from an earlier listing.
    refs_.assign(devices.size(), 1);
    list_.clear();
    for (auto& d : devices) list_.push_back(reinterpret_cast<libusb_device*>(&d));
    // The null terminator matches libusb's list form. The storage stays in list_ and is reused by
    // the next listing.
    list_.push_back(nullptr);
    list_held_ = true;
    *list = list_.data();
    return static_cast<long>(devices.size());
  }
  // Only a nonzero unref_devices drops the list's reference. Freeing with 0 leaves each count at 1
  // unless the caller unrefs every device itself.
  void free_device_list(libusb_device**, int unref_devices) override {
    calls.push_back("free_device_list " + std::to_string(unref_devices));
    if (unref_devices) {
      for (int& refs : refs_) --refs;
    }
    list_held_ = false;
  }
  libusb_device* ref_device(libusb_device* dev) override {
    // This is not recorded in calls. index only gives a meaningful slot for pointers into devices.
    ++refs_[index(dev)];
    return dev;
  }
  void unref_device(libusb_device* dev) override {
    calls.push_back("unref " + std::to_string(index(dev)));
    --refs_[index(dev)];
  }
  int get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) override {
    const FakeDevice& d = device(dev);
    if (d.descriptor_result < 0) return d.descriptor_result;
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bDeviceClass = d.device_class;
    desc->idVendor = d.vid;
    desc->idProduct = d.pid;
    desc->iManufacturer = d.manufacturer_index;
    desc->iProduct = d.product_index;
    desc->bNumConfigurations = 1;
    return 0;
  }
  int get_config_descriptor(libusb_device* dev, std::uint8_t config_index,
                            libusb_config_descriptor** config) override {
    // The call is recorded before the failure check, so a failed request still shows in calls.
    calls.push_back("get_config_descriptor " + std::to_string(index(dev)) + " " +
                    std::to_string(config_index));
    const FakeDevice& d = device(dev);
    if (d.config_result < 0) return d.config_result;
    // Each success builds a new tree. Its root address is what free_config_descriptor looks for,
    // so freeing any other pointer removes nothing and leaves all_released false.
    configs_.emplace_back(d);
    *config = &configs_.back().root;
    return 0;
  }
  void free_config_descriptor(libusb_config_descriptor* config) override {
    calls.push_back("free_config_descriptor");
    configs_.remove_if([&](const BuiltConfig& c) { return &c.root == config; });
  }
  int open(libusb_device* dev, libusb_device_handle** handle) override {
    calls.push_back("open " + std::to_string(index(dev)));
    const FakeDevice& d = device(dev);
    if (d.open_result < 0) return d.open_result;
    ++open_handles_;
    *handle = reinterpret_cast<libusb_device_handle*>(const_cast<FakeDevice*>(&d));
    return 0;
  }
  void close(libusb_device_handle* handle) override {
    calls.push_back("close " + std::to_string(index(handle)));
    --open_handles_;
  }
  int set_auto_detach_kernel_driver(libusb_device_handle*, int enable) override {
    calls.push_back("set_auto_detach_kernel_driver " + std::to_string(enable));
    return LIBUSB_ERROR_NOT_SUPPORTED;  // its result must not matter
  }
  int claim_interface(libusb_device_handle* handle, int number) override {
    calls.push_back("claim " + std::to_string(number));
    // A nonzero result is returned but not counted, while release_interface always decrements
    // claims_.
    int rc = devices[index(handle)].claim_result;
    if (rc == 0) ++claims_;
    return rc;
  }
  int release_interface(libusb_device_handle*, int number) override {
    calls.push_back("release " + std::to_string(number));
    --claims_;
    return 0;
  }
  int bulk_transfer(libusb_device_handle*, std::uint8_t endpoint, const std::uint8_t* data,
                    int length, int* transferred, unsigned timeout_ms) override {
    calls.push_back("bulk " + std::to_string(endpoint) + " " + std::to_string(timeout_ms));
    transfer_lengths.push_back(length);
    FakeTransfer t;
    if (!transfers.empty()) {
      t = transfers.front();
      transfers.pop_front();
    }
    // With length 10 and moved 4, four bytes are recorded and reported. With moved -1, or anything
    // above 10, all 10 are recorded. The code in result is returned either way, so a failing
    // transfer can still report moved bytes.
    int moved = t.moved < 0 ? length : std::min(t.moved, length);
    received.insert(received.end(), data, data + moved);
    *transferred = moved;
    return t.result;
  }
  int control_transfer(libusb_device_handle* handle, std::uint8_t request_type,
                       std::uint8_t request, std::uint16_t value, std::uint16_t windex,
                       std::uint8_t* data, std::uint16_t length, unsigned timeout_ms) override {
    char line[96];
    std::snprintf(line, sizeof line, "control %02x %u %04x %04x %u %u", request_type, request,
                  value, windex, length, timeout_ms);
    calls.push_back(line);
    const FakeDevice& d = devices[index(handle)];
    auto it = d.strings.find({value, windex});
    // Without a matching key the request fails. Otherwise at most length bytes are copied, and the
    // stored result is returned as set, even when it is more than what was copied.
    if (it == d.strings.end()) return LIBUSB_ERROR_PIPE;
    std::copy_n(it->second.bytes.begin(), std::min<std::size_t>(it->second.bytes.size(), length),
                data);
    return it->second.result;
  }

 private:
  // A configuration descriptor tree built from a FakeDevice, owned until it is freed.
  struct BuiltConfig {
    // Endpoint and alt-setting vectors live in std::list nodes, so the data pointers stored in the
    // descriptors stay valid as more nodes are added. Each vector is complete before its pointer
    // is taken, and interfaces_ is filled only after every alts vector is done.
    explicit BuiltConfig(const FakeDevice& d) {
      for (const auto& interface : d.interfaces) {
        auto& alts = alts_.emplace_back();
        for (const auto& alt : interface) {
          auto& eps = endpoints_.emplace_back();
          for (const auto& ep : alt.endpoints) {
            libusb_endpoint_descriptor e{};
            e.bEndpointAddress = ep.address;
            e.bmAttributes = ep.attributes;
            eps.push_back(e);
          }
          libusb_interface_descriptor a{};
          a.bInterfaceNumber = alt.interface_number;
          a.bInterfaceClass = alt.interface_class;
          a.bNumEndpoints = static_cast<std::uint8_t>(eps.size());
          a.endpoint = eps.data();
          alts.push_back(a);
        }
      }
      for (auto& alts : alts_) {
        interfaces_.push_back(libusb_interface{alts.data(), static_cast<int>(alts.size())});
      }
      root = {};
      root.bNumInterfaces = static_cast<std::uint8_t>(interfaces_.size());
      root.interface = interfaces_.data();
    }
    libusb_config_descriptor root{};

   private:
    std::list<std::vector<libusb_endpoint_descriptor>> endpoints_;
    std::list<std::vector<libusb_interface_descriptor>> alts_;
    std::vector<libusb_interface> interfaces_;
  };

  // The result is the element offset from devices.data(), so it only means something for pointers
  // taken from devices.
  std::size_t index(const void* p) const {
    return static_cast<std::size_t>(reinterpret_cast<const FakeDevice*>(p) - devices.data());
  }
  const FakeDevice& device(libusb_device* dev) const { return devices[index(dev)]; }

  std::vector<libusb_device*> list_;
  std::vector<int> refs_;
  // A list keeps each root at a fixed address while other configurations are added or removed.
  std::list<BuiltConfig> configs_;
  int open_handles_ = 0;
  int claims_ = 0;
  bool list_held_ = false;
  int contexts_ = 0;
};

}  // namespace plovex::test
