#pragma once
// One blocking run shared by the callers that ask for it at the same time.

#include "common/stay_awake.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plovex {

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

  void run(const Start& start, Done done) {
    {
      std::lock_guard lock(mutex_);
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
  std::vector<Done> next_;           // callers that the next run serves
  std::atomic<bool> queued_{false};  // next_ is not empty; read without the mutex while lingering
  std::atomic<std::uint64_t> begun_{0};
};

}  // namespace plovex
