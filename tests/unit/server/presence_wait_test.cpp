#include "server/presence_wait.hpp"

#include "printer/shared_run.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace plovex::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Listings numbered from 1, each held until the test gives its answer.
class GatedListing {
 public:
  bool operator()() {
    std::unique_lock lock(mutex_);
    const std::size_t run = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answers_.size() >= run; });
    return answers_[run - 1];
  }
  void answer(bool present) {
    std::lock_guard lock(mutex_);
    answers_.push_back(present);
    changed_.notify_all();
  }
  bool wait_started(std::size_t runs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return started_ >= runs; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t started_ = 0;
  std::vector<bool> answers_;
};

class PresenceWait : public ::testing::Test {
 protected:
  ~PresenceWait() override {
    work_.reset();
    loop_thread_.join();
    for (auto& t : listing_threads_) t.join();
  }

  // A check over the gated listing, counting how often a place in its batch is asked for.
  detail::CheckFor check_for() {
    return [this](const AppConfig& config) -> std::optional<PresenceCheck> {
      if (!config.printer_port) return std::nullopt;
      return PresenceCheck{
          [this] { return shared_.begun(); },
          [this](const RunElsewhere&, std::function<void(bool, std::uint64_t)> done) {
            ++asks_;
            shared_.run(
                [this](std::function<void()> job) {
                  std::lock_guard lock(threads_mutex_);
                  listing_threads_.emplace_back(std::move(job));
                },
                [done = std::move(done)](const std::shared_ptr<const bool>& r, std::uint64_t n) {
                  done(r && *r, n);
                });
          }};
    };
  }

  // `config` must outlive the check: the coroutine holds it by reference, as the server's does.
  std::future<bool> check(const AppConfig& config) {
    auto f = asio::co_spawn(loop_, detail::printer_present(config, check_for_), asio::use_future);
    asio::post(loop_, asio::use_future).get();  // it is waiting on the loop now
    return f;
  }

  const detail::CheckFor check_for_ = check_for();
  GatedListing listing_;
  SharedRunAsync<bool> shared_{std::ref(listing_)};
  std::atomic<int> asks_{0};
  asio::io_context loop_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
  std::thread loop_thread_{[this] { loop_.run(); }};
  std::mutex threads_mutex_;
  std::vector<std::thread> listing_threads_;
};

TEST_F(PresenceWait, ChecksOnALoopShareOnePlaceAndNoneIsAnsweredByAnOlderListing) {
  AppConfig config;
  config.printer_port = "/dev/ttyUSB0";
  auto first = check(config);
  ASSERT_TRUE(listing_.wait_started(1));
  // Two more arrive while listing 1 runs: they wait for listing 2, asked for once for both.
  auto second = check(config);
  auto third = check(config);
  EXPECT_EQ(asks_, 1);
  listing_.answer(true);
  EXPECT_TRUE(first.get());
  ASSERT_TRUE(listing_.wait_started(2));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  listing_.answer(false);
  EXPECT_FALSE(second.get());
  EXPECT_FALSE(third.get());
  EXPECT_EQ(asks_, 2);
  // The group is gone once answered: a later check asks anew and gets a listing of its own.
  auto fourth = check(config);
  ASSERT_TRUE(listing_.wait_started(3));
  listing_.answer(true);
  EXPECT_TRUE(fourth.get());
  EXPECT_EQ(asks_, 3);
}

TEST_F(PresenceWait, NothingToListIsNotPresentWithoutAListing) {
  const AppConfig nothing;
  EXPECT_FALSE(check(nothing).get());
  EXPECT_EQ(asks_, 0);
}

}  // namespace
}  // namespace plovex::server
