/*
 * Writes UtcTime values as RFC 3339 text and reads such text back, both through the calendar pair
 * days_from_civil and civil_from_days, with floor_div keeping instants before 1970 on the right
 * day. Formatting splits seconds into a day and a second of day and writes the fraction at 3, 6 or
 * 9 digits. Parsing consumes a string_view part by part with helpers that each return an optional
 * Fail, and checks value ranges only after the whole text has matched.
 */
#include "time/rfc3339.hpp"

#include <cstdio>
#include <limits>
#include <optional>

namespace plovex {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
// The widest years the reader accepts (those of the common calendar libraries).
constexpr std::int64_t kMinYear = -262'143;
constexpr std::int64_t kMaxYear = 262'142;

// Rounds toward minus infinity, not toward zero: floor_div(-1, 86400) gives 0 from the division,
// then -1 because a remainder is left and the signs differ.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that a leap day ends its year; for 1970-01-01 the trace gives year
  // 1969, era 4, yoe 369, doy 306, doe 135,080, and 4 × 146,097 + 135,080 − 719,468 = 0.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil: day 0 gives era 4, doe 135,080, yoe 369, doy 306, mp 10, hence month
// 1, day 1 and year 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

bool is_leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

std::string format(const UtcTime& t, const char* offset) {
  std::uint32_t nanos = t.nanos;
  std::int64_t secs = t.seconds;
  bool leap = false;
  if (nanos >= kNanosPerSecond) {  // inside a leap second after `secs`
    leap = true;
    nanos %= kNanosPerSecond;
  }
  // Floor division for the day but % for the second of day, so a negative remainder is moved up:
  // seconds −1 gives day −1 and second 86,399, that is 1969-12-31T23:59:59.
  const std::int64_t days = floor_div(secs, kSecondsPerDay);
  std::int64_t sod = secs % kSecondsPerDay;
  if (sod < 0) sod += kSecondsPerDay;
  const Civil c = civil_from_days(days);
  // A leap instant shows second 60: 23:59:59 with nanos 1,500,000,000 prints 23:59:60.500.
  const auto second = static_cast<int>(sod % 60) + (leap ? 1 : 0);

  char buf[96];
  int n = 0;
  // Years 0 to 9999 get four plain digits; others get a sign and at least four digits, so -1
  // prints as -0001 and 10000 as +10000.
  if (c.year >= 0 && c.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  } else {
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
  }
  n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "-%02u-%02uT%02d:%02d:%02d",
                     c.month, c.day, static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                     second);
  // Uses the shortest of three, six or nine digits that loses nothing: 120,000,000 gives .120,
  // 123,456,000 gives .123456, and 5 gives .000000005; a zero fraction writes none.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03u",
                         nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06u", nanos / 1'000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%09u", nanos);
    }
  }
  return std::string(buf, static_cast<std::size_t>(n)) + offset;
}

// The reader, after the lenient RFC 3339 grammar of the common date-time libraries.

enum class Fail { invalid, too_short, too_long, out_of_range, impossible };

Error fail(Fail f) {
  switch (f) {
    case Fail::invalid:
      return Error{"input contains invalid characters"};
    case Fail::too_short:
      return Error{"premature end of input"};
    case Fail::too_long:
      return Error{"trailing input"};
    case Fail::out_of_range:
      return Error{"input is out of range"};
    case Fail::impossible:
      return Error{"no possible date and time matching input"};
  }
  return Error{"input contains invalid characters"};
}

// Length of the Unicode white-space character at the front of s, or 0.
std::size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

void trim_start(std::string_view& s) {
  while (const std::size_t n = whitespace_length(s)) s.remove_prefix(n);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number of min to max digits at the front of s.
std::optional<Fail> number(std::string_view& s, std::size_t min, std::size_t max,
                           std::int64_t& out) {
  // Fails with too_short when fewer than min characters remain, and with invalid when a non-digit
  // comes before min digits; otherwise stops at max digits or at the first non-digit, leaving the
  // rest in s.
  if (s.size() < min) return Fail::too_short;
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < s.size() && i < max; ++i) {
    if (!is_digit(s[i])) {
      if (i < min) return Fail::invalid;
      break;
    }
    const int d = s[i] - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return Fail::out_of_range;
    n = n * 10 + d;
  }
  s.remove_prefix(i);
  out = n;
  return std::nullopt;
}

std::optional<Fail> field(std::string_view& s, std::int64_t lo, std::int64_t hi,
                          std::int64_t& out) {
  // One or two digits: in a month of "123", the field reads 12 and leaves 3, which then fails the
  // next separator as invalid.
  trim_start(s);
  if (auto f = number(s, 1, 2, out)) return f;
  if (out < lo || out > hi) return Fail::out_of_range;
  return std::nullopt;
}

std::optional<Fail> literal(std::string_view& s, char c) {
  trim_start(s);
  if (s.empty()) return Fail::too_short;
  if (s.front() != c) return Fail::invalid;
  s.remove_prefix(1);
  return std::nullopt;
}

// A signed year takes any number of digits, an unsigned one at most four; either must fit int32,
// and the narrower kMinYear to kMaxYear check waits until the whole text has parsed.
std::optional<Fail> year(std::string_view& s, std::int64_t& out) {
  trim_start(s);
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    if (auto f = number(s, 1, std::numeric_limits<std::size_t>::max(), out)) return f;
    if (negative) out = -out;
  } else if (auto f = number(s, 1, 4, out)) {
    return f;
  }
  if (out < std::numeric_limits<std::int32_t>::min() ||
      out > std::numeric_limits<std::int32_t>::max()) {
    return Fail::out_of_range;
  }
  return std::nullopt;
}

// "Z", "z", "+hh:mm", "-hhmm", "\u2212hh mm" (any run of colons and white space between).
std::optional<Fail> offset(std::string_view& s, std::int64_t& out) {
  if (!s.empty() && (s.front() == 'Z' || s.front() == 'z')) {
    s.remove_prefix(1);
    out = 0;
    return std::nullopt;
  }
  // After +, - or U+2212 come two hour digits (anything from 00 to 99), a possibly empty run of
  // colons and white space, and two minute digits below 60.
  bool negative = false;
  if (s.empty()) return Fail::too_short;
  if (s.front() == '+') {
    s.remove_prefix(1);
  } else if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (s.substr(0, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
    negative = true;
    s.remove_prefix(3);
  } else {
    return Fail::invalid;
  }
  if (s.size() < 2) return Fail::too_short;
  if (!is_digit(s[0]) || !is_digit(s[1])) return Fail::invalid;
  const int hours = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  for (;;) {
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
    } else if (const std::size_t n = whitespace_length(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  if (s.size() < 2) return Fail::too_short;
  if (!is_digit(s[0]) || !is_digit(s[1])) return Fail::invalid;
  if (s[0] >= '6') return Fail::out_of_range;
  const int minutes = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  // For example, -05:30 gives −(5 × 3600 + 30 × 60) = −19,800 seconds; hours of 24 or more pass
  // here and are caught by the caller.
  out = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
  return std::nullopt;
}

}  // namespace

std::string format_rfc3339_z(const UtcTime& t) {
  return format(t, "Z");
}

std::string format_rfc3339_offset(const UtcTime& t) {
  return format(t, "+00:00");
}

Result<UtcTime> parse_rfc3339(std::string_view text) {
  std::string_view s = text;
  std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, off = 0;
  std::int64_t nanos = 0;
  // Each step consumes its part of s, and the first Fail ends the parse with its message; checks
  // that need several fields run after the trailing-input test.
  if (auto f = year(s, y)) return fail(*f);
  if (auto f = literal(s, '-')) return fail(*f);
  if (auto f = field(s, 1, 12, mo)) return fail(*f);
  if (auto f = literal(s, '-')) return fail(*f);
  if (auto f = field(s, 1, 31, d)) return fail(*f);
  // No trimming before the separator: exactly one T, t or space must follow the day.
  if (s.empty()) return fail(Fail::too_short);
  if (s.front() != 'T' && s.front() != 't' && s.front() != ' ') return fail(Fail::invalid);
  s.remove_prefix(1);
  if (auto f = field(s, 0, 23, h)) return fail(*f);
  if (auto f = literal(s, ':')) return fail(*f);
  if (auto f = field(s, 0, 59, mi)) return fail(*f);
  if (auto f = literal(s, ':')) return fail(*f);
  if (auto f = field(s, 0, 60, sec)) return fail(*f);
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    const std::size_t before = s.size();
    if (auto f = number(s, 1, 9, nanos)) return fail(*f);
    // Scales the digits read to nanoseconds: ".5" reads 5 from one digit, and eight
    // multiplications make it 500,000,000. Digits past the ninth are dropped, not rounded.
    for (std::size_t digits = before - s.size(); digits < 9; ++digits) nanos *= 10;
    while (!s.empty() && is_digit(s.front())) s.remove_prefix(1);  // beyond nanoseconds
  }
  trim_start(s);
  // "UTC" in any letter case means a zero offset; anything else goes to offset, which also takes Z
  // or z.
  if (s.size() >= 3 && (s[0] | 0x20) == 'u' && (s[1] | 0x20) == 't' && (s[2] | 0x20) == 'c') {
    s.remove_prefix(3);
    off = 0;
  } else if (auto f = offset(s, off)) {
    return fail(*f);
  }
  trim_start(s);
  if (!s.empty()) return fail(Fail::too_long);

  // Because these checks run only after the whole text matched, a text with both a bad year and
  // trailing input reports the trailing input.
  if (y < kMinYear || y > kMaxYear) return fail(Fail::out_of_range);
  // Rejects days the month lacks: 2023-02-29 fails as out_of_range, while 2024-02-29 passes.
  if (static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(mo))) {
    return fail(Fail::out_of_range);
  }
  // Keeps the offset under a day: +23:59 passes, while +24:00 (86,400 seconds) fails.
  if (off <= -kSecondsPerDay || off >= kSecondsPerDay) return fail(Fail::out_of_range);
  std::uint32_t n = static_cast<std::uint32_t>(nanos);
  if (sec == 60) {  // a leap second: the last second of the minute, counted twice
    sec = 59;
    n += kNanosPerSecond;
  }
  const std::int64_t local =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kSecondsPerDay +
      h * 3600 + mi * 60 + sec;
  // 2020-01-01T02:00:00+02:00 is local 02:00 minus 7,200 seconds, which is 2020-01-01T00:00:00Z.
  const std::int64_t utc = local - off;
  const std::int64_t utc_year = civil_from_days(floor_div(utc, kSecondsPerDay)).year;
  // An offset can push an edge date out of range: 262142-12-31T23:00-02:00 lands in year 262,143
  // and is reported as impossible.
  if (utc_year < kMinYear || utc_year > kMaxYear) return fail(Fail::impossible);
  return UtcTime{utc, n};
}

}  // namespace plovex
