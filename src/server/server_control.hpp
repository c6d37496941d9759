#pragma once
// Starting and stopping the print server under the rules of server_running
// (state/server_flag.hpp): what the commands, the tray and the auto-start call. A stop returns
// once the listeners of the servers it ends are closed, and a start binds once the servers of
// older claims have closed theirs, so at most one server serves and a start right after a stop
// finds the same port free.

#include "common/result.hpp"
#include "state/app_state.hpp"
#include "state/server_flag.hpp"

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

namespace plovex {

// Clears server_running in a hold of its own, then stops the servers of the claims it voided
// and returns once their listeners are closed.
boost::asio::awaitable<void> stop_and_clear(const SharedState& state);
// The tray's toggle in one hold: claims the flag when it is clear, else clears it and stops the
// servers as stop_and_clear does; the claim when it claimed.
boost::asio::awaitable<std::optional<ServerClaim>> toggle_running(const SharedState& state);
// Runs a server under the claim until it stops; then clears the flag if the claim is still
// current. Fails with start_server's error.
boost::asio::awaitable<Result<void>> run_claimed_server(SharedState state, ServerClaim claim);
// run_claimed_server for a task that answers no one: a failed start is logged at error on
// `logger` as "{failure}: {error}".
boost::asio::awaitable<void> serve_logging_failure(SharedState state, ServerClaim claim,
                                                   spdlog::logger& logger,
                                                   std::string_view failure);

}  // namespace plovex
