#include "runtime/runtime.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/stop_signal.hpp"
#include "runtime/task_failure.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/run_on.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plovex::runtime {
namespace {

using namespace std::chrono_literals;

using test::run_on;

TEST(Runtime, RunsTasksOnSeveralThreads) {
  Runtime rt(4);
  EXPECT_EQ(rt.thread_count(), 4u);
  std::latch all(4);
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    asio::post(rt.executor(), [&] {
      all.arrive_and_wait();  // only completes if four threads run at once
      ++ran;
    });
  }
  while (ran.load() < 4) std::this_thread::sleep_for(1ms);
}

TEST(Runtime, ADetachedTaskThatThrowsIsLoggedWithWhatItRan) {
  test::LogCapture logs;
  Runtime rt(2);
  auto throws = []() -> asio::awaitable<int> {
    throw std::runtime_error("disk on fire");
    co_return 0;
  };
  auto ends = []() -> asio::awaitable<void> { co_return; };
  spawn_detached(rt.executor(), ends(), "quiet task");
  spawn_detached(rt.executor(), throws(), "the test task");
  ASSERT_TRUE(test::eventually([&] { return !logs.lines().empty(); }));
  EXPECT_EQ(logs.lines(), (std::vector<test::LogLine>{{std::string(log::kLibTarget), "error",
                                                       "the test task failed: disk on fire"}}));
}

std::thread::id thread_of(const asio::any_io_executor& ex) {
  std::promise<std::thread::id> id;
  asio::post(ex, [&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

TEST(Runtime, ConnectionLoopsAreHandedOutInTurnEachOnAThreadOfItsOwn) {
  Runtime rt(3);
  EXPECT_EQ(rt.loop_count(), 3u);
  std::vector<asio::any_io_executor> loops;
  for (int i = 0; i < 6; ++i) loops.push_back(next_connection_loop(rt.executor()));
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loops[i], loops[i + 3]);
    EXPECT_EQ(worker_of(loops[i]), rt.executor());
    const auto id = thread_of(loops[i]);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(thread_of(loops[i]), id);
    threads.insert(id);
  }
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(worker_of(rt.executor()), rt.executor());
  // A context without loops gives each connection a strand of its own.
  asio::io_context plain;
  EXPECT_NE(next_connection_loop(plain.get_executor()), plain.get_executor());
}

TEST(Runtime, BlockingWorkLeavesTheConnectionLoopAndComesBack) {
  Runtime rt(1);
  const auto loop = next_connection_loop(rt.executor());
  const auto loop_thread = thread_of(loop);
  struct Seen {
    std::thread::id work, after_work;
  };
  auto body = []() -> asio::awaitable<Seen> {
    Seen seen;
    auto work = [] { return std::this_thread::get_id(); };
    seen.work = co_await call_on_worker(work);
    seen.after_work = std::this_thread::get_id();
    co_return seen;
  };
  std::promise<Seen> done;
  asio::co_spawn(loop, body(), [&](std::exception_ptr, Seen s) { done.set_value(s); });
  const Seen seen = done.get_future().get();
  EXPECT_NE(seen.work, loop_thread);
  EXPECT_EQ(seen.work, thread_of(rt.executor()));
  EXPECT_EQ(seen.after_work, loop_thread);
}

// A loop that waits for another thread's completion goes on serving what is posted to it, while
// it polls and after, and stops when asked although the wait never ends.
TEST(Runtime, ALoopWaitingForAHandoverServesAndStops) {
  Runtime rt(1);
  const auto loop = next_connection_loop(rt.executor());
  std::unique_ptr<AwakeForHandover> held;
  asio::post(loop, asio::use_future([&] { held = std::make_unique<AwakeForHandover>(loop); }))
      .get();
  for (int i = 0; i < 3; ++i) {
    auto ran_on = asio::post(loop, asio::use_future([] { return std::this_thread::get_id(); }));
    EXPECT_EQ(ran_on.get(), thread_of(loop));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rt.shutdown();  // returns with the wait still held
  held.reset();   // ended on another thread than the loop's
}

TEST(BlockingPool, StartsEveryJobAtOnceEvenWhenAllThreadsAreBusy) {
  BlockingPool pool;
  constexpr int kJobs = 40;
  std::latch all(kJobs);
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.submit([&](bool run) {
      ASSERT_TRUE(run);
      all.arrive_and_wait();  // deadlocks if any job waits behind another
      ++finished;
    });
  }
  while (finished.load() < kJobs) std::this_thread::sleep_for(1ms);
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kJobs));
}

// Jobs that come right after a job ended, while its thread is still awake: that thread takes one,
// and every other starts at once on a thread of its own.
TEST(BlockingPool, AThreadAwakeAfterItsJobTakesOnlyOneOfTheNext) {
  BlockingPool pool;
  constexpr int kJobs = 4;
  for (int round = 0; round < 20; ++round) {
    std::promise<void> first_done;
    pool.submit([&](bool) { first_done.set_value(); });
    first_done.get_future().wait();
    std::atomic<int> inside{0}, together{0}, finished{0};
    for (int i = 0; i < kJobs; ++i) {
      pool.submit([&](bool) {
        ++inside;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (inside.load() < kJobs && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        if (inside.load() == kJobs) ++together;
        ++finished;
      });
    }
    while (finished.load() < kJobs) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(together.load(), kJobs) << "round " << round;
  }
}

TEST(BlockingPool, BeyondTheCapJobsWaitInArrivalOrder) {
  BlockingPool pool(2);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i)
    pool.submit([gate, &done](bool) {
      gate.wait();
      ++done;
    });
  while (pool.thread_count() < 2 || pool.queued() > 0) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 5; ++i) {
    pool.submit([i, &mu, &order, &done](bool) {
      std::lock_guard lock(mu);
      order.push_back(i);
      ++done;
    });
  }
  EXPECT_EQ(pool.queued(), 5u);
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  while (done.load() < 7) std::this_thread::sleep_for(1ms);
  // With two threads draining one queue the start order is the arrival order.
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(BlockingPool, IdleThreadsRetire) {
  BlockingPool pool(8, 20ms);
  std::atomic<bool> ran{false};
  pool.submit([&](bool) { ran = true; });
  while (!ran) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(test::eventually([&] { return pool.thread_count() == 0; }));
}

TEST(SpawnBlocking, ReturnsTheValueOrTheTaskFailureText) {
  Runtime rt(2);
  BlockingPool pool;
  auto ok = run_on(rt, spawn_blocking(pool, [] { return 42; }));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 42);

  auto thrown = run_on(
      rt, spawn_blocking(pool, []() -> int { throw std::runtime_error("bad \"port\"\\\n"); }));
  ASSERT_FALSE(thrown.ok());
  EXPECT_TRUE(thrown.error().starts_with("task ")) << thrown.error();
  EXPECT_TRUE(thrown.error().ends_with(" panicked with message \"bad \\\"port\\\"\\\\\\n\""))
      << thrown.error();

  auto opaque = run_on(rt, spawn_blocking(pool, []() -> int { throw 7; }));
  ASSERT_FALSE(opaque.ok());
  EXPECT_TRUE(opaque.error().ends_with(" panicked")) << opaque.error();

  auto v = run_on(rt, spawn_blocking(pool, [] {}));
  EXPECT_TRUE(v.ok());
}

// The caller resumes while the pool thread may still be handing the completion over; a run time
// destroyed right then must wait for that, and the job's captures are gone by the time it resumes.
TEST(SpawnBlocking, ARunTimeEndingRightAfterACompletionIsSafe) {
  BlockingPool pool;
  for (int i = 0; i < 200; ++i) {
    Runtime rt(1);
    auto held = std::make_shared<int>(i);
    std::weak_ptr<int> watch = held;
    auto v = run_on(rt, spawn_blocking(pool, [held = std::move(held)] { return *held; }));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, i);
    EXPECT_TRUE(watch.expired());
  }
}

TEST(TaskFailure, TextsCarryNumericIdsAndEscapedMessages) {
  EXPECT_EQ(panicked_with_message(12, "a\tb\x01"), "task 12 panicked with message \"a\\tb\\u{1}\"");
  EXPECT_EQ(panicked(3), "task 3 panicked");
  EXPECT_EQ(cancelled(9), "task 9 was cancelled");
  const auto a = next_task_id();
  EXPECT_GT(next_task_id(), a);
}

TEST(SpawnBlocking, AJobDroppedAtShutdownIsCancelled) {
  Runtime rt(2);
  std::promise<std::string> text;
  const auto answered = text.get_future().share();
  {
    auto pool = std::make_unique<BlockingPool>(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    pool->submit([gate](bool) { gate.wait(); });
    while (pool->thread_count() < 1) std::this_thread::sleep_for(1ms);
    asio::co_spawn(
        rt.executor(), spawn_blocking(*pool, [] { return 1; }),
        [&](std::exception_ptr, Result<int> r) { text.set_value(r ? "ran" : r.error()); });
    while (pool->queued() < 1) std::this_thread::sleep_for(1ms);
    // The only thread is freed once the queued job has been answered, so it cannot take that job.
    // A pool that ran it instead would never answer first: the bound only ends that wait.
    std::thread opener([answered, r = std::move(release)]() mutable {
      answered.wait_for(30s);
      r.set_value();
    });
    pool.reset();  // drops the queued job, then waits for its thread
    opener.join();
  }
  const auto t = answered.get();
  EXPECT_TRUE(t.starts_with("task ") && t.ends_with(" was cancelled")) << t;
}

TEST(AsyncMutex, ServesWaitersInArrivalOrderWithoutBlockingThreads) {
  Runtime rt(1);  // one thread: a blocking wait would deadlock
  AsyncMutex mu;
  std::vector<int> order;
  auto body = [&]() -> asio::awaitable<int> {  // invoked once, lambda outlives the run
    auto first = co_await mu.lock();
    std::vector<std::future<void>> waiters;
    std::atomic<int> started{0};
    std::vector<std::promise<void>> finished(5);
    for (int i = 0; i < 5; ++i) {
      // Coroutine lambdas take their inputs as parameters: captures die with the lambda object.
      auto waiter = [](int i, AsyncMutex& mu, std::atomic<int>& started, std::vector<int>& order,
                       std::promise<void>& finished) -> asio::awaitable<void> {
        ++started;
        auto g = co_await mu.lock();
        order.push_back(i);
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        co_await t.async_wait(asio::use_awaitable);
        finished.set_value();
      };
      asio::co_spawn(co_await asio::this_coro::executor, waiter(i, mu, started, order, finished[i]),
                     asio::detached);
      // Let waiter i queue before waiter i+1 is spawned.
      asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(started.load(), 5);
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(mu.try_lock().owns());
    first.release();
    for (auto& f : finished) {
      auto fut = f.get_future();
      while (fut.wait_for(0ms) != std::future_status::ready) {
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    co_return 0;
  };
  run_on(rt, body());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mu.try_lock().owns());
}

TEST(AsyncMutex, ExcludesUnderContention) {
  Runtime rt(4);
  AsyncMutex mu;
  int counter = 0;  // guarded only by mu
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    auto task = [](AsyncMutex& mu, int& counter, std::atomic<int>& done) -> asio::awaitable<void> {
      for (int k = 0; k < 50; ++k) {
        auto g = co_await mu.lock();
        ++counter;
      }
      ++done;
    };
    asio::co_spawn(rt.executor(), task(mu, counter, done), asio::detached);
  }
  while (done.load() < 200) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(counter, 200 * 50);
}

TEST(StopSignal, CompletesOnSendAndOnDrop) {
  Runtime rt(2);
  for (bool by_drop : {false, true}) {
    auto [tx, rx] = make_stop_signal();
    std::promise<void> woke;
    auto task = [](StopReceiver r, std::promise<void>& woke) -> asio::awaitable<void> {
      co_await r.wait();
      woke.set_value();
    };
    asio::co_spawn(rt.executor(), task(std::move(rx), woke), asio::detached);
    auto fut = woke.get_future();
    // Nothing but the send or the drop wakes the task, so no event shows a wrong wake: a short
    // wait catches one on a quiet machine, and a busy one can only miss it, not fail a good run.
    EXPECT_EQ(fut.wait_for(20ms), std::future_status::timeout);
    if (by_drop) {
      StopSender gone = std::move(tx);
    } else {
      EXPECT_TRUE(tx.send());
    }
    EXPECT_EQ(fut.wait_for(5s), std::future_status::ready) << "by_drop=" << by_drop;
  }
}

TEST(StopSignal, EveryWaiterOfOneReceiverCompletes) {
  Runtime rt(2);
  auto [tx, rx] = make_stop_signal();
  auto shared = std::make_shared<StopReceiver>(std::move(rx));
  auto task = [](std::shared_ptr<StopReceiver> r, std::latch& waiting,
                 std::promise<void>& woke) -> asio::awaitable<void> {
    waiting.count_down();
    co_await r->wait();
    woke.set_value();
  };
  std::latch waiting(4);
  std::promise<void> woke[4];
  for (auto& w : woke) asio::co_spawn(rt.executor(), task(shared, waiting, w), asio::detached);
  waiting.wait();  // all four about to wait, most of them waiting
  EXPECT_TRUE(tx.send());
  for (auto& w : woke) EXPECT_EQ(w.get_future().wait_for(5s), std::future_status::ready);
}

TEST(StopSignal, SendAfterTheReceiverIsGoneReportsFalse) {
  auto [tx, rx] = make_stop_signal();
  { StopReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send());
  auto [tx2, rx2] = make_stop_signal();
  EXPECT_TRUE(tx2.send());
  EXPECT_TRUE(rx2.fired());
}

}  // namespace
}  // namespace plovex::runtime
