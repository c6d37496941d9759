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
  // program fails with "Device or resource busy", a rate the driver refuses and a path with a NUL
  // byte in it with "Invalid argument".
  static Result<SerialPort> open(const std::string& path, std::uint32_t baud_rate);

  // Writes every byte. Fails with "{system text} (os error {code})", or with
  // "failed to write whole buffer" when timeout passes without a byte going out.
  Result<void> write_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout);

  // Waits until every written byte has gone out. Fails with "{system text} (os error {code})",
  // with the text for ETIMEDOUT when the output queue does not shrink for timeout; a queue that
  // shrinks, however slowly, is waited for.
  Result<void> drain(std::chrono::milliseconds timeout);

  // Releases the port; also done by the destructor.
  void close();

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_ = -1;
};

namespace detail {

// The output queue of an open port as the flush sees it; tests stand in for a device that stops
// sending.
class OutputQueue {
 public:
  virtual ~OutputQueue() = default;
  // Sets bytes to the bytes still waiting to go out (TIOCOUTQ); 0 or the errno.
  virtual int queued(int& bytes) = 0;
  // Waits for the rest to go out (tcdrain); 0 or the errno.
  virtual int drain() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

// SerialPort::drain on the given queue: watches the queue until it is empty, then drains.
Result<void> flush_output(OutputQueue& queue, std::chrono::milliseconds timeout);

}  // namespace detail
}  // namespace plovex::platform
