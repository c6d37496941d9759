#pragma once
// A real shared state on a temporary folder, a run time, and calls through the dispatcher.

#include "app/dispatcher.hpp"
#include "config/app_config.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace plovex::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Reply {
  bool matched = false;
  bool answered = false;
  bool ok = false;
  std::string text;  // the value's JSON text, or the error text
};

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    state_ = make_shared_state(AppState{dir_, AppConfig{}, 0, false});
  }
  void TearDown() override {
    // Stops a server that a test may have started.
    call("stop_server_cmd");
  }

  Reply call(std::string_view name, CommandArgs args = {}) {
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = done->get_future();
    Reply r;
    r.matched = dispatch_command(rt_.executor(), state_, name, std::move(args),
                                 [done](Result<std::string> v) { done->set_value(std::move(v)); });
    if (fut.wait_for(10s) != std::future_status::ready) return r;
    auto v = fut.get();
    r.answered = true;
    r.ok = v.ok();
    r.text = v.ok() ? v.value() : v.error();
    return r;
  }

  static CommandArgs with_config(nlohmann::json value) {
    CommandArgs args;
    args.object = nlohmann::json::object({{"config", std::move(value)}});
    return args;
  }

  AppState snapshot() {
    std::promise<AppState> p;
    auto f = p.get_future();
    runtime::spawn_detached(rt_.executor(), copy_state(state_, &p), "test state copy");
    return f.get();
  }
  static boost::asio::awaitable<void> copy_state(SharedState s, std::promise<AppState>* p) {
    auto guard = co_await lock_state(s);
    AppState copy = *guard;
    guard.release();  // before the test thread goes on
    p->set_value(std::move(copy));
  }

  // Changes the shared state under its lock.
  void update(const std::function<void(AppState&)>& change) {
    std::promise<void> p;
    auto f = p.get_future();
    runtime::spawn_detached(rt_.executor(), change_state(state_, &change, &p), "test state change");
    f.get();
  }
  static boost::asio::awaitable<void> change_state(SharedState s,
                                                   const std::function<void(AppState&)>* change,
                                                   std::promise<void>* p) {
    auto guard = co_await lock_state(s);
    (*change)(*guard);
    guard.release();
    p->set_value();
  }

  // Waits until the condition holds; false after the time-out.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = 10000ms) {
    return test::eventually(condition, limit);
  }
  // After starts that have all answered: one server listens on the port and none tried another;
  // then a stop ends it.
  void expect_one_server_then_stop(std::uint16_t port) {
    const std::string listening = "HTTP server listening on 127.0.0.1:";
    ASSERT_TRUE(wait_for_log(listening + std::to_string(port)));
    // Every start has claimed the start or left it, so a second claim's server would bind and log
    // at once. No event shows that none comes: a moment's wait, which a loaded machine can only
    // make too short to catch the fault, never too short for a good run.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count_log(listening), 1u);
    EXPECT_EQ(count_log("unavailable"), 0u);
    EXPECT_TRUE(snapshot().server_running);
    EXPECT_EQ(call("stop_server_cmd").text, "null");
    EXPECT_FALSE(snapshot().server_running);
  }

  // Waits until the log holds a line that contains text; false after the time-out.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = 5000ms) {
    return eventually([&] { return count_log(text) > 0; }, limit);
  }
  std::size_t count_log(std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : logs_.messages()) n += l.find(text) != std::string::npos;
    return n;
  }

  test::LogCapture logs_;
  runtime::Runtime rt_{3};
  test::TempDir temp_{"plovex-commands"};
  fs::path dir_;
  SharedState state_;
};

}  // namespace plovex::test
