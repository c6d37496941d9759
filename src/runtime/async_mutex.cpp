/*
 * Keeps a locked flag and a queue of suspended waiters, both under mu_. lock() takes a free mutex
 * at once; otherwise wait_turn() queues the handler. unlock() hands ownership straight to the
 * front waiter and leaves locked_ set, so no caller can slip in between.
 */
#include "runtime/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

namespace plovex::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    // Gives up the mutex held here before taking over the other's.
    release();
    m_ = o.m_;
    o.m_ = nullptr;
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (m_) {
    m_->unlock();
    m_ = nullptr;
  }
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (locked_) return Guard();
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lock(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  // The mutex is handed over by unlock(): when this resumes, it is ours.
  co_await wait_turn();
  co_return Guard(this);
}

// Not a coroutine: g++ 12 mishandles lambdas with captures inside co_await expressions.
asio::awaitable<void> AsyncMutex::wait_turn() {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler, AsyncMutex* self) {
        std::unique_lock lock(self->mu_);
        // Checks again under mu_, because the mutex may have been freed after lock() looked; in
        // that case the handler resumes at once.
        if (!self->locked_) {
          self->locked_ = true;
          lock.unlock();
          detail::Waiter(std::move(handler)).resume();
          return;
        }
        self->waiters_.emplace_back(std::move(handler));
      },
      asio::use_awaitable, this);
}

void AsyncMutex::unlock() {
  std::optional<detail::Waiter> next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next.emplace(std::move(waiters_.front()));
    waiters_.pop_front();
  }
  // Resumes only after mu_ is released, so nothing the waiter runs happens under it.
  std::move(*next).resume();
}

}  // namespace plovex::runtime
