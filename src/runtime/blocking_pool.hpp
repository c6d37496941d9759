#pragma once
// The pool for blocking work. A job starts at once on an idle thread or a new one, up to
// max_threads; beyond that, jobs wait in arrival order. Idle threads retire after a while. One
// thread stays awake for a moment after its job, so that a job that follows at once skips the
// wake-up.

#include "common/result.hpp"
#include "runtime/task_failure.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace plovex::runtime {

namespace asio = boost::asio;

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;

  // A job is run once with true; a job dropped before it ran (pool shut down) is run with false.
  using Job = std::function<void(bool run)>;

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();  // cancels waiting jobs and joins every thread
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Job job);

  std::size_t thread_count() const;
  std::size_t queued() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The application's pool, created on first use and kept until the process ends.
BlockingPool& global_pool();

namespace detail {
// Completions that pool threads are still handing to an executor. A run time waits until none
// is under way before it destroys its io_context: the hand-over touches the io_context after
// the completion may already have run.
inline std::atomic<std::size_t> handovers_in_flight{0};
}  // namespace detail

template <class R>
using BlockingValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

namespace detail {

// Runs a pool job's function: its value, or the task-failure text when it throws or when the job
// was dropped before it ran (`run` false).
template <class F, class R = std::invoke_result_t<F&>>
Result<BlockingValue<R>> run_job(std::uint64_t id, bool run, F& f) {
  if (!run) return Error{cancelled(id)};
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return std::monostate{};
    } else {
      return f();
    }
  } catch (...) {
    return Error{failure_text(id, std::current_exception())};
  }
}

// Posts a completion to its executor from a pool thread, counted in handovers_in_flight.
template <class Executor, class Completion>
void hand_over(const Executor& ex, Completion completion) {
  handovers_in_flight.fetch_add(1, std::memory_order_acq_rel);
  asio::post(ex, std::move(completion));
  handovers_in_flight.fetch_sub(1, std::memory_order_release);
}

}  // namespace detail

// Runs f on the pool and completes with its value, or with the task-failure text when f throws
// or is dropped before it ran. Works with any completion token; use_awaitable for coroutines.
template <class F, class Token, class R = std::invoke_result_t<F>>
auto async_run_blocking(BlockingPool& pool, F f, Token&& token) {
  using Value = BlockingValue<R>;
  return asio::async_initiate<Token, void(Result<Value>)>(
      [](auto handler, BlockingPool* pool, F f) {
        const std::uint64_t id = next_task_id();
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        pool->submit([f = std::optional<F>(std::move(f)), id, h = std::move(h),
                      ex = std::move(ex)](bool run) mutable {
          Result<Value> outcome = detail::run_job(id, run, *f);
          // The job's captures are released on this thread before the caller resumes, so none
          // of them is destroyed here while the caller goes on.
          f.reset();
          detail::hand_over(ex, [h = std::move(h), outcome = std::move(outcome)]() mutable {
            std::move (*h)(std::move(outcome));
          });
        });
      },
      token, &pool, std::move(f));
}

// The coroutine form: co_await spawn_blocking(pool, f) gives Result<value of f>.
template <class F>
asio::awaitable<Result<BlockingValue<std::invoke_result_t<F>>>> spawn_blocking(BlockingPool& pool,
                                                                               F f) {
  return async_run_blocking(pool, std::move(f), asio::use_awaitable);
}

template <class F>
auto spawn_blocking(F f) {
  return spawn_blocking(global_pool(), std::move(f));
}

}  // namespace plovex::runtime
