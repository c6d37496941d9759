#pragma once
// The one home of server_running's rules. A start claims the flag in one hold of the state lock; a
// stop clears it and then stops the servers started under earlier claims; a start that ends (a
// failed port search, or stopped) clears the flag only while its claim is still the current one.
// So the flag says whether a server is starting or serving, and at most one server serves.

#include "common/result.hpp"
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
// stop_claims_before(cut) must follow once the lock is released.
std::uint64_t clear_running(StateGuard& guard);
// Whether the claim is still the current one; safe without the lock (a start asks it while it
// publishes its stop signal).
bool claim_is_current(const StateCell& cell, std::uint64_t id);

// claim_start in a hold of its own.
boost::asio::awaitable<std::optional<ServerClaim>> claim_server_start(const SharedState& state);
// clear_running in a hold of its own, then stops the servers of the claims it voided.
boost::asio::awaitable<void> stop_and_clear(const SharedState& state);
// The tray's toggle in one hold: claims the flag when it is clear, else clears it and stops the
// servers as stop_and_clear does; the claim when it claimed.
boost::asio::awaitable<std::optional<ServerClaim>> toggle_running(const SharedState& state);
// Runs a server under the claim until it stops; then clears the flag if the claim is still
// current. Fails with start_server's error.
boost::asio::awaitable<Result<void>> run_claimed_server(SharedState state, ServerClaim claim);

}  // namespace plovex
