/*
 * Keeps server_running and the counter flag_changes in step. claim_start and clear_running run
 * under a held StateGuard, and each raises the counter by one. A claim keeps the new value as its
 * id, so any later claim or clear makes that claim stale.
 */
#include "state/server_flag.hpp"

namespace plovex {

namespace asio = boost::asio;

// Claims and clears both advance cell.flag_changes under the lock: a claim is current while no
// change followed it.
std::optional<ServerClaim> claim_start(StateGuard& guard) {
  if (guard->server_running) return std::nullopt;
  guard->server_running = true;
  // With the counter at 4, the claim gets id 5; a later clear returns cut 6, and
  // claim_is_current(cell, 5) then turns false.
  const std::uint64_t id = guard.cell().flag_changes.load() + 1;
  guard.cell().flag_changes.store(id);
  return ServerClaim{guard->config.server_port, id};
}

std::uint64_t clear_running(StateGuard& guard) {
  guard->server_running = false;
  const std::uint64_t cut = guard.cell().flag_changes.load() + 1;
  guard.cell().flag_changes.store(cut);
  return cut;
}

bool claim_is_current(const StateCell& cell, std::uint64_t id) {
  return cell.flag_changes.load() == id;
}

asio::awaitable<std::optional<ServerClaim>> claim_server_start(const SharedState& state) {
  auto guard = co_await lock_state(state);
  co_return claim_start(guard);
}

asio::awaitable<void> clear_if_current(const SharedState& state, ServerClaim claim) {
  auto guard = co_await lock_state(state);
  if (guard.view().server_running && claim_is_current(guard.cell(), claim.id)) {
    clear_running(guard);
  }
}

}  // namespace plovex
