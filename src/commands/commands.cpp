/*
 * Carries out the settings page's commands on the SharedState. Reads take a copy of the record. A
 * save locks the state, replaces the record, takes a snapshot and releases the lock before writing
 * the snapshot. The server commands go through the ServerClaim helpers. The test print builds its
 * job on the pool for blocking work and gets back a nested Result.
 */
#include "commands/commands.hpp"

#include "config/app_config.hpp"
#include "logging/log.hpp"
#include "printer/test_receipt.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/runtime.hpp"
#include "server/server_control.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>

namespace plovex {

namespace asio = boost::asio;

namespace {

// Not a coroutine: the job's capture must not live inside a co_await expression (g++ 12).
asio::awaitable<Result<Result<void>>> run_test_receipt(AppConfig config) {
  // The outer Result is the task's own failure and the inner one is the printing outcome.
  return runtime::spawn_blocking(
      [config = std::move(config)]() { return build_test_print_job(config); });
}

}  // namespace

asio::awaitable<AppConfig> get_config(SharedState state) {
  co_return read_config(state);
}

asio::awaitable<Result<void>> save_config_cmd(SharedState state, AppConfig config) {
  // The snapshot is taken while the lock is held, so the save writes this change. The lock is
  // released before the disk write is awaited, so other users of the lock do not wait on the disk.
  auto guard = co_await lock_state(state);
  guard->config = config;
  const ConfigSnapshot snapshot = guard.snapshot_config();
  guard.release();
  // A failed save leaves the record sent in the shared state: nothing is rolled back.
  co_return co_await save_config_snapshot(state, snapshot);
}

asio::awaitable<void> start_server_cmd(SharedState state) {
  const std::optional<ServerClaim> claim = co_await claim_server_start(state);
  // No claim means the server is already marked running, so nothing is spawned.
  if (!claim) co_return;
  const auto ex = co_await asio::this_coro::executor;
  runtime::spawn_detached(ex, command_server_task(std::move(state), *claim),
                          "start_server_cmd server");
}

asio::awaitable<void> stop_server_cmd(SharedState state) {
  co_await stop_and_clear(state);
}

asio::awaitable<Result<void>> test_print(SharedState state) {
  AppConfig copy = read_config(state);
  // Checked before any blocking work is queued.
  if (!has_printer(copy)) co_return Error{"No printer configured"};
  auto job = run_test_receipt(std::move(copy));
  Result<Result<void>> outcome = co_await std::move(job);
  if (!outcome) co_return std::move(outcome).take_error();  // the task-failure text
  co_return std::move(outcome).value();
}

asio::awaitable<void> command_server_task(SharedState state, ServerClaim claim) {
  co_await serve_logging_failure(std::move(state), claim, log::commands(), "Server error");
}

}  // namespace plovex
