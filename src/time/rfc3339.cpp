#include "time/rfc3339.hpp"

// Placeholder until the date forms are written.
namespace plovex {

std::string format_rfc3339_z(const UtcTime&) { return ""; }
std::string format_rfc3339_offset(const UtcTime&) { return ""; }
Result<UtcTime> parse_rfc3339(std::string_view) { return Error{"not implemented"}; }

}  // namespace plovex
