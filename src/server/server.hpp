#pragma once
// The loopback print server: port search, router with CORS layer, graceful shutdown.

#include "common/result.hpp"
#include "state/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace plovex {

inline constexpr int PORT_ATTEMPTS = 10;

// Serves until stopped (success) or fails with the no-port error.
boost::asio::awaitable<Result<void>> start_server(SharedState state, std::uint16_t preferred_port);
// Fires the running server's stop signal; does nothing when none runs. Never waits for draining.
boost::asio::awaitable<void> stop_server();

}  // namespace plovex
