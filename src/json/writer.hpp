#pragma once
// JSON string writing, the one escape rule of every writer in the program: quotation mark and
// backslash with a backslash; 08, 09, 0A, 0C, 0D as \b \t \n \f \r; other bytes below 20 as \u00xx
// (lower-case hex); everything else, non-ASCII included, as its UTF-8 bytes.

#include <string>
#include <string_view>

namespace plovex::json {

// Appends the quoted, escaped string to out.
void append_string(std::string& out, std::string_view s);
// The quoted, escaped string.
std::string quote(std::string_view s);

}  // namespace plovex::json
