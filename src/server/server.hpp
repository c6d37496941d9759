#pragma once
// The loopback print server: port search, router with CORS layer, graceful shutdown.

#include "common/result.hpp"
#include "server/timeouts.hpp"
#include "state/app_state.hpp"
#include "state/server_flag.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace plovex {

inline constexpr int PORT_ATTEMPTS = 10;

// Serves under a claim of server_running (state/server_flag.hpp) on the first free port of the
// claim's port and the nine after it (never past 65535) until stopped, then finishes with
// success; fails only with "No port available in range {}–{}". A start whose claim was voided
// before it published its stop signal closes its listener and ends with success, and records no
// port once it finds the claim void. It binds only once the servers of older claims, which are
// void, have closed their listeners: it stops the one that published, if that still runs.
boost::asio::awaitable<Result<void>> start_server(SharedState state, ServerClaim claim);
// The time-outs that the connections of servers started from now on get (tests shorten them).
void set_connection_timeouts(server::ConnectionTimeouts timeouts);
server::ConnectionTimeouts connection_timeouts();

// Fires the published stop signal when its server started under a claim older than cut, and
// returns once the listeners of all the servers of those claims, published or still starting,
// are closed; never waits for draining. Every claim older than cut must be void (cut is the one
// clear_running returned), so a server claimed after it runs on.
boost::asio::awaitable<void> stop_claims_before(std::uint64_t cut);

}  // namespace plovex
