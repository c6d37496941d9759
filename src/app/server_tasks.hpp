#pragma once
// The tasks that start and stop the print server for start-up and the tray menu.

#include "state/app_state.hpp"
#include "state/server_flag.hpp"

#include <boost/asio/awaitable.hpp>

namespace plovex {

boost::asio::awaitable<void> auto_start_task(SharedState state);
boost::asio::awaitable<void> toggle_server_task(SharedState state);
boost::asio::awaitable<void> tray_server_task(SharedState state, ServerClaim claim);

}  // namespace plovex
