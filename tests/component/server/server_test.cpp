#include "server/server.hpp"

#include "app/server_tasks.hpp"
#include "config/settings_file.hpp"
#include "printer/presence.hpp"
#include "server/server_control.hpp"
#include "support/base64.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/pty_pair.hpp"
#include "support/run_on.hpp"
#include "support/sync_gate.hpp"
#include "support/temp_dir.hpp"
#include "unit/server/reply_table.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <thread>

namespace plovex {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::LogLine;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const std::string kServer(log::kServerTarget);
const std::string kLib(log::kLibTarget);

std::string base64(const std::vector<std::uint8_t>& bytes) {
  return test::encode_base64(bytes);
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>(i * 131 + seed * 7 + (i >> 8));
  return v;
}

std::string job_body(const std::vector<std::uint8_t>& bytes) {
  return R"({"data":")" + base64(bytes) + R"("})";
}

class Server : public ::testing::Test {
 protected:
  Server() {
    AppState s;
    s.config_dir = dir_;
    state_ = make_shared_state(std::move(s));
  }
  ~Server() override {
    stop();
    for (auto& f : running_) {
      if (!f.valid()) continue;
      EXPECT_EQ(f.wait_for(30s), std::future_status::ready) << "a server did not stop";
    }
  }

  // Claims server_running and starts a server on the port under that claim, in a task of its
  // own; the future gives the start's result. A start while a server runs voids that server's
  // claim, as overlapping starts would.
  std::future<Result<void>>& start(std::uint16_t port) {
    auto done = std::make_shared<std::promise<Result<void>>>();
    running_.push_back(done->get_future());
    asio::co_spawn(rt_.executor(), claim_and_run(state_, port),
                   [done](std::exception_ptr, Result<void> r) { done->set_value(std::move(r)); });
    return running_.back();
  }
  static asio::awaitable<ServerClaim> claim_port(SharedState s, std::uint16_t port) {
    auto g = co_await lock_state(s);
    if (g.view().server_running) clear_running(g);
    ServerClaim claim = *claim_start(g);
    claim.port = port;
    co_return claim;
  }
  static asio::awaitable<Result<void>> claim_and_run(SharedState s, std::uint16_t port) {
    const ServerClaim claim = co_await claim_port(s, port);
    co_return co_await run_claimed_server(std::move(s), claim);
  }
  void stop() { test::run_on(rt_, stop_and_clear(state_)); }

  AppState snapshot() {
    return test::run_on(rt_, [](SharedState s) -> asio::awaitable<AppState> {
      auto g = co_await lock_state(s);
      co_return *g;
    }(state_));
  }
  void configure(AppConfig config) {
    test::run_on(rt_, [](SharedState s, AppConfig c) -> asio::awaitable<void> {
      auto g = co_await lock_state(s);
      g->config = std::move(c);
    }(state_, std::move(config)));
  }
  bool logged(const LogLine& line) {
    const auto lines = logs_.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits for the listening line of a port and returns that port.
  std::uint16_t wait_listening(std::uint16_t port) {
    EXPECT_TRUE(test::eventually([&] {
      return logged({kServer, "info", fmt::format("HTTP server listening on 127.0.0.1:{}", port)});
    })) << "port "
        << port;
    return port;
  }
  std::uint16_t saved_port() { return load_config(dir_).server_port; }

  test::LogCapture logs_;
  runtime::Runtime rt_{4};
  test::TempDir temp_{"plovex-server"};
  const std::filesystem::path& dir_ = temp_.path();
  SharedState state_;
  std::deque<std::future<Result<void>>> running_;  // references stay valid
};

TEST_F(Server, AnswersTheTablesOverLoopback) {
  const std::uint16_t port = test::free_port_range();
  start(port);
  wait_listening(port);
  for (const auto& row : test::reply_table::rows()) {
    test::HttpClient client(port);
    const HttpReply reply = client.request(row.method, row.target, row.request_headers, row.body);
    auto expected = row.headers;
    std::string body = row.reply_body;
    if (row.target.starts_with("/status") && row.method != http::verb::options) {
      // The status reports the port this server bound.
      const std::string bound = std::to_string(port);
      if (!body.empty()) body.replace(body.find("7070"), 4, bound);
      expected[3].second = std::to_string(row.headers[3].second == "68" ? 64 + bound.size() : 0);
    }
    if (row.status == 413) expected.emplace_back("Connection", "close");
    EXPECT_EQ(reply.status, row.status) << row.name;
    EXPECT_EQ(reply.headers, expected) << row.name;
    EXPECT_EQ(reply.body, body) << row.name;
  }
  // One kept-alive connection carries several requests.
  test::HttpClient client(port);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.request(http::verb::get, "/status").status, 200u);
  }
}

TEST_F(Server, ATakenPreferredPortMovesTheServerToTheNextOne) {
  const std::uint16_t base = test::free_port_range();
  test::TakenPorts blocker;
  ASSERT_TRUE(blocker.take(base));
  auto& done = start(base);
  wait_listening(base + 1);
  EXPECT_TRUE(
      logged({kServer, "info",
              fmt::format("Port {} unavailable (Address already in use), trying next", base)}));
  EXPECT_EQ(snapshot().config.server_port, base + 1);
  EXPECT_EQ(saved_port(), base + 1);
  EXPECT_EQ(test::http_call(base + 1, http::verb::get, "/status").status, 200u);

  stop();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_TRUE(logged({kServer, "info", "HTTP server shutting down"}));
  EXPECT_FALSE(test::connects(base + 1));
}

TEST_F(Server, WithEveryPortTakenTheStartFailsAndTouchesNothing) {
  const test::TakenPorts blocker(PORT_ATTEMPTS);
  const std::uint16_t base = blocker.first;
  auto& done = start(base);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto result = done.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), fmt::format("No port available in range {}\u2013{}", base, base + 9));
  std::vector<LogLine> expected;
  for (int i = 0; i < PORT_ATTEMPTS; ++i) {
    expected.push_back(
        {kServer, "info",
         fmt::format("Port {} unavailable (Address already in use), trying next", base + i)});
  }
  EXPECT_EQ(logs_.lines(), expected);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
  EXPECT_EQ(snapshot().config.server_port, 7070);
}

TEST_F(Server, TheSearchNeverPassesTheLastPort) {
  test::TakenPorts blocker;
  for (unsigned p = 65530; p <= 65535; ++p) {
    if (!blocker.take(static_cast<std::uint16_t>(p))) GTEST_SKIP() << "port " << p << " in use";
  }
  auto& done = start(65530);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto result = done.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No port available in range 65530\u201365535");
  EXPECT_EQ(logs_.lines().size(), 6u);
}

TEST_F(Server, PortZeroRecordsThePortTheSystemChose) {
  AppConfig config;
  config.server_port = 0;
  configure(config);
  start(0);
  ASSERT_TRUE(test::eventually([&] { return snapshot().config.server_port != 0; }));
  const std::uint16_t port = snapshot().config.server_port;
  wait_listening(port);
  EXPECT_EQ(saved_port(), port);
  EXPECT_EQ(test::http_call(port, http::verb::get, "/status").status, 200u);
}

// The second start's claim voids the first's: it stops the first server and binds once that
// one's listener is closed, so it finds the same port free.
TEST_F(Server, ASecondStartLeavesOnlyTheSecondServer) {
  const std::uint16_t base = test::free_port_range();
  auto& first = start(base);
  wait_listening(base);
  auto& second = start(base);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  const std::string listening = fmt::format("HTTP server listening on 127.0.0.1:{}", base);
  ASSERT_TRUE(test::eventually([&] {
    const auto lines = logs_.lines();
    return std::count(lines.begin(), lines.end(), LogLine{kServer, "info", listening}) == 2;
  }));
  for (const auto& line : logs_.lines())
    EXPECT_EQ(line.message.find("unavailable"), std::string::npos);
  EXPECT_EQ(
      test::http_call(base, http::verb::get, "/status").body,
      fmt::format(R"({{"port":{},"printer":null,"printerConnected":false,"running":true}})", base));
  EXPECT_EQ(saved_port(), base);
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  stop();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(test::connects(base));
}

TEST_F(Server, AStopDuringTheStartStopsTheStartingServer) {
  const std::uint16_t port = test::free_port_range();
  test::SyncGate gate;  // the start saves its port, then publishes its stop signal
  auto& done = start(port);
  ASSERT_TRUE(gate.wait_for_syncs(1));
  ASSERT_TRUE(test::connects(port));  // bound, not published
  // The stop voids the start's claim, then returns once the starting server has closed its
  // listener, which it does once its save is done.
  auto stopped = asio::co_spawn(rt_.executor(), stop_and_clear(state_), asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return !snapshot().server_running; }));
  gate.open();
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(test::connects(port));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_TRUE(logged({kServer, "info", "HTTP server shutting down"}));
}

TEST_F(Server, StopWithoutAServerDoesNothing) {
  stop();
  stop();
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(Server, StatusIsAnsweredWhileEveryWorkerThreadIsBusy) {
  const std::uint16_t port = test::free_port_range();
  start(port);
  wait_listening(port);
  test::HttpClient client(port);
  ASSERT_EQ(client.request(http::verb::get, "/status").status, 200u);

  std::promise<void> release;
  auto gate = release.get_future().share();
  std::latch held(static_cast<std::ptrdiff_t>(rt_.thread_count()));
  for (std::size_t i = 0; i < rt_.thread_count(); ++i) {
    asio::post(rt_.executor(), [&held, gate] {
      held.count_down();
      gate.wait();
    });
  }
  held.wait();
  auto answer = std::async(std::launch::async,
                           [&] { return client.request(http::verb::get, "/status").status; });
  const bool in_time = answer.wait_for(20s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(in_time) << "the connection waited for the worker context";
  EXPECT_EQ(answer.get(), 200u);
}

TEST_F(Server, StatusRequestsAtOnceGetTheCheckOfTheirPrinter) {
  // Named only, never opened: the check lists the system's ports, and requests that arrive
  // together share listings; each answer is the one the blocking check gives.
  struct Case {
    PrinterKind kind;
    const char* port;
  };
  for (const Case c :
       {Case{PrinterKind::serial, "/dev/ttyS0"}, Case{PrinterKind::serial, "/dev/ttyNONE"}}) {
    AppConfig config;
    config.printer_kind = c.kind;
    config.printer_port = c.port;
    configure(config);
    const std::uint16_t port = test::free_port_range();
    start(port);
    wait_listening(port);
    const std::string expected =
        fmt::format(R"({{"port":{},"printer":"{}","printerConnected":{},"running":true}})", port,
                    c.port, is_printer_connected(config) ? "true" : "false");
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 32; ++i) {
      answers.push_back(std::async(std::launch::async, [port] {
        test::HttpClient client(port);
        std::string bodies;
        for (int r = 0; r < 5; ++r)
          bodies += client.request(http::verb::get, "/status").body + "\n";
        return bodies;
      }));
    }
    for (auto& a : answers) {
      const std::string bodies = a.get();
      EXPECT_EQ(bodies, expected + "\n" + expected + "\n" + expected + "\n" + expected + "\n" +
                            expected + "\n")
          << c.port;
    }
    stop();
    running_.back().wait();
  }
}

class PtyServer : public Server {
 protected:
  PtyServer() {
    AppConfig config;
    config.printer_port = pty_.path();
    configure(config);
    port_ = test::free_port_range();
    start(port_);
    wait_listening(port_);
  }
  test::PtyPair pty_;
  std::uint16_t port_ = 0;
};

TEST_F(PtyServer, PrintsTheBytesUnchangedAndRecordsThePrint) {
  const auto bytes = pattern(5000, 1);
  const HttpReply reply = test::post_print(port_, job_body(bytes));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(pty_.read_bytes(bytes.size(), 5s), bytes);
  const AppState after = snapshot();
  EXPECT_EQ(after.print_count, 1u);
  ASSERT_TRUE(after.config.last_print_at);
  EXPECT_EQ(load_config(dir_).last_print_at, after.config.last_print_at);
  EXPECT_TRUE(logged({kServer, "info", "Print successful to " + pty_.path()}));
}

TEST_F(PtyServer, AFailedSaveStillAnswers200) {
  test::run_on(rt_, [](SharedState s, std::filesystem::path d) -> asio::awaitable<void> {
    auto g = co_await lock_state(s);
    g->config_dir = d;
  }(state_, dir_ / "not-a-folder"));
  { std::ofstream(dir_ / "not-a-folder") << "x"; }
  const HttpReply reply = test::post_print(port_, R"({"data":"QQ=="})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(pty_.read_bytes(1, 5s), std::vector<std::uint8_t>{0x41});
  EXPECT_EQ(snapshot().print_count, 1u);
}

// A job far larger than the terminal's buffer: it stays under way until the test drains it.
constexpr std::size_t kLongJob = 512 * 1024;

TEST_F(PtyServer, TwoPrintsAtOnceOnOneSerialPort) {
  const auto bytes = pattern(kLongJob, 2);
  auto first =
      std::async(std::launch::async, [&] { return test::post_print(port_, job_body(bytes)); });
  auto head = pty_.read_bytes(1, 10s);  // the first job has the port
  ASSERT_EQ(head.size(), 1u);
  const HttpReply second = test::post_print(port_, R"({"data":"QQ=="})");
  EXPECT_EQ(second.status, 500u);
  EXPECT_TRUE(second.body.starts_with(R"({"error":"Print to )" + pty_.path() + " failed: "))
      << second.body;
  auto rest = pty_.read_bytes(kLongJob - 1, 10s);
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_EQ(head, bytes);
  EXPECT_EQ(first.get().status, 200u);
  EXPECT_EQ(snapshot().print_count, 1u);
}

// Storage that takes its time: the saves of a burst of prints wait for it off the run time's
// threads, so /status answers meanwhile, and each print's reply still waits for a save that holds
// its change.
TEST_F(PtyServer, StatusAnswersWhileTheSavesOfPrintsWaitForStorage) {
  test::SyncGate gate;
  // The print count, or nothing when the run time does not get to it in time.
  const auto print_count = [this]() -> std::optional<std::uint64_t> {
    auto done = std::make_shared<std::promise<std::uint64_t>>();
    auto count = done->get_future();
    asio::co_spawn(
        rt_.executor(),
        [](SharedState s) -> asio::awaitable<std::uint64_t> {
          auto g = co_await lock_state(s);
          co_return g->print_count;
        }(state_),
        [done](std::exception_ptr, std::uint64_t n) { done->set_value(n); });
    if (count.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return count.get();
  };
  constexpr std::uint64_t kPrints = 8;  // twice the run time's threads
  std::vector<std::future<HttpReply>> prints;
  for (std::uint64_t i = 1; i <= kPrints; ++i) {
    prints.push_back(std::async(std::launch::async,
                                [this] { return test::post_print(port_, R"({"data":"QQ=="})"); }));
    // One job at a time has the port: the next one is sent once this one has printed.
    ASSERT_EQ(pty_.read_bytes(1, 20s).size(), 1u) << "print " << i;
    ASSERT_TRUE(test::eventually([&] { return print_count() == i; }, 20s)) << "print " << i;
  }
  ASSERT_TRUE(gate.wait_for_syncs(1));
  auto status = std::async(std::launch::async,
                           [this] { return test::http_call(port_, http::verb::get, "/status"); });
  ASSERT_EQ(status.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(status.get().status, 200u);
  for (auto& p : prints) EXPECT_EQ(p.wait_for(0s), std::future_status::timeout);

  gate.open();
  for (auto& p : prints) {
    const HttpReply reply = p.get();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"ok":true})");
  }
  EXPECT_EQ(gate.syncs(), 2);  // the first print's save, then one for the seven due together
  EXPECT_EQ(load_config(dir_).last_print_at, snapshot().config.last_print_at);
}

TEST_F(PtyServer, AStopAnswersThePrintUnderWayThenRefusesConnections) {
  const auto bytes = pattern(kLongJob, 3);
  auto print =
      std::async(std::launch::async, [&] { return test::post_print(port_, job_body(bytes)); });
  auto got = pty_.read_bytes(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  test::HttpClient idle(port_);  // an idle kept-alive connection closes at once
  ASSERT_EQ(idle.request(http::verb::get, "/status").status, 200u);
  stop();
  EXPECT_TRUE(test::eventually([&] { return !test::connects(port_); }));
  // The idle connection's end shows that the stop has reached the connections.
  beast::error_code ec;
  char c;
  idle.stream().socket().read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // Still printing: the job cannot end while the test does not read the terminal, so a reply now
  // would be a print cut off. The stop reaches the print's connection on a thread of its own, so a
  // short wait gives a cut-off the moment it needs; a busy machine can only let it slip by.
  EXPECT_EQ(print.wait_for(200ms), std::future_status::timeout);
  auto rest = pty_.read_bytes(kLongJob - 1, 10s);
  EXPECT_EQ(rest.size(), kLongJob - 1);
  const HttpReply reply = print.get();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  ASSERT_EQ(running_.back().wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(running_.back().get().ok());
}

TEST_F(PtyServer, ABrowserOnAnotherOriginPrintsAndReadsTheStatus) {
  const std::string source = std::getenv("PLOVEX_SOURCE_DIR");
  const std::string command = fmt::format(
      "node '{}/tests/component/server/browser_cors.mjs' '{}/page' {} 2>&1", source, source, port_);
  std::string output;
  auto reader = std::async(std::launch::async, [&] { return pty_.read_bytes(6, 60s); });
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(reader.get(), (std::vector<std::uint8_t>{'H', 'e', 'l', 'l', 'o', '\n'}));
  const std::string expected_status = fmt::format(
      R"("statusStatus":200,"statusBody":{{"port":{},"printer":"{}","printerConnected":false,"running":true}})",
      port_, pty_.path());
  EXPECT_NE(output.find(R"({"printStatus":200,"printBody":"{\"ok\":true}",)"), std::string::npos)
      << output;
  EXPECT_NE(output.find(expected_status), std::string::npos) << output;
  EXPECT_EQ(snapshot().print_count, 1u);
}

class ServerTasks : public Server {};

TEST_F(ServerTasks, AFailedAutoStartClearsTheFlagForTheToggle) {
  test::TakenPorts blocker(PORT_ATTEMPTS);
  const std::uint16_t base = blocker.first;
  AppConfig config;
  config.server_port = base;
  configure(config);

  test::run_on(rt_, auto_start_task(state_));
  const auto lines = logs_.lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(),
            (LogLine{kLib, "error",
                     fmt::format("Auto-start server failed: No port available in range {}\u2013{}",
                                 base, base + 9)}));
  EXPECT_FALSE(snapshot().server_running);  // the failed start gave its claim back

  // So the first toggle starts a server and the second stops it.
  blocker.release_all();
  test::run_on(rt_, toggle_server_task(state_));
  EXPECT_TRUE(snapshot().server_running);
  wait_listening(base);
  test::run_on(rt_, toggle_server_task(state_));
  EXPECT_FALSE(snapshot().server_running);
  EXPECT_TRUE(test::eventually([&] { return !test::connects(base); }));
}

TEST_F(ServerTasks, AStartWhileMarkedRunningStartsNothing) {
  const std::uint16_t base = test::free_port_range();
  AppConfig config;
  config.server_port = base;
  configure(config);
  test::run_on(rt_, toggle_server_task(state_));
  wait_listening(base);
  // The flag is set: no second server. The task has ended, and a server it started would have run
  // inside it, so there is nothing to wait for.
  test::run_on(rt_, auto_start_task(state_));
  EXPECT_FALSE(
      logged({kServer, "info", fmt::format("HTTP server listening on 127.0.0.1:{}", base + 1)}));
  test::run_on(rt_, toggle_server_task(state_));
  EXPECT_TRUE(test::eventually([&] { return !test::connects(base); }));
}

}  // namespace
}  // namespace plovex
