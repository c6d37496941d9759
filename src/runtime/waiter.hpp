#pragma once
// A suspended coroutine's completion handler, kept with its executor so that it can be resumed
// later through a post (never inline in the resumer's stack).

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace plovex::runtime::detail {

namespace asio = boost::asio;

struct Waiter {
  template <class Handler>
  explicit Waiter(Handler&& h)
      : ex(asio::get_associated_executor(h)), handler(std::forward<Handler>(h)) {}
  Waiter(Waiter&&) noexcept = default;
  Waiter& operator=(Waiter&&) noexcept = default;

  void resume() && {
    asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
  }

  asio::any_io_executor ex;
  asio::any_completion_handler<void()> handler;
};

}  // namespace plovex::runtime::detail
