#pragma once
// Texts of typed-value errors and of the values they found, shared by every record reader.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plovex::json {

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected one of `a`, `b`, `c`" (or "`a` or `b`", "`a`").
std::string unknown_variant(std::string_view name,
                            std::initializer_list<std::string_view> variants);

// Found values: "string \"...\"" (text quoted and escaped for display), "integer `5`",
// "floating point `7070.0`" (shortest digits that read back; plain from 1e-5 up to 1e16, whole
// numbers with ".0", else "1.5e-7", "1e+300"),
// "boolean `true`", "null", "sequence", "map".
std::string describe_string(std::string_view s);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);
std::string describe_bool(bool v);
inline constexpr std::string_view kNull = "null";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

// The found-value text of a parsed value.
std::string describe_value(const nlohmann::json& value);

}  // namespace plovex::json
