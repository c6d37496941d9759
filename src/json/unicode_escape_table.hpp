#pragma once
// The code points that a found string shows as \u{...}, from the Unicode Character Database
// (written by tools/gen_unicode_table.py into unicode_escape_table.cpp).

#include <cstdint>
#include <span>

namespace plovex::json {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Disjoint, ascending ranges drawn from the whole code space, U+0000 to U+10FFFF.
std::span<const CodePointRange> escaped_code_points();

}  // namespace plovex::json
