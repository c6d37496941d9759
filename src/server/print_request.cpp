/*
 * Checks that a POST /print body is declared as JSON and reads it into a PrintRequest, turning
 * each failure into the plain-text reply the router sends. is_json_content_type walks the header
 * value with MediaTypeReader, which consumes type, subtype and parameters and reports whether the
 * whole value matched. parse_print_request accepts an object with one required "data" string
 * (other keys skipped) or a one-element array. read_print_request maps syntax errors to 400 and
 * all other read errors to 422.
 */
#include "server/print_request.hpp"

#include "common/ascii.hpp"
#include "json/messages.hpp"
#include "json/reader.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <cctype>

namespace plovex::server {
namespace {

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  // Besides letters and digits, a token may hold only these characters, so '/', ';', '=', quotes
  // and whitespace all end a token.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A small cursor over a media type: token "/" token *( OWS ";" OWS token "=" value ).
struct MediaTypeReader {
  std::string_view s;
  std::size_t i = 0;

  // An empty result means the cursor was not on a token; i is then left where it was.
  std::string_view token() {
    const std::size_t start = i;
    while (i < s.size() && is_token_char(s[i])) ++i;
    return s.substr(start, i - start);
  }
  void skip_ows() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  // A backslash skips itself and the next character, so an escaped quote does not close the
  // string. Returns false when the value ends before a closing quote, including after a trailing
  // backslash.
  bool quoted_string() {
    ++i;  // opening quote
    while (i < s.size()) {
      if (s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s[i++] == '"') return true;
    }
    return false;
  }
  // Loops over "; name=value" pairs until the value ends. Trailing whitespace or a lone trailing
  // ';' is accepted, since both reach the end. Any other stray character, a name without '=', or
  // an empty unquoted value rejects. Example: "; charset=utf-8" is read as one pair, then the end
  // returns true.
  bool parameters() {
    for (;;) {
      skip_ows();
      if (i == s.size()) return true;
      if (s[i] != ';') return false;
      ++i;
      skip_ows();
      if (i == s.size()) return true;
      if (token().empty() || i == s.size() || s[i] != '=') return false;
      ++i;
      if (i < s.size() && s[i] == '"') {
        if (!quoted_string()) return false;
      } else if (token().empty()) {
        return false;
      }
    }
  }
};

}  // namespace

// Control characters other than tab, and bytes above 0x7e, reject before any parsing. Names are
// compared, ignoring case, only after the whole value has parsed. Example:
// "Application/Problem+JSON; q=1" passes by its "+json" suffix, while "application/json5" and
// "text/json" fail.
bool is_json_content_type(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  MediaTypeReader r{value};
  r.skip_ows();
  const std::string_view type = r.token();
  // The '/' must follow the type directly, with no whitespace between them.
  if (type.empty() || r.i == value.size() || value[r.i] != '/') return false;
  ++r.i;
  const std::string_view subtype = r.token();
  // The parameters must consume the rest, so "application/json x" fails at the 'x'.
  if (subtype.empty() || !r.parameters()) return false;
  if (!ascii_iequals(type, "application")) return false;
  return ascii_iequals(subtype, "json") ||
         (subtype.size() >= 5 && ascii_iequals(subtype.substr(subtype.size() - 5), "+json"));
}

// A missing header counts as not JSON, which handle_request answers with 415.
bool has_json_content_type(const http::fields& fields) {
  const auto it = fields.find(http::field::content_type);
  return it != fields.end() && is_json_content_type(it->value());
}

Reply unsupported_media_type() {
  return Reply{http::status::unsupported_media_type, kTextType,
               "Expected request with `Content-Type: application/json`"};
}

Reply body_too_large() {
  return Reply{http::status::payload_too_large, kTextType,
               "Failed to buffer the request body: length limit exceeded"};
}

Reply body_unreadable(std::string_view reason) {
  return Reply{http::status::bad_request, kTextType,
               "Failed to buffer the request body: " + std::string(reason)};
}

}  // namespace plovex::server

namespace plovex::server {
namespace {

// `body` becomes the request's data when that is a plain slice of it.
json::Read<PrintRequest> parse_print_request(std::string& body) {
  json::Reader r(body);
  std::string resolved;
  std::string_view data;
  auto c = r.peek();
  if (!c) return r.peek_error(json::Syntax::eof_value);
  PrintRequest request;
  if (*c == '{') {
    if (auto b = r.begin_object(); !b) return b.take_error();
    // A second "data" key is a 422 data error. It is caught before its colon is read, so the
    // repeat is reported ahead of any syntax error later in the body.
    bool seen = false;
    for (;;) {
      auto key = r.next_key();
      if (!key) return key.take_error();
      if (!*key) break;
      const std::string& name = **key;
      if (name == "data" && seen) return r.data_error(json::duplicate_field("data"));
      if (auto colon = r.colon(); !colon) return colon.take_error();
      if (name == "data") {
        auto s = r.read_string_view("a string", resolved);
        if (!s) return s.take_error().in("data");
        data = *s;
        seen = true;
      } else if (auto skipped = r.skip_value(); !skipped) {
        return skipped.take_error().in(name);
      }
    }
    if (auto e = r.end_object(); !e) return e.take_error();
    if (!seen) return r.data_error(json::missing_field("data"));
  } else if (*c == '[') {
    if (auto b = r.begin_array(); !b) return b.take_error();
    auto element = r.next_element();
    if (!element) return element.take_error();
    if (!*element) {
      // Reported after the closing bracket.
      if (auto e = r.end_array(); !e) return e.take_error();
      // An empty array is a 422 length error rather than a syntax error.
      return r.data_error(json::invalid_length(0, "struct PrintRequest with 1 element"));
    }
    auto s = r.read_string_view("a string", resolved);
    if (!s) return s.take_error().in("[0]");
    data = *s;
    if (auto e = r.end_array(); !e) return e.take_error();
  } else {
    // A body starting with anything else, such as a string or a number, is a type error and gets
    // 422.
    return r.invalid_type("struct PrintRequest");
  }
  // The body is cut only after this succeeds, so every error path above leaves it untouched.
  if (auto f = r.finish(); !f) return f.take_error();
  if (data.data() == resolved.data()) {
    request.data = std::move(resolved);
  } else {
    // The text between the quotes, moved to the front of the body's own buffer.
    const auto offset = static_cast<std::size_t>(data.data() - body.data());
    const std::size_t size = data.size();
    // The tail goes first, so that offset still indexes the same bytes when the head is removed.
    body.erase(offset + size);
    body.erase(0, offset);
    request.data = std::move(body);
  }
  return request;
}

}  // namespace

// The view is copied into an owned string, which the in-place path may cut and move from.
std::variant<PrintRequest, Reply> read_print_request(std::string_view body) {
  return read_print_request(std::string(body));
}

std::variant<PrintRequest, Reply> read_print_request(std::string body) {
  auto parsed = parse_print_request(body);
  if (parsed) return std::move(parsed).value();
  const json::ReadError& e = parsed.error();
  if (e.is_syntax()) {
    return Reply{http::status::bad_request, kTextType,
                 "Failed to parse the request body as JSON: " + e.detail()};
  }
  // Type errors, a missing or repeated field and a wrong array length all land here.
  return Reply{http::status::unprocessable_entity, kTextType,
               "Failed to deserialize the JSON body into the target type: " + e.detail()};
}

}  // namespace plovex::server
