#include "printer/test_receipt.hpp"

#include "printer/printer_output.hpp"

#include <string_view>

namespace plovex {

std::vector<std::uint8_t> test_receipt_bytes() {
  // ESC @ (initialise), two lines, five line feeds past the cutter, GS V 0 (full cut).
  using namespace std::string_view_literals;  // the sized literal keeps the final NUL
  static constexpr std::string_view receipt =
      "\x1B\x40"
      "Plovex Print Tolvic\n"
      "Test print OK\n"
      "\n\n\n\n\n"
      "\x1D\x56\x00"sv;
  return {receipt.begin(), receipt.end()};
}

Result<void> build_test_print_job(AppConfig config) {
  return send_to_printer(config, test_receipt_bytes());
}

}  // namespace plovex
