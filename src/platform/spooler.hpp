#pragma once
// The system print spooler.

#include "common/result.hpp"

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

// Every call to the spooler gives up after a short time without an answer (a listing within
// two seconds, a job's step within a few), as when the scheduler has stopped.

// The spooler's printers in its order. Never fails: an empty list stands for any failure.
std::vector<SpoolerPrinter> list_spooler_printers();

// The first printer whose name equals name exactly (case-sensitive); none also when the spooler
// cannot be asked.
std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name);

// Submits one raw job with the given title and data as its one document to the printer.
// Succeeds once the spooler has taken the document; whether the device prints it afterwards
// does not change the outcome. Fails with the name of the call that failed: "httpConnect2
// failed", "cupsCreateJob failed" or, when the document was not taken (the scheduler refuses an
// empty one), "cupsFinishDocument failed"; a job whose document was refused is cancelled.
Result<void> submit_raw_job(const std::string& printer, const std::string& title,
                            std::span<const std::uint8_t> data);

}  // namespace plovex::platform
