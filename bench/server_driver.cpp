// The print server's benchmark driver, run by bench/server_bench.py. The server runs in-process
// the way the program runs it: start_server on a run time with one thread per core, a file log,
// and a settings folder of its own.
//
//   serve [THREADS [PRINTER]]
//                       serves until standard input closes; prints its port (THREADS: run-time
//                       threads, 0 = one per core as in the program; PRINTER: a serial port
//                       named in the settings, which every GET /status then looks for; none
//                       when absent)
//   print JOBS ROUNDS [NGINX_PORT]
//                       sequential POST /print of a 1 KiB job to a drained pseudo-terminal, in
//                       alternating rounds with a bare device loop on the same terminal, the
//                       program's save of the same settings record into a folder of its own
//                       beside the server's, and (with NGINX_PORT) GET /status to that port over
//                       one kept-alive connection with the same client
//   large RUNS [NGINX_PORT]
//                       a POST /print of a 2 MiB body: end to end with no printer (the reply
//                       comes after the body is read, parsed and decoded), beside the same
//                       request to that port (nginx taking the body), the first two requests
//                       of each connection loop after the start apart from the RUNS after them;
//                       end to end to the terminal beside the bare device loop; and the
//                       server-side steps alone on the body in memory
//
// Figures go to standard output as "name value" lines.

#include "config/app_config.hpp"
#include "config/settings_file.hpp"
#include "logging/log.hpp"
#include "platform/linux/termios2_compat.hpp"
#include "runtime/runtime.hpp"
#include "server/base64.hpp"
#include "server/http.hpp"
#include "server/print_request.hpp"
#include "server/server.hpp"
#include "server/server_control.hpp"
#include "state/app_state.hpp"
#include "support/base64.hpp"
#include "time/utc_time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plovex::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Claims server_running, as the program's starts do, and runs a server under the claim.
asio::awaitable<Result<void>> claim_and_run(SharedState state) {
  const std::optional<ServerClaim> claim = co_await claim_server_start(state);
  if (!claim) co_return Error{"server_running is set already"};
  co_return co_await run_claimed_server(std::move(state), *claim);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "server_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string errno_text(const char* call) {
  return fmt::format("{}: {}", call, std::strerror(errno));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void figure(std::string_view name, double value) {
  std::printf("%.*s %.10g\n", static_cast<int>(name.size()), name.data(), value);
  std::fflush(stdout);
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "plovex-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail(errno_text("mkdtemp"));
  return pattern;
}

std::vector<std::uint8_t> pattern_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return v;
}

std::string print_body(std::span<const std::uint8_t> job) {
  return R"({"data":")" + test::encode_base64(job) + R"("})";
}

std::string print_request(std::string_view body) {
  return fmt::format(
      "POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      body.size(), body);
}

// The server on a run time of its own, with one thread per core as in the program.
class BenchServer {
 public:
  explicit BenchServer(unsigned threads = 0) : rt_(threads), dir_(make_temp_dir()) {
    fs::create_directories(dir_ / "logs");
    if (auto r = log::install_file_logger(dir_ / "logs" / "print-tolvic.log"); !r) fail(r.error());
    AppState s;
    s.config_dir = dir_;
    s.config.server_port = 0;  // the system picks a free port
    state_ = make_shared_state(std::move(s));
    done_ = asio::co_spawn(rt_.executor(), claim_and_run(state_), asio::use_future);
    const auto deadline = Clock::now() + 10s;
    while ((port_ = read_port()) == 0) {
      if (done_.wait_for(1ms) == std::future_status::ready) fail("the server did not start");
      if (Clock::now() > deadline) fail("the server did not bind a port");
    }
  }
  ~BenchServer() {
    asio::co_spawn(rt_.executor(), stop_and_clear(state_), asio::use_future).get();
    if (done_.wait_for(30s) != std::future_status::ready) fail("the server did not stop");
    rt_.shutdown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t threads() const { return rt_.thread_count(); }
  std::size_t loops() const { return rt_.loop_count(); }

  void set_printer(std::optional<std::string> path) {
    asio::co_spawn(rt_.executor(), set_printer_port(state_, std::move(path)), asio::use_future)
        .get();
  }

 private:
  static asio::awaitable<std::uint16_t> bound_port(SharedState state) {
    auto guard = co_await lock_state(state);
    co_return guard->config.server_port;
  }
  static asio::awaitable<void> set_printer_port(SharedState state,
                                                std::optional<std::string> path) {
    auto guard = co_await lock_state(state);
    guard->config.printer_port = std::move(path);
    guard->config.printer_kind = PrinterKind::serial;
  }
  std::uint16_t read_port() {
    return asio::co_spawn(rt_.executor(), bound_port(state_), asio::use_future).get();
  }

  runtime::Runtime rt_;
  fs::path dir_;
  SharedState state_;
  std::future<Result<void>> done_;
  std::uint16_t port_ = 0;
};

struct HttpReply {
  int status = 0;
  std::string body;
};

// A bare blocking HTTP/1.1 client on one kept-alive connection, so that the client's own work
// stays small beside the server's.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail(errno_text("socket"));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      fail(errno_text("connect"));
    }
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  HttpReply exchange(std::string_view request) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(errno_text("send"));
      sent += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos) fill();
    const std::string_view head(buf_.data(), head_end);
    HttpReply reply;
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) fail("malformed reply");
    reply.status = std::atoi(std::string(head.substr(9, 3)).c_str());
    std::size_t length = 0;
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }
    const std::size_t total = head_end + 4 + length;
    while (buf_.size() < total) fill();
    reply.body = buf_.substr(head_end + 4, length);
    buf_.erase(0, total);
    return reply;
  }

 private:
  void fill() {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) fail(n == 0 ? "the server closed the connection" : errno_text("recv"));
    buf_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string buf_;
};

// A pseudo-terminal whose master side a thread reads away as fast as it comes. Its own slave
// descriptor stays open, so the terminal outlives every open and close of a job.
class DrainedPty {
 public:
  DrainedPty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) fail(errno_text("openpty"));
    char name[128];
    if (::ttyname_r(slave_, name, sizeof name) != 0) fail("ttyname_r failed");
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { drain(); });
  }
  ~DrainedPty() {
    stop_ = true;
    reader_.join();
    ::close(master_);
    ::close(slave_);
  }
  DrainedPty(const DrainedPty&) = delete;
  DrainedPty& operator=(const DrainedPty&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t received() const { return received_; }

  // Waits until the master has read `total` bytes in all.
  void wait_received(std::uint64_t total) {
    const auto deadline = Clock::now() + 10s;
    while (received_ < total) {
      if (Clock::now() > deadline) fail("bytes written to the terminal did not arrive");
      std::this_thread::sleep_for(100us);
    }
  }

 private:
  void drain() {
    std::vector<char> buf(65536);
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      for (;;) {
        const ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n <= 0) break;
        received_ += static_cast<std::uint64_t>(n);
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::uint64_t> received_ = 0;
  std::thread reader_;
};

// One job in bare system calls, the same ones the serial output makes: open, lock, take the
// terminal exclusively, raw 8N1 without flow control at the configured speed, modem lines
// cleared, write, drain, close.
void raw_device_job(const std::string& path, std::span<const std::uint8_t> data,
                    std::uint32_t baud) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(errno_text("open"));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail(errno_text("flock"));
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive) fail("terminal held");
  if (::ioctl(fd, TIOCEXCL) != 0) fail(errno_text("TIOCEXCL"));
  termios t{};
  if (::tcgetattr(fd, &t) != 0) fail(errno_text("tcgetattr"));
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) fail(errno_text("tcsetattr"));
  if (platform::linux_compat::set_line_speed(fd, baud) != 0) fail("set speed");
  std::uint32_t actual = 0;
  if (platform::linux_compat::get_line_speed(fd, actual) != 0 || actual != baud) fail("speed");
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EOPNOTSUPP) {
    fail(errno_text("TIOCMBIC"));
  }
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) fail(errno_text("write"));
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 5000);
  }
  while (::tcdrain(fd) != 0) {
    if (errno != EINTR) fail(errno_text("tcdrain"));
  }
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

int serve(unsigned threads, const char* printer) {
  BenchServer server(threads);
  if (printer) server.set_printer(std::string(printer));
  std::printf("port %u\nthreads %zu\n", server.port(), server.threads());
  std::fflush(stdout);
  while (std::cin.get() != EOF) {
  }
  return 0;
}

// The settings record as the server holds it after a job: the serial printer on the terminal,
// the bound port, the time of the last print.
AppConfig recorded_config(const std::string& printer, std::uint16_t port) {
  AppConfig c;
  c.printer_port = printer;
  c.printer_kind = PrinterKind::serial;
  c.server_port = port;
  c.last_print_at = utc_now();
  return c;
}

int print_jobs(int jobs, int rounds, std::uint16_t nginx_port) {
  constexpr std::uint32_t kBaud = AppConfig{}.baud_rate;
  const auto job = pattern_bytes(1024);
  const std::string request = print_request(print_body(job));
  DrainedPty pty;
  BenchServer server;
  server.set_printer(pty.path());
  Client client(server.port());
  std::uint64_t expected = 0;
  // The durable save alone: the program's own save of the same record into a folder of the same
  // kind, as one job makes it.
  const fs::path save_dir = make_temp_dir();
  AppConfig record = recorded_config(pty.path(), server.port());
  std::optional<Client> nginx;
  if (nginx_port != 0) nginx.emplace(nginx_port);
  constexpr std::string_view kStatus = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  const auto post = [&] {
    const HttpReply reply = client.exchange(request);
    if (reply.status != 200 || reply.body != R"({"ok":true})") {
      fail(fmt::format("print failed: {} {}", reply.status, reply.body));
    }
    expected += job.size();
  };
  const auto raw = [&] {
    raw_device_job(pty.path(), job, kBaud);
    expected += job.size();
  };
  const auto save = [&] {
    record.last_print_at = utc_now();
    if (auto saved = save_config(save_dir, record); !saved) fail("save: " + saved.error());
  };
  const auto round_trip = [&] {
    if (nginx->exchange(kStatus).status != 200) fail("nginx did not answer 200");
  };
  for (int i = 0; i < 20; ++i) post();
  for (int i = 0; i < 20; ++i) raw();
  for (int i = 0; i < 20; ++i) save();
  if (nginx) {
    for (int i = 0; i < 20; ++i) round_trip();
  }

  // Each side in turn within a round, so that all of them see the same load.
  const auto rate = [&](const auto& step) {
    const auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) step();
    return jobs / seconds_since(start);
  };
  std::vector<double> server_rates, raw_rates, save_rates, nginx_rates;
  for (int r = 0; r < rounds; ++r) {
    server_rates.push_back(rate(post));
    raw_rates.push_back(rate(raw));
    save_rates.push_back(rate(save));
    if (nginx) nginx_rates.push_back(rate(round_trip));
  }
  pty.wait_received(expected);
  std::error_code ec;
  fs::remove_all(save_dir, ec);
  for (double v : server_rates) figure("print_round_jobs_per_s", v);
  for (double v : raw_rates) figure("raw_round_jobs_per_s", v);
  for (double v : save_rates) figure("save_round_per_s", v);
  for (double v : nginx_rates) figure("nginx_round_per_s", v);
  figure("print_jobs_per_s", median(server_rates));
  figure("raw_jobs_per_s", median(raw_rates));
  figure("save_per_s", median(save_rates));
  if (nginx) figure("nginx_per_s", median(nginx_rates));
  figure("job_bytes", static_cast<double>(job.size()));
  return 0;
}

// The request's bytes as the connection takes them, with the whole body at hand: the header
// through a parser, then the body of the declared length copied into one string of that length.
server::Request parse_in_memory(std::string_view bytes) {
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(server::kBodyLimit);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_header_done()) {
    const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec) fail("parse: " + ec.message());
    used += n;
  }
  const auto length = parser.content_length();
  if (!length || *length != bytes.size() - used) fail("parse: not the whole body");
  std::string& body = parser.get().body();
  body.resize(static_cast<std::size_t>(*length));
  std::memcpy(body.data(), bytes.data() + used, body.size());
  return parser.release();
}

int large_body(int runs, std::uint16_t nginx_port) {
  constexpr std::uint32_t kBaud = AppConfig{}.baud_rate;
  // The largest multiple of three whose JSON body stays within the 2 MiB limit.
  const std::size_t job_size = (server::kBodyLimit - 11) / 4 * 3;
  const auto job = pattern_bytes(job_size);
  const std::string body = print_body(job);
  const std::string request = print_request(body);
  figure("large_job_bytes", static_cast<double>(job.size()));
  figure("large_body_bytes", static_cast<double>(body.size()));
  figure("large_request_bytes", static_cast<double>(request.size()));

  // The server-side steps alone, on the request in memory.
  std::vector<double> parse_ms, read_ms, decode_ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    server::Request req = parse_in_memory(request);
    parse_ms.push_back(seconds_since(start) * 1e3);
    start = Clock::now();
    auto parsed = server::read_print_request(std::move(req.body()));
    read_ms.push_back(seconds_since(start) * 1e3);
    auto* print = std::get_if<server::PrintRequest>(&parsed);
    if (!print) fail("the body did not read as a print request");
    start = Clock::now();
    auto decoded = server::decode_base64(std::move(print->data));
    decode_ms.push_back(seconds_since(start) * 1e3);
    if (!decoded || decoded->size() != job.size()) fail("the body did not decode");
  }
  // Prints large_<step>_ms (the median) and large_<step>_min_ms.
  const auto times = [](std::string_view step, const std::vector<double>& v) {
    figure(fmt::format("large_{}_ms", step), median(v));
    figure(fmt::format("large_{}_min_ms", step), *std::min_element(v.begin(), v.end()));
  };
  times("parse", parse_ms);
  times("json", read_ms);
  times("decode", decode_ms);

  DrainedPty pty;
  BenchServer server;
  std::uint64_t expected = 0;
  // End to end, each on a new connection: connect, send, and the reply.
  const auto timed_post = [&](int want, std::uint16_t port) {
    const auto start = Clock::now();
    Client client(port);
    const HttpReply reply = client.exchange(request);
    const double ms = seconds_since(start) * 1e3;
    if (reply.status != want) fail(fmt::format("large print: {} {}", reply.status, reply.body));
    return ms;
  };
  std::vector<double> cold_ms, cold_nginx_ms, no_printer_ms, nginx_ms, printed_ms, raw_ms;
  // In turns, so that both see the same load. The first requests after the start meet memory
  // that no request has touched yet: a connection loop's first large bodies (one or two) fault in
  // fresh pages of its thread's own allocator heap. The first two a loop are timed apart.
  const std::size_t cold_posts = 2 * server.loops();
  for (std::size_t i = 0; i < cold_posts + static_cast<std::size_t>(runs); ++i) {
    const bool cold = i < cold_posts;
    (cold ? cold_ms : no_printer_ms).push_back(timed_post(503, server.port()));
    if (nginx_port != 0) (cold ? cold_nginx_ms : nginx_ms).push_back(timed_post(200, nginx_port));
  }
  server.set_printer(pty.path());
  for (int i = 0; i < runs; ++i) {
    printed_ms.push_back(timed_post(200, server.port()));
    expected += job.size();
    const auto start = Clock::now();
    raw_device_job(pty.path(), job, kBaud);
    raw_ms.push_back(seconds_since(start) * 1e3);
    expected += job.size();
  }
  pty.wait_received(expected);
  figure("large_cold_posts", static_cast<double>(cold_posts));
  times("cold_no_printer", cold_ms);
  if (nginx_port != 0) times("cold_nginx", cold_nginx_ms);
  times("no_printer", no_printer_ms);
  if (nginx_port != 0) times("nginx", nginx_ms);
  times("printed", printed_ms);
  times("raw_device", raw_ms);
  return 0;
}

}  // namespace
}  // namespace plovex::bench

int main(int argc, char** argv) {
  using namespace plovex::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "serve") return serve(static_cast<unsigned>(arg(2, 0)), argc > 3 ? argv[3] : nullptr);
  if (mode == "print") {
    return print_jobs(arg(2, 500), arg(3, 5), static_cast<std::uint16_t>(arg(4, 0)));
  }
  if (mode == "large") return large_body(arg(2, 10), static_cast<std::uint16_t>(arg(3, 0)));
  std::fprintf(stderr,
               "usage: %s serve [THREADS [PRINTER]] | print [JOBS [ROUNDS [NGINX_PORT]]] | large "
               "[RUNS [NGINX_PORT]]\n",
               argv[0]);
  return 2;
}
