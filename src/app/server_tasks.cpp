/*
 * Coroutines that run the print server for the auto-start and for the tray toggle. Each task takes
 * a ServerClaim before it serves. A missing claim means there is nothing to do: auto_start_task
 * returns, and for toggle_server_task it means that the server was stopped. A start failure is
 * logged on the library log.
 */
#include "app/server_tasks.hpp"

#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "server/server_control.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>

namespace plovex {

namespace asio = boost::asio;

asio::awaitable<void> auto_start_task(SharedState state) {
  const std::optional<ServerClaim> claim = co_await claim_server_start(state);
  if (!claim) co_return;  // a server was started already
  co_await serve_logging_failure(std::move(state), *claim, log::lib(), "Auto-start server failed");
}

asio::awaitable<void> toggle_server_task(SharedState state) {
  const std::optional<ServerClaim> claim = co_await toggle_running(state);
  if (!claim) co_return;  // it stopped the server
  // The server runs in its own detached task on the current executor, so the toggle task ends
  // without waiting for the server to stop.
  auto ex = co_await asio::this_coro::executor;
  runtime::spawn_detached(ex, tray_server_task(std::move(state), *claim), "tray server start");
}

asio::awaitable<void> tray_server_task(SharedState state, ServerClaim claim) {
  co_await serve_logging_failure(std::move(state), claim, log::lib(), "Server error");
}

}  // namespace plovex
