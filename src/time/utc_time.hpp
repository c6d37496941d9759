#pragma once
// A UTC instant with nanosecond resolution over a range far wider than year 0 to 9999.

#include <compare>
#include <cstdint>

namespace plovex {

struct UtcTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  // 0 to 999,999,999; from 1,000,000,000 on, the instant lies in a leap second after `seconds`
  // (so 23:59:60.5 is seconds of 23:59:59 with nanos 1,500,000,000).
  std::uint32_t nanos = 0;

  auto operator<=>(const UtcTime&) const = default;
};

// The current system time in UTC.
UtcTime utc_now();

}  // namespace plovex
