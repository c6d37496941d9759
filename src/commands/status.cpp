/*
 * Builds the settings page's status report. get_status takes the state lock and copies the server
 * flag and port, the printer port, the print count and the printer-presence result. It also
 * formats the last print time as RFC 3339 with an offset. status_to_json then writes that record
 * as compact JSON with six keys, where an absent printer port or print time becomes null.
 */
#include "commands/status.hpp"

#include "json/writer.hpp"
#include "printer/presence.hpp"
#include "time/rfc3339.hpp"

#include <fmt/format.h>

namespace plovex {

namespace {

// Writes the text as a JSON string, or the bare literal null when it is absent, so an unset port
// and an unset time take the same form.
void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string status_to_json(const AppStatus& status) {
  std::string out;
  // The fixed key text is about 100 bytes, so 160 leaves room for short values without a
  // reallocation.
  out.reserve(160);
  out += "{\"server_running\":";
  out += status.server_running ? "true" : "false";
  out += ",\"server_port\":";
  out += fmt::format("{}", status.server_port);
  out += ",\"printer_port\":";
  append_text_or_null(out, status.printer_port);
  out += ",\"printer_connected\":";
  out += status.printer_connected ? "true" : "false";
  out += ",\"last_print_at\":";
  append_text_or_null(out, status.last_print_at);
  out += ",\"print_count\":";
  out += fmt::format("{}", status.print_count);
  out += '}';
  return out;
}

boost::asio::awaitable<AppStatus> get_status(SharedState state) {
  auto guard = co_await lock_state(state);
  const AppState& current = guard.view();
  AppStatus status;
  // The check runs on this worker with the lock held, so all six values describe one moment.
  status.printer_connected = is_printer_connected(current.config);
  status.server_running = current.server_running;
  status.server_port = current.config.server_port;
  status.printer_port = current.config.printer_port;
  // With no recorded print the field stays nullopt, which status_to_json writes as null.
  if (current.config.last_print_at) {
    status.last_print_at = format_rfc3339_offset(*current.config.last_print_at);
  }
  status.print_count = current.print_count;
  guard.release();
  co_return status;
}

}  // namespace plovex
