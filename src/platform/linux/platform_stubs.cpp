#include "platform/serial_ports.hpp"
#include "platform/spooler.hpp"

// Placeholders until the platform layer is written.
namespace plovex::platform {

Result<std::vector<SerialPortInfo>> list_serial_ports() { return Error{"not implemented"}; }
std::vector<SpoolerPrinter> list_spooler_printers() { return {}; }

}  // namespace plovex::platform
