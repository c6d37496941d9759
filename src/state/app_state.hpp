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
#include <mutex>
#include <optional>
#include <utility>

namespace plovex {

struct AppState {
  std::filesystem::path config_dir;
  AppConfig config;
  std::uint64_t print_count = 0;
  bool server_running = false;  // a server is starting or serving: see state/server_flag.hpp
};

// An immutable copy of the state as the last finished lock section that changed it left it, for
// readers that only copy: they take it without queueing behind the lock. A mutex around the
// pointer: under many readers it is faster than std::atomic<std::shared_ptr> (bench/state_read).
// Each copy is numbered, so that a thread can keep the one it read last and copy out of it
// without touching the shared pointer's count while no newer copy is published.
class PublishedState {
 public:
  explicit PublishedState(const AppState& s)
      : copy_(std::make_shared<const AppState>(s)), number_(next_number()) {}
  std::shared_ptr<const AppState> load() const {
    std::lock_guard lock(mu_);
    return copy_;
  }
  void store(const AppState& s) {
    auto next = std::make_shared<const AppState>(s);
    std::lock_guard lock(mu_);
    copy_.swap(next);
    number_.store(next_number(), std::memory_order_release);
  }  // the old copy, when it was the last reference, is freed here, outside the lock

  // Calls f with the latest copy, kept by this thread until a newer one is published; f must
  // not keep a reference to it.
  template <class F>
  decltype(auto) read(F&& f) const {
    thread_local Kept kept;
    const std::uint64_t number = number_.load(std::memory_order_acquire);
    if (kept.owner != this || kept.number != number) {
      kept.copy = load();  // at least as new as `number`
      kept.owner = this;
      kept.number = number;
    }
    return std::forward<F>(f)(*kept.copy);
  }

 private:
  struct Kept {
    const PublishedState* owner = nullptr;  // compared, never followed
    std::uint64_t number = 0;
    std::shared_ptr<const AppState> copy;
  };
  // Numbers are unique in the process, so that a kept copy never passes for the copy of a
  // newer object at the same address.
  static std::uint64_t next_number() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  mutable std::mutex mu_;
  std::shared_ptr<const AppState> copy_;
  std::atomic<std::uint64_t> number_;
};

struct StateCell {
  explicit StateCell(AppState s) : state(std::move(s)), published(state) {}
  runtime::AsyncMutex mutex;
  AppState state;
  PublishedState published;  // written under the mutex, before it is released
  ConfigSaves saves;
  // Advances at every claim and clear of server_running (see state/server_flag.hpp); written
  // under the mutex, read without it.
  std::atomic<std::uint64_t> flag_changes{0};
};

// Reference-counted handle to the one AppState behind its first-in-first-out async mutex.
using SharedState = std::shared_ptr<StateCell>;

SharedState make_shared_state(AppState state);

// Access to AppState while the mutex is held; dropping it releases the mutex. A section that
// reached the state through -> or * publishes its copy before the mutex is released.
class [[nodiscard]] StateGuard {
 public:
  StateGuard(runtime::AsyncMutex::Guard g, StateCell* c) : guard_(std::move(g)), cell_(c) {}
  StateGuard(StateGuard&& o) noexcept
      : guard_(std::move(o.guard_)), cell_(o.cell_), changed_(std::exchange(o.changed_, false)) {}
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  StateGuard& operator=(StateGuard&&) = delete;
  ~StateGuard() { release(); }

  AppState* operator->() {
    changed_ = true;
    return &cell_->state;
  }
  AppState& operator*() {
    changed_ = true;
    return cell_->state;
  }
  // For sections that only read.
  const AppState& view() const { return cell_->state; }
  void release() {
    if (!guard_.owns()) return;
    if (changed_) cell_->published.store(cell_->state);
    changed_ = false;
    guard_.release();
  }
  StateCell& cell() const { return *cell_; }
  // config_dir and config as they stand, numbered after every snapshot taken before, for
  // save_config_snapshot once the lock is released.
  ConfigSnapshot snapshot_config() const {
    return ConfigSnapshot{cell_->state.config_dir, cell_->state.config, ++cell_->saves.taken};
  }

 private:
  runtime::AsyncMutex::Guard guard_;
  StateCell* cell_;
  bool changed_ = false;
};

// The state as the last finished lock section that changed it left it; never waits.
inline std::shared_ptr<const AppState> read_state(const SharedState& shared) {
  return shared->published.load();
}

// The settings as the last finished lock section that changed them left them; never waits and,
// while no newer copy is published, touches nothing that other threads write.
inline AppConfig read_config(const SharedState& shared) {
  return shared->published.read([](const AppState& s) { return s.config; });
}

// Waits for the state mutex (suspending the coroutine, not the thread).
boost::asio::awaitable<StateGuard> lock_state(const SharedState& shared);

// The state mutex when it is free and nobody waits for it, so that no waiter is passed over;
// otherwise nothing. Never waits: for threads that cannot suspend, such as the blocking pool's.
std::optional<StateGuard> try_lock_state(const SharedState& shared);

// Saves a snapshot to config.json in the order the snapshots were taken, off the run time's
// threads; completes once a write that holds the snapshot's change has finished (see
// ConfigSaves::async_save).
inline boost::asio::awaitable<Result<void>> save_config_snapshot(const SharedState& shared,
                                                                 ConfigSnapshot s) {
  return shared->saves.async_save(std::move(s), boost::asio::use_awaitable);
}

}  // namespace plovex
