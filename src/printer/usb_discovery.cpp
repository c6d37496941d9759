/*
 * Lists the attached USB printers in one pass over the bus. A device counts when its device class
 * is the printer class, or when it is per-interface and an alternate setting of the configuration
 * at index 0 has the printer class. Each match is opened, the first language ID is read from
 * string descriptor 0, and the manufacturer and product strings are fetched in that language and
 * decoded from UTF-16LE. A failure in any of these steps only leaves a text empty. The description
 * joins whichever texts exist and otherwise falls back to the ids.
 */
#include "printer/usb_discovery.hpp"

#include "common/utf8.hpp"
#include "platform/usb.hpp"
#include "printer/usb_devices.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace plovex {
namespace {

constexpr std::uint8_t kPrinterClass = LIBUSB_CLASS_PRINTER;  // 7
// Only the configuration at index 0 is searched for printer interfaces.
constexpr std::uint8_t kConfigIndex = 0;
// Bounds each of the up to three string requests per printer, so a silent device delays the
// listing by a bounded time.
constexpr unsigned kStringTimeoutMs = 200;
// 255 is the most that a descriptor's one-byte length field can state.
constexpr std::uint16_t kStringBufferSize = 255;

bool has_printer_interface(const libusb_config_descriptor& config) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      if (interface.altsetting[a].bInterfaceClass == kPrinterClass) return true;
    }
  }
  return false;
}

bool is_printer(platform::UsbApi& usb, libusb_device* dev, const libusb_device_descriptor& desc) {
  // A printer class at device level needs no configuration read, and any class other than
  // per-interface is rejected without one.
  if (desc.bDeviceClass == kPrinterClass) return true;
  if (desc.bDeviceClass != LIBUSB_CLASS_PER_INTERFACE) return false;
  libusb_config_descriptor* config = nullptr;
  // A failed or null read counts as no printer; the descriptor is freed only after a successful
  // read.
  if (usb.get_config_descriptor(dev, kConfigIndex, &config) < 0 || !config) return false;
  bool printer = has_printer_interface(*config);
  usb.free_config_descriptor(config);
  return printer;
}

// One GET_DESCRIPTOR request for a string descriptor; the payload after the two header bytes,
// or nothing when the request fails or the answer is not a well-formed descriptor.
std::optional<std::basic_string<std::uint8_t>> read_string_descriptor(platform::UsbApi& usb,
                                                                      libusb_device_handle* handle,
                                                                      std::uint8_t index,
                                                                      std::uint16_t language) {
  std::array<std::uint8_t, kStringBufferSize> buf{};
  // wValue carries the descriptor type in its high byte and the index in its low byte, e.g. string
  // index 2 gives 0x0302.
  int n = usb.control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                               static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index),
                               language, buf.data(), kStringBufferSize, kStringTimeoutMs);
  // Negative error codes fall under n < 2. A valid answer has an even length whose first byte
  // repeats it: 10 bytes with buf[0] == 10 give an 8-byte payload.
  if (n < 2 || n > kStringBufferSize || n % 2 != 0 || buf[0] != n) return std::nullopt;
  return std::basic_string<std::uint8_t>(buf.data() + 2, buf.data() + n);
}

// Strict UTF-16LE: an unpaired surrogate fails the whole text.
std::optional<std::string> decode_utf16le(const std::basic_string<std::uint8_t>& bytes) {
  std::string out;
  // Reads two bytes per unit, so a trailing odd byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t unit = bytes[i] | (bytes[i + 1] << 8);
    // A low surrogate with no high one before it fails.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs two more bytes, and they must hold a low surrogate.
      if (i + 3 >= bytes.size()) return std::nullopt;
      std::uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // E.g. 0xD83D then 0xDE00: (0x3D << 10) is 0xF400, plus 0x200 plus 0x10000 gives 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low unit here; the loop step then skips the high one.
      i += 2;
    }
    append_utf8(out, unit);
  }
  return out;
}

std::string read_text(platform::UsbApi& usb, libusb_device_handle* handle, std::uint8_t index,
                      std::uint16_t language) {
  // Index 0 means the device names no string, so no request is sent.
  if (index == 0) return {};
  auto payload = read_string_descriptor(usb, handle, index, language);
  if (!payload) return {};
  // Undecodable text becomes empty rather than failing the listing.
  return decode_utf16le(*payload).value_or(std::string());
}

struct Texts {
  std::string manufacturer;
  std::string product;
};

Texts read_texts(platform::UsbApi& usb, libusb_device* dev, const libusb_device_descriptor& desc) {
  Texts texts;
  libusb_device_handle* handle = nullptr;
  // A device that cannot be opened keeps both texts empty.
  if (usb.open(dev, &handle) < 0 || !handle) return texts;
  auto languages = read_string_descriptor(usb, handle, 0, 0);
  // Descriptor 0 lists language IDs. Only the first one is used, read little-endian.
  if (languages && languages->size() >= 2) {
    auto language = static_cast<std::uint16_t>((*languages)[0] | ((*languages)[1] << 8));
    texts.manufacturer = read_text(usb, handle, desc.iManufacturer, language);
    texts.product = read_text(usb, handle, desc.iProduct, language);
  }
  usb.close(handle);
  return texts;
}

std::string describe(const Texts& texts, std::uint16_t vid, std::uint16_t pid) {
  if (!texts.manufacturer.empty() && !texts.product.empty()) {
    return texts.manufacturer + " " + texts.product;
  }
  if (!texts.manufacturer.empty()) return texts.manufacturer;
  if (!texts.product.empty()) return texts.product;
  // With neither text, vid 0x1234 and pid 0x00AB give "USB Device 1234:00AB".
  return fmt::format("USB Device {:04X}:{:04X}", vid, pid);
}

}  // namespace

namespace detail {

std::vector<UsbPrinter> list_usb_printers(platform::UsbApi& usb) {
  std::vector<UsbPrinter> printers;
  UsbDeviceList devices(usb);
  // The visitor returns void, so the walk covers every device that reports a descriptor.
  devices.for_each([&](UsbDevice& device, const libusb_device_descriptor& desc) {
    if (!is_printer(usb, device.get(), desc)) return;
    Texts texts = read_texts(usb, device.get(), desc);
    // Two printers of one model get the same name and differ only in their place in the list.
    printers.push_back(UsbPrinter{fmt::format("USB:{:04X}:{:04X}", desc.idVendor, desc.idProduct),
                                  describe(texts, desc.idVendor, desc.idProduct), desc.idVendor,
                                  desc.idProduct});
  });
  return printers;
}

}  // namespace detail

std::vector<UsbPrinter> list_usb_printers() {
  return detail::list_usb_printers(platform::system_usb());
}

}  // namespace plovex
