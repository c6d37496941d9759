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
// Nobody waits for the cancel of a job given up on, so it may wait far longer than a job:
// kSpoolerCancelLimit tells a scheduler that answers again, even one stopped or swamped for
// minutes, from one that never will; a job the cancel does not reach stays held, never printed.
inline constexpr std::chrono::milliseconds kSpoolerListingLimit{1000};
inline constexpr std::chrono::seconds kSpoolerStepQuiet{30};
inline constexpr std::chrono::seconds kSpoolerJobLimit{60};
inline constexpr std::chrono::minutes kSpoolerCancelLimit{5};

// The bounds of a job's waits; the defaults are the program's, tests shorten them.
struct SpoolerLimits {
  std::chrono::milliseconds step_quiet = kSpoolerStepQuiet;
  std::chrono::milliseconds job = kSpoolerJobLimit;
  std::chrono::milliseconds cancel = kSpoolerCancelLimit;
};

using SpoolerClock = std::chrono::steady_clock;

// The spooler's printers in its order, within kSpoolerListingLimit. Never fails: an empty list
// stands for any failure.
std::vector<SpoolerPrinter> list_spooler_printers();

// The first printer whose name equals name exactly (case-sensitive), looked up with a job's
// patience for the job that ends at job_end; none also when the spooler cannot be asked.
std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name,
                                                   SpoolerClock::time_point job_end,
                                                   const SpoolerLimits& limits = {});

// What became of a raw job: its result, and when it failed after the scheduler had created the
// job, that job's id (else 0). Such a job is held at the scheduler, so it never prints by
// itself; the caller cancels it.
struct RawJobOutcome {
  Result<void> result;
  int abandoned_job = 0;
};

// Submits one raw job with the given title and data as its one document to the printer, with a
// job's patience for the job that ends at job_end. The job is created held and released once
// the scheduler has taken the whole document, so it prints only when the submission succeeds,
// and then once. Fails with the name of the call that failed: "httpConnect2 failed",
// "cupsCreateJob failed" or, when the document or the release did not get through (the
// scheduler refuses an empty document), "cupsFinishDocument failed".
RawJobOutcome submit_raw_job(const std::string& printer, const std::string& title,
                             std::span<const std::uint8_t> data, SpoolerClock::time_point job_end,
                             const SpoolerLimits& limits = {});

// Cancels the job with the given id at the printer, waiting for the scheduler until end. Fails
// with the scheduler's or libcups' text.
Result<void> cancel_raw_job(const std::string& printer, int job_id, SpoolerClock::time_point end);

}  // namespace plovex::platform
