#include "runtime/shared_run.hpp"

#include "support/eventually.hpp"
#include "support/gated_runs.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace plovex::runtime {
namespace {

namespace asio = boost::asio;

using namespace std::chrono_literals;

using test::eventually;

// A blocking caller is answered by a run that began after it asked, runs on its own thread the
// run handed to it, and is not kept there to run the next one for later callers.
TEST(SharedRun, BlockingCallersRunOnTheirOwnThreadsAndAreNotHeldForOthers) {
  test::GatedRuns<int> work;
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;  // by run
  SharedRun<int> shared([&] {
    {
      std::lock_guard lock(mutex);
      ran_on.push_back(std::this_thread::get_id());
    }
    return work();
  });
  using Answer = std::pair<std::optional<int>, std::thread::id>;
  const auto call = [&] { return Answer{shared.run(), std::this_thread::get_id()}; };
  auto first = std::async(std::launch::async, call);
  ASSERT_TRUE(work.wait_started(1));
  std::vector<std::future<Answer>> later;
  for (int i = 0; i < 8; ++i) later.push_back(std::async(std::launch::async, call));
  work.answer(1);
  // Answered while the run after its own is still held.
  const bool answered_alone = first.wait_for(30s) == std::future_status::ready;
  for (int run = 2; run <= 9; ++run) work.answer(run);  // the later runs end at once
  EXPECT_TRUE(answered_alone) << "the first caller stayed to run the next run";
  const Answer one = first.get();
  EXPECT_EQ(one.first, std::optional<int>(1));
  std::vector<Answer> answers;
  for (auto& f : later) answers.push_back(f.get());
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran_on.front(), one.second);
  for (const Answer& answer : answers) {
    const std::optional<int> run = answer.first;
    ASSERT_TRUE(run.has_value());
    EXPECT_GE(*run, 2);  // they asked once run 1 had begun
    const auto run_thread = ran_on.at(static_cast<std::size_t>(*run - 1));
    EXPECT_TRUE(
        std::any_of(answers.begin(), answers.end(),
                    [&](const Answer& a) { return a.first == run && a.second == run_thread; }))
        << "run " << *run << " ran on the thread of none of its callers";
  }
}

// A failed run answers the callers it serves with no result; the next run tries again.
TEST(SharedRun, AFailedRunAnswersNothingAndTheNextTriesAgain) {
  int runs = 0;
  SharedRun<int> shared([&]() -> int {
    if (++runs == 1) throw std::runtime_error("listing failed");
    return runs;
  });
  EXPECT_EQ(shared.run(), std::nullopt);
  EXPECT_EQ(shared.run(), std::optional<int>(2));
}

// Callers of the callback form: each records the run it was answered with (0: a failed run)
// and the number the run came with.
struct Answers {
  std::mutex mutex;
  std::vector<int> got;
  std::vector<std::uint64_t> numbers;
  SharedRun<int>::Done add() {
    return [this](const std::shared_ptr<const int>& r, std::uint64_t n) {
      std::lock_guard lock(mutex);
      got.push_back(r ? *r : 0);
      numbers.push_back(n);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

TEST(SharedRun, CallersDuringARunShareTheNextOneAndNoThreadWaits) {
  test::GatedRuns<int> work;
  int fail_run = 2;
  SharedRun<int> shared([&] {
    const int run = work();
    if (run == fail_run) throw std::runtime_error("listing failed");
    return run;
  });
  std::mutex mutex;
  std::vector<std::thread> threads;  // each start() gives the runs one thread of their own
  const SharedRun<int>::Start start = [&](std::function<void()> job) {
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(job));
  };
  Answers answers;
  EXPECT_EQ(shared.begun(), 0u);
  shared.run(start, answers.add());
  ASSERT_TRUE(work.wait_started(1));
  EXPECT_EQ(shared.begun(), 1u);
  for (int i = 0; i < 8; ++i) shared.run(start, answers.add());  // returns at once
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u);
  }
  work.answer(1);
  // The eight share run 2, which fails; with no linger it runs through the start of the first of
  // them. A caller after them gets run 3 on a new start.
  ASSERT_TRUE(work.wait_started(2));
  work.answer(2);
  ASSERT_TRUE(eventually([&] { return answers.count() == 9; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 2u);
    for (auto& t : threads) t.join();  // the runs have ended: the next caller starts anew
    threads.clear();
  }
  work.answer(3);
  shared.run(start, answers.add());
  std::lock_guard lock(mutex);
  ASSERT_EQ(threads.size(), 1u);
  threads[0].join();
  EXPECT_EQ(answers.got, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(answers.numbers, (std::vector<std::uint64_t>{1, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
  EXPECT_EQ(shared.begun(), 3u);
  EXPECT_EQ(work.started(), 3);
}

// A caller who follows a run at once is served by the thread that ran it, which stays for a
// while; once it has gone, the next caller starts a run on a thread of its own.
TEST(SharedRun, TheRunnerStaysForACallerWhoFollowsAtOnce) {
  int runs = 0;
  SharedRun<int> shared([&] { return ++runs; }, std::chrono::seconds(1));
  std::mutex mutex;
  std::vector<std::thread> threads;
  const SharedRun<int>::Start start = [&](std::function<void()> job) {
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(job));
  };
  Answers answers;
  shared.run(start, answers.add());
  ASSERT_TRUE(eventually([&] { return answers.count() == 1; }));
  shared.run(start, answers.add());  // within the second the runner stays
  ASSERT_TRUE(eventually([&] { return answers.count() == 2; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u);
  }
  threads[0].join();  // gone after its second
  shared.run(start, answers.add());
  ASSERT_TRUE(eventually([&] { return answers.count() == 3; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 2u);
  threads[1].join();
  EXPECT_EQ(answers.got, (std::vector<int>{1, 2, 3}));
}

// Callers of next_result on a connection loop of a run time, whose worker runs the listings.
class NextResult : public ::testing::Test {
 protected:
  // A caller on the loop, waiting once this returns.
  std::future<std::optional<bool>> check() {
    auto f = asio::co_spawn(loop_, next_result(shared_), asio::use_future);
    asio::post(loop_, asio::use_future).get();  // it is waiting on the loop now
    return f;
  }

  test::GatedRuns<bool> listing_;
  SharedRun<bool> shared_{std::ref(listing_)};
  Runtime rt_{2};
  const asio::any_io_executor loop_ = next_connection_loop(rt_.executor());
};

TEST_F(NextResult, CallersOnALoopShareTheNextRunAndNoneIsAnsweredByAnOlderRun) {
  auto first = check();
  ASSERT_TRUE(listing_.wait_started(1));
  // Two more arrive while run 1 goes on: they wait for run 2, which serves both.
  auto second = check();
  auto third = check();
  listing_.answer(true);
  EXPECT_EQ(first.get(), std::optional<bool>(true));
  ASSERT_TRUE(listing_.wait_started(2));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  listing_.answer(false);
  EXPECT_EQ(second.get(), std::optional<bool>(false));
  EXPECT_EQ(third.get(), std::optional<bool>(false));
  EXPECT_EQ(shared_.begun(), 2u);
  // The group is gone once answered: a later caller asks anew and gets a run of its own.
  auto fourth = check();
  ASSERT_TRUE(listing_.wait_started(3));
  listing_.answer(true);
  EXPECT_EQ(fourth.get(), std::optional<bool>(true));
  EXPECT_EQ(shared_.begun(), 3u);
}

}  // namespace
}  // namespace plovex::runtime
