#pragma once
// The async run time: one io_context run by several threads. Commands, the print server, its
// connections and the server tasks are C++20 coroutines on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>
#include <vector>

namespace plovex::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // threads == 0 picks the number of cores, at least two.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  std::size_t thread_count() const { return threads_.size(); }

  // Stops the loop and joins the worker threads; unfinished tasks are dropped.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The application's run time, started on first use and kept until the process ends.
Runtime& global();

// Starts a task that nobody waits for. An escaping exception is dropped: tasks report their
// failures themselves.
template <class T>
void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<T> task) {
  asio::co_spawn(ex, std::move(task), asio::detached);
}

}  // namespace plovex::runtime
