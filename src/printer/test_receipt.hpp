#pragma once

#include "common/result.hpp"
#include "config/app_config.hpp"

#include <cstdint>
#include <vector>

namespace plovex {

// The fixed ESC/POS bytes of the test receipt.
std::vector<std::uint8_t> test_receipt_bytes();
// Prints the test receipt through send_to_printer; fails with its message.
Result<void> build_test_print_job(AppConfig config);

}  // namespace plovex
