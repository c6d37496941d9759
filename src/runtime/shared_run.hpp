#pragma once
// Single flight: one run of a piece of work shared by the callers that ask for it at the same
// time, each of them served by a run that began after it asked. Three forms: for callers that
// may block (SharedRun), for callers that hand over a callback (SharedRunAsync), and for
// coroutines on a connection loop (next_result, over a SharedRunAsync).

#include "common/stay_awake.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace plovex::runtime {

// A caller of run() gets the result of a run that started after it called: when none is
// running, its own; else the next one, started when the current one ends and shared by every
// caller that arrived in the meantime. No result serves a caller that arrived after its run
// began. T must be copyable; every caller gets its own copy.
template <class T>
class SharedRun {
 public:
  template <class F>
  T run(F&& work) {
    std::unique_lock lock(mutex_);
    const std::uint64_t needed = started_ + 1;  // the first run to start from now on
    while (finished_ < needed) {
      if (running_) {
        ++waiting_;
        done_.wait(lock);
        --waiting_;
        continue;
      }
      running_ = true;
      ++started_;
      lock.unlock();
      std::shared_ptr<const T> result;
      std::exception_ptr failure;
      try {
        result = std::make_shared<const T>(work());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      running_ = false;
      if (!failure) {
        latest_ = std::move(result);
        finished_ = started_;
      }
      done_.notify_all();
      if (failure) std::rethrow_exception(failure);  // the waiters start another run
      return *latest_;
    }
    return *latest_;
  }

  // Callers waiting for a run to end.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  std::size_t waiting_ = 0;
  std::uint64_t started_ = 0;   // runs begun
  std::uint64_t finished_ = 0;  // the run whose result latest_ holds
  std::shared_ptr<const T> latest_;
};

// The same sharing for callers that must not block. A caller hands over a `done` callback and a
// way to run a job elsewhere (a worker thread); it is called back, on the thread that ran the
// listing, with the result of a run that started after it asked (null when that run threw) and
// that run's number. Runs follow each other while callers are waiting, the first caller of an
// idle object starting them with its own `start`. After a run the thread that ran it stays for
// `linger`, yielding, so that a caller who follows at once is served without waking a thread.
template <class T>
class SharedRunAsync {
 public:
  using Done = std::function<void(const std::shared_ptr<const T>&, std::uint64_t run)>;
  using Start = std::function<void(std::function<void()>)>;

  explicit SharedRunAsync(std::function<T()> work,
                          std::chrono::microseconds linger = std::chrono::microseconds(0))
      : work_(std::move(work)), linger_(linger) {}

  // Runs begun so far; runs are numbered from 1 in the order they begin. A run numbered above
  // what a caller read here began after the caller read it, so callers that share one place in
  // a batch among themselves can tell which of them a run serves.
  std::uint64_t begun() const { return begun_.load(std::memory_order_acquire); }

  // Places asked for so far: the calls of run().
  std::uint64_t asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  void run(const Start& start, Done done) {
    {
      std::lock_guard lock(mutex_);
      ++asked_;
      next_.push_back(std::move(done));
      queued_.store(true, std::memory_order_release);
      if (running_) return;
      running_ = true;
    }
    start([this] { drain(); });
  }

 private:
  void drain() {
    std::vector<Done> batch;
    std::uint64_t run = 0;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        batch.clear();
        batch.swap(next_);
        queued_.store(false, std::memory_order_relaxed);
        if (batch.empty()) {
          running_ = false;
          return;
        }
        run = begun_.fetch_add(1, std::memory_order_acq_rel) + 1;
      }
      std::shared_ptr<const T> result;
      try {
        result = std::make_shared<const T>(work_());
      } catch (...) {  // null tells the callers; the next run tries again
      }
      for (auto& done : batch) done(result, run);
      stay_awake_until([this] { return queued_.load(std::memory_order_acquire); }, linger_);
    }
  }

  std::function<T()> work_;
  const std::chrono::microseconds linger_;
  std::mutex mutex_;
  bool running_ = false;
  std::uint64_t asked_ = 0;
  std::vector<Done> next_;           // callers that the next run serves
  std::atomic<bool> queued_{false};  // next_ is not empty; read without the mutex while lingering
  std::atomic<std::uint64_t> begun_{0};
};

namespace detail {

template <class T>
using Resume = asio::any_completion_handler<void(std::optional<T>)>;

// The callers on one connection loop that wait for one SharedRunAsync, behind one place in its
// batch.
template <class T>
struct LoopGroup {
  struct Waiter {
    std::uint64_t begun;  // runs begun when it arrived: a later one serves it
    Resume<T> resume;
  };
  SharedRunAsync<T>* run;
  std::vector<Waiter> waiting;
  bool asked = false;  // a place in the run's batch is asked for
};

// Kept in each connection loop's context. Its lock is taken by that loop's thread, and once per
// run by the hand-over of the run's result.
template <class T>
class LoopGroups : public asio::execution_context::service {
 public:
  using key_type = LoopGroups;
  static inline asio::execution_context::id id;
  explicit LoopGroups(asio::execution_context& ctx) : service(ctx) {}
  void shutdown() override {
    std::vector<std::shared_ptr<LoopGroup<T>>> dropped;
    std::lock_guard lock(mu);
    dropped.swap(groups);
  }

  std::mutex mu;
  std::vector<std::shared_ptr<LoopGroup<T>>> groups;
};

template <class T>
void resume(Resume<T> handler, const std::optional<T>& result) {
  const auto ex = asio::get_associated_executor(handler);
  asio::dispatch(ex, [h = std::move(handler), result]() mutable { std::move(h)(result); });
}

template <class T>
void ask(LoopGroups<T>& groups, std::shared_ptr<LoopGroup<T>> group,
         const asio::any_io_executor& loop);

// On the loop: resumes the waiters that the run numbered `run` serves, and asks for the next run
// for those that came after it began.
template <class T>
void answered(LoopGroups<T>& groups, const std::shared_ptr<LoopGroup<T>>& group,
              const std::optional<T>& result, std::uint64_t run,
              const asio::any_io_executor& loop) {
  using Waiter = typename LoopGroup<T>::Waiter;
  std::vector<Waiter> served;
  bool again = false;
  {
    std::lock_guard lock(groups.mu);
    // Moved by construction only: Asio's any_completion_handler is not safe to move-assign.
    std::vector<Waiter> late;
    for (auto& w : group->waiting) (w.begun < run ? served : late).push_back(std::move(w));
    group->waiting.swap(late);
    again = !group->waiting.empty();
    group->asked = again;
    if (!again) std::erase(groups.groups, group);
  }
  if (again) ask(groups, group, loop);
  for (auto& w : served) resume(std::move(w.resume), result);
}

template <class T>
void ask(LoopGroups<T>& groups, std::shared_ptr<LoopGroup<T>> group,
         const asio::any_io_executor& loop) {
  const auto worker = worker_of(loop);
  group->run->run(
      [worker](std::function<void()> job) { asio::post(worker, std::move(job)); },
      [&groups, group, loop](const std::shared_ptr<const T>& result, std::uint64_t run) {
        std::optional<T> value;
        if (result) value = *result;
        asio::post(loop, [&groups, group, value = std::move(value), run, loop] {
          answered(groups, group, value, run, loop);
        });
      });
}

template <class T>
void wait(SharedRunAsync<T>& run, const asio::any_io_executor& loop, Resume<T> handler) {
  auto& groups = asio::use_service<LoopGroups<T>>(asio::query(loop, asio::execution::context));
  std::unique_lock lock(groups.mu);
  auto it = std::find_if(groups.groups.begin(), groups.groups.end(),
                         [&](const auto& g) { return g->run == &run; });
  std::shared_ptr<LoopGroup<T>> group;
  if (it != groups.groups.end()) {
    group = *it;
  } else {
    group = std::make_shared<LoopGroup<T>>(LoopGroup<T>{&run, {}, false});
    groups.groups.push_back(group);
  }
  group->waiting.push_back({run.begun(), std::move(handler)});
  if (group->asked) return;
  group->asked = true;
  lock.unlock();
  // Asked at the end of the loop's round, so that the requests read in the same round share the
  // place.
  asio::post(loop, [&groups, group = std::move(group), loop] { ask(groups, group, loop); });
}

}  // namespace detail

// The result of a run of `run` that begins after the call, empty when that run threw. Suspends
// the coroutine, never its thread: the run goes on the worker context of the calling loop's run
// time. The callers on one connection loop that wait for the same run share one place in its
// batch, so each run costs a loop one hand-over, however many of its requests wait.
template <class T>
asio::awaitable<std::optional<T>> next_result(SharedRunAsync<T>& run) {
  const auto loop = co_await asio::this_coro::executor;
  const AwakeForHandover awake(loop);  // the result usually comes within microseconds
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
      [&](auto handler) { detail::wait(run, loop, detail::Resume<T>(std::move(handler))); },
      asio::use_awaitable);
}

}  // namespace plovex::runtime
