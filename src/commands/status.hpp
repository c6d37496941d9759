#pragma once
// The status command of the settings page.

#include "state/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace plovex {

// One moment of the service, taken within one hold of the state lock.
struct AppStatus {
  bool server_running = false;
  std::uint16_t server_port = 0;
  std::optional<std::string> printer_port;
  bool printer_connected = false;
  std::optional<std::string> last_print_at;  // RFC 3339 with "+00:00"
  std::uint64_t print_count = 0;

  bool operator==(const AppStatus&) const = default;
};

// Compact JSON, six keys in field order, absent values as null.
std::string status_to_json(const AppStatus& status);

// Runs the printer-presence check while it holds the state lock; never fails.
boost::asio::awaitable<AppStatus> get_status(SharedState state);

}  // namespace plovex
