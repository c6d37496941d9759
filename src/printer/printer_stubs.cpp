/*
 * Defines the printer entry points with fixed answers: sending and the test job fail with one
 * message, while listing, presence and the receipt give an empty or false result.
 */
#include "printer/presence.hpp"
#include "printer/printer_output.hpp"
#include "printer/test_receipt.hpp"
#include "printer/usb_discovery.hpp"

// Placeholders until printer output is written.
namespace plovex {

Result<void> send_to_printer(const AppConfig&, std::span<const std::uint8_t>) {
  return Error{"not implemented"};
}
std::vector<UsbPrinter> list_usb_printers() { return {}; }
bool is_printer_connected(const AppConfig&) { return false; }
std::vector<std::uint8_t> test_receipt_bytes() { return {}; }
Result<void> build_test_print_job(AppConfig) { return Error{"not implemented"}; }

}  // namespace plovex
