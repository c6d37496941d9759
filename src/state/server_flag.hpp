#pragma once
// The rules of server_running. A start claims the flag in one hold of the state lock; a stop
// clears it, which voids every claim made before; a start that ends (a failed port search, or
// stopped) clears the flag only while its claim is still the current one. So the flag says
// whether a server is starting or serving. The starts and stops themselves are
// server/server_control.hpp.

#include "state/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

namespace plovex {

// A start's hold on server_running: the port it starts on and the number of its claim.
struct ServerClaim {
  std::uint16_t port = 0;
  std::uint64_t id = 0;
};

// Sets server_running and takes the port in this hold; none when the flag was set already.
std::optional<ServerClaim> claim_start(StateGuard& guard);
// Clears server_running in this hold; returns the cut: every claim made before it is void, and
// the servers of those claims must be stopped (stop_claims_before(cut)) once the lock is
// released.
std::uint64_t clear_running(StateGuard& guard);
// Whether the claim is still the current one; safe without the lock (a start asks it while it
// publishes its stop signal).
bool claim_is_current(const StateCell& cell, std::uint64_t id);

// claim_start in a hold of its own.
boost::asio::awaitable<std::optional<ServerClaim>> claim_server_start(const SharedState& state);
// Clears server_running in a hold of its own when the claim is still the current one: for a
// start that has ended.
boost::asio::awaitable<void> clear_if_current(const SharedState& state, ServerClaim claim);

}  // namespace plovex
