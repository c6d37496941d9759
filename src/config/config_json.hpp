#pragma once
// The JSON forms of the settings record: the compact and pretty writers and the text and value
// readers, and the printer kind's JSON name.

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace plovex {

// The nine fields of AppConfig, in declared order (also the key order of every JSON form).
enum class AppConfigField {
  printer_port,
  printer_kind,
  usb_vid,
  usb_pid,
  baud_rate,
  server_port,
  auto_start_server,
  autostart_enabled,
  last_print_at,
};

// The field a JSON key names (exact, case-sensitive), or nullopt for any other key.
std::optional<AppConfigField> app_config_field_from_str(std::string_view key);
// The field's JSON key.
std::string_view app_config_field_name(AppConfigField field);

// "serial", "usb" or "spooler".
std::string_view printer_kind_name(PrinterKind kind);
// The kind as JSON text: "\"serial\"", "\"usb\"" or "\"spooler\"".
std::string printer_kind_to_json(PrinterKind kind);
// Reads a kind from JSON text: its name as a string, or an object whose single key is the name
// and whose value is null. Fails with the reader's message and position.
Result<PrinterKind> printer_kind_from_json(std::string_view text);
// The kind with exactly this name (case-sensitive), or nullopt.
std::optional<PrinterKind> printer_kind_from_str(std::string_view name);

// The compact form: no whitespace, nine keys in field order.
std::string app_config_to_json(const AppConfig& config);
// The pretty form, the whole content of config.json: two-space indent, no final line feed.
std::string app_config_to_pretty_json(const AppConfig& config);
// Reads a record from JSON text (object or nine-element array, only whitespace around it); fails
// with the message and its position ("... at line L column C").
Result<AppConfig> app_config_from_json(std::string_view text);
// Reads a record from a parsed value; fails with the message the page is shown (no position).
Result<AppConfig> app_config_from_value(const nlohmann::json& value);

}  // namespace plovex
