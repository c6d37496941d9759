#pragma once
// The tasks that start and stop the print server for start-up and the tray menu.

#include "state/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace plovex {

boost::asio::awaitable<void> auto_start_task(SharedState state);
boost::asio::awaitable<void> toggle_server_task(SharedState state);
boost::asio::awaitable<void> tray_server_task(SharedState state, std::uint16_t port);

}  // namespace plovex
