#include "state/server_flag.hpp"

#include "app/server_tasks.hpp"
#include "commands/commands.hpp"
#include "config/settings_file.hpp"
#include "fixture.hpp"
#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/ports.hpp"

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace plovex {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The writers of server_running.
enum class Act { start_cmd, stop_cmd, toggle, auto_start };

const char* name(Act a) {
  switch (a) {
    case Act::start_cmd:
      return "start_server_cmd";
    case Act::stop_cmd:
      return "stop_server_cmd";
    case Act::toggle:
      return "toggle";
    case Act::auto_start:
      return "auto-start";
  }
  return "";
}

asio::awaitable<void> run(Act a, SharedState state) {
  switch (a) {
    case Act::start_cmd:
      co_await start_server_cmd(std::move(state));
      break;
    case Act::stop_cmd:
      co_await stop_server_cmd(std::move(state));
      break;
    case Act::toggle:
      co_await toggle_server_task(std::move(state));
      break;
    case Act::auto_start:
      co_await auto_start_task(std::move(state));
      break;
  }
}

// The TCP ports on which sockets of this process listen, from the kernel's socket table.
std::vector<std::uint16_t> own_listening_ports() {
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::uint16_t> ports;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (st != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
    ports.push_back(
        static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
  }
  return ports;
}

class ServerFlag : public test::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    base_ = test::free_port_range();
    update([this](AppState& s) { s.config.server_port = base_; });
  }

  // Sends the writers in this order: each has queued behind the held state lock before the next
  // is sent, so the lock's first-in-first-out order is their order.
  void queue(const std::vector<Act>& acts) {
    auto held = state_->mutex.try_lock();
    ASSERT_TRUE(held.owns());
    std::vector<std::future<void>> done;
    for (Act a : acts) {
      done.push_back(asio::co_spawn(rt_.executor(), run(a, state_), asio::use_future));
      ASSERT_TRUE(eventually([&] { return state_->mutex.waiting() == done.size(); }));
    }
    held.release();  // the auto-start runs its server in place: its task is not waited for
  }

  // Servers accepting connections in the ten ports from the preferred one.
  int listening() const {
    int n = 0;
    for (int i = 0; i < PORT_ATTEMPTS; ++i)
      n += test::connects(static_cast<std::uint16_t>(base_ + i));
    return n;
  }
  // The flag says whether a server serves, and at most one does.
  bool consistent() {
    const int servers = listening();
    return servers <= 1 && snapshot().server_running == (servers == 1);
  }
  // Waits until the flag and the servers agree on `serving`; when none serves, also until every
  // server task has ended (each holds the state), so that none takes the lock later.
  bool settles(bool serving) {
    return eventually([&] {
      return snapshot().server_running == serving && listening() == (serving ? 1 : 0) &&
             (serving || state_.use_count() == 1);
    });
  }

  std::uint16_t base_ = 0;
};

TEST_F(ServerFlag, EveryOrderOfStartsAndStopsEndsWithTheFlagTellingTheTruth) {
  using enum Act;
  struct Case {
    bool serving_before;
    std::vector<Act> acts;
    bool serving_after;
  };
  const Case cases[] = {
      {false, {start_cmd, stop_cmd}, false},
      {false, {stop_cmd, start_cmd}, true},
      {true, {stop_cmd, start_cmd}, true},
      {true, {start_cmd, stop_cmd}, false},
      {false, {start_cmd, start_cmd}, true},
      {false, {toggle, stop_cmd}, false},
      {false, {auto_start, toggle}, false},
      {true, {toggle, toggle}, true},
      {true, {toggle, auto_start}, true},
      {false, {stop_cmd, start_cmd, toggle, start_cmd}, true},
      {false, {auto_start, start_cmd, stop_cmd, toggle}, true},
  };
  for (const auto& c : cases) {
    std::string order;
    for (Act a : c.acts) order += std::string(order.empty() ? "" : ", ") + name(a);
    SCOPED_TRACE((c.serving_before ? "serving: " : "idle: ") + order);
    if (c.serving_before) {
      ASSERT_EQ(call("start_server_cmd").text, "null");
      ASSERT_TRUE(settles(true));
    }
    queue(c.acts);
    EXPECT_TRUE(settles(c.serving_after));
    EXPECT_EQ(call("stop_server_cmd").text, "null");
    ASSERT_TRUE(settles(false));
  }
  EXPECT_EQ(count_log("Server error"), 0u);
  EXPECT_EQ(count_log("failed"), 0u);
}

// The page's status poll, start and stop sent at once, as a user clicking quickly sends them.
TEST_F(ServerFlag, StatusStartAndStopSentTogether) {
  // A printer to look for keeps get_status in the lock while the other two arrive.
  update([](AppState& s) { s.config.printer_port = "/dev/ttyPLOVEX-none"; });
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::vector<std::future<Result<std::string>>> replies;
    for (const char* command : {"get_status", "start_server_cmd", "stop_server_cmd"}) {
      auto done = std::make_shared<std::promise<Result<std::string>>>();
      replies.push_back(done->get_future());
      ASSERT_TRUE(
          dispatch_command(rt_.executor(), state_, command, {},
                           [done](Result<std::string> r) { done->set_value(std::move(r)); }));
    }
    for (auto& r : replies) {
      ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(r.get().ok());
    }
    // A server still starting must not outlive a cleared flag: with the flag cleared, once every
    // server task has ended (each holds the state) none listens.
    ASSERT_TRUE(eventually(
        [&] { return consistent() && (snapshot().server_running || state_.use_count() == 1); }));
    EXPECT_TRUE(consistent());
  }
}

// Stops and starts sent through the dispatcher as the page sends them, each reaching the state
// lock in the order given: every stop closes the listener of the server it ends before it
// answers, also that of a server still starting, and a start binds once the servers stopped
// before it have closed theirs, so every start binds the preferred port.
TEST_F(ServerFlag, AStartRightAfterAStopBindsThePreferredPortAgain) {
  const char* start = "start_server_cmd";
  const char* stop = "stop_server_cmd";
  struct Case {
    bool serving_before;
    std::vector<const char*> commands;
  };
  const Case cases[] = {
      {true, {stop, start}},
      {true, {stop, start, stop, start}},
      {false, {start, stop, start}},
  };
  const std::vector<std::uint16_t> preferred_only = {base_};
  std::size_t published = 0;  // servers that logged their listening line
  for (int round = 0; round < 60; ++round) {
    const Case& c = cases[round % std::size(cases)];
    SCOPED_TRACE("round " + std::to_string(round));
    if (c.serving_before) {
      // Published once its line is logged; it takes the state lock again only when stopped.
      ASSERT_EQ(call(start).text, "null");
      ASSERT_TRUE(eventually([&] { return count_log("HTTP server listening") == published + 1; }));
      ++published;
    }
    std::vector<std::future<Result<std::string>>> replies;
    {
      auto held = state_->mutex.try_lock();
      ASSERT_TRUE(held.owns());
      for (const char* command : c.commands) {
        auto done = std::make_shared<std::promise<Result<std::string>>>();
        replies.push_back(done->get_future());
        ASSERT_TRUE(
            dispatch_command(rt_.executor(), state_, command, {},
                             [done](Result<std::string> r) { done->set_value(std::move(r)); }));
        ASSERT_TRUE(eventually([&] { return state_->mutex.waiting() == replies.size(); }));
      }
    }
    for (auto& r : replies) {
      ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(r.get().ok());
    }
    ASSERT_TRUE(eventually([&] {
      return snapshot().server_running && own_listening_ports() == preferred_only &&
             load_config(dir_).server_port == base_;
    })) << "in memory "
        << snapshot().config.server_port << ", in config.json " << load_config(dir_).server_port
        << ", preferred " << base_ << ", " << own_listening_ports().size() << " listening";
    ASSERT_EQ(snapshot().config.server_port, base_);
    ASSERT_EQ(call(stop).text, "null");
    ASSERT_TRUE(settles(false));  // every server task has ended
    published = count_log("HTTP server listening");
  }
  EXPECT_EQ(count_log("unavailable"), 0u);
}

}  // namespace
}  // namespace plovex
