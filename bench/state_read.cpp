// Reads of the published state copy: std::atomic<std::shared_ptr> against a mutex around a
// shared_ptr, with 1, 4 and 8 reader threads and one writer publishing every 100 µs.
//
//     cmake --build build --target bench_state_read && build/bench_state_read

#include "state/app_state.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using plovex::AppState;
using Copy = std::shared_ptr<const AppState>;

// Publishes the copy through std::atomic<std::shared_ptr>, so each load and store is one atomic
// operation on the slot.
struct AtomicSlot {
  std::atomic<Copy> copy;
  Copy load() const { return copy.load(); }
  void store(Copy c) { copy.store(std::move(c)); }
};

struct MutexSlot {
  mutable std::mutex mu;
  Copy copy;
  Copy load() const {
    std::lock_guard lock(mu);
    return copy;
  }
  void store(Copy c) {
    std::lock_guard lock(mu);
    // The old copy is swapped into c, so it is released when c is destroyed, after the lock is let
    // go, not while mu is held.
    copy.swap(c);
  }
};

template <class Slot>
double reads_per_second(unsigned readers) {
  Slot slot;
  AppState s;
  s.config.printer_port = "/dev/ttyUSB0";
  slot.store(std::make_shared<const AppState>(s));
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < readers; ++i) {
    threads.emplace_back([&] {
      std::uint64_t n = 0, sum = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const Copy c = slot.load();
        sum += c->config.server_port;
        ++n;
      }
      // Folding sum in keeps each loaded value in use, and it adds one only when sum is exactly 1.
      total += n + (sum == 1 ? 1 : 0);
    });
  }
  threads.emplace_back([&] {
    std::uint64_t k = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      // A new print_count makes each published copy differ from the last.
      s.print_count = ++k;
      slot.store(std::make_shared<const AppState>(s));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const auto seconds = std::chrono::seconds(1);
  std::this_thread::sleep_for(seconds);
  stop = true;
  for (auto& t : threads) t.join();
  // The total is a rate as it stands because the run lasted the one second slept above.
  return static_cast<double>(total.load()) / 1.0;
}

}  // namespace

int main() {
  fmt::print(
      "| readers | atomic<shared_ptr> reads/s | mutex + shared_ptr reads/s |\n|---|---|---|\n");
  for (unsigned readers : {1u, 4u, 8u}) {
    const double a = reads_per_second<AtomicSlot>(readers);
    const double m = reads_per_second<MutexSlot>(readers);
    fmt::print("| {} | {:.1f} M | {:.1f} M |\n", readers, a / 1e6, m / 1e6);
  }
}
