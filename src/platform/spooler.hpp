#pragma once
// The system print spooler.

#include <string>
#include <vector>

namespace plovex::platform {

struct SpoolerPrinter {
  std::string name;
  std::string port;  // on Linux the queue's device URI
};

// Never fails: an empty list stands for any failure.
std::vector<SpoolerPrinter> list_spooler_printers();

}  // namespace plovex::platform
