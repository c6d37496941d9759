#pragma once
// The loopback print server: port search, router with CORS layer, graceful shutdown.

#include "common/result.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/stop_signal.hpp"
#include "server/timeouts.hpp"
#include "state/app_state.hpp"
#include "state/server_flag.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plovex {

inline constexpr int PORT_ATTEMPTS = 10;

// A server's listening socket from its start until it is closed: `closed` completes once it is.
struct OpenListener {
  std::uint64_t claim = 0;  // the claim its server started under; 0 for none
  std::shared_ptr<runtime::StopReceiver> closed;
};

// The process-wide slot with the stop signal of the server that published last.
struct ShutdownSlot {
  runtime::AsyncMutex mutex;
  std::optional<runtime::StopSender> sender;
  std::uint64_t sender_claim = 0;  // the claim the sender's server started under; 0 for none
  std::shared_ptr<runtime::StopReceiver> sender_closed;  // completes once its listener is closed
  // Every server from its start until its listener is closed (closed entries go at the next
  // visit), so that a stop waits for the listeners it ends, and a start for those it must not
  // find in its way, also while they are still starting.
  std::vector<OpenListener> listeners;
  // Counts stop_server calls, so that a start can tell that a stop arrived before it published.
  std::uint64_t stops = 0;
};
ShutdownSlot& SHUTDOWN_TX();

// Serves on the first free port of preferred_port and the nine after it (never past 65535)
// until stopped, then finishes with success; fails only with "No port available in range {}–{}".
boost::asio::awaitable<Result<void>> start_server(SharedState state, std::uint16_t preferred_port);
// The same under a claim of server_running, on the claim's port: a start whose claim was voided
// before it published its stop signal closes its listener and ends with success, and records no
// port once it finds the claim void. It binds only once the listeners of the servers of older
// claims, which are void and being stopped, are closed.
boost::asio::awaitable<Result<void>> start_server(SharedState state, ServerClaim claim);
// The time-outs that the connections of servers started from now on get (tests shorten them).
void set_connection_timeouts(server::ConnectionTimeouts timeouts);
server::ConnectionTimeouts connection_timeouts();

// Fires the running server's stop signal and returns once its listening socket is closed; does
// nothing when none runs. Never waits for draining. A server that is still starting when this
// is called closes its listener without serving, and this waits for that too.
boost::asio::awaitable<void> stop_server();
// Fires the published stop signal when its server started under a claim older than cut (or under
// none), and returns once the listeners of all those servers, published or still starting, are
// closed: the stop of stop_and_clear, which leaves a server claimed after its clear running.
// Every claim older than cut must be void.
boost::asio::awaitable<void> stop_claims_before(std::uint64_t cut);

}  // namespace plovex
