/*
 * Tests writing and reading RFC 3339 timestamps held as UtcTime seconds and nanoseconds. at()
 * derives the expected seconds from the std::chrono calendar. The writing cases check the fraction
 * width, a leap second, years with signs and the int64 limits in both the Z and +00:00 forms. The
 * reading cases feed lenient inputs and compare their Z form. The refusal cases check which of
 * five error messages each bad input produces.
 */
#include "time/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace plovex {
namespace {

// Seconds since the epoch, computed with the standard calendar, independent of the code under test.
std::int64_t at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  // Days since the epoch times 86400 plus the time of day; at(1970, 1, 2) gives 86400 and at(1969,
  // 12, 31, 23, 59, 59) gives -1.
  const sys_days date{year{y} / month{mo} / day{d}};
  return static_cast<std::int64_t>(date.time_since_epoch().count()) * 86'400 + h * 3600 + mi * 60 +
         s;
}

// The fraction uses 0, 3, 6 or 9 digits, the fewest that keep every nonzero digit: 500'000'000 is
// written .500, 123'456'000 is written .123456 and 123'456'700 is written with all nine. A nanos
// value of 1e9 or more is shown as second 60.
TEST(Rfc3339, WritesEachFractionWidthAndBothOffsets) {
  struct Case {
    UtcTime t;
    std::string z;
  };
  const std::int64_t base = at(2025, 1, 15, 10, 30, 45);
  // Years above 9999 get a '+' and negative years a '-' with at least four digits. 146097 days is
  // one 400-year cycle, so 2500 cycles after 2000 is year 1002000.
  const Case cases[] = {
      {{base, 0}, "2025-01-15T10:30:45Z"},
      {{base, 500'000'000}, "2025-01-15T10:30:45.500Z"},
      {{base, 1'000'000}, "2025-01-15T10:30:45.001Z"},
      {{base, 123'456'000}, "2025-01-15T10:30:45.123456Z"},
      {{base, 1'000}, "2025-01-15T10:30:45.000001Z"},
      {{base, 123'456'700}, "2025-01-15T10:30:45.123456700Z"},
      {{base, 1}, "2025-01-15T10:30:45.000000001Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},
      {{at(2016, 12, 31, 23, 59, 59), 1'000'000'000}, "2016-12-31T23:59:60Z"},
      {{at(2016, 12, 31, 23, 59, 59), 1'500'000'000}, "2016-12-31T23:59:60.500Z"},
      {{at(0, 1, 1), 0}, "0000-01-01T00:00:00Z"},
      {{at(9999, 12, 31, 23, 59, 59), 0}, "9999-12-31T23:59:59Z"},
      {{at(10000, 1, 1), 0}, "+10000-01-01T00:00:00Z"},
      {{at(-1, 3, 1), 0}, "-0001-03-01T00:00:00Z"},
      {{at(-30000, 2, 29), 0}, "-30000-02-29T00:00:00Z"},
      // Far beyond the calendar's usual range the writer still works.
      {{at(2000, 1, 1) + 146'097LL * 86'400 * 2500, 0}, "+1002000-01-01T00:00:00Z"},
      {{std::numeric_limits<std::int64_t>::max(), 0}, "+292277026596-12-04T15:30:07Z"},
      {{std::numeric_limits<std::int64_t>::min(), 0}, "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_z(c.t), c.z) << c.t.seconds << " " << c.t.nanos;
    std::string offset = c.z;
    // The offset form is the Z form with the final Z swapped for +00:00.
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_rfc3339_offset(c.t), offset) << c.t.seconds << " " << c.t.nanos;
  }
}

TEST(Rfc3339, ReadsTheLenientForms) {
  struct Case {
    std::string text;
    std::string z;  // written back
  };
  // Offsets are subtracted to reach UTC: 1970-01-01T00:00:00+23:59 becomes 1969-12-31T00:01:00Z.
  // More than nine fraction digits are cut to nine, and "+0100" is written back without its sign.
  // The three bytes before the last offset act as a minus, as the 08:30 to 10:30 result shows.
  const Case cases[] = {
      {"2025-01-15T10:30:45Z", "2025-01-15T10:30:45Z"},
      {"2025-01-15T12:30:45+02:00", "2025-01-15T10:30:45Z"},
      {"2025-01-15T08:30:45-02:00", "2025-01-15T10:30:45Z"},
      {"2025-01-15T12:30:45+0200", "2025-01-15T10:30:45Z"},
      {"2025-01-15T12:30:45+02 00", "2025-01-15T10:30:45Z"},
      {"2025-01-15T08:30:45\xE2\x88\x92"
       "02:00",
       "2025-01-15T10:30:45Z"},
      {"2025-01-15t10:30:45z", "2025-01-15T10:30:45Z"},
      {"2025-01-15 10:30:45 UTC", "2025-01-15T10:30:45Z"},
      {"2025-01-15T10:30:45utc", "2025-01-15T10:30:45Z"},
      {" 2025 - 1 -5T1: 2 :3 Z \n", "2025-01-05T01:02:03Z"},
      {"2025-01-15T10:30:45.5Z", "2025-01-15T10:30:45.500Z"},
      {"2025-01-15T10:30:45.123456Z", "2025-01-15T10:30:45.123456Z"},
      {"2025-01-15T10:30:45.1234567891Z", "2025-01-15T10:30:45.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.25+01:00", "2016-12-31T22:59:60.250Z"},
      {"1970-01-01T00:00:00+23:59", "1969-12-31T00:01:00Z"},
      {"+12025-01-15T10:30:45Z", "+12025-01-15T10:30:45Z"},
      {"-0001-01-01T00:00:00Z", "-0001-01-01T00:00:00Z"},
      {"+0100-01-01T00:00:00Z", "0100-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << "text: " << c.text << ": " << t.error();
    EXPECT_EQ(format_rfc3339_z(*t), c.z) << "text: " << c.text;
  }
}

TEST(Rfc3339, RefusesWithTheFiveMessages) {
  const std::string invalid = "input contains invalid characters";
  const std::string short_ = "premature end of input";
  const std::string trailing = "trailing input";
  const std::string range = "input is out of range";
  const std::string impossible = "no possible date and time matching input";
  // Bad characters report "invalid": five unsigned year digits, a one-digit offset hour, a '.'
  // with no digits after it, or GMT. A field beyond its limit reports "range". Years up to +262142
  // and down to -262143 are accepted, but an offset that moves the instant past either end reports
  // "impossible".
  const std::pair<std::string, std::string> cases[] = {
      {"", short_},
      {"2025-01-15", short_},
      {"2025-01-15T10:30", short_},
      {"2025-01-15T10:30:45", short_},
      {"2025-01-15T10:30:45+02", short_},
      {"2025-01-15T10:30:45+02:0", short_},
      {"abc", invalid},
      {"2025/01/15T10:30:45Z", invalid},
      {"20250-01-15T10:30:45Z", invalid},
      {"2025-01-15X10:30:45Z", invalid},
      {"2025-01-15T10:30:45+2:00", invalid},
      {"2025-01-15T10:30:45.Z", invalid},
      {"2025-01-15T10:30:45 GMT", invalid},
      {"2025-01-15T10:30:45Zjunk", trailing},
      {"2025-01-15T10:30:45+02:00 5", trailing},
      {"2025-13-15T10:30:45Z", range},
      {"2025-00-15T10:30:45Z", range},
      {"2025-02-30T10:30:45Z", range},
      {"2025-01-32T10:30:45Z", range},
      {"2025-01-15T24:00:00Z", range},
      {"2025-01-15T10:60:00Z", range},
      {"2025-01-15T10:30:61Z", range},
      {"2025-01-15T10:30:45+24:00", range},
      {"2025-01-15T10:30:45+01:60", range},
      {"+262143-01-01T00:00:00Z", range},
      {"+99999999999999999999-01-01T00:00:00Z", range},
      {"+262142-12-31T23:59:59-01:00", impossible},
      {"-262143-01-01T00:00:00+01:00", impossible},
  };
  for (const auto& [text, message] : cases) {
    const auto t = parse_rfc3339(text);
    ASSERT_FALSE(t.ok()) << "text: " << text;
    EXPECT_EQ(t.error(), message) << "text: " << text;
  }
}

}  // namespace
}  // namespace plovex
