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

#include <exception>
#include <string>
#include <string_view>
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

// Logs at error, under the library's target, an exception that escaped the detached task `what`.
void log_escaped(std::string_view what, const std::exception_ptr& e);

// The completion of a detached task: an escaping exception is logged with the task's description.
struct LogEscaped {
  std::string what;
  template <class... Values>
  void operator()(const std::exception_ptr& e, Values&&...) const {
    if (e) log_escaped(what, e);
  }
};

// Starts a task that nobody waits for; `what` says what it runs, for the log line of an exception
// that escapes it.
template <class T>
void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<T> task, std::string what) {
  asio::co_spawn(ex, std::move(task), LogEscaped{std::move(what)});
}

}  // namespace plovex::runtime
