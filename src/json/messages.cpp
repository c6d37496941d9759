/*
 * Builds the error texts that the config readers return, such as "invalid type: X, expected Y",
 * and the descriptions of found values that fill them. describe_value chooses a description by the
 * nlohmann type. Strings are described after decoding UTF-8 one character at a time, with control
 * and listed characters written as escapes so the message stays printable. Floats are written as
 * the shortest digits that read back, in plain or exponent form.
 */
#include "json/messages.hpp"

#include "json/unicode_escape_table.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace plovex::json {
namespace {

// Printable ASCII is never escaped. Any other code point is looked up in the range table, which
// lower_bound requires to be in ascending order.
bool shown_escaped(std::uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return false;
  const auto table = escaped_code_points();
  // The first range that does not end before cp.
  const auto it =
      std::lower_bound(table.begin(), table.end(), cp,
                       [](const CodePointRange& r, std::uint32_t c) { return r.last < c; });
  return it != table.end() && cp >= it->first;
}

// Decodes one UTF-8 character at s[i]; an invalid byte reads as U+FFFD.
std::uint32_t decode(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The sequence length comes from the lead byte. A continuation byte or a lead of 0xC0 or 0xC1
  // gives 0, and the function then returns U+FFFD having consumed one byte.
  int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // A sequence cut off by the end of the string also consumes only its lead byte, so the remaining
  // bytes are decoded on their own.
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits; for example 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // A byte that is not a continuation ends the sequence after one byte, so that byte is decoded
    // again as the start of the next character.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant(std::string_view name,
                            std::initializer_list<std::string_view> variants) {
  // Zero variants gives "there are no variants", one gives "`a`", two give "`a` or `b`", and three
  // or more give "one of `a`, `b`, `c`".
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  const auto* v = variants.begin();
  switch (variants.size()) {
    case 0:
      return out + "there are no variants";
    case 1:
      return fmt::format("{}`{}`", out, v[0]);
    case 2:
      return fmt::format("{}`{}` or `{}`", out, v[0], v[1]);
    default:
      break;
  }
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    fmt::format_to(std::back_inserter(out), "`{}`", v[i]);
  }
  return out;
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = decode(s, i);
    switch (cp) {
      case 0:
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (shown_escaped(cp)) {
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf, static_cast<std::size_t>(n));
    } else if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string describe_unsigned(std::uint64_t v) {
  return "integer `" + std::to_string(v) + "`";
}

std::string describe_signed(std::int64_t v) {
  return "integer `" + std::to_string(v) + "`";
}

// Example traces: 2.0 becomes "2e+00" and then "2.0"; 123.5 becomes "1.235e+02", the digits "1235"
// and then "123.5"; 0.001 becomes "1e-03" and then "0.001"; 1e-7 keeps exponent form as "1e-7".
std::string describe_float(double v) {
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-inf" : "inf";
  } else {
    // The shortest digits that read back as v: "d.ddde-07" split into sign, digits and exponent.
    char buf[64];
    const auto res =
        std::to_chars(std::begin(buf), std::end(buf), v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-') {
      text = "-";
      mantissa.remove_prefix(1);
    }
    const bool negative_exp = sci[e + 1] == '-';
    int exp = 0;
    // Parses the exponent digits after the sign character; the sign itself is applied on the next
    // line.
    std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
    if (negative_exp) exp = -exp;
    if (exp < -5 || exp >= 16) {
      // Outside 1e-5 <= |v| < 1e16: "1e+300", "1.5e-7".
      text += mantissa;
      text += negative_exp ? "e-" : "e+";
      text += std::to_string(negative_exp ? -exp : exp);
    } else {
      std::string digits;
      for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
      }
      const int n = static_cast<int>(digits.size());
      if (exp < 0) {
        text += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
      } else if (exp >= n - 1) {
        text += digits + std::string(static_cast<std::size_t>(exp - (n - 1)), '0') + ".0";
      } else {
        text += digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
                digits.substr(static_cast<std::size_t>(exp + 1));
      }
    }
  }
  return "floating point `" + text + "`";
}

std::string describe_bool(bool v) {
  return v ? "boolean `true`" : "boolean `false`";
}

std::string describe_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return std::string(kNull);
    case T::boolean:
      return describe_bool(value.get<bool>());
    case T::number_unsigned:
      return describe_unsigned(value.get<std::uint64_t>());
    case T::number_integer:
      return describe_signed(value.get<std::int64_t>());
    case T::number_float:
      return describe_float(value.get<double>());
    case T::string:
      return describe_string(value.get_ref<const std::string&>());
    case T::array:
      return std::string(kSequence);
    case T::object:
      return std::string(kMap);
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return std::string(kNull);
}

}  // namespace plovex::json
