// Leak and limit checks of the print server over loopback: thousands of prints to a
// pseudo-terminal and to a raw CUPS queue and thousands of status requests leave no descriptor
// and no thread behind; a thousand idle kept-alive connections keep no other client out; bodies
// over the limit and header floods are refused, and the next request is served as usual.

#include "server/server.hpp"

#include "platform/process_limits.hpp"
#include "runtime/blocking_pool.hpp"
#include "server/http.hpp"
#include "server/server_control.hpp"
#include "support/cupsd_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/pty_pair.hpp"
#include "support/run_on.hpp"
#include "support/tcp_sink.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace plovex {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;

using test::open_fd_count;

// Claims server_running, as the program's starts do, and runs a server under the claim.
asio::awaitable<Result<void>> claim_and_run(SharedState state) {
  const std::optional<ServerClaim> claim = co_await claim_server_start(state);
  if (!claim) co_return Error{"server_running is set already"};
  co_return co_await run_claimed_server(std::move(state), *claim);
}

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The descriptor count once it has stopped changing: the server closes its side of a connection
// a moment after the client closed its own.
int settled_fd_count() {
  int last = open_fd_count();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < 300ms) {
    std::this_thread::sleep_for(20ms);
    const int now = open_fd_count();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return last;
}

// One kind of request, sent count times by several clients at once.
struct Load {
  std::string name;
  http::verb method;
  std::string target;
  std::string body;
  int count;
  int clients;
  std::function<bool(const test::HttpReply&)> expected;
};

// What a run of loads saw that it should not have.
struct Failures {
  std::mutex mu;
  int count = 0;
  std::vector<std::string> first;
  void add(std::string what) {
    std::lock_guard lock(mu);
    if (++count <= 5) first.push_back(std::move(what));
  }
};

// Each client sends its share on a kept-alive connection that it renews every 50 requests, and
// every fifth request on a fresh connection of its own.
void run_client(std::uint16_t port, const Load& load, int share, Failures& failures) {
  const test::HeaderList headers = {{"Content-Type", "application/json"}};
  std::optional<test::HttpClient> kept;
  for (int i = 0; i < share; ++i) {
    try {
      test::HttpReply reply;
      if (i % 5 == 4) {
        reply = test::HttpClient(port).request(load.method, load.target, headers, load.body);
      } else {
        if (!kept || i % 50 == 0) kept.emplace(port);
        reply = kept->request(load.method, load.target, headers, load.body);
      }
      if (!load.expected(reply)) {
        failures.add(fmt::format("{} #{}: {} {}", load.name, i, reply.status, reply.body));
      }
    } catch (const std::exception& e) {
      failures.add(fmt::format("{} #{}: {}", load.name, i, e.what()));
      kept.reset();
    }
  }
}

// Runs the loads at the same time and waits for every client.
void run_loads(std::uint16_t port, const std::vector<Load>& loads, Failures& failures) {
  std::vector<std::thread> clients;
  for (const auto& load : loads) {
    for (int c = 0; c < load.clients; ++c) {
      const int share = load.count / load.clients + (c < load.count % load.clients ? 1 : 0);
      clients.emplace_back(
          [port, &load, share, &failures] { run_client(port, load, share, failures); });
    }
  }
  for (auto& t : clients) t.join();
}

// Reads a pseudo-terminal's master side on a thread of its own, counting the bytes.
class PtyDrain {
 public:
  explicit PtyDrain(test::PtyPair& pty) : pty_(pty), thread_([this] { drain(); }) {}
  ~PtyDrain() {
    stop_ = true;
    thread_.join();
  }
  std::size_t bytes() const { return bytes_; }

 private:
  void drain() {
    while (!stop_) bytes_ += pty_.read_available(20ms).size();
  }
  test::PtyPair& pty_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::thread thread_;
};

class Limits : public ::testing::Test {
 protected:
  Limits() {
    AppState s;
    s.config_dir = dir_;
    s.config.server_port = 0;
    state_ = make_shared_state(std::move(s));
  }
  ~Limits() override {
    if (stopped_.valid()) {
      test::run_on(rt_, stop_and_clear(state_));
      EXPECT_EQ(stopped_.wait_for(30s), std::future_status::ready) << "the server did not stop";
    }
  }

  // Starts the server on a port the system picks and returns that port.
  std::uint16_t start() {
    auto done = std::make_shared<std::promise<Result<void>>>();
    stopped_ = done->get_future();
    asio::co_spawn(rt_.executor(), claim_and_run(state_),
                   [done](std::exception_ptr, Result<void> r) { done->set_value(std::move(r)); });
    std::uint16_t port = 0;
    EXPECT_TRUE(test::eventually([&] {
      port = snapshot().config.server_port;
      return port != 0 && test::connects(port);
    }));
    return port;
  }

  AppState snapshot() {
    return test::run_on(rt_, [](SharedState s) -> asio::awaitable<AppState> {
      auto g = co_await lock_state(s);
      co_return *g;
    }(state_));
  }
  void set_printer(PrinterKind kind, std::string port) {
    test::run_on(rt_, [](SharedState s, PrinterKind k, std::string p) -> asio::awaitable<void> {
      auto g = co_await lock_state(s);
      g->config.printer_kind = k;
      g->config.printer_port = std::move(p);
    }(state_, kind, std::move(port)));
  }

  runtime::Runtime rt_{4};
  // Every print saves config.json with fdatasync: kept in memory where the machine allows.
  test::TempDir temp_{"plovex-limits", std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path()};
  const std::filesystem::path& dir_ = temp_.path();
  SharedState state_;
  std::future<Result<void>> stopped_;
};

const std::string kJob = "plovex limits job: 0123456789 abcdefghijklmnopqrstuvwxyz\n";  // 57 bytes
const std::string kJobBody =
    R"({"data":"cGxvdmV4IGxpbWl0cyBqb2I6IDAxMjM0NTY3ODkgYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXoK"})";

bool printed(const test::HttpReply& r) {
  return r.status == 200 && r.body == R"({"ok":true})";
}

bool printed_or_busy(const test::HttpReply& r) {
  // Jobs are not queued: a job that finds the port held by another fails to open it.
  return printed(r) ||
         (r.status == 500 && r.body.find("Device or resource busy") != std::string::npos);
}

bool status_ok(const test::HttpReply& r) {
  return r.status == 200 && r.body.ends_with(R"(,"running":true})");
}

// 10,000 prints in all, split so that the spooler's share is as large as the time allows: a
// spooler job costs the scheduler two requests and a job file, some ten times a terminal job.
constexpr int kPtyJobs = 6000;
constexpr int kSpoolerJobs = 4000;
constexpr int kStatusRequests = 10000;
constexpr int kWarmUp = 100;  // of each kind: what the counts after the run are compared with

// One round: terminal prints, then spooler prints, each with status requests beside them.
struct Round {
  int pty_jobs;
  int spooler_jobs;
  int status_requests;
};

TEST_F(Limits, TenThousandJobsAndStatusRequestsLeaveNoDescriptorOrThreadBehind) {
  test::TcpSink sink;
  test::CupsdFixture cupsd("plovex-limits-cupsd");
  ASSERT_TRUE(cupsd.started());
  ASSERT_TRUE(cupsd.add_queue("Receipt", "socket://127.0.0.1:" + std::to_string(sink.port())));
  test::PtyPair pty;
  PtyDrain drain(pty);
  const auto port = start();

  int pty_printed = 0;
  int spooler_printed = 0;
  std::atomic<int> pty_ok{0};
  auto pty_reply = [&pty_ok](const test::HttpReply& r) {
    if (printed(r)) ++pty_ok;
    return printed_or_busy(r);
  };
  // The same clients in every round, so that both rounds load the server alike.
  auto run_round = [&](const Round& round) {
    Failures failures;
    set_printer(PrinterKind::serial, pty.path());
    pty_ok = 0;
    run_loads(
        port,
        {{"terminal print", http::verb::post, "/print", kJobBody, round.pty_jobs, 4, pty_reply},
         {"status", http::verb::get, "/status", "", round.status_requests / 2, 2, status_ok}},
        failures);
    pty_printed += pty_ok;
    set_printer(PrinterKind::spooler, "Receipt");
    run_loads(
        port,
        {{"spooler print", http::verb::post, "/print", kJobBody, round.spooler_jobs, 6, printed},
         {"status", http::verb::get, "/status", "", round.status_requests / 2, 2, status_ok}},
        failures);
    spooler_printed += round.spooler_jobs;
    EXPECT_EQ(failures.count, 0) << fmt::format("{}", fmt::join(failures.first, "\n"));
  };

  const auto started = std::chrono::steady_clock::now();
  run_round({kWarmUp, kWarmUp, kWarmUp});
  const int fds_before = settled_fd_count();
  // Idle pool threads are kept for a while and retire later: count the other threads apart.
  auto& pool = runtime::global_pool();
  int threads_before = 0;
  int pool_before = 0;
  do {
    pool_before = static_cast<int>(pool.thread_count());
    threads_before = thread_count();
  } while (pool_before != static_cast<int>(pool.thread_count()));

  run_round({kPtyJobs - kWarmUp, kSpoolerJobs - kWarmUp, kStatusRequests - kWarmUp});
  std::printf("%d terminal jobs (%d printed), %d spooler jobs, %d status requests: %.1f s\n",
              kPtyJobs, pty_printed, kSpoolerJobs, kStatusRequests,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  EXPECT_TRUE(test::eventually([&] { return open_fd_count() <= fds_before; }))
      << open_fd_count() << " descriptors, " << fds_before << " after the first hundred";
  EXPECT_TRUE(test::eventually([&] {
    return thread_count() - static_cast<int>(pool.thread_count()) <= threads_before - pool_before;
  })) << thread_count()
      << " threads, " << pool.thread_count() << " of them the pool's";
  // Once the idle pool threads retire, no thread is left but those from before the first job.
  EXPECT_TRUE(test::eventually(
      [&] { return pool.thread_count() == 0 && thread_count() <= threads_before - pool_before; },
      30s))
      << thread_count() << " threads, " << threads_before - pool_before << " before";

  // Every answered print was a print: the terminal got each job whole, the scheduler each job.
  EXPECT_GT(pty_printed, kPtyJobs / 2);
  EXPECT_TRUE(test::eventually([&] {
    return drain.bytes() == static_cast<std::size_t>(pty_printed) * kJob.size();
  })) << drain.bytes()
      << " bytes for " << pty_printed << " jobs";
  EXPECT_EQ(snapshot().print_count, static_cast<std::uint64_t>(pty_printed + spooler_printed));
  const auto delivered = sink.wait_for(1, 30s);
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(std::string(delivered[0].begin(), delivered[0].end()), kJob);
}

// Connections held by a child process, so that their client ends take nothing from this
// process's descriptors. The child only makes system calls: it is forked from a process with
// threads.
class ChildConnections {
 public:
  ChildConnections(std::uint16_t port, int count) {
    int ctl[2];
    int report[2];
    if (::pipe2(ctl, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pid_ = ::fork();
    if (pid_ == 0) child(ctl[0], report[1], addr, count);
    ::close(ctl[0]);
    ::close(report[1]);
    ctl_ = ctl[1];
    report_ = report[0];
  }
  ~ChildConnections() {
    if (pid_ <= 0) return;
    ::close(ctl_);  // the child closes every connection and ends
    ::close(report_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildConnections(const ChildConnections&) = delete;
  ChildConnections& operator=(const ChildConnections&) = delete;

  // Opens the connections one after the other, each with one GET /status answered, and leaves
  // them idle.
  void open() { command('o'); }
  // One more GET /status on each of them.
  void ask_again() { command('a'); }
  // The child's count for the last command, or -1 when none came within the time.
  int answered(std::chrono::milliseconds wait = 60s) {
    pollfd p{report_, POLLIN, 0};
    int n = -1;
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
    if (::read(report_, &n, sizeof n) != sizeof n) return -1;
    return n;
  }

 private:
  void command(char c) { (void)!::write(ctl_, &c, 1); }

  [[noreturn]] static void child(int ctl, int report, sockaddr_in addr, int count) {
    // Drop the parent's descriptors: a copy of its listener or of its connections would outlive
    // the server.
    const int keep_low = std::min(ctl, report);
    const int keep_high = std::max(ctl, report);
    if (keep_low > 3) ::close_range(3, keep_low - 1, 0);
    if (keep_high > keep_low + 1) ::close_range(keep_low + 1, keep_high - 1, 0);
    ::close_range(keep_high + 1, ~0U, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    static int fds[4096];
    count = std::min(count, 4096);
    for (int i = 0; i < count; ++i) fds[i] = -1;
    char c;
    while (::read(ctl, &c, 1) == 1) {
      int answered = 0;
      for (int i = 0; i < count; ++i) {
        if (c == 'o') {
          fds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
          if (fds[i] < 0 ||
              ::connect(fds[i], reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            continue;
          }
        }
        if (fds[i] >= 0 && status_on(fds[i])) ++answered;
      }
      (void)!::write(report, &answered, sizeof answered);
    }
    ::_exit(0);
  }

  // One GET /status and its whole reply, whose body ends the way every status body ends.
  static bool status_on(int fd) {
    static constexpr char kRequest[] = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    static constexpr char kEnd[] = "\"running\":true}";
    constexpr std::size_t kEndSize = sizeof kEnd - 1;
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != sizeof kRequest - 1) {
      return false;
    }
    char buf[4096];
    std::size_t got = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
      if (got >= kEndSize && std::memcmp(buf + got - kEndSize, kEnd, kEndSize) == 0) return true;
      if (got == sizeof buf) return false;
    }
  }

  pid_t pid_ = -1;
  int ctl_ = -1;
  int report_ = -1;
};

// Sets the soft descriptor limit; the hard one stays.
void set_soft_fd_limit(rlim_t soft) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = soft;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

rlimit fd_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

constexpr int kIdle = 1000;

TEST_F(Limits, AThousandIdleConnectionsKeepNoOtherClientOut) {
  // A desktop session's soft limit, raised as the program raises it at start-up.
  set_soft_fd_limit(std::min<rlim_t>(1024, fd_limit().rlim_max));
  auto raised = platform::raise_open_file_limit();
  ASSERT_TRUE(raised.ok()) << raised.error();
  EXPECT_EQ(*raised, fd_limit().rlim_cur);
  if (fd_limit().rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(fd_limit().rlim_cur, fd_limit().rlim_max);
  }
  if (fd_limit().rlim_cur < static_cast<rlim_t>(open_fd_count() + kIdle + 200)) {
    GTEST_SKIP() << "the hard descriptor limit " << fd_limit().rlim_max << " is too low";
  }

  test::PtyPair pty;
  PtyDrain drain(pty);
  const auto port = start();
  set_printer(PrinterKind::serial, pty.path());
  const int fds_before = settled_fd_count();

  ChildConnections idle(port, kIdle);
  idle.open();
  ASSERT_EQ(idle.answered(), kIdle);
  EXPECT_TRUE(test::eventually([&] { return open_fd_count() >= fds_before + kIdle; }))
      << "the server holds " << open_fd_count() - fds_before << " connections";

  Failures failures;
  run_loads(port,
            {{"terminal print", http::verb::post, "/print", kJobBody, 100, 1, printed},
             {"status", http::verb::get, "/status", "", 200, 4, status_ok}},
            failures);
  EXPECT_EQ(failures.count, 0) << fmt::format("{}", fmt::join(failures.first, "\n"));
  EXPECT_TRUE(test::eventually([&] { return drain.bytes() == 100 * kJob.size(); }));

  idle.ask_again();  // they were kept, not dropped
  EXPECT_EQ(idle.answered(), kIdle);
}

TEST_F(Limits, AcceptingResumesWhenDescriptorsAreFreeAgain) {
  test::LogCapture logs;
  const auto port = start();
  constexpr int kConnections = 40;
  ChildConnections clients(port, kConnections);
  const rlimit saved = fd_limit();
  // Room for half of them: the rest wait in the listener's backlog.
  set_soft_fd_limit(static_cast<rlim_t>(open_fd_count() + kConnections / 2));
  clients.open();
  const bool refused = test::eventually([&] {
    const auto m = logs.messages();
    return std::find(m.begin(), m.end(), "accept error: Too many open files") != m.end();
  });
  set_soft_fd_limit(saved.rlim_cur);
  EXPECT_TRUE(refused) << "no accept error logged";
  EXPECT_EQ(clients.answered(), kConnections);  // none was lost
  for (const auto& line : logs.lines()) {
    if (line.message.starts_with("HTTP server listening")) continue;
    EXPECT_EQ(line, (test::LogLine{std::string(log::kServerTarget), "error",
                                   "accept error: Too many open files"}));
  }
}

std::string print_head(const std::string& extra) {
  return "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra +
         "\r\n";
}

std::string padded_job(std::size_t size) {
  std::string body = R"({"data":"QQ=="})";
  body.resize(size, ' ');
  return body;
}

std::string chunked(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += 65536) {
    const auto part = body.substr(i, 65536);
    out += fmt::format("{:x}\r\n", part.size()) + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string header_of(const test::HttpReply& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (boost::beast::iequals(n, name)) return v;
  }
  return "(none)";
}

// Whether the server closed the connection (after the client stopped sending).
bool closed_by_server(test::HttpClient& client) {
  boost::beast::error_code ec;
  client.stream().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  char c;
  client.stream().socket().read_some(asio::buffer(&c, 1), ec);
  return ec == asio::error::eof;
}

TEST_F(Limits, OversizedBodiesAndHeaderFloodsAreRefusedAndServingGoesOn) {
  test::PtyPair pty;
  const auto port = start();
  set_printer(PrinterKind::serial, pty.path());
  const std::string over = padded_job(server::kBodyLimit + 1);
  std::string flood_lines;
  for (int i = 0; i < 5000; ++i) flood_lines += fmt::format("X-Flood-{}: {}\r\n", i, i * 7919);
  struct Case {
    std::string name;
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {"a declared body of 2,097,153 bytes",
       print_head(fmt::format("Content-Length: {}\r\n", over.size())) + over, 413},
      {"a chunked body of 2,097,153 bytes",
       print_head("Transfer-Encoding: chunked\r\n") + chunked(over), 413},
      {"5,000 header lines", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + flood_lines + "\r\n",
       431},
      {"one header line of 256 KiB",
       "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(256 * 1024, 'b') +
           "\r\n\r\n",
       431},
      {"a transfer coding other than chunked, with a request behind it",
       print_head("Transfer-Encoding: gzip\r\n") +
           "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       400},
      {"a chunk extension of 1 MiB",
       print_head("Transfer-Encoding: chunked\r\n") + "f;x=" + std::string(1 << 20, 'x') +
           "\r\n{\"data\":\"QQ==\"}\r\n0\r\n\r\n",
       431},
      {"a trailer of 1 MiB",
       print_head("Transfer-Encoding: chunked\r\n") +
           "f\r\n{\"data\":\"QQ==\"}\r\n0\r\nX-T: " + std::string(1 << 20, 't') + "\r\n\r\n",
       431},
      {"a body of exactly 2,097,152 bytes",
       print_head(fmt::format("Content-Length: {}\r\n", server::kBodyLimit)) +
           padded_job(server::kBodyLimit),
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpClient client(port);
    asio::write(client.stream(), asio::buffer(c.request));
    const test::HttpReply reply = client.read_reply();
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(header_of(reply, "access-control-allow-origin"), "*");
    if (c.status == 413) {
      EXPECT_EQ(header_of(reply, "content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
    }
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"ok":true})");
      EXPECT_EQ(pty.read_bytes(1, 5s), std::vector<std::uint8_t>{0x41});
      // A request read whole leaves the connection in step for the next one.
      EXPECT_TRUE(status_ok(client.request(http::verb::get, "/status")));
      continue;
    }
    // The rest of the request was never read: the connection ends after the reply, and the
    // next client is served as usual.
    EXPECT_TRUE(closed_by_server(client));
    EXPECT_TRUE(status_ok(test::http_call(port, http::verb::get, "/status")));
    EXPECT_TRUE(printed(test::post_print(port, R"({"data":"QQ=="})")));
    EXPECT_EQ(pty.read_bytes(1, 5s), std::vector<std::uint8_t>{0x41});
  }
}

// Whether the server closes the connection within the time, sending nothing more. A client that
// was still sending when it closed sees a reset.
bool closed_within(test::HttpClient& client, std::chrono::milliseconds limit) {
  const int fd = client.stream().socket().native_handle();
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char c;
  const auto n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

struct QuickTimeouts {
  QuickTimeouts() { set_connection_timeouts({300ms, 300ms, 300ms}); }
  ~QuickTimeouts() { set_connection_timeouts(saved); }
  server::ConnectionTimeouts saved = connection_timeouts();
};

TEST_F(Limits, StalledConnectionsCloseAfterTheirTimeOutsAndSoDoesTheDrain) {
  QuickTimeouts quick;
  const auto port = start();
  test::HttpClient idle(port);
  EXPECT_TRUE(status_ok(idle.request(http::verb::get, "/status")));
  test::HttpClient silent(port);
  test::HttpClient half_header(port);
  asio::write(half_header.stream(), asio::buffer(std::string("GET /status HTTP/1.1\r\nHo")));
  // A header sent a byte at a time keeps making progress, but not within the time-out.
  test::HttpClient trickle(port);
  const std::string slow = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::thread trickler([&] {
    boost::beast::error_code ec;
    for (std::size_t i = 0; !ec && i < 400; ++i) {
      asio::write(trickle.stream(), asio::buffer(slow.substr(i % slow.size(), 1)), ec);
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_TRUE(closed_within(idle, 20s));
  EXPECT_TRUE(closed_within(silent, 20s));
  EXPECT_TRUE(closed_within(half_header, 20s));
  EXPECT_TRUE(closed_within(trickle, 20s));
  trickler.join();

  // A body that stops arriving neither holds the connection nor the drain of a stop. The interim
  // reply comes once the server has read the header and waits for the body, so the stop meets a
  // request under way, never a connection still waiting for its header, which it would end at once.
  test::HttpClient half_body(port);
  asio::write(half_body.stream(),
              asio::buffer(print_head("Content-Length: 100\r\nExpect: 100-continue\r\n")));
  ASSERT_EQ(half_body.read_reply().status, 100u);
  asio::write(half_body.stream(), asio::buffer(std::string("{\"da")));
  test::run_on(rt_, stop_and_clear(state_));
  ASSERT_EQ(stopped_.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(stopped_.get().ok());
  EXPECT_TRUE(closed_within(half_body, 1s));
}

}  // namespace
}  // namespace plovex
