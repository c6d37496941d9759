#pragma once
// Whether the configured printer is listed by the system right now: a serial port of that name,
// a USB device with those identifiers, a spooler printer of that name. Opens nothing, never fails:
// a listing that fails answers false.
//
// Checks of one printer share listings. A check gets the answer of a listing that began after it
// asked: its own when none runs, else the next one, started when the running one ends and shared
// by every check that arrived meanwhile. Under a stream of status requests one listing then
// serves all the checks that arrived while the last one ran, and no answer is older than its
// check. The two forms share no listing with each other:
// - is_printer_connected blocks for the listing on the caller's thread (the status command runs
//   it on its worker, holding the state lock);
// - is_printer_connected_async suspends the coroutine and runs the listing on the worker context;
//   the checks on one connection loop wait behind one place in the listing's batch and resume
//   together (runtime::next_result), so a listing costs each loop one hand-over.

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "platform/spooler.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

namespace platform {
class UsbApi;
}

bool is_printer_connected(const AppConfig& config);
boost::asio::awaitable<bool> is_printer_connected_async(const AppConfig& config);

namespace detail {

struct UsbId {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};

// Where a check looks, one listing per printer kind.
struct PresenceSources {
  std::function<Result<bool>(const std::string&)> serial_port_listed;  // one port's own entry
  std::function<std::optional<std::vector<UsbId>>()> usb_devices;      // none: libusb failed
  std::function<std::vector<platform::SpoolerPrinter>()> spooler_printers;
};

// The system's sources.
PresenceSources system_presence_sources();

// The identifiers of the devices on the bus in libusb's order, those whose descriptor cannot be
// read left out; none when libusb cannot start or list. Opens no device.
std::optional<std::vector<UsbId>> list_usb_ids(platform::UsbApi& usb);

// One check on a listing of its own.
bool is_printer_connected(const AppConfig& config, const PresenceSources& sources);

// The shared checks over the given sources (the functions above use the system's).
class Presence {
 public:
  explicit Presence(PresenceSources sources);
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  bool is_printer_connected(const AppConfig& config);
  boost::asio::awaitable<bool> is_printer_connected_async(const AppConfig& config);

 private:
  struct Printer;  // one printer's shared listings
  // None when the record names nothing that a listing could find: the answer is then false.
  Printer* printer_of(const AppConfig& config);

  const PresenceSources sources_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Printer>> printers_;  // kept: a check may still use one
  std::atomic<Printer*> last_{nullptr};             // the one asked for last
};

}  // namespace detail
}  // namespace plovex
