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

// The spooler's printers in its order. Never fails: an empty list stands for any failure.
std::vector<SpoolerPrinter> list_spooler_printers();

// The first printer whose name equals name exactly (case-sensitive); none also when the spooler
// cannot be asked.
std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name);

// Submits one raw job with the given title to the printer. Succeeds once the spooler has given
// the job an id; what happens to the document afterwards does not change the outcome. Fails with
// the name of the call that failed: "httpConnect2 failed" or "cupsCreateJob failed".
Result<void> submit_raw_job(const std::string& printer, const std::string& title,
                            std::span<const std::uint8_t> data);

}  // namespace plovex::platform
