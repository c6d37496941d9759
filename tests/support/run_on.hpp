#pragma once
// Runs a coroutine on a run time from the test thread.

#include "runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <utility>

namespace plovex::test {

namespace asio = boost::asio;

// Runs a coroutine on the run time and waits for its value on the test thread.
template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(rt.executor(), std::move(task), [&done](std::exception_ptr e, T v) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(v));
    }
  });
  return fut.get();
}

inline void run_on(runtime::Runtime& rt, asio::awaitable<void> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(rt.executor(), std::move(task), [&done](std::exception_ptr e) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value();
    }
  });
  fut.get();
}

}  // namespace plovex::test
