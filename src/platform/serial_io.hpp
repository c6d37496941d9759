#pragma once
// Raw output to a serial port: open exclusively, write all, drain, close.

#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace plovex::platform {

// An open serial port, held exclusively until it is closed or destroyed. Move-only.
class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens the device at path for raw output: 8 data bits, no parity, 1 stop bit, no flow
  // control, the modem status lines ignored, DTR and RTS held off, the given baud rate. Fails
  // with the system's error text alone ("Permission denied"); a port held by another job or
  // program fails with "Device or resource busy", a rate the driver refuses with
  // "Invalid argument".
  static Result<SerialPort> open(const std::string& path, std::uint32_t baud_rate);

  // Writes every byte. Fails with "{system text} (os error {code})", or with
  // "failed to write whole buffer" when timeout passes without a byte going out.
  Result<void> write_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout);

  // Waits until every written byte has gone out. Fails with "{system text} (os error {code})".
  Result<void> drain();

  // Releases the port; also done by the destructor.
  void close();

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace plovex::platform
