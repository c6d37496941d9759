#pragma once
// The one way in which bytes reach a printer: serial, USB or the spooler, by printer_kind.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace plovex {

namespace platform {
class UsbApi;
struct SpoolerLimits;
}  // namespace platform

// Blocks until the job was handed over; fails with one message. Opens and releases everything
// per call; may run on several threads at once.
Result<void> send_to_printer(const AppConfig& config, std::span<const std::uint8_t> data);

namespace detail {

// send_to_printer with the USB access supplied.
Result<void> send_to_printer(const AppConfig& config, std::span<const std::uint8_t> data,
                             platform::UsbApi& usb);

// send_to_printer on the spooler road, with the spooler's bounds supplied.
Result<void> send_to_spooler(const AppConfig& config, std::span<const std::uint8_t> data,
                             const platform::SpoolerLimits& limits);

// The message for a libusb result code.
std::string usb_error_text(int code);

}  // namespace detail
}  // namespace plovex
