#pragma once
// The handlers behind the router: POST /print, GET /status and the OPTIONS routes.

#include "common/byte_buffer.hpp"
#include "common/result.hpp"
#include "config/app_config.hpp"
#include "server/http.hpp"
#include "server/print_request.hpp"
#include "state/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace plovex::server {

// How the endpoints name the configured printer: printer_port when present, else
// "USB:VVVV:PPPP" when usb_vid is present (an absent usb_pid counts as 0), else none.
std::optional<std::string> printer_text(const AppConfig& config);

// {"ok":true}, or {"error":"<text>","ok":false}.
std::string print_reply_body(const std::optional<std::string>& error);

// The body of the job on the blocking pool: hands the bytes to the printer output.
Result<void> run_print_job(ByteBuffer bytes, AppConfig config);

using PrintJob = std::function<Result<void>(ByteBuffer, AppConfig)>;

// Decodes, checks that a printer is configured, prints on the blocking pool and records the
// print; every outcome is a JSON reply. The job is replaceable for tests.
boost::asio::awaitable<Reply> handle_print(SharedState state, PrintRequest request,
                                           PrintJob job = run_print_job);

// 200 with {"port":…,"printer":…,"printerConnected":…,"running":true}, from the published copy of
// the state: it never waits for the state lock.
boost::asio::awaitable<Reply> handle_status(SharedState state);

// 204 with an empty body; the CORS layer answers OPTIONS before this is reached.
Reply handle_options();

}  // namespace plovex::server
