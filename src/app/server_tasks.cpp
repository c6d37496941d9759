#include "app/server_tasks.hpp"

#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>

namespace plovex {

namespace asio = boost::asio;

namespace {

// Sets server_running and reads the port in one hold; none when the flag was set already, so
// that two starts never overlap.
asio::awaitable<std::optional<std::uint16_t>> claim_start(const SharedState& state) {
  auto guard = co_await lock_state(state);
  if (guard->server_running) co_return std::nullopt;
  guard->server_running = true;
  co_return guard->config.server_port;
}

}  // namespace

asio::awaitable<void> auto_start_task(SharedState state) {
  const auto port = co_await claim_start(state);
  if (!port) co_return;
  auto result = co_await start_server(state, *port);
  if (!result) log::lib().error("Auto-start server failed: {}", result.error());
}

asio::awaitable<void> toggle_server_task(SharedState state) {
  bool running = false;
  {
    auto guard = co_await lock_state(state);
    running = guard->server_running;
    if (!running) {
      guard->server_running = true;
      const std::uint16_t port = guard->config.server_port;
      guard.release();
      auto ex = co_await asio::this_coro::executor;
      runtime::spawn_detached(ex, tray_server_task(state, port), "tray server start");
      co_return;
    }
  }
  co_await stop_server();
  auto guard = co_await lock_state(state);
  guard->server_running = false;
}

asio::awaitable<void> tray_server_task(SharedState state, std::uint16_t port) {
  auto result = co_await start_server(state, port);
  if (!result) log::lib().error("Server error: {}", result.error());
}

}  // namespace plovex
