#include "app/server_tasks.hpp"

// Placeholders until the server tasks are written.
namespace plovex {

boost::asio::awaitable<void> auto_start_task(SharedState) { co_return; }
boost::asio::awaitable<void> toggle_server_task(SharedState) { co_return; }
boost::asio::awaitable<void> tray_server_task(SharedState, std::uint16_t) { co_return; }

}  // namespace plovex
