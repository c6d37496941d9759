#pragma once
// Strict JSON reading for typed records, with exact error texts and line/column positions.
//
// A record reader walks the shape it expects with one Reader over the whole text. Every call
// returns Read<T>; its error is a ReadError with the message, the position where the reader
// stopped, whether it is a syntax error or a data (typed-value) error, and an optional path (the
// member key or "[0]" the error lies in, set by the caller with `in`). Typical shape:
//
//   json::Reader r(text);
//   auto c = r.peek();                          // skips whitespace, consumes nothing
//   if (!c) return r.peek_error(json::Syntax::eof_value);
//   if (*c != '{') return r.invalid_type("struct PrintRequest");
//   if (auto b = r.begin_object(); !b) return b.error();
//   for (;;) {
//     auto key = r.next_key();                  // nullopt at the closing brace
//     if (!key) return key.error();
//     if (!*key) break;
//     if (**key == "data" && seen) return r.data_error(json::duplicate_field("data"));
//     if (auto c = r.colon(); !c) return c.error();
//     if (**key == "data") {
//       auto s = r.read_string("a string");
//       if (!s) return s.take_error().in("data");
//     } else if (auto s = r.skip_value(); !s) {  // any value, however deep
//       return s.take_error().in(**key);
//     }
//   }
//   if (auto e = r.end_object(); !e) return e.error();
//   if (auto f = r.finish(); !f) return f.error();  // only whitespace may follow
//
// ReadError::detail() is "path: message at line L column C" (no path part when none was set).
// Arrays go the same way with begin_array / next_element / end_array. Containers opened with
// begin_object / begin_array deeper than kMaxDepth - 1 levels fail with "recursion limit
// exceeded", so a recursive record reader cannot exhaust the stack; skip_value keeps its open
// brackets on the heap and has no depth limit. Message builders for data errors are in
// json/messages.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace plovex::json {

inline constexpr int kMaxDepth = 128;

enum class Syntax {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  trailing_comma,
  trailing_characters,
  recursion_limit_exceeded,
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// "EOF while parsing a list", "expected `:`", ... (the reader's syntax messages).
std::string_view syntax_text(Syntax s);

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes since the start of the line
  bool operator==(const Position&) const = default;
};

struct ReadError {
  enum class Category { syntax, data };

  Category category = Category::syntax;
  std::string message;  // without path or position
  Position position;
  std::optional<std::string> path;  // "data", "[0]", "" (the empty key), or none

  bool is_syntax() const { return category == Category::syntax; }
  // Sets the path unless an inner one is already set.
  ReadError in(std::string_view p) &&;
  // "message at line L column C".
  std::string located() const;
  // "path: message at line L column C".
  std::string detail() const;
};

template <class T>
class [[nodiscard]] Read {
 public:
  Read(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Read(ReadError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ReadError& error() const { return std::get<1>(v_); }
  ReadError take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ReadError> v_;
};

template <>
class [[nodiscard]] Read<void> {
 public:
  Read() = default;
  Read(ReadError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const ReadError& error() const { return *error_; }
  ReadError take_error() { return std::move(*error_); }

 private:
  std::optional<ReadError> error_;
};

// A number as read: a non-negative integer that fits 64 bits, a negative one that fits 64 bits,
// or a floating-point value (fraction, exponent, "-0", or an integer too large for 64 bits).
struct Number {
  enum class Kind { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "integer `-1`", "floating point `7070.0`".
std::string describe_number(const Number& n);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace (space, tab, line feed, carriage return) and returns the next byte without
  // consuming it, or nullopt at the end of the text.
  std::optional<char> peek();
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }

  // Where the reader stands (after the last consumed byte), and the byte after that.
  Position position() const { return position_of(pos_); }
  Position peek_position() const;
  ReadError error(Syntax s) const;                  // at position()
  ReadError peek_error(Syntax s) const;             // at peek_position()
  ReadError data_error(std::string message) const;  // at position()

  // The next value must be a string; fails with "invalid type: <found>, expected <expected>"
  // (the found value consumed when it is a scalar) or a syntax error.
  Read<std::string> read_string(std::string_view expected);
  // As read_string, without a copy for a string that holds no escape: the result is then a view
  // of the text between the quotes; else `resolved` holds the string and the result views it.
  Read<std::string_view> read_string_view(std::string_view expected, std::string& resolved);
  Read<bool> read_bool(std::string_view expected);
  Read<Number> read_number(std::string_view expected);
  // An integer from 0 to max: floats are "invalid type", negative or larger ones "invalid value".
  Read<std::uint64_t> read_uint(std::uint64_t max, std::string_view expected);
  // The next value must be null ("unit").
  Read<void> read_null(std::string_view expected);
  // Consumes a null and answers true when the next value is null; else consumes nothing.
  Read<bool> take_null();
  // Reads and discards any value, nested to any depth. Its errors are those of a discarding
  // reader: "expected value" after a comma before "]", "key must be a string" after one before
  // "}", "invalid number" at the end of the text inside a number, and a control character in a
  // string reported at the byte before it.
  Read<void> skip_value();
  // The typed-value error for the next value: consumes a scalar (a malformed one gives its syntax
  // error), leaves an array or object in place.
  ReadError invalid_type(std::string_view expected);

  // Containers. The caller has peeked '{' or '['.
  Read<void> begin_object();
  // The next member's key (escapes resolved), or nullopt at the closing brace (not consumed).
  Read<std::optional<std::string>> next_key();
  Read<void> colon();
  // Consumes the closing brace; a comma or other text in its place is an error.
  Read<void> end_object();
  Read<void> begin_array();
  // True when an element follows (positioned at it); false at the closing bracket.
  Read<bool> next_element();
  Read<void> end_array();

  // Only whitespace may follow the value.
  Read<void> finish();

 private:
  Position position_of(std::size_t index) const;
  Read<void> parse_ident(std::string_view rest);
  Read<void> parse_string(std::string* out);  // after the opening quote
  Read<void> skip_string();                   // after the opening quote
  Read<void> skip_number();
  Read<void> parse_escape(std::string* out);
  Read<std::uint16_t> hex_escape();
  Read<Number> parse_number();
  Read<bool> next_member(std::string* key);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::string open_;    // skip_value's open brackets, innermost last
  bool first_ = false;  // just after an opening bracket
};

}  // namespace plovex::json
