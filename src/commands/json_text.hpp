#pragma once
// Pieces of the compact JSON that the command replies are written in.

#include <optional>
#include <string>
#include <string_view>

namespace plovex::commands_detail {

// Appends text as a JSON string with the settings record's escapes: quotation mark and backslash
// with a backslash, \b \t \n \f \r, other characters below 0x20 as \u00xx; all else as its bytes.
void append_json_string(std::string& out, std::string_view text);
// The same, or null when absent.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace plovex::commands_detail
