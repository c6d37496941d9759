/*
 * Creates the shared state cell and hands out StateGuards that hold its async mutex.
 */
#include "state/app_state.hpp"

namespace plovex {

SharedState make_shared_state(AppState state) {
  return std::make_shared<StateCell>(std::move(state));
}

boost::asio::awaitable<StateGuard> lock_state(const SharedState& shared) {
  auto guard = co_await shared->mutex.lock();
  // The guard keeps a raw cell pointer, so the SharedState must outlive it.
  co_return StateGuard(std::move(guard), shared.get());
}

std::optional<StateGuard> try_lock_state(const SharedState& shared) {
  auto guard = shared->mutex.try_lock();
  // Returns nothing, without waiting, when the mutex is held or has waiters.
  if (!guard.owns()) return std::nullopt;
  return StateGuard(std::move(guard), shared.get());
}

}  // namespace plovex
