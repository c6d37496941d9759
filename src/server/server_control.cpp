/*
 * Changes server_running under lock_state, then waits for the affected listeners only after that
 * hold is released. run_claimed_server clears the flag after its server ends, only while its claim
 * is still current, so a newer claim keeps its flag.
 */
#include "server/server_control.hpp"

#include "server/server.hpp"

namespace plovex {

namespace asio = boost::asio;

asio::awaitable<void> stop_and_clear(const SharedState& state) {
  std::uint64_t cut = 0;
  {
    auto guard = co_await lock_state(state);
    cut = clear_running(guard);
  }
  // A claimed start that has not published yet sees its claim void and ends on its own.
  co_await stop_claims_before(cut);
}

asio::awaitable<std::optional<ServerClaim>> toggle_running(const SharedState& state) {
  std::uint64_t cut = 0;
  {
    auto guard = co_await lock_state(state);
    // When it claims, no server is stopped; the caller runs one under the returned claim.
    if (auto claim = claim_start(guard)) co_return claim;
    cut = clear_running(guard);
  }
  co_await stop_claims_before(cut);
  co_return std::nullopt;
}

asio::awaitable<Result<void>> run_claimed_server(SharedState state, ServerClaim claim) {
  auto server = start_server(state, claim);
  Result<void> outcome = co_await std::move(server);
  // Runs whatever the outcome.
  co_await clear_if_current(state, claim);
  co_return outcome;
}

asio::awaitable<void> serve_logging_failure(SharedState state, ServerClaim claim,
                                            spdlog::logger& logger, std::string_view failure) {
  auto server = run_claimed_server(std::move(state), claim);
  const Result<void> outcome = co_await std::move(server);
  if (!outcome) logger.error("{}: {}", failure, outcome.error());
}

}  // namespace plovex
