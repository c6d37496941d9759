#include "printer/test_receipt.hpp"

#include "printer/printer_output.hpp"

#include <string_view>

namespace plovex {

std::vector<std::uint8_t> test_receipt_bytes() {
  std::vector<std::uint8_t> bytes{0x1B, 0x40};  // ESC @: initialise
  auto line = [&](std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0x0A);
  };
  line("Plovex Print Tolvic");
  line("Test print OK");
  bytes.insert(bytes.end(), 5, 0x0A);             // past the cutter
  bytes.insert(bytes.end(), {0x1D, 0x56, 0x00});  // GS V 0: full cut
  return bytes;
}

Result<void> build_test_print_job(AppConfig config) {
  return send_to_printer(config, test_receipt_bytes());
}

}  // namespace plovex
