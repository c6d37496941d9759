#pragma once
// Single flight: one run of a piece of work shared by the callers that ask for it at the same
// time, each of them served by a run that began after it asked. One implementation with three
// entries: for callers that hand over a callback (run with a start), for callers that may block
// (run()), and for coroutines on a connection loop (next_result).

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
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace plovex::runtime {

// A caller gets the result of a run that started after it asked: when none is running, its own;
// else the next one, started when the current one ends and shared by every caller that arrived
// in the meantime. No result serves a caller that arrived after its run began. A run that throws
// answers every caller it serves with no result; the next run tries again. T must be copyable.
template <class T>
class SharedRun {
 public:
  using Done = std::function<void(const std::shared_ptr<const T>&, std::uint64_t run)>;
  using Start = std::function<void(std::function<void()>)>;

  // After a run its thread stays for `linger`, yielding, and runs the next batch itself when a
  // caller comes meanwhile, so that a caller who follows at once is served without waking a
  // thread. Without a linger, the next batch runs through the `start` of its first caller; give
  // an object that blocking callers use none, or one of them may stay to serve the others.
  explicit SharedRun(std::function<T()> work,
                     std::chrono::microseconds linger = std::chrono::microseconds(0))
      : work_(std::move(work)), linger_(linger) {}

  // Runs begun so far; runs are numbered from 1 in the order they begin. A run numbered above
  // what a caller read here began after the caller read it, so callers that share one place in
  // a batch among themselves can tell which of them a run serves.
  std::uint64_t begun() const { return begun_.load(std::memory_order_acquire); }

  // Never blocks: `done` is called, on the thread that ran the work, with the result (null when
  // the run threw) and the run's number. `start` runs a job elsewhere (a worker thread): the
  // runs of a batch that this caller is first in, when no thread that ran the work goes on.
  void run(const Start& start, Done done) {
    {
      std::lock_guard lock(mutex_);
      next_.push_back({start, std::move(done)});
      queued_.store(true, std::memory_order_release);
      if (running_) return;
      running_ = true;
    }
    start([this] { drain(); });
  }

  // Blocks until answered; empty when the run threw. The runs handed to this caller run on its
  // own thread.
  std::optional<T> run() {
    struct Call {
      std::mutex mu;
      std::condition_variable changed;
      std::function<void()> job;
      std::optional<std::optional<T>> answer;
    };
    auto call = std::make_shared<Call>();
    run(
        [call](std::function<void()> job) {
          std::lock_guard lock(call->mu);
          call->job = std::move(job);
          call->changed.notify_one();
        },
        [call](const std::shared_ptr<const T>& result, std::uint64_t) {
          std::lock_guard lock(call->mu);
          call->answer.emplace(result ? std::optional<T>(*result) : std::nullopt);
          call->changed.notify_one();
        });
    std::unique_lock lock(call->mu);
    for (;;) {
      call->changed.wait(lock, [&] { return call->job || call->answer; });
      if (call->answer) return *call->answer;
      auto job = std::exchange(call->job, nullptr);
      lock.unlock();
      job();
      lock.lock();
    }
  }

 private:
  struct Caller {
    Start start;
    Done done;
  };

  void drain() {
    std::vector<Caller> batch;
    for (;;) {
      std::uint64_t run = 0;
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
      for (auto& caller : batch) caller.done(result, run);
      if (linger_.count() > 0 &&
          stay_awake_until([this] { return queued_.load(std::memory_order_acquire); }, linger_)) {
        continue;
      }
      Start next;
      {
        std::lock_guard lock(mutex_);
        if (next_.empty()) {
          running_ = false;
          return;
        }
        next = next_.front().start;
      }
      next([this] { drain(); });
      return;
    }
  }

  std::function<T()> work_;
  const std::chrono::microseconds linger_;
  std::mutex mutex_;
  bool running_ = false;
  std::vector<Caller> next_;         // callers that the next run serves
  std::atomic<bool> queued_{false};  // next_ is not empty; read without the mutex while lingering
  std::atomic<std::uint64_t> begun_{0};
};

namespace detail {

template <class T>
using Resume = asio::any_completion_handler<void(std::optional<T>)>;

// The callers on one connection loop that wait for one SharedRun, behind one place in its
// batch.
template <class T>
struct LoopGroup {
  struct Waiter {
    std::uint64_t begun;  // runs begun when it arrived: a later one serves it
    Resume<T> resume;
  };
  SharedRun<T>* run;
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
void wait(SharedRun<T>& run, const asio::any_io_executor& loop, Resume<T> handler) {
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
asio::awaitable<std::optional<T>> next_result(SharedRun<T>& run) {
  const auto loop = co_await asio::this_coro::executor;
  const AwakeForHandover awake(loop);  // the result usually comes within microseconds
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
      [&](auto handler) { detail::wait(run, loop, detail::Resume<T>(std::move(handler))); },
      asio::use_awaitable);
}

}  // namespace plovex::runtime
