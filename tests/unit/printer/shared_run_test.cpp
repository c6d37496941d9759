/*
 * Checks that SharedRun does not hand out the result of a run already in progress. Callers that
 * arrive during a run wait and share the result of one following run. When a run throws, its
 * caller gets the exception and anyone waiting gets a fresh run. GatedWork numbers each run and
 * holds it until released, and eventually polls a condition every 1 ms for up to 30 s.
 */
#include "printer/shared_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plovex {
namespace {

using namespace std::chrono_literals;

// Work whose runs are numbered from 1 and each held until the test lets it finish.
class GatedWork {
 public:
  int operator()() {
    std::unique_lock lock(mutex_);
    int run = ++started_;
    changed_.notify_all();
    // The test uses >=, so release(2) also frees a run 1 that is still held.
    changed_.wait(lock, [&] { return released_ >= run; });
    return run;
  }
  void release(int run) {
    std::lock_guard lock(mutex_);
    released_ = run;
    changed_.notify_all();
  }
  bool wait_started(int runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return started_ >= runs; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int released_ = 0;
};

bool eventually(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(SharedRun, CallersDuringARunShareTheNextOne) {
  SharedRun<int> shared;
  GatedWork work;
  auto first = std::async(std::launch::async, [&] { return shared.run(std::ref(work)); });
  ASSERT_TRUE(work.wait_started(1));
  std::vector<std::future<int>> later;
  for (int i = 0; i < 8; ++i) {
    later.push_back(std::async(std::launch::async, [&] { return shared.run(std::ref(work)); }));
  }
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 8; }));
  work.release(1);
  EXPECT_EQ(first.get(), 1);
  // One of them starts the second run; the others wait for it rather than take the first.
  ASSERT_TRUE(work.wait_started(2));
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 7; }));
  work.release(2);
  for (auto& f : later) EXPECT_EQ(f.get(), 2);
  EXPECT_EQ(work.started(), 2);

  // A caller after them gets a run of its own.
  work.release(3);
  EXPECT_EQ(shared.run(std::ref(work)), 3);
}

TEST(SharedRun, AFailedRunIsRunAgainForItsWaiters) {
  SharedRun<int> shared;
  GatedWork work;
  auto first = std::async(std::launch::async, [&] {
    return shared.run([&]() -> int {
      work();
      throw std::runtime_error("listing failed");
    });
  });
  ASSERT_TRUE(work.wait_started(1));
  auto second = std::async(std::launch::async, [&] { return shared.run(std::ref(work)); });
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 1; }));
  // Releasing 2 frees both the throwing run 1 and the waiter's own run 2. The waiter gets 2, not
  // the failure.
  work.release(2);
  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_EQ(second.get(), 2);
}

}  // namespace
}  // namespace plovex
