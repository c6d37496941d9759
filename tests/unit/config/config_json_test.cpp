/*
 * Pins down the JSON form of the configuration record. Two writers produce a compact text and a
 * pretty text of the nine fields in a fixed order; there is a text reader, a reader for already
 * parsed nlohmann values, and helpers for printer kinds and field names. The writer tests compare
 * whole texts byte for byte. The reader tests first round-trip written texts, then list bad inputs
 * with the exact error each must give. Text reader errors end with a line and column; the
 * parsed-value reader has no positions and gives the bare message.
 */
#include "config/config_json.hpp"

#include "time/rfc3339.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace plovex {
namespace {

using nlohmann::json;

// What the writer produces for a default AppConfig: the optional fields are null, the kind is a
// bare string and the rest hold their defaults.
const std::string kDefaultCompact =
    R"({"printer_port":null,"printer_kind":"serial","usb_vid":null,"usb_pid":null,)"
    R"("baud_rate":9600,"server_port":7070,"auto_start_server":true,"autostart_enabled":true,)"
    R"("last_print_at":null})";

// The same record pretty printed: two-space indent, a space after each colon, and no line feed
// after the closing brace.
const std::string kDefaultPretty =
    "{\n"
    "  \"printer_port\": null,\n"
    "  \"printer_kind\": \"serial\",\n"
    "  \"usb_vid\": null,\n"
    "  \"usb_pid\": null,\n"
    "  \"baud_rate\": 9600,\n"
    "  \"server_port\": 7070,\n"
    "  \"auto_start_server\": true,\n"
    "  \"autostart_enabled\": true,\n"
    "  \"last_print_at\": null\n"
    "}";

// Seconds since the Unix epoch plus nanoseconds; the expected texts below show how this instant
// and its fraction are written.
UtcTime at_2025_01_15_10_30_45(std::uint32_t nanos = 0) {
  return UtcTime{1736937045, nanos};
}

// Every field is set away from its default value, so the round trips below cover non-null
// optionals, a non-serial kind and a fractional timestamp.
AppConfig full_record() {
  AppConfig c;
  c.printer_port = "COM3";
  c.printer_kind = PrinterKind::usb;
  c.usb_vid = 0x04B8;
  c.usb_pid = 0x0202;
  c.baud_rate = 115200;
  c.server_port = 8080;
  c.auto_start_server = false;
  c.autostart_enabled = false;
  c.last_print_at = at_2025_01_15_10_30_45(500'000'000);
  return c;
}

// The default record as a parsed object with one member replaced (or removed when raw is empty).
json default_with(const std::string& key, const std::string& raw) {
  // Parsing the compact default gives a readable record to start from, so each case differs from
  // an accepted one only in the named member.
  json j = json::parse(kDefaultCompact);
  if (raw.empty()) {
    j.erase(key);
  } else {
    j[key] = json::parse(raw);
  }
  return j;
}

TEST(ConfigJson, DefaultRecordWritersAreExactToTheByte) {
  const AppConfig d;
  EXPECT_EQ(app_config_to_json(d), kDefaultCompact);
  EXPECT_EQ(app_config_to_json(d).size(), 182u);
  const std::string pretty = app_config_to_pretty_json(d);
  EXPECT_EQ(pretty, kDefaultPretty);
  // The pretty text adds four bytes per member (line feed, two-space indent, space after the
  // colon) plus one line feed before the closing brace: 182 + 9 × 4 + 1 = 219.
  EXPECT_EQ(pretty.size(), 219u);
  // The opening brace, the nine members and the closing brace make the lines, so there are ten
  // line feeds and none after the last brace.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 10);  // eleven lines
  EXPECT_EQ(pretty.back(), '}');
  // Line ends are bare line feeds, with no carriage return.
  EXPECT_EQ(pretty.find('\r'), std::string::npos);
}

TEST(ConfigJson, EveryFieldIsWrittenInOrder) {
  // USB ids are written as decimal numbers: 0x04B8 becomes 1208 and 0x0202 becomes 514. A half
  // second in last_print_at prints as .500.
  EXPECT_EQ(app_config_to_json(full_record()),
            R"({"printer_port":"COM3","printer_kind":"usb","usb_vid":1208,"usb_pid":514,)"
            R"("baud_rate":115200,"server_port":8080,"auto_start_server":false,)"
            R"("autostart_enabled":false,"last_print_at":"2025-01-15T10:30:45.500Z"})");
  AppConfig c;
  c.printer_kind = PrinterKind::spooler;
  // The largest u32 baud rate and a zero server port are written unchanged. 123'456'700
  // nanoseconds keeps all nine fraction digits, including its trailing zero.
  c.baud_rate = 4294967295u;
  c.server_port = 0;
  c.last_print_at = at_2025_01_15_10_30_45(123'456'700);
  EXPECT_EQ(app_config_to_pretty_json(c),
            "{\n  \"printer_port\": null,\n  \"printer_kind\": \"spooler\",\n"
            "  \"usb_vid\": null,\n  \"usb_pid\": null,\n  \"baud_rate\": 4294967295,\n"
            "  \"server_port\": 0,\n  \"auto_start_server\": true,\n"
            "  \"autostart_enabled\": true,\n"
            "  \"last_print_at\": \"2025-01-15T10:30:45.123456700Z\"\n}");
}

TEST(ConfigJson, TextIsEscapedAndReadBackUnchanged) {
  AppConfig c;
  c.printer_port = std::string("a\"b\\c\td\x01\xC3\xA9", 10);
  const std::string compact = app_config_to_json(c);
  // The expected text is split because a raw string literal cannot hold the \x escapes. The UTF-8
  // bytes must come out unescaped, right before the closing quote.
  EXPECT_NE(compact.find(R"("printer_port":"a\"b\\c\td\u0001)"
                         "\xC3\xA9\""),
            std::string::npos)
      << compact;
  EXPECT_NE(app_config_to_pretty_json(c).find(R"("printer_port": "a\"b\\c\td\u0001)"),
            std::string::npos);
  // The output of both writers must read back equal to the record through both readers: the text
  // reader and the parsed-value reader.
  for (const auto& text : {compact, app_config_to_pretty_json(c)}) {
    const auto back = app_config_from_json(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c);
    const auto from_value = app_config_from_value(json::parse(text));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, c);
  }
  const AppConfig full = full_record();
  EXPECT_EQ(*app_config_from_json(app_config_to_pretty_json(full)), full);
  EXPECT_EQ(*app_config_from_value(json::parse(app_config_to_json(full))), full);
}

TEST(ConfigJson, PrinterKindForms) {
  // printer_kind_to_json gives a JSON string literal with its quotes. printer_kind_from_str takes
  // the bare name and matches it case-sensitively, so "USB" and "" give nullopt.
  EXPECT_EQ(printer_kind_to_json(PrinterKind::serial), "\"serial\"");
  EXPECT_EQ(printer_kind_to_json(PrinterKind::usb), "\"usb\"");
  EXPECT_EQ(printer_kind_to_json(PrinterKind::spooler), "\"spooler\"");
  EXPECT_EQ(printer_kind_from_str("spooler"), PrinterKind::spooler);
  EXPECT_EQ(printer_kind_from_str("USB"), std::nullopt);
  EXPECT_EQ(printer_kind_from_str(""), std::nullopt);

  // Each text must either read as PrinterKind::usb (empty message) or give exactly the message. A
  // bare string and a one-key object whose value is null are both accepted. The column is the
  // 1-based position of the last byte taken: 5 for the closing quote of "USB", 8 for the 1 in
  // {"usb":1}.
  const std::pair<std::string, std::string> cases[] = {
      {"\"usb\"", ""},
      {" {\"usb\" : null} ", ""},
      {"\"USB\"",
       "unknown variant `USB`, expected one of `serial`, `usb`, `spooler` at line 1 "
       "column 5"},
      {"{\"usb\":1}", "invalid type: integer `1`, expected unit at line 1 column 8"},
      // Only the closing brace may follow the variant's value.
      {"{\"usb\":null,\"serial\":null}", "expected value at line 1 column 11"},
      {"{\"usb\":null", "EOF while parsing an object at line 1 column 11"},
      {"{}", "expected value at line 1 column 2"},
      {"5", "expected value at line 1 column 1"},
      {"\"usb\" x", "trailing characters at line 1 column 7"},
  };
  for (const auto& [text, message] : cases) {
    const auto k = printer_kind_from_json(text);
    EXPECT_EQ(k.ok() ? "" : k.error(), message) << "text: " << text;
    if (k.ok()) {
      EXPECT_EQ(*k, PrinterKind::usb) << "text: " << text;
    }
  }
}

TEST(ConfigJson, FieldNamesMatchExactly) {
  EXPECT_EQ(app_config_field_from_str("printer_port"), AppConfigField::printer_port);
  EXPECT_EQ(app_config_field_from_str("last_print_at"), AppConfigField::last_print_at);
  EXPECT_EQ(app_config_field_from_str("Printer_port"), std::nullopt);
  EXPECT_EQ(app_config_field_from_str("printer_port "), std::nullopt);
  EXPECT_EQ(app_config_field_from_str(""), std::nullopt);
  // Casting 0 through 8 relies on the nine fields being exactly those enumerator values; each
  // field's name must map back to that field.
  for (int i = 0; i < 9; ++i) {
    const auto f = static_cast<AppConfigField>(i);
    EXPECT_EQ(app_config_field_from_str(app_config_field_name(f)), f);
  }
}

TEST(ConfigJson, ValueReaderMessages) {
  const json defaults = json::parse(kDefaultCompact);
  // The array form gives the nine fields by position, in written order, with the default values.
  json nine = json::array({nullptr, "serial", nullptr, nullptr, 9600, 7070, true, true, nullptr});
  json eight = nine;
  eight.erase(8);
  json ten = nine;
  ten.push_back(1);
  // ten_bad has both a wrong fifth element and an extra tenth one. The type error wins, so
  // elements are checked in order before the excess is counted.
  json ten_bad = ten;
  ten_bad[4] = "x";
  // printer_kind and server_port are present; baud_rate, auto_start_server and autostart_enabled
  // are missing.
  json many_missing = json::object({{"printer_kind", "usb"}, {"server_port", 1}});
  // A parsed value has no text, so messages carry no position. Missing fields are reported in
  // field order, not key order: many_missing names baud_rate although auto_start_server sorts
  // first, and an empty object names printer_kind because printer_port is optional.
  const std::pair<json, std::string> cases[] = {
      {json(5), "invalid type: integer `5`, expected struct AppConfig"},
      {json("x"), "invalid type: string \"x\", expected struct AppConfig"},
      {json(nullptr), "invalid type: null, expected struct AppConfig"},
      {json(true), "invalid type: boolean `true`, expected struct AppConfig"},
      {json::array(), "invalid length 0, expected struct AppConfig with 9 elements"},
      {eight, "invalid length 8, expected struct AppConfig with 9 elements"},
      {ten, "invalid length 10, expected fewer elements in array"},
      {ten_bad, "invalid type: string \"x\", expected u32"},
      {json::object(), "missing field `printer_kind`"},
      {many_missing, "missing field `baud_rate`"},
      {default_with("baud_rate", ""), "missing field `baud_rate`"},
      {default_with("autostart_enabled", ""), "missing field `autostart_enabled`"},
      {default_with("baud_rate", "null"), "invalid type: null, expected u32"},
      {default_with("printer_port", "5"), "invalid type: integer `5`, expected a string"},
      {default_with("printer_port", "[]"), "invalid type: sequence, expected a string"},
      {default_with("printer_kind", "5"), "invalid type: integer `5`, expected string or map"},
      {default_with("printer_kind", "null"), "invalid type: null, expected string or map"},
      {default_with("printer_kind", "{}"), "invalid value: map, expected map with a single key"},
      {default_with("printer_kind", R"({"usb":null,"serial":null})"),
       "invalid value: map, expected map with a single key"},
      {default_with("printer_kind", "\"USB\""),
       "unknown variant `USB`, expected one of `serial`, `usb`, `spooler`"},
      {default_with("printer_kind", R"({"Usb":null})"),
       "unknown variant `Usb`, expected one of `serial`, `usb`, `spooler`"},
      {default_with("printer_kind", R"({"usb":1})"), "invalid type: integer `1`, expected unit"},
      {default_with("printer_kind", R"({"usb":{}})"), "invalid type: map, expected unit"},
      {default_with("usb_vid", "\"1208\""), "invalid type: string \"1208\", expected u16"},
      {default_with("usb_vid", "65536"), "invalid value: integer `65536`, expected u16"},
      {default_with("usb_pid", "-1"), "invalid value: integer `-1`, expected u16"},
      {default_with("server_port", "65536"), "invalid value: integer `65536`, expected u16"},
      {default_with("server_port", "7070.0"),
       "invalid type: floating point `7070.0`, expected u16"},
      {default_with("server_port", "7.07e3"),
       "invalid type: floating point `7070.0`, expected u16"},
      {default_with("server_port", "null"), "invalid type: null, expected u16"},
      {default_with("baud_rate", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {default_with("baud_rate", "-5"), "invalid value: integer `-5`, expected u32"},
      {default_with("baud_rate", "9600.5"), "invalid type: floating point `9600.5`, expected u32"},
      {default_with("baud_rate", "\"9600\""), "invalid type: string \"9600\", expected u32"},
      {default_with("auto_start_server", "1"), "invalid type: integer `1`, expected a boolean"},
      {default_with("autostart_enabled", "\"true\""),
       "invalid type: string \"true\", expected a boolean"},
      {default_with("last_print_at", "5"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {default_with("last_print_at", "false"),
       "invalid type: boolean `false`, expected an RFC 3339 formatted date and time string"},
      {default_with("last_print_at", "\"yesterday\""), "input contains invalid characters"},
      {default_with("last_print_at", "\"2025-01-15T10:30:45\""), "premature end of input"},
      {default_with("last_print_at", "\"2025-01-15T10:30:45Z!\""), "trailing input"},
      {default_with("last_print_at", "\"2025-02-30T10:30:45Z\""), "input is out of range"},
      {default_with("last_print_at", "\"+262142-12-31T23:59:59-01:00\""),
       "no possible date and time matching input"},
      // Keys are met in ascending byte order: baud_rate before server_port, whatever the text.
      {json::parse(R"({"server_port":"x","baud_rate":"y"})"),
       "invalid type: string \"y\", expected u32"},
      {json::parse(R"({"usb_pid":-1,"auto_start_server":0})"),
       "invalid type: integer `0`, expected a boolean"},
      // A wrong value comes before a missing key.
      {json::parse(R"({"server_port":"x"})"), "invalid type: string \"x\", expected u16"},
  };
  // A number is described by its double value, not by its text, so 7.07e3 shows as 7070.0. Every
  // case must fail, and the failure text must match exactly.
  for (const auto& [value, message] : cases) {
    const auto r = app_config_from_value(value);
    ASSERT_FALSE(r.ok()) << "value: " << value.dump();
    EXPECT_EQ(r.error(), message) << "value: " << value.dump();
  }
}

TEST(ConfigJson, ValueReaderAccepts) {
  json nine = json::array({nullptr, "serial", nullptr, nullptr, 9600, 7070, true, true, nullptr});
  // Both the positional array and the default object read as a default record.
  EXPECT_EQ(*app_config_from_value(nine), AppConfig{});
  EXPECT_EQ(*app_config_from_value(json::parse(kDefaultCompact)), AppConfig{});

  // Missing optional fields and null read the same.
  json no_optionals = json::parse(kDefaultCompact);
  for (const char* k : {"printer_port", "usb_vid", "usb_pid", "last_print_at"}) {
    no_optionals.erase(k);
  }
  EXPECT_EQ(*app_config_from_value(no_optionals), AppConfig{});

  // Edge values that must be accepted: the object form of a kind, the top u16 port, a zero vendor
  // id, an empty port name and a time with an offset. Unknown members are skipped, whether nested
  // or differing from a field name only in case.
  json j = default_with("printer_kind", R"({"usb":null})");
  j["server_port"] = 65535;
  j["usb_vid"] = 0;
  j["printer_port"] = "";
  j["last_print_at"] = "2025-01-15T12:30:45+02:00";
  j["zzz"] = json::parse(R"({"a":[1,{"b":null}],"c":"d"})");
  j["Baud_rate"] = "ignored";
  const auto r = app_config_from_value(j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->printer_kind, PrinterKind::usb);
  EXPECT_EQ(r->server_port, 65535);
  EXPECT_EQ(r->usb_vid, 0);
  EXPECT_EQ(r->printer_port, "");
  // The +02:00 offset is folded into UTC, so the stored instant equals the helper's with zero
  // nanoseconds. A zero fraction is written with no digits.
  EXPECT_EQ(r->last_print_at, at_2025_01_15_10_30_45());
  EXPECT_EQ(format_rfc3339_z(*r->last_print_at), "2025-01-15T10:30:45Z");
  // Signed integers built in code (not parsed) read like parsed ones.
  json built = json::parse(kDefaultCompact);
  // nlohmann stores a parsed non-negative number as unsigned but an assigned int64_t as signed, so
  // the u32 check must take both.
  built["baud_rate"] = static_cast<std::int64_t>(19200);
  EXPECT_EQ(app_config_from_value(built)->baud_rate, 19200u);
}

// One text-reader case. expected defaults to AppConfig{}, which most of the success cases read.
struct TextCase {
  std::string text;
  std::string message;  // "" when the text reads as `expected`
  AppConfig expected = {};
};

TEST(ConfigJson, TextReader) {
  const std::string nine = "[null,\"serial\",null,null,9600,7070,true,true,null]";
  AppConfig usb;
  usb.printer_kind = PrinterKind::usb;
  AppConfig utc;
  utc.last_print_at = at_2025_01_15_10_30_45();
  // 200 nested arrays under an ignored key. That is deeper than the 127 levels allowed for kept
  // values, and passes only because discarded values are skipped without a depth limit. The
  // closing brace sits at column 5 + 400 + 1 = 406.
  std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // A duplicate key is reported at its closing quote, before its value is read (columns 34 and
  // 35). A missing field is reported at the closing brace, and an empty text at column 0. A byte
  // order mark and // comments are refused. 1e999999 under an ignored key passes because discarded
  // numbers are not converted, while 20 nines in baud_rate exceed u64 and become the float 1e+20.
  const TextCase cases[] = {
      {kDefaultCompact, ""},
      {kDefaultPretty, ""},
      {kDefaultPretty + "\n", ""},
      {" \t\r\n" + kDefaultPretty + "\r\n\t ", ""},
      {nine, ""},
      {" [ null , \"serial\" , null , null , 9600 , 7070 , true , true , null ] ", ""},
      {R"({"printer_kind":"serial","baud_rate":9600,"server_port":7070,)"
       R"("auto_start_server":true,"autostart_enabled":true})",
       ""},
      {R"({"zz":{"a":[1,2,{"b":"\u0041"}]},"printer_kind":"usb","baud_rate":9600,"x":null,)"
       R"("server_port":7070,"auto_start_server":true,"autostart_enabled":true,"y":1e999999})",
       "", usb},
      {R"({"printer_kind":{"usb":null},"baud_rate":9600,"server_port":7070,)"
       R"("auto_start_server":true,"autostart_enabled":true})",
       "", usb},
      {R"({"printer_kind":"serial","baud_rate":9600,"server_port":7070,)"
       R"("auto_start_server":true,"autostart_enabled":true,)"
       R"("last_print_at":"2025-01-15T12:30:45+02:00"})",
       "", utc},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF" + kDefaultPretty, "expected value at line 1 column 1"},
      {kDefaultPretty + "x", "trailing characters at line 11 column 2"},
      {kDefaultPretty + "\n// saved", "trailing characters at line 12 column 1"},
      {kDefaultPretty + "{}", "trailing characters at line 11 column 2"},
      {kDefaultPretty.substr(0, 100), "EOF while parsing a string at line 6 column 8"},
      {"5", "invalid type: integer `5`, expected struct AppConfig at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
      {"[null,\"serial\",null,null,9600,7070,true,true]",
       "invalid length 8, expected struct AppConfig with 9 elements at line 1 column 45"},
      {"[null,\"serial\",null,null,9600,7070,true,true,null,1]",
       "trailing characters at line 1 column 51"},
      {"[null,\"serial\",null,null,9600,7070,true,true,null,]",
       "trailing comma at line 1 column 51"},
      {R"({"printer_port":"a","printer_port":"b"})",
       "duplicate field `printer_port` at line 1 column 34"},
      {R"({"printer_port":null,"printer_port":null})",
       "duplicate field `printer_port` at line 1 column 35"},
      {R"({"printer_kind":"serial","server_port":7070,"auto_start_server":true,)"
       R"("autostart_enabled":true})",
       "missing field `baud_rate` at line 1 column 94"},
      {"{}", "missing field `printer_kind` at line 1 column 2"},
      {R"({"baud_rate":"9600"})",
       "invalid type: string \"9600\", expected u32 at line 1 column 19"},
      {R"({"baud_rate":null})", "invalid type: null, expected u32 at line 1 column 17"},
      {R"({"server_port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 20"},
      {R"({"server_port":7070.0})",
       "invalid type: floating point `7070.0`, expected u16 at line 1 column 21"},
      {R"({"baud_rate":1e400})", "number out of range at line 1 column 18"},
      {R"({"baud_rate":99999999999999999999})",
       "invalid type: floating point `1e+20`, expected u32 at line 1 column 33"},
      {R"({"printer_kind":"USB"})",
       "unknown variant `USB`, expected one of `serial`, `usb`, `spooler` at line 1 column 21"},
      {R"({"auto_start_server":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"last_print_at":"2025-01-15"})", "premature end of input at line 1 column 29"},
      {R"({"last_print_at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 18"},
      {R"({"printer_port":"a)", "EOF while parsing a string at line 1 column 18"},
      {"{\"printer_port\":\"\xFF\"}", "invalid unicode code point at line 1 column 19"},
      {R"({"printer_port":"a",})", "trailing comma at line 1 column 21"},
      {R"({"x":[1,}]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      // A discarded value may nest to any depth.
      {deep, "missing field `printer_kind` at line 1 column 406"},
  };
  for (const auto& c : cases) {
    const auto r = app_config_from_json(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << "text: " << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << "text: " << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << "text: " << c.text;
      EXPECT_EQ(r.error(), c.message) << "text: " << c.text;
    }
  }
}

TEST(ConfigJson, ReadersNeverCrashOnTruncatedInput) {
  // Every proper prefix of the longest record text, cut one byte at a time, must be refused.
  const std::string full = app_config_to_pretty_json(full_record());
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(app_config_from_json(full.substr(0, n)).ok()) << n;
  }
  // A hundred thousand unclosed openers must fail rather than exhaust the stack.
  EXPECT_FALSE(app_config_from_json(std::string(100000, '[')).ok());
  EXPECT_FALSE(app_config_from_json(std::string(100000, '{')).ok());
  // A huge number is read when discarded and refused where a field needs it.
  const std::string huge(100000, '9');
  std::string text = kDefaultCompact;
  // Inserts "x": followed by the huge number right after the opening brace, as an unknown member.
  text.insert(1, "\"x\":" + huge + ",");
  EXPECT_TRUE(app_config_from_json(text).ok());
  text = kDefaultCompact;
  // The same digits go where the baud rate stands. 100000 nines exceed the double range, and the
  // 19 characters compared are "number out of range", which is then followed by the position.
  text.replace(text.find("9600"), 4, huge);
  const auto r = app_config_from_json(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().substr(0, 19), "number out of range");
}

}  // namespace
}  // namespace plovex
