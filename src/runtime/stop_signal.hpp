#pragma once
// A one-shot stop signal. The receiver completes when the sender sends and also when the sender is
// dropped without sending.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace plovex::runtime {

namespace asio = boost::asio;

namespace detail {
struct StopState;
}

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& o) noexcept;
  ~StopSender();

  // Fires the signal; false when the receiver is gone or the signal fired already.
  bool send();

 private:
  void fire();
  std::shared_ptr<detail::StopState> s_;
};

class StopReceiver {
 public:
  StopReceiver() = default;
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) noexcept = default;
  ~StopReceiver();

  // Completes once the signal was sent or its sender dropped; any number may wait at once.
  asio::awaitable<void> wait();
  bool fired() const;

 private:
  std::shared_ptr<detail::StopState> s_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace plovex::runtime
