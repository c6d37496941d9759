#pragma once
// The shared state of the program's tasks and the handle through which they reach it.

#include "config/app_config.hpp"
#include "runtime/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace plovex {

struct AppState {
  std::filesystem::path config_dir;
  AppConfig config;
  std::uint64_t print_count = 0;
  bool server_running = false;
};

struct StateCell {
  explicit StateCell(AppState s) : state(std::move(s)) {}
  runtime::AsyncMutex mutex;
  AppState state;
};

// Reference-counted handle to the one AppState behind its first-in-first-out async mutex.
using SharedState = std::shared_ptr<StateCell>;

SharedState make_shared_state(AppState state);

// Access to AppState while the mutex is held; dropping it releases the mutex.
class [[nodiscard]] StateGuard {
 public:
  StateGuard(runtime::AsyncMutex::Guard g, AppState* s) : guard_(std::move(g)), state_(s) {}
  AppState* operator->() const { return state_; }
  AppState& operator*() const { return *state_; }
  void release() { guard_.release(); }

 private:
  runtime::AsyncMutex::Guard guard_;
  AppState* state_;
};

// Waits for the state mutex (suspending the coroutine, not the thread).
boost::asio::awaitable<StateGuard> lock_state(const SharedState& shared);

}  // namespace plovex
