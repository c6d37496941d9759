// Concurrent prints through the server to a raw queue of a private CUPS scheduler whose device is
// a TCP listener of the test.

#include "server/server.hpp"

#include "server/server_control.hpp"

#include "support/base64.hpp"
#include "support/cupsd_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/run_on.hpp"
#include "support/tcp_sink.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>

namespace plovex {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Claims server_running, as the program's starts do, and runs a server under the claim.
asio::awaitable<Result<void>> claim_and_run(SharedState state) {
  // claim_server_start gives no claim when server_running is already set, so a second start in the
  // same state ends with an error instead of running another server.
  const std::optional<ServerClaim> claim = co_await claim_server_start(state);
  if (!claim) co_return Error{"server_running is set already"};
  co_return co_await run_claimed_server(std::move(state), *claim);
}

// One scheduler and one sink serve every test of the suite and are made once; each test gets its
// own fixture object, with its own runtime, state and promise, and starts and stops its own
// server.
class SpoolerPrints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The sink is made first so that its port can go into the queue's socket URI.
    sink_ = new test::TcpSink();
    cupsd_ = new test::CupsdFixture("plovex-server-cupsd");
    ASSERT_TRUE(cupsd_->started());
    ASSERT_TRUE(
        cupsd_->add_queue("Receipt", "socket://127.0.0.1:" + std::to_string(sink_->port())));
  }
  static void TearDownTestSuite() {
    delete cupsd_;
    cupsd_ = nullptr;
    delete sink_;
    sink_ = nullptr;
  }

  // Starts the server on a spooler printer; its port, or 0.
  std::uint16_t start() {
    AppState s;
    // The server's config folder is the scheduler's folder.
    s.config_dir = cupsd_->dir();
    s.config.printer_kind = PrinterKind::spooler;
    s.config.printer_port = "Receipt";
    // Port 0 lets the server pick a free port; start() reads the chosen one back from the shared
    // state.
    s.config.server_port = 0;
    state_ = make_shared_state(std::move(s));
    // The completion handler hands the server's result to stopped_, which stop() waits on.
    asio::co_spawn(
        rt_.executor(), claim_and_run(state_),
        [this](std::exception_ptr, Result<void> r) { stopped_.set_value(std::move(r)); });
    std::uint16_t port = 0;
    const bool listening = test::eventually([&] {
      // try_lock keeps the poll from blocking on a section the server holds; a failed try leaves
      // port unchanged and the poll goes on.
      auto g = state_->mutex.try_lock();
      if (g.owns()) port = state_->state.config.server_port;
      // A nonzero port is not enough on its own: a connection must also succeed before the server
      // counts as listening.
      return port != 0 && test::connects(port);
    });
    return listening ? port : 0;
  }
  void stop() {
    // stop_and_clear runs on the runtime; stop() then allows the server coroutine up to 20 s to
    // finish.
    test::run_on(rt_, stop_and_clear(state_));
    ASSERT_EQ(stopped_.get_future().wait_for(20s), std::future_status::ready);
  }

  runtime::Runtime rt_{4};
  SharedState state_;
  std::promise<Result<void>> stopped_;

  static inline test::CupsdFixture* cupsd_ = nullptr;
  static inline test::TcpSink* sink_ = nullptr;
};

TEST_F(SpoolerPrints, TwentyPrintsAtOnceAllArriveIntact) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);

  constexpr int kJobs = 20;
  std::vector<std::string> jobs;
  for (int i = 0; i < kJobs; ++i)
    jobs.push_back(
        fmt::format("job {:03} {}\n", i, std::string(3000 + i * 3, static_cast<char>('a' + i))));
  // Keeps each job a multiple of three bytes; with 9 fixed bytes plus 3000 + 3i letters, every
  // length already is one (3009 for job 0).
  for (auto& j : jobs) j.resize(j.size() - j.size() % 3, '.');
  std::vector<std::future<test::HttpReply>> replies;
  for (const auto& j : jobs) {
    // j is captured by reference; jobs is not touched until every reply has been collected, and
    // only then sorted.
    replies.push_back(std::async(std::launch::async, [&j, port] {
      return test::post_print(port, R"({"data":")" + test::encode_base64(j) + R"("})");
    }));
  }
  for (auto& r : replies) {
    const auto reply = r.get();
    EXPECT_EQ(reply.status, 200u) << reply.body;
  }
  {
    // All replies are in, so no section should be open and try_lock must succeed.
    auto g = state_->mutex.try_lock();
    ASSERT_TRUE(g.owns());
    EXPECT_EQ(state_->state.print_count, static_cast<std::uint64_t>(kJobs));
  }
  // Concurrent posts can reach the sink in any order, so both lists are sorted before the
  // byte-for-byte comparison.
  const auto received = sink_->wait_for(kJobs, 60s);
  std::vector<std::string> got;
  for (const auto& r : received) got.emplace_back(r.begin(), r.end());
  std::sort(got.begin(), got.end());
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(got, jobs);

  stop();
}

// A print sent while the scheduler pauses for a few seconds (loaded, or started on demand) waits
// for it and is answered as printed once it goes on.
TEST_F(SpoolerPrints, APrintWaitsForASchedulerThatPauses) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  // The sink is shared across the suite, so this takes the count that earlier tests have already
  // delivered.
  const auto delivered = sink_->wait_for(0, 0ms).size();
  const std::string job = "paused\n";
  ASSERT_TRUE(cupsd_->signal(SIGSTOP));
  auto reply = std::async(std::launch::async, [&] {
    return test::post_print(port, R"({"data":")" + test::encode_base64(job) + R"("})");
  });
  // The reply must still be pending after 3 s, which shows the print waits instead of failing.
  EXPECT_EQ(reply.wait_for(3s), std::future_status::timeout);
  ASSERT_TRUE(cupsd_->signal(SIGCONT));
  const auto r = reply.get();
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  // Waits for exactly one more delivery than before, and that last delivery must be this job.
  const auto received = sink_->wait_for(delivered + 1, 20s);
  ASSERT_EQ(received.size(), delivered + 1);
  EXPECT_EQ(std::string(received.back().begin(), received.back().end()), job);
  stop();
}

}  // namespace
}  // namespace plovex
