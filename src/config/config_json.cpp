/*
 * Converts the settings record to and from JSON in three ways. A writer walks the nine fields in
 * enum order to produce compact or pretty text. A streaming reader over json::Reader accepts an
 * object keyed by field name or a nine-element array in field order. A third reader takes an
 * already parsed nlohmann value in the same two shapes. Both readers handle one field per call
 * through a per-field function, so type checks and the u16 and u32 limits match, and both report
 * missing required fields in kRequired order.
 */
#include "config/config_json.hpp"

#include "json/messages.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "time/rfc3339.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace plovex {
namespace {

// Indexed by AppConfigField's value, so this order and the enum's order must stay the same; the
// writer, both readers and app_config_field_from_str all rely on it.
constexpr std::array<std::string_view, 9> kFieldNames = {
    "printer_port", "printer_kind",      "usb_vid",           "usb_pid",      "baud_rate",
    "server_port",  "auto_start_server", "autostart_enabled", "last_print_at"};

// Required fields, in the order their absence is reported.
constexpr AppConfigField kRequired[] = {
    AppConfigField::printer_kind, AppConfigField::baud_rate, AppConfigField::server_port,
    AppConfigField::auto_start_server, AppConfigField::autostart_enabled};

// The "expected" halves of the error messages, for example "invalid type: integer `5`, expected a
// string".
constexpr std::string_view kRecord = "struct AppConfig";
constexpr std::string_view kNineElements = "struct AppConfig with 9 elements";
constexpr std::string_view kFewerElements = "fewer elements in array";
constexpr std::string_view kString = "a string";
constexpr std::string_view kKind = "string or map";
constexpr std::string_view kSingleKey = "map with a single key";
constexpr std::string_view kUnit = "unit";
constexpr std::string_view kU16 = "u16";
constexpr std::string_view kU32 = "u32";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kDate = "an RFC 3339 formatted date and time string";
// Held as 64-bit so they compare directly with the 64-bit values that read_uint and value_uint
// return.
constexpr std::uint64_t kU16Max = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Turns a field into its position in kFieldNames and in the seen arrays.
std::size_t index_of(AppConfigField f) {
  return static_cast<std::size_t>(f);
}

// With three names the message takes the list form, for example "unknown variant `lan`, expected
// one of `serial`, `usb`, `spooler`".
std::string unknown_kind(std::string_view name) {
  return json::unknown_variant(name, {"serial", "usb", "spooler"});
}

// Writers.

void append_value(std::string& out, const AppConfig& c, AppConfigField f) {
  // A present id is written as a plain decimal number (1234 gives 1234), an absent one as null.
  const auto optional_int = [&out](const auto& v) { out += v ? std::to_string(*v) : "null"; };
  switch (f) {
    case AppConfigField::printer_port:
      if (c.printer_port) {
        json::append_string(out, *c.printer_port);
      } else {
        out += "null";
      }
      break;
    case AppConfigField::printer_kind:
      // Only the bare string form is written; the single-key object form is only read.
      json::append_string(out, printer_kind_name(c.printer_kind));
      break;
    case AppConfigField::usb_vid:
      optional_int(c.usb_vid);
      break;
    case AppConfigField::usb_pid:
      optional_int(c.usb_pid);
      break;
    case AppConfigField::baud_rate:
      out += std::to_string(c.baud_rate);
      break;
    case AppConfigField::server_port:
      out += std::to_string(c.server_port);
      break;
    case AppConfigField::auto_start_server:
      out += c.auto_start_server ? "true" : "false";
      break;
    case AppConfigField::autostart_enabled:
      out += c.autostart_enabled ? "true" : "false";
      break;
    case AppConfigField::last_print_at:
      if (c.last_print_at) {
        // The file keeps the time in the "Z" form, unlike the status report's offset form.
        json::append_string(out, format_rfc3339_z(*c.last_print_at));
      } else {
        out += "null";
      }
      break;
  }
}

// For each field in index order this writes a comma, then in pretty mode a line feed and two
// spaces, then the key and value. Compact output looks like
// {"printer_port":null,"printer_kind":"serial",...}. Pretty output puts each key on its own line
// and the closing brace on a last line, with no final line feed.
std::string write(const AppConfig& c, bool pretty) {
  std::string out = "{";
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (i) out += ',';
    if (pretty) out += "\n  ";
    json::append_string(out, kFieldNames[i]);
    out += pretty ? ": " : ":";
    append_value(out, c, static_cast<AppConfigField>(i));
  }
  out += pretty ? "\n}" : "}";
  return out;
}

// The text reader.

json::Read<PrinterKind> read_kind(json::Reader& r) {
  // Peeks to choose between the two accepted shapes without consuming anything.
  const auto c = r.peek();
  if (!c) return r.peek_error(json::Syntax::eof_value);
  if (*c == '"') {
    auto name = r.read_string(kString);
    if (!name) return name.take_error();
    const auto kind = printer_kind_from_str(*name);
    if (!kind) return r.data_error(unknown_kind(*name));
    return *kind;
  }
  // A number, array or literal here is a syntax error, not an unknown variant.
  if (*c != '{') return r.peek_error(json::Syntax::expected_value);
  // The object form: {"usb": null}.
  if (auto b = r.begin_object(); !b) return b.take_error();
  // The key is checked as a variant name before its colon and value are read, so {"lan": null}
  // fails on the name.
  auto name = r.read_string("variant identifier");
  if (!name) return name.take_error();
  const auto kind = printer_kind_from_str(*name);
  if (!kind) return r.data_error(unknown_kind(*name));
  if (auto k = r.colon(); !k) return k.take_error();
  // The variant carries no data, so the value must be null; {"usb": 1} fails here.
  if (auto u = r.read_null(kUnit); !u) return u.take_error();
  // Only the closing brace may follow the variant's value; a comma is no trailing comma here.
  if (const auto after = r.peek(); after && *after != '}') {
    return r.error(json::Syntax::expected_value);
  }
  if (auto e = r.end_object(); !e) return e.take_error();
  return *kind;
}

json::Read<void> read_field(json::Reader& r, AppConfigField f, AppConfig& out) {
  // take_null consumes a null if one is next and reports whether it did; otherwise the value must
  // be an unsigned number up to 65535 (70000 fails).
  const auto optional_u16 = [&r](std::optional<std::uint16_t>& dst) -> json::Read<void> {
    auto null = r.take_null();
    if (!null) return null.take_error();
    if (*null) {
      dst.reset();
      return {};
    }
    auto v = r.read_uint(kU16Max, kU16);
    if (!v) return v.take_error();
    dst = static_cast<std::uint16_t>(*v);
    return {};
  };
  switch (f) {
    case AppConfigField::printer_port: {
      auto null = r.take_null();
      if (!null) return null.take_error();
      if (*null) {
        out.printer_port.reset();
        return {};
      }
      auto s = r.read_string(kString);
      if (!s) return s.take_error();
      out.printer_port = std::move(*s);
      return {};
    }
    case AppConfigField::printer_kind: {
      auto k = read_kind(r);
      if (!k) return k.take_error();
      out.printer_kind = *k;
      return {};
    }
    case AppConfigField::usb_vid:
      return optional_u16(out.usb_vid);
    case AppConfigField::usb_pid:
      return optional_u16(out.usb_pid);
    case AppConfigField::baud_rate: {
      auto v = r.read_uint(kU32Max, kU32);
      if (!v) return v.take_error();
      out.baud_rate = static_cast<std::uint32_t>(*v);
      return {};
    }
    case AppConfigField::server_port: {
      auto v = r.read_uint(kU16Max, kU16);
      if (!v) return v.take_error();
      out.server_port = static_cast<std::uint16_t>(*v);
      return {};
    }
    case AppConfigField::auto_start_server:
    case AppConfigField::autostart_enabled: {
      auto b = r.read_bool(kBool);
      if (!b) return b.take_error();
      (f == AppConfigField::auto_start_server ? out.auto_start_server : out.autostart_enabled) = *b;
      return {};
    }
    case AppConfigField::last_print_at: {
      auto null = r.take_null();
      if (!null) return null.take_error();
      if (*null) {
        out.last_print_at.reset();
        return {};
      }
      auto s = r.read_string(kDate);
      if (!s) return s.take_error();
      // A malformed time is reported as a data error with the reader's position rather than as a
      // syntax error.
      auto t = parse_rfc3339(*s);
      if (!t) return r.data_error(t.error());
      out.last_print_at = *t;
      return {};
    }
  }
  // Reached only for values outside the enum.
  return {};
}

// Reads keys in document order. Known keys mark seen, and a repeat of one fails, while unknown
// keys have their value skipped and may repeat freely. Fields not given keep AppConfig's defaults.
json::Read<AppConfig> read_object(json::Reader& r) {
  if (auto b = r.begin_object(); !b) return b.take_error();
  AppConfig record;
  std::array<bool, kFieldNames.size()> seen{};
  for (;;) {
    auto key = r.next_key();
    if (!key) return key.take_error();
    if (!*key) break;
    const auto field = app_config_field_from_str(**key);
    // The duplicate check comes before the colon, so a repeated key fails before its value is
    // looked at.
    if (field && seen[index_of(*field)]) return r.data_error(json::duplicate_field(**key));
    if (auto k = r.colon(); !k) return k.take_error();
    if (!field) {
      if (auto s = r.skip_value(); !s) return s.take_error();
      continue;
    }
    seen[index_of(*field)] = true;
    if (auto v = read_field(r, *field, record); !v) return v.take_error();
  }
  if (auto e = r.end_object(); !e) return e.take_error();
  // Checked only after the whole object is read, in kRequired order, so an object lacking both
  // baud_rate and server_port reports baud_rate.
  for (const auto f : kRequired) {
    if (!seen[index_of(f)]) return r.data_error(json::missing_field(kFieldNames[index_of(f)]));
  }
  return record;
}

// Every position is required and read by its field's rules; element i fills field i.
json::Read<AppConfig> read_array(json::Reader& r) {
  if (auto b = r.begin_array(); !b) return b.take_error();
  AppConfig record;
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    auto more = r.next_element();
    if (!more) return more.take_error();
    if (!*more) {
      (void)r.end_array();
      // i counts the elements read, so a seven-element array gives "invalid length 7, expected
      // struct AppConfig with 9 elements".
      return r.data_error(json::invalid_length(i, kNineElements));
    }
    if (auto v = read_field(r, static_cast<AppConfigField>(i), record); !v) return v.take_error();
  }
  // A tenth element is left unread: the array must end here.
  if (auto e = r.end_array(); !e) return e.take_error();
  return record;
}

// The first non-space character chooses object or array form; anything else fails as "expected
// struct AppConfig".
json::Read<AppConfig> read_record(json::Reader& r) {
  const auto c = r.peek();
  if (!c) return r.peek_error(json::Syntax::eof_value);
  if (*c == '{') return read_object(r);
  if (*c == '[') return read_array(r);
  return r.invalid_type(kRecord);
}

// The value reader.

Result<std::uint64_t> value_uint(const nlohmann::json& v, std::uint64_t max,
                                 std::string_view expected) {
  // Accepts both unsigned and non-negative signed storage, since a parsed value may hold a
  // positive number either way. For example, 70000 against u16 gives "invalid value: integer
  // `70000`, expected u16", and -1 gives "invalid value: integer `-1`, expected u16". Floats and
  // other types fail as an invalid type.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto u = v.is_number_unsigned() ? v.get<std::uint64_t>()
                                          : static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (u > max) return Error{json::invalid_value(json::describe_unsigned(u), expected)};
    return u;
  }
  if (v.is_number_integer()) {
    return Error{json::invalid_value(json::describe_signed(v.get<std::int64_t>()), expected)};
  }
  return Error{json::invalid_type(json::describe_value(v), expected)};
}

Result<PrinterKind> value_kind(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    const auto kind = printer_kind_from_str(name);
    if (!kind) return Error{unknown_kind(name)};
    return *kind;
  }
  if (!v.is_object()) return Error{json::invalid_type(json::describe_value(v), kKind)};
  // An empty object and one with two or more keys both fail here, before any name is checked.
  if (v.size() != 1) return Error{json::invalid_value(json::kMap, kSingleKey)};
  const auto it = v.begin();
  const auto kind = printer_kind_from_str(it.key());
  if (!kind) return Error{unknown_kind(it.key())};
  // The single key's value must be null, matching the text reader's {"usb": null} form.
  if (!it.value().is_null()) {
    return Error{json::invalid_type(json::describe_value(it.value()), kUnit)};
  }
  return *kind;
}

// Applies the same per-field rules as read_field to a parsed value; errors carry no position.
Result<void> value_field(const nlohmann::json& v, AppConfigField f, AppConfig& out) {
  const auto optional_u16 = [&v](std::optional<std::uint16_t>& dst) -> Result<void> {
    if (v.is_null()) {
      dst.reset();
      return success();
    }
    auto u = value_uint(v, kU16Max, kU16);
    if (!u) return std::move(u).take_error();
    dst = static_cast<std::uint16_t>(*u);
    return success();
  };
  switch (f) {
    case AppConfigField::printer_port:
      if (v.is_null()) {
        out.printer_port.reset();
      } else if (v.is_string()) {
        out.printer_port = v.get<std::string>();
      } else {
        return Error{json::invalid_type(json::describe_value(v), kString)};
      }
      return success();
    case AppConfigField::printer_kind: {
      auto k = value_kind(v);
      if (!k) return std::move(k).take_error();
      out.printer_kind = *k;
      return success();
    }
    case AppConfigField::usb_vid:
      return optional_u16(out.usb_vid);
    case AppConfigField::usb_pid:
      return optional_u16(out.usb_pid);
    case AppConfigField::baud_rate: {
      auto u = value_uint(v, kU32Max, kU32);
      if (!u) return std::move(u).take_error();
      out.baud_rate = static_cast<std::uint32_t>(*u);
      return success();
    }
    case AppConfigField::server_port: {
      auto u = value_uint(v, kU16Max, kU16);
      if (!u) return std::move(u).take_error();
      out.server_port = static_cast<std::uint16_t>(*u);
      return success();
    }
    case AppConfigField::auto_start_server:
    case AppConfigField::autostart_enabled:
      if (!v.is_boolean()) return Error{json::invalid_type(json::describe_value(v), kBool)};
      (f == AppConfigField::auto_start_server ? out.auto_start_server : out.autostart_enabled) =
          v.get<bool>();
      return success();
    case AppConfigField::last_print_at: {
      if (v.is_null()) {
        out.last_print_at.reset();
        return success();
      }
      if (!v.is_string()) return Error{json::invalid_type(json::describe_value(v), kDate)};
      auto t = parse_rfc3339(v.get_ref<const std::string&>());
      // The parser's message is passed through unchanged.
      if (!t) return std::move(t).take_error();
      out.last_print_at = *t;
      return success();
    }
  }
  return success();
}

}  // namespace

// A linear search over the nine names; exact byte comparison, so "Baud_rate" gives nullopt.
std::optional<AppConfigField> app_config_field_from_str(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<AppConfigField>(i);
  }
  return std::nullopt;
}

std::string_view app_config_field_name(AppConfigField field) {
  return kFieldNames[index_of(field)];
}

std::string_view printer_kind_name(PrinterKind kind) {
  switch (kind) {
    case PrinterKind::serial:
      return "serial";
    case PrinterKind::usb:
      return "usb";
    case PrinterKind::spooler:
      return "spooler";
  }
  // Reached only for a value outside the enum.
  return "serial";
}

std::string printer_kind_to_json(PrinterKind kind) {
  return json::quote(printer_kind_name(kind));
}

std::optional<PrinterKind> printer_kind_from_str(std::string_view name) {
  if (name == "serial") return PrinterKind::serial;
  if (name == "usb") return PrinterKind::usb;
  if (name == "spooler") return PrinterKind::spooler;
  return std::nullopt;
}

// After the kind, finish must succeed, so text after the value fails; located() adds the line and
// column to either error.
Result<PrinterKind> printer_kind_from_json(std::string_view text) {
  json::Reader r(text);
  auto kind = read_kind(r);
  if (!kind) return Error{kind.error().located()};
  if (auto f = r.finish(); !f) return Error{f.error().located()};
  return *kind;
}

std::string app_config_to_json(const AppConfig& config) {
  return write(config, false);
}

std::string app_config_to_pretty_json(const AppConfig& config) {
  return write(config, true);
}

Result<AppConfig> app_config_from_json(std::string_view text) {
  json::Reader r(text);
  auto record = read_record(r);
  if (!record) return Error{record.error().located()};
  if (auto f = r.finish(); !f) return Error{f.error().located()};
  return std::move(*record);
}

// An object's unknown keys are ignored, and there is no duplicate check on this path.
Result<AppConfig> app_config_from_value(const nlohmann::json& value) {
  AppConfig record;
  if (value.is_object()) {
    std::array<bool, kFieldNames.size()> seen{};
    // nlohmann's object keeps its keys in ascending byte order, the order the errors follow.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const auto field = app_config_field_from_str(it.key());
      if (!field) continue;
      seen[index_of(*field)] = true;
      if (auto r = value_field(it.value(), *field, record); !r) return std::move(r).take_error();
    }
    for (const auto f : kRequired) {
      if (!seen[index_of(f)]) return Error{json::missing_field(kFieldNames[index_of(f)])};
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    // The first min(n, 9) elements are read before the length is judged, so a bad element's error
    // wins. For example, [1] fails with "invalid type: integer `1`, expected a string" rather than
    // a length error.
    for (std::size_t i = 0; i < n && i < kFieldNames.size(); ++i) {
      if (auto r = value_field(value[i], static_cast<AppConfigField>(i), record); !r) {
        return std::move(r).take_error();
      }
    }
    // The two length errors read differently: 8 elements gives "invalid length 8, expected struct
    // AppConfig with 9 elements", while 10 gives "invalid length 10, expected fewer elements in
    // array".
    if (n < kFieldNames.size()) return Error{json::invalid_length(n, kNineElements)};
    if (n > kFieldNames.size()) return Error{json::invalid_length(n, kFewerElements)};
    return record;
  }
  return Error{json::invalid_type(json::describe_value(value), kRecord)};
}

}  // namespace plovex
