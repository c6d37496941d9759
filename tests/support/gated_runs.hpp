#pragma once
// Work whose runs are numbered from 1 and each held until the test gives its answer, so that a
// test decides when each run ends and what it gives.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace plovex::test {

template <class T>
class GatedRuns {
 public:
  T operator()() {
    std::unique_lock lock(mutex_);
    const int run = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answers_.size() >= static_cast<std::size_t>(run); });
    return answers_[static_cast<std::size_t>(run) - 1];
  }
  // Ends the first run not answered yet, one under way or one still to start, with the value.
  void answer(T value) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Waits until `runs` runs have started.
  bool wait_started(int runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= runs; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::vector<T> answers_;
};

}  // namespace plovex::test
