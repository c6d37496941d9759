#pragma once
// RFC 3339 texts of UtcTime.

#include "common/result.hpp"
#include "time/utc_time.hpp"

#include <string>
#include <string_view>

namespace plovex {

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z" (the settings record's date form).
std::string format_rfc3339_z(const UtcTime& t);
// The same with the offset written "+00:00" (the status reply's form).
std::string format_rfc3339_offset(const UtcTime& t);
// The lenient reader; fails with one of the date-time reader's five messages.
Result<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace plovex
