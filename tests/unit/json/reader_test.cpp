/*
 * Tests the streaming JSON Reader, the message builders and the string writer. A caller peeks at
 * the next byte, then uses the typed reads (read_string, read_bool, read_null, read_number,
 * read_uint) or the structural calls (begin_array, next_element and end_array; begin_object,
 * next_key, colon and end_object). finish then checks that nothing but whitespace follows, and
 * skip_value discards a value. walk and skip_value go through the same texts by two routes, so
 * their errors can be compared: the kept route converts numbers, decodes strings and limits
 * nesting, while the skipped route does none of these. detail() joins an error's path, message and
 * position.
 */
#include "json/reader.hpp"

#include "config/config_json.hpp"
#include "json/messages.hpp"
#include "json/writer.hpp"
#include "server/print_request.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <variant>

namespace plovex::json {
namespace {

// Reads any value through the typed calls (strings decoded, numbers converted); "" on success,
// else the error's detail.
Read<void> walk(Reader& r) {
  // An empty peek means the text ended where a value was due.
  const auto c = r.peek();
  if (!c) return r.peek_error(Syntax::eof_value);
  switch (*c) {
    case '"': {
      auto s = r.read_string("a string");
      if (!s) return s.take_error();
      return {};
    }
    case 't':
    case 'f': {
      auto b = r.read_bool("a boolean");
      if (!b) return b.take_error();
      return {};
    }
    case 'n':
      return r.read_null("unit");
    case '[': {
      // next_element yields true while elements remain and false once the array closes; end_array
      // is called only after that.
      if (auto b = r.begin_array(); !b) return b;
      for (;;) {
        auto more = r.next_element();
        if (!more) return more.take_error();
        if (!*more) break;
        if (auto e = walk(r); !e) return e;
      }
      return r.end_array();
    }
    case '{': {
      if (auto b = r.begin_object(); !b) return b;
      // Objects go key, colon, value. next_key yields an empty optional at the end of the object.
      for (;;) {
        auto key = r.next_key();
        if (!key) return key.take_error();
        if (!*key) break;
        if (auto k = r.colon(); !k) return k;
        if (auto e = walk(r); !e) return e;
      }
      return r.end_object();
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto n = r.read_number("a number");
        if (!n) return n.take_error();
        return {};
      }
      // Any other byte starts no value. skip_value is left to produce the error, so walk reports
      // the same text that skipping would.
      return r.skip_value();
  }
}

// Returns "" when the text holds exactly one value with only whitespace after it, else the first
// error's detail.
std::string walk_text(std::string_view text) {
  Reader r(text);
  if (auto e = walk(r); !e) return e.error().detail();
  if (auto f = r.finish(); !f) return f.error().detail();
  return "";
}

// Same contract as walk_text, but using skip_value alone.
std::string skip_text(std::string_view text) {
  Reader r(text);
  if (auto e = r.skip_value(); !e) return e.error().detail();
  if (auto f = r.finish(); !f) return f.error().detail();
  return "";
}

struct Case {
  std::string input;
  std::string detail;  // "" when the text reads
};

TEST(JsonReader, SyntaxMessagesWithLineAndColumn) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"x", "expected value at line 1 column 1"},
      {"[1,}", "expected value at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      // An exponent stops at the digit that leaves the 32-bit range.
      {"1e99999999999999999999", "number out of range at line 1 column 12"},
      {"0.0e99999999999999999999", ""},
      {"1e-99999999999999999999", ""},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {" \t\r\n[ 1 , {\"a\" : [true,false,null] } ]\n\t ", ""},
      {"\"\\ud83d\\ude00 \\u00e9 \\/\\b\\f\\n\\r\\t\\\"\\\\\"", ""},
      {"-0.5e-3", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk_text(c.input), c.detail) << "input: " << c.input;
  }
}

TEST(JsonReader, SkipValueChecksSyntaxWithTheDiscardingReadersTexts) {
  // The discarding reader checks the same grammar with its own texts: a number cut short is an
  // invalid number rather than an end of text, and a trailing comma reads as a missing value or
  // key.
  const Case cases[] = {
      {"{\"a\":[1,{\"b\":null}],\"c\":\"\\u0041\"}", ""},
      {"[[],{},[{}],{\"\":[]}]", ""},
      // No trailing comma in a discarded value: a value or a key is missing.
      {"{\"a\":[1,]}", "expected value at line 1 column 9"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      // The end of the text inside a number is an invalid number.
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      // A control character is reported at the byte before it.
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      // Discarded values keep their numbers unconverted and their strings undecoded.
      {"[1e400, 123456789012345678901234567890, \"\\udc00\"]", ""},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skip_text(c.input), c.detail) << "input: " << c.input;
  }
}

TEST(JsonReader, NestingIsBoundedOnlyWhereValuesAreKept) {
  // 127 nested arrays are read. The 128th opening bracket, at column 128, passes the nesting limit
  // for kept values, yet skipping takes it.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(walk_text(ok), "");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(walk_text(deep), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(skip_text(deep), "");
  // Hostile depth, objects and arrays mixed: discarded without recursion, terminated or not.
  std::string hostile;
  // Even steps add the one-byte [ and odd steps the five bytes {"k":, so 100000 × 1 + 100000 × 5 =
  // 600000 bytes, and the text ends at column 600000.
  for (int i = 0; i < 200000; ++i) hostile += i % 2 ? "{\"k\":" : "[";
  EXPECT_EQ(skip_text(hostile), "EOF while parsing a value at line 1 column 600000");
  std::string closed = hostile + "0";
  // i runs from 199999 down, so the innermost opener (an object, added at odd i) is closed first
  // and every closer matches.
  for (int i = 200000; i-- > 0;) closed += i % 2 ? "}" : "]";
  EXPECT_EQ(skip_text(closed), "");
}

TEST(JsonReader, MutatedInputGivesAnErrorOrAValueNeverACrash) {
  const std::string seed =
      R"({"a":[1,-2.5e3,true,false,null,{"b":"x\u00e9\ud83d\ude00\n"}],"c":"caf\u00e9"})";
  const char alphabet[] = "{}[]\",:\\u0123456789eE+-.tfnrl \t\n\xC3\xA9\xFF\x01";
  // A fixed seed gives the same 20000 mutated texts on every run.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    // One to four edits, each inserting, replacing or deleting one byte at a random place. sizeof
    // alphabet - 1 leaves out the terminating NUL.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % (text.size() + 1);
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text[at] = c;
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    // Only one direction is checked, because skipping is looser: it takes unconverted numbers and
    // undecoded strings that the walk refuses.
    const std::string walked = walk_text(text);
    const std::string skipped = skip_text(text);
    // Whatever the walk accepts, skipping accepts too.
    if (walked.empty()) {
      EXPECT_EQ(skipped, "") << "input: " << text;
    }
  }
}

TEST(JsonReader, NumbersKeepTheirKind) {
  struct NumCase {
    std::string input;
    Number::Kind kind;
    std::string described;
  };
  // Integers stay unsigned up to 18446744073709551615 and negative down to -9223372036854775808;
  // one past either limit becomes floating. -0 is floating and keeps its sign as -0.0, and a whole
  // double is shown with .0.
  const NumCase cases[] = {
      {"0", Number::Kind::unsigned_int, "integer `0`"},
      {"18446744073709551615", Number::Kind::unsigned_int, "integer `18446744073709551615`"},
      {"18446744073709551616", Number::Kind::floating, "floating point `1.8446744073709552e+19`"},
      {"-9223372036854775808", Number::Kind::negative_int, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Number::Kind::floating, "floating point `-9.223372036854776e+18`"},
      {"-5", Number::Kind::negative_int, "integer `-5`"},
      {"-0", Number::Kind::floating, "floating point `-0.0`"},
      {"7070.0", Number::Kind::floating, "floating point `7070.0`"},
      {"7.07e3", Number::Kind::floating, "floating point `7070.0`"},
      {"0.1", Number::Kind::floating, "floating point `0.1`"},
      {"1.5", Number::Kind::floating, "floating point `1.5`"},
      {"-123456.789", Number::Kind::floating, "floating point `-123456.789`"},
      // Plain from 1e-5 up to 1e16, else one digit, a fraction and a signed exponent.
      {"0.00001", Number::Kind::floating, "floating point `0.00001`"},
      {"0.000009", Number::Kind::floating, "floating point `9e-6`"},
      {"1.5E-7", Number::Kind::floating, "floating point `1.5e-7`"},
      {"1e15", Number::Kind::floating, "floating point `1000000000000000.0`"},
      {"9999999999999998.0", Number::Kind::floating, "floating point `9999999999999998.0`"},
      {"1e16", Number::Kind::floating, "floating point `1e+16`"},
      {"1e300", Number::Kind::floating, "floating point `1e+300`"},
      {"-2.5e-300", Number::Kind::floating, "floating point `-2.5e-300`"},
      {"1e-400", Number::Kind::floating, "floating point `0.0`"},
      {"1e20", Number::Kind::floating, "floating point `1e+20`"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    auto n = r.read_number("a number");
    ASSERT_TRUE(n.ok()) << "input: " << c.input << ": " << n.error().detail();
    EXPECT_EQ(n->kind, c.kind) << "input: " << c.input;
    EXPECT_EQ(describe_number(*n), c.described) << "input: " << c.input;
  }
  // A thousand-digit integer is a float; beyond the double range it is out of range.
  EXPECT_EQ(walk_text(std::string(300, '9')), "");
  EXPECT_EQ(walk_text(std::string(400, '9')), "number out of range at line 1 column 400");
  EXPECT_EQ(walk_text("0." + std::string(100000, '0') + "1"), "");
}

TEST(JsonReader, TypedValueErrorsDescribeWhatWasFound) {
  struct TypedCase {
    std::string input;
    std::string detail;
  };
  // A typed read that finds another scalar takes it whole and reports at its last byte (" -12 " at
  // column 4). A container is refused before its opening byte is taken, at column 0. Syntax errors
  // keep their own messages.
  const TypedCase strings[] = {
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {" -12 ", "invalid type: integer `-12`, expected a string at line 1 column 4"},
      {"7070.0", "invalid type: floating point `7070.0`, expected a string at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"}", "expected value at line 1 column 1"},
  };
  for (const auto& c : strings) {
    Reader r(c.input);
    auto s = r.read_string("a string");
    ASSERT_FALSE(s.ok()) << "input: " << c.input;
    EXPECT_EQ(s.error().detail(), c.detail) << "input: " << c.input;
  }
  Reader r("\"x\\\"y\"");
  auto n = r.read_number("u16");
  ASSERT_FALSE(n.ok());
  // message holds the bare text without a position, with the found string quoted and escaped. A
  // type mismatch is a data error, not a syntax error.
  EXPECT_EQ(n.error().message, "invalid type: string \"x\\\"y\", expected u16");
  EXPECT_FALSE(n.error().is_syntax());
}

TEST(JsonReader, UnsignedRange) {
  const Case cases[] = {
      {"65535", ""},
      {"0", ""},
      {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"7.07e3", "invalid type: floating point `7070.0`, expected u16 at line 1 column 6"},
      {"\"80\"", "invalid type: string \"80\", expected u16 at line 1 column 4"},
      {"null", "invalid type: null, expected u16 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    // read_uint takes the largest allowed value and a type name. -1 is an out-of-range value, not
    // a wrong type, while a float is a wrong type even when it is whole.
    auto v = r.read_uint(65535, "u16");
    EXPECT_EQ(v.ok() ? "" : v.error().detail(), c.detail) << "input: " << c.input;
  }
}

TEST(JsonReader, PathPrefixesTheDetail) {
  Reader r("{\"data\": 5}");
  ASSERT_EQ(r.peek(), '{');
  ASSERT_TRUE(r.begin_object().ok());
  auto key = r.next_key();
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(**key, "data");
  ASSERT_TRUE(r.colon().ok());
  auto s = r.read_string("a string");
  ASSERT_FALSE(s.ok());
  // in() puts a segment before the error's path, and detail() shows the path followed by ": "
  // before the message and position.
  const ReadError e = s.take_error().in("data");
  EXPECT_EQ(e.detail(), "data: invalid type: integer `5`, expected a string at line 1 column 10");
  // An outer segment joins an inner path with a dot before a name and nothing before a bracket:
  // data under [0] gives [0].data, and [0] under x gives x[0].
  EXPECT_EQ(ReadError(e).in("[0]").path, "[0].data");
  ReadError inner{ReadError::Category::data, "m", {}, "[0]"};
  EXPECT_EQ(std::move(inner).in("x").path, "x[0]");
}

TEST(JsonReader, EndOfArrayAfterItsElements) {
  // After the one element, end_array calls a second element trailing characters rather than a
  // missing bracket, and a comma before the bracket a trailing comma.
  const Case cases[] = {
      {"[\"a\"]", ""},
      {"[\"a\",\"b\"]", "trailing characters at line 1 column 6"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"[\"a\" x]", "trailing characters at line 1 column 6"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    ASSERT_EQ(r.peek(), '[');
    ASSERT_TRUE(r.begin_array().ok());
    auto more = r.next_element();
    ASSERT_TRUE(more.ok() && *more);
    ASSERT_TRUE(r.read_string("a string").ok());
    auto end = r.end_array();
    EXPECT_EQ(end.ok() ? "" : end.error().detail(), c.detail) << "input: " << c.input;
  }
}

// Whether s is UTF-8 by the table of well-formed byte sequences: each lead byte range with the
// range of the byte after it; any later byte is 80..BF.
bool reference_utf8(std::string_view s) {
  struct Form {
    unsigned lead_lo, lead_hi, second_lo, second_hi;
    std::size_t length;
  };
  constexpr Form forms[] = {
      {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  for (std::size_t i = 0; i < s.size();) {
    const Form* form = nullptr;
    for (const Form& f : forms) {
      if (byte(i) >= f.lead_lo && byte(i) <= f.lead_hi) form = &f;
    }
    // A sequence cut off by the end of s makes the text invalid.
    if (!form || i + form->length > s.size()) return false;
    for (std::size_t k = 1; k < form->length; ++k) {
      const unsigned lo = k == 1 ? form->second_lo : 0x80;
      const unsigned hi = k == 1 ? form->second_hi : 0xBF;
      if (byte(i + k) < lo || byte(i + k) > hi) return false;
    }
    i += form->length;
  }
  return true;
}

// A string read one byte at a time from just after its opening quote: the index after its closing
// quote and its value, or the error located on line 1 (these texts hold no line feed). A kept
// string's value must be UTF-8; a skipped one reports a control character before the byte.
struct ScannedString {
  std::size_t end = 0;
  std::string value;
  std::string error;
};

ScannedString reference_string(std::string_view text, std::size_t i, bool kept) {
  ScannedString r;
  const auto fail = [&r](std::string_view message, std::size_t column) {
    r.error = std::string(message) + " at line 1 column " + std::to_string(column);
    return r;
  };
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The UTF-8 check runs on the whole value at the closing quote, so a bad sequence is reported
    // at the quote's column, i + 1 for the 0-based index i.
    if (c == '"') {
      if (kept && !reference_utf8(r.value))
        return fail(syntax_text(Syntax::invalid_unicode_code_point), i + 1);
      r.end = i + 1;
      return r;
    }
    // A kept string reports a control byte at its own column; a skipped string reports it at the
    // byte before.
    if (c < 0x20) return fail(syntax_text(Syntax::control_character), kept ? i + 1 : i);
    if (c == '\\') {
      ++i;
      // \n is the only escape the rows contain; the check catches a row that uses another one,
      // since the reading here would then be wrong.
      EXPECT_EQ(text[i], 'n') << "the only escape of the table";
      r.value += '\n';
      continue;
    }
    r.value += static_cast<char>(c);
  }
  // Every text closes its string, so reaching the end means a row broke that rule.
  ADD_FAILURE() << "every text has a closing quote";
  return r;
}

// "read" when the reader read the expected value, else its error text.
std::string settings_outcome(const std::string& text, const std::string& printer_port) {
  const auto r = app_config_from_json(text);
  if (!r) return r.error();
  // The content always goes into printer_port, so that field is the one compared.
  return r->printer_port == printer_port ? "read" : "read another value";
}

// A PrintRequest means the body was read. A Reply carries the refusal as a numeric status and a
// body text.
std::string print_body_outcome(const std::string& text, const std::string& data) {
  auto r = server::read_print_request(text);
  if (const auto* request = std::get_if<server::PrintRequest>(&r)) {
    return request->data == data ? "read" : "read another value";
  }
  const auto& reply = std::get<server::Reply>(r);
  return std::to_string(static_cast<int>(reply.status)) + " " + reply.body;
}

// The string scan and the UTF-8 check pass plain text 32 and then 8 bytes at a time. Every stop
// byte and every bad sequence, at each offset across the first blocks of a short and a long
// string, read by the settings text reader and the print body reader, against the reading above.
TEST(JsonReader, StringsReadAsByteAtATimeAtEveryOffset) {
  struct Row {
    std::string_view name;
    std::string bytes;
  };
  // Each row's bytes are placed into a run of x bytes at each offset. The rows hold scan stops,
  // ASCII edge bytes, and valid and invalid UTF-8.
  const Row rows[] = {
      {"quotation mark", "\""},
      // An escape alone in its block, so that only the backslash stops the scan.
      {"backslash", "\\n"},
      {"0x00", std::string(1, '\0')},
      {"0x1F", "\x1F"},
      {"0x20", " "},
      {"0x7F", "\x7F"},
      {"2-byte character", "\xC3\xA9"},
      {"3-byte character", "\xE2\x82\xAC"},
      {"4-byte character", "\xF0\x9F\x98\x80"},
      {"lone 0x80", "\x80"},
      {"truncated 3-byte sequence", "\xE2\x82"},
      {"overlong form", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"0xFF", "\xFF"},
  };
  struct Entry {
    std::string_view name;
    std::string_view before, after;  // the text around the string's content
    bool kept;
    std::string_view syntax_prefix;  // put before every syntax error
    std::string_view path_prefix;    // put before an error inside the string
    std::string (*read)(const std::string& text, const std::string& value);
  };
  // Completes the settings object after printer_port with every required field, so only the string
  // decides the outcome.
  constexpr std::string_view kRecordRest =
      R"(","printer_kind":"serial","baud_rate":9600,"server_port":7070,)"
      R"("auto_start_server":true,"autostart_enabled":true})";
  // The print body reply puts status 400 and this text before each syntax error; the settings
  // reader adds nothing.
  constexpr std::string_view kBodySyntax = "400 Failed to parse the request body as JSON: ";
  // Settings errors carry no path, while print body errors name the member. The ignored note
  // member is discarded, so its bytes get no UTF-8 check.
  const Entry entries[] = {
      {"settings text, printer_port", R"({"printer_port":")", kRecordRest, true, "", "",
       settings_outcome},
      {"print body, data", R"({"data":")", R"("})", true, kBodySyntax,
       "data: ", print_body_outcome},
      {"print body, ignored member", R"({"note":")", R"(","data":""})", false, kBodySyntax,
       "note: ",
       [](const std::string& text, const std::string&) -> std::string {
         return print_body_outcome(text, "");
       }},
  };
  for (const auto& row : rows) {
    // 64 bytes spans two 32-byte blocks and 4096 makes a long run. Offsets up to 70 cross the
    // first 32-byte and 8-byte block edges, and for the long string the edge after 64 as well.
    for (const std::size_t size : {64, 4096}) {
      for (std::size_t offset = 0; offset <= 70 && offset + row.bytes.size() <= size; ++offset) {
        std::string content(size, 'x');
        content.replace(offset, row.bytes.size(), row.bytes);
        for (const auto& entry : entries) {
          const std::string text = std::string(entry.before) + content + std::string(entry.after);
          // The reference scan starts just after the opening quote, which is the last byte of
          // entry.before.
          const auto scan = reference_string(text, entry.before.size(), entry.kept);
          std::string expected = "read";
          // A scan error gets the entry's syntax prefix and path prefix. A quote that ends the
          // string early leaves the next byte, at 1-based column scan.end + 1, where the object
          // expects a comma or brace.
          if (!scan.error.empty()) {
            expected =
                std::string(entry.syntax_prefix) + std::string(entry.path_prefix) + scan.error;
          } else if (scan.end != entry.before.size() + size + 1) {
            // A quotation mark ended the string early: content follows where the object goes on.
            expected = std::string(entry.syntax_prefix) + "expected `,` or `}` at line 1 column " +
                       std::to_string(scan.end + 1);
          }
          ASSERT_EQ(entry.read(text, scan.value), expected)
              << row.name << " at offset " << offset << " of a string of " << size << " bytes, "
              << entry.name;
        }
      }
    }
  }
}

TEST(JsonMessages, FoundStringsAreShownQuotedAndEscaped) {
  const Case cases[] = {
      {std::string("a\"b\\c\td\r\n\0e'", 12), R"(string "a\"b\\c\td\r\n\0e'")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "string \"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"e\xCC\x81", R"(string "e\u{301}")"},
      {"\x01\x7F\xC2\x85", R"(string "\u{1}\u{7f}\u{85}")"},
      {"\xEF\xBB\xBF", R"(string "\u{feff}")"},
      // Not printable (unassigned, spaces but U+0020, separators) or grapheme-extending.
      {"a\xC2\xA0"
       "b",
       R"(string "a\u{a0}b")"},
      {"\xE3\x80\x80", R"(string "\u{3000}")"},
      {"a\xE0\xA5\x8D", R"(string "a\u{94d}")"},
      {"\xCD\xB8", R"(string "\u{378}")"},
      {"\xE2\x80\xA8", R"(string "\u{2028}")"},
      // Beyond the Basic Multilingual Plane: an emoji and a CJK ideograph are shown, a tag, a
      // variation selector, unassigned and private-use code points escaped.
      {"\xF0\x9F\x98\x80\xF0\xA0\x80\x80", "string \"\xF0\x9F\x98\x80\xF0\xA0\x80\x80\""},
      {"\xF3\xA0\x80\x81\xF3\xA0\x84\x80", R"(string "\u{e0001}\u{e0100}")"},
      {"\xF0\xAA\x9B\xA0\xF4\x8F\xBF\xBF", R"(string "\u{2a6e0}\u{10ffff}")"},
      {"", R"(string "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_string(c.input), c.detail) << c.input;
}

TEST(JsonMessages, Forms) {
  // Each builder follows a fixed pattern. unknown_variant words its list by count: one name alone,
  // two joined by "or", three or more as "one of" a comma list.
  EXPECT_EQ(invalid_type("null", "u32"), "invalid type: null, expected u32");
  EXPECT_EQ(invalid_value("map", "map with a single key"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(invalid_length(8, "struct AppConfig with 9 elements"),
            "invalid length 8, expected struct AppConfig with 9 elements");
  EXPECT_EQ(missing_field("baud_rate"), "missing field `baud_rate`");
  EXPECT_EQ(duplicate_field("printer_port"), "duplicate field `printer_port`");
  const std::string three = unknown_variant("USB", {"serial", "usb", "spooler"});
  EXPECT_EQ(three, "unknown variant `USB`, expected one of `serial`, `usb`, `spooler`");
  const std::string two = unknown_variant("x", {"a", "b"});
  EXPECT_EQ(two, "unknown variant `x`, expected `a` or `b`");
  const std::string one = unknown_variant("x", {"a"});
  EXPECT_EQ(one, "unknown variant `x`, expected `a`");
}

TEST(JsonMessages, ParsedValuesAreDescribedByType) {
  // Parsed and built integers are described alike. Whole doubles keep .0 and large ones get a
  // signed exponent. Containers are named only by kind.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {nlohmann::json::parse("5"), "integer `5`"},
      {nlohmann::json(5), "integer `5`"},
      {nlohmann::json::parse("-5"), "integer `-5`"},
      {nlohmann::json::parse("7070.0"), "floating point `7070.0`"},
      {nlohmann::json::parse("1e300"), "floating point `1e+300`"},
      {"a\"b", R"(string "a\"b")"},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_value(value), text) << value.dump();
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/caf\xC3\xA9", "\"\x7f/caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.input), c.detail) << c.input;
  // append_string adds the quoted form to the end of out and keeps what was there.
  std::string out = "x";
  append_string(out, "y");
  EXPECT_EQ(out, "x\"y\"");
}

}  // namespace
}  // namespace plovex::json
