#pragma once
// The shared state of the program's tasks and the handle through which they reach it.

#include "config/app_config.hpp"
#include "runtime/async_mutex.hpp"
#include "state/config_saves.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace plovex {

struct AppState {
  std::filesystem::path config_dir;
  AppConfig config;
  std::uint64_t print_count = 0;
  bool server_running = false;  // a server is starting or serving: see state/server_flag.hpp
};

struct StateCell {
  explicit StateCell(AppState s) : state(std::move(s)) {}
  runtime::AsyncMutex mutex;
  AppState state;
  ConfigSaves saves;
  // Advances at every claim and clear of server_running (see state/server_flag.hpp); written
  // under the mutex, read without it.
  std::atomic<std::uint64_t> flag_changes{0};
};

// Reference-counted handle to the one AppState behind its first-in-first-out async mutex.
using SharedState = std::shared_ptr<StateCell>;

SharedState make_shared_state(AppState state);

// Access to AppState while the mutex is held; dropping it releases the mutex.
class [[nodiscard]] StateGuard {
 public:
  StateGuard(runtime::AsyncMutex::Guard g, StateCell* c) : guard_(std::move(g)), cell_(c) {}
  AppState* operator->() const { return &cell_->state; }
  AppState& operator*() const { return cell_->state; }
  void release() { guard_.release(); }
  StateCell& cell() const { return *cell_; }
  // config_dir and config as they stand, numbered after every snapshot taken before, for
  // save_config_snapshot once the lock is released.
  ConfigSnapshot snapshot_config() const {
    return ConfigSnapshot{cell_->state.config_dir, cell_->state.config, ++cell_->saves.taken};
  }

 private:
  runtime::AsyncMutex::Guard guard_;
  StateCell* cell_;
};

// Waits for the state mutex (suspending the coroutine, not the thread).
boost::asio::awaitable<StateGuard> lock_state(const SharedState& shared);

// Saves a snapshot to config.json in the order the snapshots were taken, off the run time's
// threads; completes once a write that holds the snapshot's change has finished (see
// ConfigSaves::async_save).
inline boost::asio::awaitable<Result<void>> save_config_snapshot(const SharedState& shared,
                                                                 ConfigSnapshot s) {
  return shared->saves.async_save(std::move(s), boost::asio::use_awaitable);
}

}  // namespace plovex
