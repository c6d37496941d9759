#pragma once
// Limits that the system sets on this process.

#include "common/result.hpp"

#include <cstdint>

namespace plovex::platform {

// Raises the soft limit of open descriptors as far as the hard limit allows: desktop sessions
// start programs with a soft limit of 1024, too few for a server that holds every idle kept-alive
// connection of the browsers on the machine. Returns the soft limit now in force, or the system's
// message when the limit cannot be read or changed.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace plovex::platform
