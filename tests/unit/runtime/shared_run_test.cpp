#include "runtime/shared_run.hpp"

#include "support/eventually.hpp"
#include "support/gated_runs.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plovex::runtime {
namespace {

namespace asio = boost::asio;

using namespace std::chrono_literals;

using test::eventually;

TEST(SharedRun, CallersDuringARunShareTheNextOne) {
  SharedRun<int> shared;
  test::GatedRuns<int> work;
  auto first = std::async(std::launch::async, [&] { return shared.run(std::ref(work)); });
  ASSERT_TRUE(work.wait_started(1));
  std::vector<std::future<int>> later;
  for (int i = 0; i < 8; ++i) {
    later.push_back(std::async(std::launch::async, [&] { return shared.run(std::ref(work)); }));
  }
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 8; }));
  work.answer(1);
  EXPECT_EQ(first.get(), 1);
  // One of them starts the second run; the others wait for it rather than take the first.
  ASSERT_TRUE(work.wait_started(2));
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 7; }));
  work.answer(2);
  for (auto& f : later) EXPECT_EQ(f.get(), 2);
  EXPECT_EQ(work.started(), 2);

  // A caller after them gets a run of its own.
  work.answer(3);
  EXPECT_EQ(shared.run(std::ref(work)), 3);
}

TEST(SharedRun, AFailedRunIsRunAgainForItsWaiters) {
  SharedRun<int> shared;
  test::GatedRuns<int> work;
  auto first = std::async(std::launch::async, [&] {
    return shared.run([&]() -> int {
      work();
      throw std::runtime_error("listing failed");
    });
  });
  ASSERT_TRUE(work.wait_started(1));
  auto second = std::async(std::launch::async, [&] { return shared.run(std::ref(work)); });
  ASSERT_TRUE(eventually([&] { return shared.waiting() == 1; }));
  work.answer(1);
  work.answer(2);
  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_EQ(second.get(), 2);
}

// Callers of the non-blocking form: each records the run it was answered with (0: a failed run)
// and the number the run came with.
struct Answers {
  std::mutex mutex;
  std::vector<int> got;
  std::vector<std::uint64_t> numbers;
  SharedRunAsync<int>::Done add() {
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

TEST(SharedRunAsync, CallersDuringARunShareTheNextOneAndNoThreadWaits) {
  test::GatedRuns<int> work;
  int fail_run = 2;
  SharedRunAsync<int> shared([&] {
    const int run = work();
    if (run == fail_run) throw std::runtime_error("listing failed");
    return run;
  });
  std::vector<std::thread> threads;  // each start() gives the runs one thread of their own
  const SharedRunAsync<int>::Start start = [&](std::function<void()> job) {
    threads.emplace_back(std::move(job));
  };
  Answers answers;
  EXPECT_EQ(shared.begun(), 0u);
  shared.run(start, answers.add());
  ASSERT_TRUE(work.wait_started(1));
  EXPECT_EQ(shared.begun(), 1u);
  for (int i = 0; i < 8; ++i) shared.run(start, answers.add());  // returns at once
  EXPECT_EQ(threads.size(), 1u);
  work.answer(1);
  // The eight share run 2, which fails; a caller after them gets run 3 on a new start.
  ASSERT_TRUE(work.wait_started(2));
  work.answer(2);
  ASSERT_TRUE(eventually([&] { return answers.count() == 9; }));
  for (auto& t : threads) t.join();  // the runs have ended: the next caller starts anew
  threads.clear();
  work.answer(3);
  shared.run(start, answers.add());
  ASSERT_EQ(threads.size(), 1u);
  threads[0].join();
  EXPECT_EQ(answers.got, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(answers.numbers, (std::vector<std::uint64_t>{1, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
  EXPECT_EQ(shared.begun(), 3u);
  EXPECT_EQ(work.started(), 3);
}

// A caller who follows a run at once is served by the thread that ran it, which stays for a
// while; once it has gone, the next caller starts a run on a thread of its own.
TEST(SharedRunAsync, TheRunnerStaysForACallerWhoFollowsAtOnce) {
  int runs = 0;
  SharedRunAsync<int> shared([&] { return ++runs; }, std::chrono::seconds(1));
  std::mutex mutex;
  std::vector<std::thread> threads;
  const SharedRunAsync<int>::Start start = [&](std::function<void()> job) {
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
  SharedRunAsync<bool> shared_{std::ref(listing_)};
  Runtime rt_{2};
  const asio::any_io_executor loop_ = next_connection_loop(rt_.executor());
};

TEST_F(NextResult, CallersOnALoopShareOnePlaceAndNoneIsAnsweredByAnOlderRun) {
  auto first = check();
  ASSERT_TRUE(listing_.wait_started(1));
  EXPECT_EQ(shared_.asked(), 1u);
  // Two more arrive while run 1 goes on: they wait for run 2, asked for once for both.
  auto second = check();
  auto third = check();
  EXPECT_EQ(shared_.asked(), 1u);
  listing_.answer(true);
  EXPECT_EQ(first.get(), std::optional<bool>(true));
  ASSERT_TRUE(listing_.wait_started(2));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  listing_.answer(false);
  EXPECT_EQ(second.get(), std::optional<bool>(false));
  EXPECT_EQ(third.get(), std::optional<bool>(false));
  EXPECT_EQ(shared_.asked(), 2u);
  // The group is gone once answered: a later caller asks anew and gets a run of its own.
  auto fourth = check();
  ASSERT_TRUE(listing_.wait_started(3));
  listing_.answer(true);
  EXPECT_EQ(fourth.get(), std::optional<bool>(true));
  EXPECT_EQ(shared_.asked(), 3u);
}

}  // namespace
}  // namespace plovex::runtime
