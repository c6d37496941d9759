#pragma once
// A real shared state on a temporary folder, a run time, and calls through the dispatcher.

#include "app/dispatcher.hpp"
#include "config/app_config.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace plovex::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Listening sockets on ten consecutive loopback ports, so that no server can start there.
struct TakenPorts {
  std::uint16_t first = 0;
  std::vector<int> fds;

  TakenPorts() {
    const unsigned end = test::test_port_end();
    for (unsigned base = 25000; base + 10 <= end && fds.empty(); base += 37) {
      for (int i = 0; i < 10; ++i) {
        const int fd = listen_on(static_cast<std::uint16_t>(base + i));
        if (fd < 0) {
          close_all();
          break;
        }
        fds.push_back(fd);
      }
      if (!fds.empty()) first = static_cast<std::uint16_t>(base);
    }
  }
  ~TakenPorts() { close_all(); }
  void close_all() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  static int listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
};

// The first of ten consecutive ports that are free now, picked at random so that tests running
// at the same time do not share them.
inline std::uint16_t free_port_range() {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(test::kFirstTestPort, test::test_port_end() - 10);
  for (;;) {
    const auto base = static_cast<std::uint16_t>(pick(rng));
    std::vector<int> fds;
    for (int i = 0; i < 10; ++i) {
      const int fd = TakenPorts::listen_on(static_cast<std::uint16_t>(base + i));
      if (fd < 0) break;
      fds.push_back(fd);
    }
    for (int fd : fds) ::close(fd);
    if (fds.size() == 10) return base;
  }
}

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

}  // namespace plovex::testing
