#include "printer/presence.hpp"

#include "common/stay_awake.hpp"
#include "platform/serial_ports.hpp"
#include "platform/usb.hpp"
#include "printer/usb_devices.hpp"
#include "runtime/shared_run.hpp"

#include <algorithm>

namespace plovex {
namespace detail {
namespace {

bool same_printer(const AppConfig& a, const AppConfig& b) {
  return a.printer_kind == b.printer_kind && a.printer_port == b.printer_port &&
         a.usb_vid == b.usb_vid && a.usb_pid == b.usb_pid;
}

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
  return PresenceSources{platform::serial_port_listed,
                         [] { return list_usb_ids(platform::system_usb()); },
                         platform::list_spooler_printers};
}

bool is_printer_connected(const AppConfig& config, const PresenceSources& sources) {
  if (!needs_listing(config)) return false;
  switch (config.printer_kind) {
    case PrinterKind::serial: {
      auto listed = sources.serial_port_listed(*config.printer_port);
      return listed && *listed;
    }
    case PrinterKind::usb: {
      auto devices = sources.usb_devices();
      if (!devices) return false;
      return std::any_of(devices->begin(), devices->end(), [&](const UsbId& id) {
        return id.vid == *config.usb_vid && id.pid == *config.usb_pid;
      });
    }
    case PrinterKind::spooler: {
      auto printers = sources.spooler_printers();
      return std::any_of(printers.begin(), printers.end(),
                         [&](const auto& printer) { return printer.name == *config.printer_port; });
    }
  }
  return false;
}

struct Presence::Printer {
  Printer(AppConfig named, const PresenceSources& sources)
      : config(std::move(named)),
        sources(sources),
        blocking([this] { return list(); }),
        // The thread of a listing stays for checks that follow at once: under a stream of
        // requests the next listing then starts without a thread being woken for it.
        async([this] { return list(); }, kStayAwake) {}

  bool list() const { return detail::is_printer_connected(config, sources); }

  const AppConfig config;  // only the fields that name the printer are read
  const PresenceSources& sources;
  runtime::SharedRun<bool> blocking;  // no linger: a blocking caller never stays for others
  runtime::SharedRun<bool> async;
};

Presence::Presence(PresenceSources sources) : sources_(std::move(sources)) {}
Presence::~Presence() = default;

Presence::Printer* Presence::printer_of(const AppConfig& config) {
  if (!needs_listing(config)) return nullptr;
  // One printer is configured at a time: the one asked for last is nearly always the one asked
  // for now, found without the lock.
  if (Printer* last = last_.load(std::memory_order_acquire);
      last && same_printer(last->config, config)) {
    return last;
  }
  std::lock_guard lock(mutex_);
  auto it = std::find_if(printers_.begin(), printers_.end(),
                         [&](const auto& p) { return same_printer(p->config, config); });
  if (it == printers_.end()) {
    printers_.push_back(std::make_unique<Printer>(config, sources_));
    it = std::prev(printers_.end());
  }
  last_.store(it->get(), std::memory_order_release);
  return it->get();
}

bool Presence::is_printer_connected(const AppConfig& config) {
  Printer* printer = printer_of(config);
  return printer && printer->blocking.run().value_or(false);  // empty: the listing threw
}

boost::asio::awaitable<bool> Presence::is_printer_connected_async(const AppConfig& config) {
  Printer* printer = printer_of(config);
  if (!printer) co_return false;
  const auto present = co_await runtime::next_result(printer->async);
  co_return present.value_or(false);  // empty: the listing threw
}

}  // namespace detail

namespace {

detail::Presence& presence() {
  // Never destroyed: a check may still run on another thread while the process ends.
  static auto* shared = new detail::Presence(detail::system_presence_sources());
  return *shared;
}

}  // namespace

bool is_printer_connected(const AppConfig& config) {
  return presence().is_printer_connected(config);
}

boost::asio::awaitable<bool> is_printer_connected_async(const AppConfig& config) {
  return presence().is_printer_connected_async(config);
}

}  // namespace plovex
