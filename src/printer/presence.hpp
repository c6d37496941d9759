#pragma once

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "platform/spooler.hpp"
#include "printer/shared_run.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

namespace platform {
class UsbApi;
}

// Whether the configured printer is listed by the system right now; opens nothing, never fails.
// Blocks for one listing of the printer's kind; checks that arrive while a listing runs wait for
// the next one and share it.
bool is_printer_connected(const AppConfig& config);

// Runs a job elsewhere, on a thread that may block.
using RunElsewhere = std::function<void(std::function<void()>)>;

// The same check for callers that must not block, gathering checks of their own behind one
// place in a listing's batch (the requests waiting on one connection loop). Listings are
// numbered from 1 in the order they begin; one numbered above what `begun` gave a caller began
// after the caller asked.
struct PresenceCheck {
  std::function<std::uint64_t()> begun;
  // `done` gets the answer and the number of the listing it came from, on the thread that ran
  // the listing.
  std::function<void(const RunElsewhere&, std::function<void(bool, std::uint64_t)>)> run;
};

// None when the record names nothing that a listing could find: the answer is then false.
std::optional<PresenceCheck> presence_check(const AppConfig& config);

namespace detail {

struct UsbId {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};

// Where the check looks, one listing per printer kind.
struct PresenceSources {
  std::function<Result<std::vector<std::string>>()> serial_ports;      // device names
  std::function<Result<bool>(const std::string&)> serial_port_listed;  // one name in that list
  std::function<std::optional<std::vector<UsbId>>()> usb_devices;      // none: libusb failed
  std::function<std::vector<platform::SpoolerPrinter>()> spooler_printers;
};

// The system's sources.
PresenceSources system_presence_sources();

// The identifiers of the devices on the bus in libusb's order, those whose descriptor cannot be
// read left out; none when libusb cannot start or list. Opens no device.
std::optional<std::vector<UsbId>> list_usb_ids(platform::UsbApi& usb);

// One check on its own listing.
bool is_printer_connected(const AppConfig& config, const PresenceSources& sources);

// Checks whose listings are shared (SharedRun) among the checks that run at the same time.
class SharedPresence {
 public:
  explicit SharedPresence(PresenceSources sources);
  SharedPresence(const SharedPresence&) = delete;
  SharedPresence& operator=(const SharedPresence&) = delete;

  bool is_printer_connected(const AppConfig& config);
  void check_printer_connected(const AppConfig& config, const RunElsewhere& run_elsewhere,
                               std::function<void(bool)> done);
  std::optional<PresenceCheck> check_for(const AppConfig& config);

 private:
  using SerialList = Result<std::vector<std::string>>;
  using UsbList = std::optional<std::vector<UsbId>>;
  using SpoolerList = std::vector<platform::SpoolerPrinter>;

  PresenceSources own_;
  PresenceSources shared_;
  SharedRun<SerialList> serial_;
  SharedRun<UsbList> usb_;
  SharedRun<SpoolerList> spooler_;
  // Non-blocking serial checks look up their own port's entry, shared per port name.
  std::mutex serial_async_mutex_;
  std::map<std::string, std::unique_ptr<SharedRunAsync<Result<bool>>>> serial_async_;
  SharedRunAsync<UsbList> usb_async_;
  SharedRunAsync<SpoolerList> spooler_async_;
};

}  // namespace detail
}  // namespace plovex
