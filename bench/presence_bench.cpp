// The printer presence check under concurrency: many threads checking a serial printer at once,
// as the status endpoint does under load. Three ways side by side in one run, in alternating
// rounds: the serial-port library's full listing on every check (the former check), one walk
// of the terminal class on every check, and the program's check (a look at the port's own entry,
// shared by the checks that arrive while it runs).
//
//   bench_presence_bench [SECONDS_PER_ROUND] [ROUNDS]
//
// Figures go to standard output as a table: checks per second and mean time per check.

#include "platform/serial_ports.hpp"
#include "printer/presence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plovex;
using Clock = std::chrono::steady_clock;

struct Figure {
  double checks_per_second = 0;
  double mean_us = 0;
};

// Runs check on threads threads for the given time.
Figure measure(const std::function<bool()>& check, int threads, std::chrono::milliseconds time) {
  std::atomic<bool> stop{false};
  std::atomic<long> checks{0};
  std::atomic<long> busy_ns{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      long n = 0;
      long ns = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        auto start = Clock::now();
        bool connected = check();
        ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        n += 1;
        (void)connected;
      }
      checks += n;
      busy_ns += ns;
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(time);
  stop = true;
  for (auto& w : workers) w.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(checks) / seconds,
          checks ? static_cast<double>(busy_ns) / static_cast<double>(checks) / 1000.0 : 0};
}

}  // namespace

int main(int argc, char** argv) {
  const auto round =
      std::chrono::milliseconds(static_cast<long>(1000 * (argc > 1 ? std::atof(argv[1]) : 1.0)));
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  AppConfig config;
  config.printer_kind = PrinterKind::serial;
  auto listed = platform::list_serial_port_names();
  config.printer_port = listed && !listed->empty() ? listed->front() : "/dev/ttyUSB0";

  // The check of one port by way of the full listing, and by way of one walk of the names.
  detail::PresenceSources full = detail::system_presence_sources();
  full.serial_port_listed = [](const std::string& port) -> Result<bool> {
    auto ports = platform::list_serial_ports();
    if (!ports) return Error{ports.error()};
    return std::any_of(ports->begin(), ports->end(), [&](const auto& p) { return p.name == port; });
  };
  detail::PresenceSources walk = detail::system_presence_sources();
  walk.serial_port_listed = [](const std::string& port) -> Result<bool> {
    auto names = platform::list_serial_port_names();
    if (!names) return Error{names.error()};
    return std::find(names->begin(), names->end(), port) != names->end();
  };
  struct Way {
    const char* name;
    std::function<bool()> check;
  } ways[] = {
      {"full listing per check", [&] { return detail::is_printer_connected(config, full); }},
      {"one walk per check", [&] { return detail::is_printer_connected(config, walk); }},
      {"shared entry look-up (program)", [&] { return is_printer_connected(config); }},
  };
  const int kThreads[] = {1, 4, 16, 64};

  fmt::print("port {} ({}), {} rounds of {} ms, {} cores\n", *config.printer_port,
             is_printer_connected(config) ? "listed" : "not listed", rounds, round.count(),
             std::thread::hardware_concurrency());
  // best of the rounds, per way and thread count
  std::vector<std::vector<Figure>> best(std::size(ways), std::vector<Figure>(std::size(kThreads)));
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t t = 0; t < std::size(kThreads); ++t) {
      for (std::size_t w = 0; w < std::size(ways); ++w) {
        Figure f = measure(ways[w].check, kThreads[t], round);
        if (f.checks_per_second > best[w][t].checks_per_second) best[w][t] = f;
      }
    }
  }
  fmt::print("| threads | {} | {} | {} |\n|---|---|---|---|\n", ways[0].name, ways[1].name,
             ways[2].name);
  for (std::size_t t = 0; t < std::size(kThreads); ++t) {
    fmt::print("| {} |", kThreads[t]);
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      fmt::print(" {:.0f}/s, {:.0f} µs |", best[w][t].checks_per_second, best[w][t].mean_us);
    }
    fmt::print("\n");
  }
  return 0;
}
