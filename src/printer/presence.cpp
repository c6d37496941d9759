#include "printer/presence.hpp"

#include "common/stay_awake.hpp"
#include "platform/serial_ports.hpp"
#include "platform/usb.hpp"
#include "printer/usb_devices.hpp"

#include <algorithm>
#include <chrono>

namespace plovex {
namespace detail {
namespace {

// The thread of a non-blocking listing stays for checks that follow at once: under a stream of
// requests the next listing then starts without a thread being woken for it.
constexpr std::chrono::microseconds kLinger = kStayAwake;

}  // namespace

std::optional<std::vector<UsbId>> list_usb_ids(platform::UsbApi& usb) {
  UsbDeviceList devices(usb);
  if (devices.error()) return std::nullopt;
  std::vector<UsbId> ids;
  devices.for_each([&](UsbDevice&, const libusb_device_descriptor& desc) {
    ids.push_back({desc.idVendor, desc.idProduct});
  });
  return ids;
}

PresenceSources system_presence_sources() {
  return PresenceSources{platform::list_serial_port_names, platform::serial_port_listed,
                         [] { return list_usb_ids(platform::system_usb()); },
                         platform::list_spooler_printers};
}

bool is_printer_connected(const AppConfig& config, const PresenceSources& sources) {
  switch (config.printer_kind) {
    case PrinterKind::serial: {
      if (!config.printer_port) return false;
      auto ports = sources.serial_ports();
      if (!ports) return false;
      return std::find(ports->begin(), ports->end(), *config.printer_port) != ports->end();
    }
    case PrinterKind::usb: {
      if (!config.usb_vid || !config.usb_pid) return false;
      auto devices = sources.usb_devices();
      if (!devices) return false;
      return std::any_of(devices->begin(), devices->end(), [&](const UsbId& id) {
        return id.vid == *config.usb_vid && id.pid == *config.usb_pid;
      });
    }
    case PrinterKind::spooler: {
      if (!config.printer_port) return false;
      auto printers = sources.spooler_printers();
      return std::any_of(printers.begin(), printers.end(),
                         [&](const auto& printer) { return printer.name == *config.printer_port; });
    }
  }
  return false;
}

SharedPresence::SharedPresence(PresenceSources sources)
    : own_(std::move(sources)),
      shared_{[this] { return serial_.run(own_.serial_ports); }, own_.serial_port_listed,
              [this] { return usb_.run(own_.usb_devices); },
              [this] { return spooler_.run(own_.spooler_printers); }},
      usb_async_(own_.usb_devices, kLinger),
      spooler_async_(own_.spooler_printers, kLinger) {}

bool SharedPresence::is_printer_connected(const AppConfig& config) {
  return detail::is_printer_connected(config, shared_);
}

namespace {

// Whether the check of this record looks at a listing at all (else it is false).
bool needs_listing(const AppConfig& config) {
  switch (config.printer_kind) {
    case PrinterKind::serial:
    case PrinterKind::spooler:
      return config.printer_port.has_value();
    case PrinterKind::usb:
      return config.usb_vid && config.usb_pid;
  }
  return false;
}

// The check of `config` on `run`'s listings, answered with the blocking check's own test; `fill`
// puts a listing into the sources that test reads.
template <class T, class Fill>
PresenceCheck check_on(SharedRunAsync<T>& run, const AppConfig& config, Fill fill) {
  return PresenceCheck{[&run] { return run.begun(); },
                       [&run, config, fill](const RunElsewhere& run_elsewhere,
                                            std::function<void(bool, std::uint64_t)> done) {
                         run.run(run_elsewhere,
                                 [config, fill, done = std::move(done)](
                                     const std::shared_ptr<const T>& list, std::uint64_t n) {
                                   if (!list) return done(false, n);  // the listing threw
                                   PresenceSources sources;
                                   fill(sources, list);
                                   done(is_printer_connected(config, sources), n);
                                 });
                       }};
}

}  // namespace

std::optional<PresenceCheck> SharedPresence::check_for(const AppConfig& config) {
  if (!needs_listing(config)) return std::nullopt;
  switch (config.printer_kind) {
    case PrinterKind::serial: {
      // The port's own entry, one lookup shared by the checks of that port at the same time.
      const std::string& port = *config.printer_port;
      SharedRunAsync<Result<bool>>* run = nullptr;
      {
        std::lock_guard lock(serial_async_mutex_);
        auto& slot = serial_async_[port];
        if (!slot) {
          slot = std::make_unique<SharedRunAsync<Result<bool>>>(
              [lookup = own_.serial_port_listed, port] { return lookup(port); }, kLinger);
        }
        run = slot.get();
      }
      return PresenceCheck{
          [run] { return run->begun(); },
          [run](const RunElsewhere& run_elsewhere, std::function<void(bool, std::uint64_t)> done) {
            run->run(run_elsewhere, [done = std::move(done)](const auto& listed, std::uint64_t n) {
              done(listed && *listed && **listed, n);
            });
          }};
    }
    case PrinterKind::usb:
      return check_on(usb_async_, config, [](PresenceSources& s, auto list) {
        s.usb_devices = [list] { return *list; };
      });
    case PrinterKind::spooler:
      return check_on(spooler_async_, config, [](PresenceSources& s, auto list) {
        s.spooler_printers = [list] { return *list; };
      });
  }
  return std::nullopt;
}

void SharedPresence::check_printer_connected(const AppConfig& config,
                                             const RunElsewhere& run_elsewhere,
                                             std::function<void(bool)> done) {
  auto check = check_for(config);
  if (!check) return done(false);
  check->run(run_elsewhere,
             [done = std::move(done)](bool present, std::uint64_t) { done(present); });
}

}  // namespace detail

namespace {

detail::SharedPresence& shared_presence() {
  // Never destroyed: a check may still run on another thread while the process ends.
  static auto* presence = new detail::SharedPresence(detail::system_presence_sources());
  return *presence;
}

}  // namespace

bool is_printer_connected(const AppConfig& config) {
  return shared_presence().is_printer_connected(config);
}

std::optional<PresenceCheck> presence_check(const AppConfig& config) {
  return shared_presence().check_for(config);
}

}  // namespace plovex
