#include "runtime/runtime.hpp"

#include "logging/log.hpp"
#include "runtime/blocking_pool.hpp"

#include <algorithm>

namespace plovex::runtime {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  shutdown();
  while (detail::handovers_in_flight.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
}

void Runtime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.detach();
  }
  threads_.clear();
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
