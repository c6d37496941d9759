/*
 * Implements the strict JSON reader as a cursor `pos_` over one text, which a record reader drives
 * with calls in the shape it expects: peek, then begin_object / next_key / colon / a read_* or
 * skip_value / end_object, and finish last. String bodies are scanned 32 and 8 bytes at a time
 * with vector lanes and word tricks. Each string is then decoded, with its escapes, and checked as
 * UTF-8 after its closing quote. Numbers come back as unsigned, negative or floating. Errors are
 * placed at position() or peek_position(). Containers share `first_` and `remaining_depth_`, so
 * begin/next/end calls must pair and nest, while skip_value tracks its own brackets in `open_`.
 */
#include "json/reader.hpp"

#include "common/utf8.hpp"
#include "json/messages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace plovex::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Multiplying kOnes by a byte value repeats that byte in all eight lanes, for example kOnes * '"'
// is eight quotation marks; kHighBits is the top bit of every byte.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// memcpy reads eight bytes from any alignment; the caller must ensure eight bytes remain. The byte
// order does not matter, because callers only ask whether some byte matches.
std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether one of the eight bytes of w is zero.
bool has_zero_byte(std::uint64_t w) {
  // Subtracting 1 from a zero byte borrows into its top bit, and ~w drops bytes whose top bit was
  // already set. For byte 0x00, 0xFF & 0xFF & 0x80 is set; for 0x05, 0x04 leaves it clear. A
  // borrow only starts at a real zero byte, so a nonzero answer is never false.
  return ((w - kOnes) & ~w & kHighBits) != 0;
}

// Sixteen bytes, which the compiler handles with the machine's vector instructions.
using Block = unsigned char __attribute__((vector_size(16)));

// Reads sixteen bytes from any alignment; the caller must ensure sixteen bytes remain.
Block load_block(const char* p) {
  Block b;
  std::memcpy(&b, p, sizeof b);
  return b;
}

// Whether a lane of a comparison's result is set.
template <class Mask>
bool any_lane(Mask m) {
  // Each lane of a vector comparison is all ones or all zeros, so OR-ing the two 64-bit halves
  // tells whether any lane matched.
  static_assert(sizeof m == 16);
  std::uint64_t w[2];
  std::memcpy(w, &m, sizeof w);
  return (w[0] | w[1]) != 0;
}

// The first offset from `pos` that holds a quotation mark, a backslash or a control character,
// or the text's end. Plain text is passed over 32 bytes at a time, then eight.
std::size_t plain_text_end(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  // Lanes are unsigned, so `b < 0x20` catches only the bytes 0x00–0x1F and lets UTF-8 bytes from
  // 0x80 up pass as plain text.
  const auto stops = [](Block b) { return (b == '"') | (b == '\\') | (b < 0x20); };
  // A block holding a stop is left unconsumed; the narrower loops below find the exact offset
  // inside it.
  for (; pos + 32 <= n; pos += 32) {
    const char* p = text.data() + pos;
    if (any_lane(stops(load_block(p)) | stops(load_block(p + 16)))) break;
  }
  for (; pos + 8 <= n; pos += 8) {
    const std::uint64_t w = load_word(text.data() + pos);
    // Subtracting 0x20 from every byte sets the top bit of a byte below 0x20, and ~w excludes
    // bytes at 0x80 and above. For example, 0x1F becomes 0xFF and is flagged, while 0x41 becomes
    // 0x21 and is not. A borrow only starts at such a byte, so a flag always means a real stop.
    const bool control = ((w - kOnes * 0x20) & ~w & kHighBits) != 0;
    // XOR with eight copies of the quote (or backslash) turns exactly those bytes to zero for
    // has_zero_byte.
    if (control || has_zero_byte(w ^ (kOnes * '"')) || has_zero_byte(w ^ (kOnes * '\\'))) break;
  }
  // Bytes left over, or the word that held a stop, are checked one at a time.
  for (; pos < n; ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\' || c < 0x20) break;
  }
  return pos;
}

// Gives -1 for anything that is not a hexadecimal digit, in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // Runs of pure ASCII are passed 32 bytes, then eight bytes, at a time; the first block with a
  // high bit falls through to the byte-wise decoder.
  for (; end - p >= 32; p += 32) {
    const auto* c = reinterpret_cast<const char*>(p);
    if (any_lane((load_block(c) | load_block(c + 16)) & 0x80)) break;  // unless 32 ASCII bytes
  }
  while (p < end) {
    if (end - p >= 8 && (load_word(reinterpret_cast<const char*>(p)) & kHighBits) == 0) {
      p += 8;  // eight ASCII bytes
      continue;
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    // Lead bytes 0xC0 and 0xC1 are refused here, since they could only give overlong two-byte
    // forms. Bytes from 0xF5 up, and stray continuation bytes 0x80–0xBF, are refused as well.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      // Each continuation byte must have the form 10xxxxxx; its low six bits are shifted into the
      // code point.
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates
    // D800–DFFF and values above 0x10FFFF, such as those from F4 90 80 80, are also rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

namespace {

// Decimal order of magnitude of a valid JSON number text (digits before the point of its first
// significant digit, plus the exponent); tells an overflow from an underflow.
long long decimal_order(std::string_view t) {
  // Example: "0.00123e5" counts nothing for the leading "0". The fraction zeros give -1 and then
  // -2, and the "1" marks it seen. The exponent then gives 3, and indeed 12300 would be 123.00
  // ×10², a five-digit value, while 123 alone has order 3.
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  long long order = 0;
  bool seen = false;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    // Leading zeros before the point add nothing; every digit from the first nonzero one adds one.
    if (seen || t[i] != '0') seen = true, ++order;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i) {
      if (seen) continue;
      if (t[i] != '0')
        seen = true;
      else
        --order;
    }
  }
  // An all-zero mantissa gets the lowest order, so an out-of-range result for it is treated as
  // underflow.
  if (!seen) return std::numeric_limits<long long>::min();
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long exp = 0;
    // The exponent is capped at 2^40 so that a huge exponent text cannot overflow `long long`.
    for (; i < t.size() && is_digit(t[i]); ++i) exp = std::min(exp * 10 + (t[i] - '0'), 1LL << 40);
    order += negative ? -exp : exp;
  }
  return order;
}

}  // namespace

// Any value outside the listed enumerators falls back to "syntax error".
std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_list:
      return "EOF while parsing a list";
    case Syntax::eof_object:
      return "EOF while parsing an object";
    case Syntax::eof_string:
      return "EOF while parsing a string";
    case Syntax::eof_value:
      return "EOF while parsing a value";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case Syntax::expected_ident:
      return "expected ident";
    case Syntax::expected_value:
      return "expected value";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::invalid_unicode_code_point:
      return "invalid unicode code point";
    case Syntax::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_string:
      return "key must be a string";
    case Syntax::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::trailing_characters:
      return "trailing characters";
    case Syntax::recursion_limit_exceeded:
      return "recursion limit exceeded";
  }
  return "syntax error";
}

// Prefixes the outer segment to any inner path. Inner "[0]" with "items" gives "items[0]". Inner
// "data" with "req" gives "req.data". An empty inner key gives "req.". With no inner path, the
// result is just the segment.
ReadError ReadError::in(std::string_view p) && {
  if (!path) {
    path = std::string(p);
  } else if (!path->empty() && path->front() == '[') {
    path = std::string(p) + *path;
  } else {
    path = std::string(p) + "." + *path;
  }
  return std::move(*this);
}

std::string ReadError::located() const {
  return message + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

std::string ReadError::detail() const {
  return path ? *path + ": " + located() : located();
}

// An out-of-enum kind yields an empty text.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return describe_unsigned(n.u);
    case Number::Kind::negative_int:
      return describe_signed(n.i);
    case Number::Kind::floating:
      return describe_float(n.f);
  }
  return {};
}

Position Reader::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t nl = before.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  const auto lines =
      std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n');
  return Position{1 + static_cast<std::size_t>(lines), index - start_of_line};
}

// Pointing one byte past `pos_` makes the column count the peeked byte itself: peeking 'x' in "{x"
// gives column 2. It is clamped to the text's end.
Position Reader::peek_position() const {
  return position_of(std::min(text_.size(), pos_ + 1));
}

ReadError Reader::error(Syntax s) const {
  // Syntax errors carry no path; callers add one with `in`.
  return ReadError{ReadError::Category::syntax, std::string(syntax_text(s)), position(), {}};
}

ReadError Reader::peek_error(Syntax s) const {
  return ReadError{ReadError::Category::syntax, std::string(syntax_text(s)), peek_position(), {}};
}

ReadError Reader::data_error(std::string message) const {
  return ReadError{ReadError::Category::data, std::move(message), position(), {}};
}

// Advances `pos_` over whitespace, so later positions come after it.
std::optional<char> Reader::peek() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return std::nullopt;
  return text_[pos_];
}

// The caller has already consumed the first letter. Each matching byte is consumed, and so is the
// first mismatching one, so the error stands after it.
Read<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == text_.size()) return error(Syntax::eof_value);
    if (text_[pos_++] != expected) return error(Syntax::expected_ident);
  }
  return {};
}

// With fewer than four bytes left, the reader moves to the end and reports an unfinished string.
Read<std::uint16_t> Reader::hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error(Syntax::eof_string);
  }
  int v = 0;
  bool ok = true;
  // All four bytes are consumed before an invalid digit is reported, so the error stands after the
  // fourth; max(h, 0) keeps `v` defined meanwhile.
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
    if (h < 0) ok = false;
    v = v * 16 + std::max(h, 0);
  }
  pos_ += 4;
  if (!ok) return error(Syntax::invalid_escape);
  return static_cast<std::uint16_t>(v);
}

// Called just after the backslash. With `out` null the escape is only checked, not decoded.
Read<void> Reader::parse_escape(std::string* out) {
  if (pos_ == text_.size()) return error(Syntax::eof_string);
  const char ch = text_[pos_++];
  char plain = 0;
  switch (ch) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return error(Syntax::invalid_escape);
  }
  if (ch != 'u') {
    if (out) out->push_back(plain);
    return {};
  }
  auto first = hex_escape();
  if (!first) return first.take_error();
  if (!out) return {};  // a discarded string only needs well-formed escapes
  const std::uint16_t n1 = *first;
  // A trailing surrogate with no leading one before it is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(Syntax::lone_leading_surrogate);
  // Any code unit outside D800–DFFF is a whole BMP code point.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(*out, n1);
    return {};
  }
  // A leading surrogate must be followed by "\u" and a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return error(Syntax::eof_string);
    if (text_[pos_++] != expected) return error(Syntax::unexpected_end_of_hex_escape);
  }
  auto second = hex_escape();
  if (!second) return second.take_error();
  const std::uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Syntax::lone_leading_surrogate);
  append_utf8(*out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
  return {};
}

Read<void> Reader::parse_string(std::string* out) {
  // `start` marks the plain run not yet appended; each run is copied whole before its escape is
  // decoded.
  std::size_t start = pos_;
  for (;;) {
    pos_ = plain_text_end(text_, pos_);
    if (pos_ == text_.size()) return error(Syntax::eof_string);
    const char c = text_[pos_];
    if (out) out->append(text_.substr(start, pos_ - start));
    ++pos_;
    if (c == '"') {
      // UTF-8 is checked on the whole decoded string only after its closing quote, and only when
      // it is kept.
      if (out && !valid_utf8(*out)) return error(Syntax::invalid_unicode_code_point);
      return {};
    }
    // `pos_` has already moved past the control byte, so this error stands after it, unlike in
    // skip_string.
    if (c != '\\') return error(Syntax::control_character);
    if (auto e = parse_escape(out); !e) return e;
    start = pos_;
  }
}

// A discarded string is neither decoded nor checked as UTF-8, and no escape after a leading
// surrogate is required, because parse_escape(nullptr) stops after the first hex escape.
Read<void> Reader::skip_string() {
  for (;;) {
    pos_ = plain_text_end(text_, pos_);
    if (pos_ == text_.size()) return error(Syntax::eof_string);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    // A control character is reported where the reader stands, before it.
    if (c != '\\') return error(Syntax::control_character);
    ++pos_;
    if (auto e = parse_escape(nullptr); !e) return e;
  }
}

// A discarded number is checked for its syntax only; the end of the text inside it is an invalid
// number, not an end of input.
Read<void> Reader::skip_number() {
  // The caller has peeked a '-' or a digit, so `text_[pos_]` exists.
  const std::size_t n = text_.size();
  if (text_[pos_] == '-') ++pos_;
  // A lone "-" at the end is an invalid number here, where parse_number gives an EOF error.
  if (pos_ == n) return error(Syntax::invalid_number);
  const char lead = text_[pos_++];
  if (lead == '0') {
    // A leading zero followed by a digit, as in "012", is reported at that digit.
    if (pos_ < n && is_digit(text_[pos_])) return peek_error(Syntax::invalid_number);
  } else if (lead >= '1' && lead <= '9') {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return error(Syntax::invalid_number);
  }
  if (pos_ < n && text_[pos_] == '.') {
    const std::size_t digits = ++pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    if (pos_ == digits) return peek_error(Syntax::invalid_number);
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    // The byte that should be the first exponent digit is consumed before the error.
    if (pos_ == n || !is_digit(text_[pos_++])) return error(Syntax::invalid_number);
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return {};
}

Read<Number> Reader::parse_number() {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool positive = true;
  if (text_[pos_] == '-') {
    ++pos_;
    positive = false;
  }
  // "-" at the end of the text.
  if (pos_ == n) return error(Syntax::eof_value);
  const char lead = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  bool is_float = false;
  if (lead == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return peek_error(Syntax::invalid_number);
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Stops before significand * 10 + d would pass 2^64 - 1. For example, 18446744073709551615
      // fits, while ...616 sets `overflow`. Later digits are still consumed but no longer added,
      // and the number becomes floating.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
      } else if (!overflow) {
        significand = significand * 10 + d;
      }
      ++pos_;
    }
  } else {
    return error(Syntax::invalid_number);
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    is_float = true;
    const std::size_t digits = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    if (pos_ == digits) {
      // "1." at the end of the text is an EOF; "1.x" is an invalid number. Both are reported at
      // the peeked byte.
      return peek_error(pos_ == n ? Syntax::eof_value : Syntax::invalid_number);
    }
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    // Marks where the exponent begins, so the mantissa can be tested for zero if the exponent
    // grows too large.
    const std::size_t mantissa_end = pos_++;
    is_float = true;
    bool negative_exp = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) negative_exp = text_[pos_++] == '-';
    // "1e" or "1e+" at the end of the text.
    if (pos_ == n) return error(Syntax::eof_value);
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return error(Syntax::invalid_number);
    }
    // `exp` only detects exponents beyond 32 bits; the value itself is converted from the text
    // below.
    std::int32_t exp = text_[pos_++] - '0';
    while (pos_ < n && is_digit(text_[pos_])) {
      const int d = text_[pos_++] - '0';
      if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // The exponent leaves the 32-bit range at this digit: a non-zero number grows out of
        // range here, anything else is zero.
        const std::string_view mantissa = text_.substr(start, mantissa_end - start);
        // A zero mantissa, or a negative exponent, lets the rest of the digits be consumed and
        // leaves the result to the conversion below.
        const bool zero = mantissa.find_first_of("123456789") == std::string_view::npos;
        if (!zero && !negative_exp) return error(Syntax::number_out_of_range);
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        break;
      }
      exp = exp * 10 + d;
    }
  }
  Number num;
  // A positive integer that fits is unsigned. A negative one fits when its magnitude is 1 to 2^63,
  // and 2^63 maps to INT64_MIN, since negating it as int64 would overflow. "-0" has magnitude 0
  // and falls through to become -0.0.
  if (!is_float && !overflow) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (positive) {
      num.kind = Number::Kind::unsigned_int;
      num.u = significand;
      return num;
    }
    if (significand != 0 && significand <= kMinMagnitude) {
      num.kind = Number::Kind::negative_int;
      num.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(significand);
      return num;
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are floating point.
  num.kind = Number::Kind::floating;
  const std::string_view t = text_.substr(start, pos_ - start);
  double v = 0;
  // The whole text, sign included, is converted, so the sign of an underflowed result comes from
  // `positive`.
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // A positive order, as in "1e400" (order 401), overflows; a negative one, as in "1e-400",
    // underflows to a signed zero.
    if (decimal_order(t) > 0) return error(Syntax::number_out_of_range);
    v = positive ? 0.0 : -0.0;
  } else if (res.ec != std::errc() || std::isinf(v)) {
    return error(Syntax::number_out_of_range);
  }
  num.f = v;
  return num;
}

// A value of another kind is reported by invalid_type, which consumes it when it is a scalar.
Read<std::string> Reader::read_string(std::string_view expected) {
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_value);
  if (*c != '"') return invalid_type(expected);
  eat();
  std::string s;
  if (auto e = parse_string(&s); !e) return e.take_error();
  return s;
}

Read<std::string_view> Reader::read_string_view(std::string_view expected, std::string& resolved) {
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_value);
  if (*c != '"') return invalid_type(expected);
  eat();
  const std::size_t start = pos_;
  // Fast path: if the first stop is the closing quote, there is no escape, and the result views
  // `text_` directly, valid as long as the text is.
  pos_ = plain_text_end(text_, pos_);
  if (pos_ < text_.size() && text_[pos_] == '"') {
    const std::string_view plain = text_.substr(start, pos_ - start);
    ++pos_;
    if (!valid_utf8(plain)) return error(Syntax::invalid_unicode_code_point);
    return plain;
  }
  // An escape, a control character or the end of the text: read as read_string reads.
  pos_ = start;
  resolved.clear();
  if (auto e = parse_string(&resolved); !e) return e.take_error();
  return std::string_view(resolved);
}

Read<bool> Reader::read_bool(std::string_view expected) {
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_value);
  // Only 't' and 'f' start a boolean; anything else is a typed-value error.
  if (*c != 't' && *c != 'f') return invalid_type(expected);
  eat();
  if (auto e = parse_ident(*c == 't' ? "rue" : "alse"); !e) return e.take_error();
  return *c == 't';
}

Read<Number> Reader::read_number(std::string_view expected) {
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_value);
  // Only '-' or a digit can start a number.
  if (*c != '-' && !is_digit(*c)) return invalid_type(expected);
  return parse_number();
}

// Example with max 255: "300" gives invalid value "integer `300`", "-1" gives invalid value, and
// "1.0" gives invalid type "floating point `1.0`". Each stands after the number.
Read<std::uint64_t> Reader::read_uint(std::uint64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return n.take_error();
  switch (n->kind) {
    case Number::Kind::unsigned_int:
      if (n->u > max) return data_error(json::invalid_value(describe_unsigned(n->u), expected));
      return n->u;
    case Number::Kind::negative_int:
      return data_error(json::invalid_value(describe_signed(n->i), expected));
    case Number::Kind::floating:
      break;
  }
  return data_error(json::invalid_type(describe_float(n->f), expected));
}

Read<void> Reader::read_null(std::string_view expected) {
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_value);
  if (*c != 'n') return invalid_type(expected);
  eat();
  return parse_ident("ull");
}

Read<bool> Reader::take_null() {
  const auto c = peek();
  // At the end of the text `c` is nullopt, which also compares unequal to 'n', so only whitespace
  // is consumed.
  if (c != 'n') return false;
  eat();
  if (auto e = parse_ident("ull"); !e) return e.take_error();
  return true;
}

// Consuming a scalar places the data error after the found value; '[' and '{' are left unconsumed.
// A malformed scalar yields its own syntax error instead.
ReadError Reader::invalid_type(std::string_view expected) {
  const auto c = peek();
  std::string found;
  switch (c.value_or('\0')) {
    case 'n':
    case 't':
    case 'f': {
      eat();
      const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
      if (auto e = parse_ident(rest); !e) return e.take_error();
      found = *c == 'n' ? std::string(kNull) : describe_bool(*c == 't');
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (auto e = parse_string(&s); !e) return e.take_error();
      found = describe_string(s);
      break;
    }
    case '[':
      found = kSequence;
      break;
    case '{':
      found = kMap;
      break;
    // The end of the text also lands here, as nullopt becomes '\0', and is reported as an expected
    // value.
    default:
      if (c && (*c == '-' || is_digit(*c))) {
        auto n = parse_number();
        if (!n) return n.take_error();
        found = describe_number(*n);
        break;
      }
      return peek_error(Syntax::expected_value);
  }
  return data_error(json::invalid_type(found, expected));
}

Read<void> Reader::skip_value() {
  // One pass over the text with the open brackets in open_ (innermost last), so no depth limit and
  // no recursion.
  open_.clear();
  for (;;) {
    auto c = peek();
    if (!c) return peek_error(Syntax::eof_value);
    bool opened = false;
    switch (*c) {
      case 'n':
      case 't':
      case 'f': {
        eat();
        const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
        if (auto e = parse_ident(rest); !e) return e;
        break;
      }
      case '"':
        eat();
        if (auto e = skip_string(); !e) return e;
        break;
      case '[':
      case '{':
        eat();
        open_.push_back(*c);
        opened = true;
        break;
      default:
        if (*c != '-' && !is_digit(*c)) return peek_error(Syntax::expected_value);
        if (auto e = skip_number(); !e) return e;
    }
    // After a value a comma or a closing bracket follows; right after an opening bracket, a
    // closing one or the first element or member.
    bool after_value = !opened;
    for (;;) {
      // An empty stack means the value is complete: a scalar at the top, or the closing of the
      // outermost bracket.
      if (open_.empty()) return {};
      const bool in_array = open_.back() == '[';
      c = peek();
      if (!c) return peek_error(in_array ? Syntax::eof_list : Syntax::eof_object);
      // A comma is only accepted after a value. So "[," breaks out and the outer loop reports an
      // expected value, and "[1,]" reports an expected value at the ']'.
      if (*c == ',' && after_value) {
        eat();
        break;
      }
      // A closer ends an empty container right after its opener, or a full one after a value; what
      // encloses it then expects a comma or its own closer.
      if (*c == (in_array ? ']' : '}')) {
        eat();
        open_.pop_back();
        after_value = true;
        continue;
      }
      if (after_value) {
        return peek_error(in_array ? Syntax::expected_list_comma_or_end
                                   : Syntax::expected_object_comma_or_end);
      }
      // Right after an opener, anything else starts the first element or member.
      break;
    }
    // Each object member needs a string key and a colon first, so "{"a":1,}" fails with "key must
    // be a string" at the '}'.
    if (open_.back() == '{') {
      c = peek();
      if (!c) return peek_error(Syntax::eof_object);
      if (*c != '"') return peek_error(Syntax::key_must_be_string);
      eat();
      if (auto e = skip_string(); !e) return e;
      if (auto e = colon(); !e) return e;
    }
  }
}

Read<void> Reader::begin_object() {
  // With kMaxDepth 128, 127 nested containers open. The 128th takes the counter to 0 and fails.
  // The decrement stays even on failure, so a failed reader is not reused.
  if (--remaining_depth_ == 0) return peek_error(Syntax::recursion_limit_exceeded);
  eat();
  // `first_` lets the first next_member or next_element call go without a comma.
  first_ = true;
  return {};
}

Read<bool> Reader::next_member(std::string* key) {
  auto c = peek();
  if (!c) return peek_error(Syntax::eof_object);
  // The closing brace is left for end_object.
  if (*c == '}') {
    first_ = false;
    return false;
  }
  // "{," keeps `first_` set, so the comma is not eaten and is reported below as a key that must be
  // a string.
  if (*c == ',' && !first_) {
    eat();
    c = peek();
  } else if (!first_) {
    return peek_error(Syntax::expected_object_comma_or_end);
  }
  first_ = false;
  // The text ends after the comma.
  if (!c) return peek_error(Syntax::eof_value);
  if (*c == '"') {
    eat();
    if (auto e = parse_string(key); !e) return e.take_error();
    return true;
  }
  // "{"a":1,}" or "{,}" reach here, with the comma before the brace.
  if (*c == '}') return peek_error(Syntax::trailing_comma);
  return peek_error(Syntax::key_must_be_string);
}

Read<std::optional<std::string>> Reader::next_key() {
  std::string key;
  auto more = next_member(&key);
  if (!more) return more.take_error();
  if (!*more) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

Read<void> Reader::colon() {
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_object);
  if (*c != ':') return peek_error(Syntax::expected_colon);
  eat();
  return {};
}

// The depth is restored before anything is checked. Clearing `first_` makes the enclosing
// container's next call require a comma, since nested containers share it.
Read<void> Reader::end_object() {
  ++remaining_depth_;
  first_ = false;
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_object);
  if (*c == '}') {
    eat();
    return {};
  }
  // A comma here means the object has members its reader did not take.
  return peek_error(*c == ',' ? Syntax::trailing_comma : Syntax::trailing_characters);
}

Read<void> Reader::begin_array() {
  // Counts against the same depth budget as objects.
  if (--remaining_depth_ == 0) return peek_error(Syntax::recursion_limit_exceeded);
  eat();
  first_ = true;
  return {};
}

Read<bool> Reader::next_element() {
  auto c = peek();
  if (!c) return peek_error(Syntax::eof_list);
  if (*c == ']') {
    first_ = false;
    return false;
  }
  if (*c == ',' && !first_) {
    eat();
    c = peek();
  } else if (!first_) {
    return peek_error(Syntax::expected_list_comma_or_end);
  }
  first_ = false;
  if (!c) return peek_error(Syntax::eof_value);
  // "[1,]" is a trailing comma.
  if (*c == ']') return peek_error(Syntax::trailing_comma);
  return true;
}

Read<void> Reader::end_array() {
  // As in end_object, this restores the depth and makes the outer container expect a comma.
  ++remaining_depth_;
  first_ = false;
  const auto c = peek();
  if (!c) return peek_error(Syntax::eof_list);
  if (*c == ']') {
    eat();
    return {};
  }
  // A reader that stops after a fixed count of elements sees this: "[1,2,]" is a trailing comma,
  // "[1,2,3]" is trailing characters.
  if (*c == ',') {
    eat();
    return peek_error(peek() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
  }
  return peek_error(Syntax::trailing_characters);
}

Read<void> Reader::finish() {
  // Anything but whitespace after the top value is reported at its first byte.
  if (peek()) return peek_error(Syntax::trailing_characters);
  return {};
}

}  // namespace plovex::json
