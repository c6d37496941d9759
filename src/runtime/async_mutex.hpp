#pragma once
// A first-in-first-out async mutex: waiting suspends the coroutine, not the thread, and waiters
// get the mutex in the order in which they asked.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/waiter.hpp"

#include <deque>
#include <mutex>

namespace plovex::runtime {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  // Holds the mutex until dropped.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  // Takes the mutex only when it is free and nobody waits.
  Guard try_lock();
  // How many tasks wait for the mutex now (tests order their tasks by it).
  std::size_t waiting();

 private:
  void unlock();
  asio::awaitable<void> wait_turn();

  std::mutex mu_;
  bool locked_ = false;
  std::deque<detail::Waiter> waiters_;
};

}  // namespace plovex::runtime
