#pragma once
// The system print spooler.

#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plovex::platform {

struct SpoolerPrinter {
  std::string name;
  std::string port;  // on Linux the queue's device URI

  bool operator==(const SpoolerPrinter&) const = default;
};

// How long the spooler may keep a caller waiting. A listing is asked for while callers wait (the
// presence check runs under the state lock), so the whole listing, connect included, ends within
// kSpoolerListingLimit whatever the scheduler does. A job waits for a scheduler that is slow but
// alive (one started on demand, or loaded, answers in seconds): each of its waits gives up only
// after kSpoolerStepQuiet without a byte moving, and no step starts after kSpoolerJobLimit from
// the job's start, so a scheduler that stopped for good fails the job within about that time.
inline constexpr std::chrono::milliseconds kSpoolerListingLimit{1000};
inline constexpr std::chrono::seconds kSpoolerStepQuiet{30};
inline constexpr std::chrono::seconds kSpoolerJobLimit{60};

using SpoolerClock = std::chrono::steady_clock;

// The spooler's printers in its order, within kSpoolerListingLimit. Never fails: an empty list
// stands for any failure.
std::vector<SpoolerPrinter> list_spooler_printers();

// The first printer whose name equals name exactly (case-sensitive), looked up with a job's
// patience for the job that ends at job_end; none also when the spooler cannot be asked.
std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name,
                                                   SpoolerClock::time_point job_end);

// Submits one raw job with the given title and data as its one document to the printer, with a
// job's patience for the job that ends at job_end. Succeeds once the spooler has taken the
// document; whether the device prints it afterwards does not change the outcome. Fails with the
// name of the call that failed: "httpConnect2 failed", "cupsCreateJob failed" or, when the
// document was not taken (the scheduler refuses an empty one), "cupsFinishDocument failed"; a job
// whose document was refused is cancelled.
Result<void> submit_raw_job(const std::string& printer, const std::string& title,
                            std::span<const std::uint8_t> data, SpoolerClock::time_point job_end);

}  // namespace plovex::platform
