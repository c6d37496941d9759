/*
 * Sends a job's bytes to the configured printer over one of three paths, chosen by printer_kind in
 * send_to_printer. The serial path opens the port exclusively, writes everything, then drains. The
 * USB path takes the first device on the bus with the configured identifiers, opens it, reads its
 * first configuration, claims the interface of the first bulk OUT endpoint and writes in chunks; a
 * UsbJob releases what was acquired on every return. The spooler path looks the printer up,
 * submits one held raw job, and hands any job abandoned after creation to the blocking pool to
 * cancel without waiting.
 */
#include "printer/printer_output.hpp"

#include "logging/log.hpp"
#include "platform/serial_io.hpp"
#include "platform/spooler.hpp"
#include "platform/usb.hpp"
#include "printer/usb_devices.hpp"
#include "runtime/blocking_pool.hpp"

#include <fmt/format.h>

#include <chrono>
#include <climits>

namespace plovex {
namespace {

// Bounds write_all and drain separately, so a serial job may take up to twice this.
constexpr auto kSerialWriteTimeout = std::chrono::seconds(5);
// Only the configuration at index 0 is searched for an endpoint.
constexpr std::uint8_t kConfigIndex = 0;
// Per bulk_transfer call; a call that moves some bytes before timing out does not end the job.
constexpr unsigned kBulkTimeoutMs = 5000;

// Each failure names the device, such as "Cannot open /dev/ttyUSB0: Permission denied"; the port
// is closed by its destructor on every return.
Result<void> send_serial(const AppConfig& config, std::span<const std::uint8_t> data) {
  if (!config.printer_port) return Error{"No printer port configured"};
  const std::string& name = *config.printer_port;
  auto port = platform::SerialPort::open(name, config.baud_rate);
  if (!port) return Error{fmt::format("Cannot open {}: {}", name, port.error())};
  if (auto written = port->write_all(data, kSerialWriteTimeout); !written) {
    return Error{fmt::format("Write to {} failed: {}", name, written.error())};
  }
  // write_all only hands bytes to the driver; success is reported only once drain sees every
  // written byte gone out.
  if (auto drained = port->drain(kSerialWriteTimeout); !drained) {
    return Error{fmt::format("Flush {} failed: {}", name, drained.error())};
  }
  return success();
}

struct Endpoint {
  std::uint8_t address = 0;
  int interface_number = 0;
};

// The first bulk OUT endpoint across interfaces, their alternate settings and their endpoints.
std::optional<Endpoint> find_bulk_out(const libusb_config_descriptor& config) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        // The low two bits of bmAttributes give the transfer type and bit 7 of the address the
        // direction: 0x02 is OUT endpoint 2, 0x81 is IN endpoint 1.
        if ((ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
            (ep.bEndpointAddress & 0x80) == LIBUSB_ENDPOINT_OUT) {
          // The interface number comes from the descriptor, not the loop index, because
          // claim_interface needs it.
          return Endpoint{ep.bEndpointAddress, alt.bInterfaceNumber};
        }
      }
    }
  }
  return std::nullopt;
}

// Everything one USB job holds, released in the one order on every path.
struct UsbJob {
  explicit UsbJob(platform::UsbApi& api) : usb(api), devices(api) {}
  UsbJob(const UsbJob&) = delete;
  UsbJob& operator=(const UsbJob&) = delete;

  platform::UsbApi& usb;
  // Members are destroyed in reverse order after the destructor body, so the device reference goes
  // before the list that produced it.
  UsbDeviceList devices;  // declared before the device: freed after it
  UsbDevice device;
  libusb_device_handle* handle = nullptr;
  libusb_config_descriptor* config = nullptr;
  std::optional<int> claimed;

  // The interface is released while the handle is still open, and only when claimed was set after
  // a successful claim.
  ~UsbJob() {
    if (config) usb.free_config_descriptor(config);
    if (claimed) usb.release_interface(handle, *claimed);
    if (handle) usb.close(handle);
  }
};

Result<void> write_bulk(UsbJob& job, std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  while (written < data.size()) {
    std::size_t rest = data.size() - written;
    // libusb takes an int length, so a larger buffer goes out in several transfers.
    int length = rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
    int transferred = 0;
    int rc = job.usb.bulk_transfer(job.handle, endpoint, data.data() + written, length,
                                   &transferred, kBulkTimeoutMs);
    // A negative or oversized count is clamped so written never passes data.size().
    std::size_t moved = transferred > 0 ? static_cast<std::size_t>(transferred) : 0;
    if (moved > rest) moved = rest;
    if (rc == LIBUSB_SUCCESS) {
      // A success that moves nothing would repeat for ever: count it as the time-out it is.
      if (moved == 0) return Error{detail::usb_error_text(LIBUSB_ERROR_TIMEOUT)};
      written += moved;
    } else if ((rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_INTERRUPTED) && moved > 0) {
      written += moved;
    } else {
      return Error{detail::usb_error_text(rc)};
    }
  }
  return success();
}

Result<void> send_usb(const AppConfig& config, std::span<const std::uint8_t> data,
                      platform::UsbApi& usb) {
  if (!config.usb_vid) return Error{"No USB VID configured"};
  if (!config.usb_pid) return Error{"No USB PID configured"};
  const std::uint16_t vid = *config.usb_vid;
  const std::uint16_t pid = *config.usb_pid;

  UsbJob job(usb);
  if (job.devices.error()) return Error{detail::usb_error_text(job.devices.error())};
  // The first device with both identifiers is the printer; later ones are never tried.
  job.devices.for_each([&](UsbDevice& device, const libusb_device_descriptor& desc) {
    // Returning true moves on to the next device; false stops the walk after the match has been
    // moved out of the list.
    if (desc.idVendor != vid || desc.idProduct != pid) return true;
    job.device = std::move(device);
    return false;
  });
  if (!job.device) return Error{fmt::format("USB device {:04X}:{:04X} not found", vid, pid)};

  if (int rc = usb.open(job.device.get(), &job.handle); rc < 0) {
    // Reset so the destructor never closes a handle that open did not give.
    job.handle = nullptr;
    return Error{detail::usb_error_text(rc)};
  }
  if (int rc = usb.get_config_descriptor(job.device.get(), kConfigIndex, &job.config); rc < 0) {
    // Reset so the destructor frees no descriptor that the failed call did not give.
    job.config = nullptr;
    return Error{detail::usb_error_text(rc)};
  }
  auto endpoint = find_bulk_out(*job.config);
  if (!endpoint) return Error{"No bulk-out endpoint found"};
  // Its result is ignored: when the driver stays attached, claim_interface reports the error.
  usb.set_auto_detach_kernel_driver(job.handle, 1);  // not every platform can detach
  if (int rc = usb.claim_interface(job.handle, endpoint->interface_number); rc < 0) {
    return Error{detail::usb_error_text(rc)};
  }
  job.claimed = endpoint->interface_number;
  return write_bulk(job, endpoint->address, data);
}

// Doubled braces print as literal braces, giving a text such as: Spooler print failed:
// SpoolerError { message: "cupsCreateJob failed", failure: JobFailure, backtrace: <disabled> }.
std::string spooler_error(const std::string& message) {
  return fmt::format(
      "Spooler print failed: SpoolerError {{ message: \"{}\", failure: JobFailure, backtrace: "
      "<disabled> }}",
      message);
}

// Milliseconds since 1970-01-01T00:00:00Z; "0" before it.
std::string job_title() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before the epoch gives a negative count, clamped to "0".
  return std::to_string(ms < 0 ? 0 : ms);
}

// Cancels a job given up on, on the pool for blocking work, so that the failure stays true
// however late the scheduler gets to the job; the caller's reply does not wait for it.
void cancel_in_background(std::string printer, int job_id, std::chrono::milliseconds limit) {
  runtime::global_pool().submit([printer = std::move(printer), job_id, limit](bool run) {
    // A task told not to run leaves the job held at the scheduler, so it never prints.
    if (!run) {
      log::printer().error("Spooler job {} on '{}' not cancelled: shutting down", job_id, printer);
      return;
    }
    // The cancel deadline starts when the task runs, not when it was queued.
    const auto end = platform::SpoolerClock::now() + limit;
    if (auto cancelled = platform::cancel_raw_job(printer, job_id, end); !cancelled) {
      log::printer().error("Spooler job {} on '{}' not cancelled: {}", job_id, printer,
                           cancelled.error());
      return;
    }
    log::printer().info("Spooler job {} on '{}' cancelled after its print failed", job_id, printer);
  });
}

}  // namespace

namespace detail {

Result<void> send_to_spooler(const AppConfig& config, std::span<const std::uint8_t> data,
                             const platform::SpoolerLimits& limits) {
  if (!config.printer_port) return Error{"No printer configured"};
  const std::string& name = *config.printer_port;
  // Taken once, so the lookup and the submission share one deadline of limits.job.
  const auto job_end = platform::SpoolerClock::now() + limits.job;
  auto printer = platform::find_spooler_printer(name, job_end, limits);
  if (!printer) return Error{fmt::format("Printer '{}' not found in spooler", name)};
  // The spooler keeps no document without bytes and would abort a job without one: an empty job
  // has nothing to hand over once the printer is found.
  if (data.empty()) return success();
  auto submitted = platform::submit_raw_job(printer->name, job_title(), data, job_end, limits);
  // Checked before the result, because a failed submission may still leave a created job that must
  // be cancelled.
  if (submitted.abandoned_job > 0) {
    cancel_in_background(printer->name, submitted.abandoned_job, limits.cancel);
  }
  if (!submitted.result) return Error{spooler_error(submitted.result.error())};
  return success();
}

// Fixed texts for the known libusb codes; any other code becomes "Other error".
std::string usb_error_text(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO:
      return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
      return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
      return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
      return "Entity not found";
    case LIBUSB_ERROR_BUSY:
      return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
      return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
      return "Overflow";
    case LIBUSB_ERROR_PIPE:
      return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
      return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
      return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "Operation not supported or unimplemented on this platform";
    default:
      return "Other error";
  }
}

Result<void> send_to_printer(const AppConfig& config, std::span<const std::uint8_t> data,
                             platform::UsbApi& usb) {
  switch (config.printer_kind) {
    case PrinterKind::serial:
      return send_serial(config, data);
    case PrinterKind::usb:
      return send_usb(config, data, usb);
    case PrinterKind::spooler:
      return send_to_spooler(config, data, platform::SpoolerLimits{});
  }
  // Reached only for a printer_kind value outside the three named ones.
  return Error{"Unknown printer kind"};
}

}  // namespace detail

// The public form uses the process-wide libusb back-end; the detail form accepts any UsbApi.
Result<void> send_to_printer(const AppConfig& config, std::span<const std::uint8_t> data) {
  return detail::send_to_printer(config, data, platform::system_usb());
}

}  // namespace plovex
