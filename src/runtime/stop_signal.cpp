/*
 * Sender and receiver share one StopState under its mutex. The signal fires at most once: the
 * sender fires it on send, when another sender is move-assigned over it, and when it is destroyed.
 * Firing takes the waiters out and resumes each through a post. A receiver's wait completes at
 * once when the signal has already fired. A receiver's destruction clears receiver_alive, so a
 * later send reports false.
 */
#include "runtime/stop_signal.hpp"

#include "runtime/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <vector>

namespace plovex::runtime {

namespace detail {
struct StopState {
  std::mutex mu;
  bool fired = false;
  bool receiver_alive = true;
  std::vector<Waiter> waiters;
};
}  // namespace detail

namespace {
// Marks the state fired and resumes a waiter; returns whether a live receiver saw the fire.
bool fire_state(detail::StopState& s) {
  std::vector<detail::Waiter> waiters;
  bool delivered = false;
  {
    std::lock_guard lock(s.mu);
    // Later fires do nothing and report no delivery.
    if (s.fired) return false;
    s.fired = true;
    delivered = s.receiver_alive;
    waiters.swap(s.waiters);
  }
  // Resumed after the lock is released; each resume posts, so no waiter runs inside this call.
  for (auto& waiter : waiters) std::move(waiter).resume();
  return delivered;
}
}  // namespace

StopSender& StopSender::operator=(StopSender&& o) noexcept {
  if (this != &o) {
    // The signal held before the move fires first, so its receiver is not left waiting.
    fire();
    s_ = std::move(o.s_);
  }
  return *this;
}

StopSender::~StopSender() {
  fire();
}

void StopSender::fire() {
  if (s_) {
    fire_state(*s_);
    s_.reset();
  }
}

bool StopSender::send() {
  if (!s_) return false;
  const bool delivered = fire_state(*s_);
  s_.reset();
  return delivered;
}

StopReceiver::~StopReceiver() {
  if (s_) {
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
  }
}

bool StopReceiver::fired() const {
  // A receiver with no state counts as fired, and wait on it completes at once.
  if (!s_) return true;
  std::lock_guard lock(s_->mu);
  return s_->fired;
}

namespace {
asio::awaitable<void> wait_state(std::shared_ptr<detail::StopState> state) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler, std::shared_ptr<detail::StopState> state) {
        // Checked and queued under the lock that fire_state takes, so a fire cannot fall between
        // the check and the emplace.
        std::unique_lock lock(state->mu);
        if (state->fired) {
          lock.unlock();
          detail::Waiter(std::move(handler)).resume();
          return;
        }
        state->waiters.emplace_back(std::move(handler));
      },
      asio::use_awaitable, std::move(state));
}
}  // namespace

// Not a coroutine: g++ 12 mishandles lambdas with captures inside co_await expressions.
asio::awaitable<void> StopReceiver::wait() {
  if (s_) return wait_state(s_);
  // A state of its own, already fired, completes the wait at once.
  auto done = std::make_shared<detail::StopState>();
  done->fired = true;
  return wait_state(std::move(done));
}

std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto s = std::make_shared<detail::StopState>();
  return {StopSender(s), StopReceiver(s)};
}

}  // namespace plovex::runtime
