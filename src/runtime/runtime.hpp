#pragma once
// The async run time: a shared worker context run by several threads, for commands, server tasks,
// presence checks and saves, and one event loop per run-time thread for the print server's
// connections, which never block. Everything on it is a C++20 coroutine.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace plovex::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // threads == 0 picks the number of cores, at least two: that many worker threads, and as many
  // connection loops with a thread each.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The shared worker context.
  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  std::size_t thread_count() const { return threads_.size(); }
  std::size_t loop_count() const { return loops_.size(); }

  // Stops the worker context and the loops and joins their threads; unfinished tasks are dropped.
  void shutdown();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  asio::io_context io_;
  Guard work_;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<Guard> loop_work_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> loop_threads_;
};

// The application's run time, started on first use and kept until the process ends.
Runtime& global();

// The connection loop that the next connection of a server running on `ex` gets: the loops of
// the run time whose worker context `ex` belongs to, in turn. On a context without loops, a strand
// of its own on that context.
asio::any_io_executor next_connection_loop(const asio::any_io_executor& ex);

// The shared worker context of the run time whose connection loop `ex` is; `ex` itself when it
// is not a connection loop.
asio::any_io_executor worker_of(const asio::any_io_executor& ex);

// While held, the connection loop `ex` (when it is one) expects a completion from another
// thread soon: until it arrives, for at most a short while after the wait began, the loop polls,
// yielding, instead of sleeping, so that the completion finds it awake. Taken on the loop's own
// thread; it may end on any thread.
class [[nodiscard]] AwakeForHandover {
 public:
  explicit AwakeForHandover(const asio::any_io_executor& ex);
  ~AwakeForHandover();
  AwakeForHandover(const AwakeForHandover&) = delete;
  AwakeForHandover& operator=(const AwakeForHandover&) = delete;

 private:
  void* loop_ = nullptr;  // the loop's link, when `ex` is a connection loop
};

namespace detail {
template <class F>
asio::awaitable<std::invoke_result_t<F>> call(F f) {
  co_return f();
}
}  // namespace detail

// Runs a blocking function on the worker context and resumes on the caller's executor; runs it
// in place when the caller is not on a connection loop.
template <class F>
asio::awaitable<std::invoke_result_t<F>> call_on_worker(F f) {
  const auto here = co_await asio::this_coro::executor;
  const auto worker = worker_of(here);
  if (worker == here) co_return f();
  co_return co_await asio::co_spawn(worker, detail::call(std::move(f)), asio::use_awaitable);
}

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
