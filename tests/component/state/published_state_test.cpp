#include "state/app_state.hpp"

#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace plovex {
namespace {

namespace asio = boost::asio;

TEST(PublishedState, ReadersSeeTheLastFinishedSection) {
  AppState initial;
  initial.config.server_port = 8000;
  const SharedState state = make_shared_state(initial);
  EXPECT_EQ(read_state(state)->config.server_port, 8000);
  {
    StateGuard guard(state->mutex.try_lock(), state.get());
    guard->config.server_port = 8001;
    guard->server_running = true;
    EXPECT_EQ(read_state(state)->config.server_port, 8000);  // still open
    EXPECT_EQ(read_config(state).server_port, 8000);
    guard.release();
    EXPECT_EQ(read_state(state)->config.server_port, 8001);
    EXPECT_EQ(read_config(state).server_port, 8001);  // the copy this thread kept is replaced
    EXPECT_TRUE(read_state(state)->server_running);
  }
  const auto before = read_state(state);
  {
    StateGuard guard(state->mutex.try_lock(), state.get());
    EXPECT_EQ(guard.view().config.server_port, 8001);
  }
  EXPECT_EQ(read_state(state), before);  // a section that only read publishes nothing
  // A new state at the address of a freed one (the allocator hands it out again) is not taken
  // for it.
  for (std::uint16_t port = 9000; port < 9064; ++port) {
    AppState s;
    s.config.server_port = port;
    EXPECT_EQ(read_config(make_shared_state(s)).server_port, port);
  }
}

asio::awaitable<void> count_prints(SharedState state, int times) {
  for (int i = 0; i < times; ++i) {
    auto guard = co_await lock_state(state);
    guard->print_count += 1;
  }
}

// Sections from many tasks at once: the copy never goes back to an older section's values, and
// at rest it is the state.
TEST(PublishedState, TheCopyFollowsTheSectionsInTheirOrder) {
  runtime::Runtime rt(4);
  const SharedState state = make_shared_state(AppState{});
  constexpr int kTasks = 8, kTimes = 500;
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      while (!done) {
        const std::uint64_t now = read_state(state)->print_count;
        const std::uint64_t kept =
            state->published.read([](const AppState& s) { return s.print_count; });
        if (now < last || kept < now) ++backwards;
        last = kept;
      }
    });
  }
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(asio::co_spawn(rt.executor(), count_prints(state, kTimes), asio::use_future));
  }
  for (auto& t : tasks) t.get();
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(read_state(state)->print_count, std::uint64_t{kTasks * kTimes});
}

}  // namespace
}  // namespace plovex
