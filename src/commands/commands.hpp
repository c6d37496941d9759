#pragma once
// The seven commands of the settings page and the server task that start_server_cmd spawns.

#include "commands/port_list.hpp"
#include "commands/status.hpp"
#include "common/result.hpp"
#include "config/app_config.hpp"
#include "state/app_state.hpp"
#include "state/server_flag.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

namespace plovex {

// A copy of the settings record as the last finished change left it; never waits for the lock.
boost::asio::awaitable<AppConfig> get_config(SharedState state);
// Replaces the whole record in the shared state, then saves it; fails with the save's message
// (the shared state keeps the record sent).
boost::asio::awaitable<Result<void>> save_config_cmd(SharedState state, AppConfig config);
// Claims server_running and spawns command_server_task unless the flag is set already.
boost::asio::awaitable<void> start_server_cmd(SharedState state);
// Clears server_running, then stops the server started before and answers once its listener is
// closed (stop_and_clear).
boost::asio::awaitable<void> stop_server_cmd(SharedState state);
// Prints the test receipt with the record in the shared state; fails with "No printer
// configured", the printer output's message or the task-failure text.
boost::asio::awaitable<Result<void>> test_print(SharedState state);

// Runs the print server under the claim until it stops; a failed start is logged.
boost::asio::awaitable<void> command_server_task(SharedState state, ServerClaim claim);

}  // namespace plovex
