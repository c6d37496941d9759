#include "runtime/runtime.hpp"

#include "common/stay_awake.hpp"
#include "logging/log.hpp"
#include "runtime/blocking_pool.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace plovex::runtime {
namespace {

// Kept in the worker context: its connection loops.
class ConnectionLoops : public asio::execution_context::service {
 public:
  using key_type = ConnectionLoops;
  static inline asio::execution_context::id id;
  explicit ConnectionLoops(asio::execution_context& ctx) : service(ctx) {}
  void shutdown() override {}

  std::vector<asio::io_context*> loops;
  std::atomic<std::size_t> next{0};
};

// Kept in each connection loop: the worker context beside it, and the completions it expects
// from other threads.
class WorkerLink : public asio::execution_context::service {
 public:
  using key_type = WorkerLink;
  static inline asio::execution_context::id id;
  explicit WorkerLink(asio::execution_context& ctx) : service(ctx) {}
  void shutdown() override {}

  asio::any_io_executor worker;
  std::atomic<int> expected{0};
  // When the last wait for a completion began; written by the loop's thread only.
  std::chrono::steady_clock::time_point awake_since;
};

// Runs a connection loop: it sleeps in the reactor as io_context::run does, except for a short
// while after a wait for another thread's completion has begun, when it polls, yielding.
void run_loop(asio::io_context& loop, WorkerLink& link) {
  while (!loop.stopped()) {
    if (link.expected.load(std::memory_order_acquire) > 0) {
      const auto until = link.awake_since + kStayAwake;
      while (link.expected.load(std::memory_order_acquire) > 0 &&
             std::chrono::steady_clock::now() < until && !loop.stopped()) {
        if (loop.poll() == 0) std::this_thread::yield();
      }
      if (loop.stopped()) break;
    }
    if (loop.run_one() == 0) break;  // stopped, or out of work as run() would end
  }
}

asio::execution_context& context_of(const asio::any_io_executor& ex) {
  return asio::query(ex, asio::execution::context);
}

}  // namespace

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  auto& registry = asio::use_service<ConnectionLoops>(io_);
  loops_.reserve(threads);
  loop_work_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto& loop = *loops_.emplace_back(std::make_unique<asio::io_context>(1));
    asio::use_service<WorkerLink>(loop).worker = io_.get_executor();
    loop_work_.push_back(asio::make_work_guard(loop));
    registry.loops.push_back(&loop);
  }
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  loop_threads_.reserve(threads);
  for (auto& loop : loops_) {
    loop_threads_.emplace_back(
        [l = loop.get()] { run_loop(*l, asio::use_service<WorkerLink>(*l)); });
  }
}

Runtime::~Runtime() {
  shutdown();
  while (detail::handovers_in_flight.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
}

void Runtime::shutdown() {
  work_.reset();
  for (auto& w : loop_work_) w.reset();
  io_.stop();
  for (auto& loop : loops_) loop->stop();
  for (auto* list : {&threads_, &loop_threads_}) {
    for (auto& t : *list) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    for (auto& t : *list) {
      if (t.joinable()) t.detach();
    }
    list->clear();
  }
}

asio::any_io_executor next_connection_loop(const asio::any_io_executor& ex) {
  auto& ctx = context_of(ex);
  if (asio::has_service<ConnectionLoops>(ctx)) {
    auto& registry = asio::use_service<ConnectionLoops>(ctx);
    if (!registry.loops.empty()) {
      const std::size_t i = registry.next.fetch_add(1, std::memory_order_relaxed);
      return registry.loops[i % registry.loops.size()]->get_executor();
    }
  }
  return asio::make_strand(ex);
}

asio::any_io_executor worker_of(const asio::any_io_executor& ex) {
  auto& ctx = context_of(ex);
  if (asio::has_service<WorkerLink>(ctx)) return asio::use_service<WorkerLink>(ctx).worker;
  return ex;
}

AwakeForHandover::AwakeForHandover(const asio::any_io_executor& ex) {
  auto& ctx = context_of(ex);
  if (!asio::has_service<WorkerLink>(ctx)) return;
  auto& link = asio::use_service<WorkerLink>(ctx);
  if (link.expected.fetch_add(1, std::memory_order_acq_rel) == 0) {
    link.awake_since = std::chrono::steady_clock::now();
  }
  loop_ = &link;
}

AwakeForHandover::~AwakeForHandover() {
  if (loop_) static_cast<WorkerLink*>(loop_)->expected.fetch_sub(1, std::memory_order_acq_rel);
}

void log_escaped(std::string_view what, const std::exception_ptr& e) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    text = ex.what();
  } catch (...) {
  }
  log::lib().error("{} failed: {}", what, text);
}

Runtime& global() {
  // Never destroyed: worker threads may still run while static destructors execute at exit.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace plovex::runtime
