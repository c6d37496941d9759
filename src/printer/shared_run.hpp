#pragma once
// One blocking run shared by the callers that ask for it at the same time.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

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

}  // namespace plovex
